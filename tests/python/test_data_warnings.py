"""Data warnings from a factor service written in Python, as a pandas user's own service goes wrong: a value
column under another name, values written with thousands separators, benchmark codes without the exchange
suffix. Each is a dict in the workflow's result and a velmora.exceptions.DataWarning; strict=True refuses to
write and leaves the store as it was."""

import os
import warnings

import pytest

from conftest import END, START
from factor_frames import PandasFrameService
from velmora import singleton
from velmora.backtest import build_into_store, update_store
from velmora.exceptions import DataWarning, VelmoraError


class MisnamedOpen(PandasFrameService):
    """Answers Open under its own column name px_open instead of value."""

    def get_factors(self, factor, start_date, end_date):
        if not isinstance(factor, str):  # a batch without Open: the build then reads it on its own
            return super().get_factors([name for name in factor if name != "Open"], start_date, end_date)
        rows = super().get_factors(factor, start_date, end_date)
        if rows is not None and factor == "Open":
            rows = rows.rename(columns={"value": "px_open"})
        return rows


class TextCloses(PandasFrameService):
    """Closes as texts with a thousands separator, as a spreadsheet exports them."""

    def __init__(self, db):
        super().__init__(db)
        closes = self.factors["factor"] == "Close"
        self.factors["value"] = self.factors["value"].astype(object)
        self.factors.loc[closes, "value"] = self.factors.loc[closes, "value"].map(lambda v: f"1,{v:.2f}")


class BareIndexCodes(PandasFrameService):
    """Index quotes under codes without the exchange suffix."""

    def __init__(self, db):
        super().__init__(db)
        self.index["order_book_id"] = self.index["order_book_id"].str[:6]

    def get_index_daily(self, order_book_ids, start_date, end_date):
        return super().get_index_daily([code[:6] for code in order_book_ids], start_date, end_date)


def kinds(result):
    return {(w["kind"], w["subject"]) for w in result["warnings"]}


@pytest.mark.parametrize("service, expected, says", [
    (MisnamedOpen, ("no_value_column", "Open"), "px_open"),
    (TextCloses, ("no_parsable_value", "Close"), '"1,'),
    (BareIndexCodes, ("empty_benchmark", "000300"), "000300.XSHG"),
])
def test_each_silent_case_is_said(sample_db, tmp_path, service, expected, says):
    singleton.set_instance(service(sample_db))
    with pytest.warns(DataWarning) as issued:
        built = build_into_store(tmp_path / "store", START, END, allow_empty=True)
    assert expected in kinds(built), built["warnings"]
    message = next(w["message"] for w in built["warnings"] if (w["kind"], w["subject"]) == expected)
    assert says in message
    assert message in {str(w.message) for w in issued}


def test_clean_data_warns_of_nothing(sample_db, tmp_path):
    singleton.set_instance(PandasFrameService(sample_db))
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        assert build_into_store(tmp_path / "store", START, END)["warnings"] == []


def test_strict_leaves_the_store_as_it_was(sample_db, tmp_path):
    store = tmp_path / "store"
    singleton.set_instance(PandasFrameService(sample_db))
    build_into_store(store, START, "20230210")
    before = {name: (store / name).read_bytes() for name in sorted(os.listdir(store))}
    singleton.set_instance(MisnamedOpen(sample_db))
    with pytest.raises(VelmoraError, match="refused to write under strict"):
        build_into_store(store, START, END, strict=True)
    with pytest.raises(VelmoraError, match="refused to write under strict"):
        update_store(store, END, strict=True)
    assert {name: (store / name).read_bytes() for name in sorted(os.listdir(store))} == before


class CloseInCents(PandasFrameService):
    """The last close of the database a hundred times too large, as a price written in cents."""

    def __init__(self, db):
        super().__init__(db)
        last = self.factors.index[self.factors["factor"] == "Close"][-1]
        self.factors.loc[last, "value"] *= 100
        self.fault = (self.factors.loc[last, "date"].replace("-", ""), self.factors.loc[last, "order_book_id"][:6])


def test_strict_refuses_new_rows_the_check_finds_in_error(sample_db, tmp_path):
    store = tmp_path / "store"
    singleton.set_instance(PandasFrameService(sample_db))
    build_into_store(store, START, "20230210")
    before = {name: (store / name).read_bytes() for name in sorted(os.listdir(store))}
    service = CloseInCents(sample_db)
    singleton.set_instance(service)
    date, instrument = service.fault
    with pytest.raises(VelmoraError, match=f"refused to write under strict: 1 check error, the first: scale on {date} "
                                           f"for {instrument}"):
        update_store(store, END, strict=True)
    assert {name: (store / name).read_bytes() for name in sorted(os.listdir(store))} == before
    written = update_store(store, END)
    assert written["outcome"] == "extended"
    errors = [(f["rule"], f["date"], f["instrument"]) for f in written["check"]["findings"] if f["severity"] == "error"]
    assert errors == [("scale", date, instrument)]
