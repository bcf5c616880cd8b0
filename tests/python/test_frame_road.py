"""The pandas road as strict as the CSV road: one table of bad frames reported by FrameFactorService and
import_frames as `import_files` reports the same data written as CSV; warnings that stop a write before it
happens; the refusals' own kinds; and equal stores from a dict of wide frames, a long frame and the SQLite
database imported from them."""

import os
import sqlite3
import warnings

import numpy as np
import pandas as pd
import pytest

from conftest import END, START
from frames_equal import assert_data_identical
from velmora import singleton
from velmora.backtest import BinaryPreparedDataStore, build_into_store, update_store
from velmora.backtest._prepare import import_files
from velmora.exceptions import (DataWarning, DataWarningsError, EmptyBuildError, StoreCheckError, VelmoraError)
from velmora.frame_factor_service import FrameFactorService, import_frames
from velmora.sqlite_factor_service import SqliteFactorService

DAYS = ["20240102", "20240103", "20240104"]


def long_frame(values, factor="Close", ids=("000001.XSHE", "600000.XSHG", "000002.XSHE")):
    return pd.DataFrame({"order_book_id": list(ids[:len(values)]), "date": DAYS[:len(values)],
                         "factor": [factor] * len(values), "value": values})


# (case, keyword arguments of the frames road, layout of the same data as a CSV file, import options)
BAD_INPUTS = [
    ("text closes", dict(factors=long_frame(["1,604.00", "7.5", "1,7"])), "long", {}),
    ("unknown factor key", dict(factors={"close": pd.DataFrame({"000001.XSHE": [10.0]}, index=DAYS[:1])}), "wide",
     {}),
    ("value column named px", dict(factors=long_frame([10.0]).rename(columns={"value": "px"})), "long", {}),
    ("benchmark codes without suffix",
     dict(index_daily=pd.DataFrame({"order_book_id": ["000300", "000905.XSHG"], "date": DAYS[:2],
                                    "close": [3500.0, 0.0]})), "index", {}),
    ("text industry codes, dividends per share, a map",
     dict(factors=pd.DataFrame({"order_book_id": ["000001.XSHE", "600000.XSHG"], "date": DAYS[:2],
                                "px": [10.0, -1.0], "rq_industry_exposure_new": ["J66", "C39"],
                                "rq_get_dividend": [0.25, None]})), "bars",
     dict(map={"px": "Close"}, dividend_per_share=True)),
    ("ids in objects of every kind: one text in two str objects, None, an int, a text beyond ASCII",
     dict(factors=pd.DataFrame({"order_book_id": np.array(["000001.XSHE", "".join(["000001", ".XSHE"]), None, 600000,
                                                           "平安.XSHE"], dtype=object),
                                "date": ["20240102", "20240103", "20240104", "20240105", "20240108"],
                                "factor": "Close", "value": [1.0, 2.0, 3.0, 4.0, 5.0]})), "long", {}),
    ("other id and date columns",
     dict(factors=pd.DataFrame({"code": ["000001.XSHE", "000001"], "day": ["2024/01/02", "2024-02-30"],
                                "factor": ["Open", "Open"], "value": [1.0, 2.0]})), "long",
     dict(id_column="code", date_column="day")),
]


def as_csv(tmp_path, frames, layout):
    """The frames' data as the CSV files a user would import instead, with import_files' layout and factor."""
    name, frame = next(iter(frames.items()))
    factor = ""
    if isinstance(frame, dict):
        factor, frame = next(iter(frame.items()))
        frame = frame.rename_axis("date").reset_index()
    path = tmp_path / "input.csv"
    frame.to_csv(path, index=False)
    return [path], factor


def as_written(value):
    """A problem's value, a number in one spelling: a number cell shows as "0", pandas writes it "0.0"."""
    try:
        return repr(float(value))
    except ValueError:
        return value


def what_is_said(report):
    problems = [(p["column"], as_written(p["value"]), p["problem"]) for p in report["problems"]]
    return problems, report["problem_count"], report["new_rows"], report["factor_rows"], report["written"]


@pytest.mark.parametrize("case, frames, layout, options", BAD_INPUTS, ids=[case[0] for case in BAD_INPUTS])
def test_each_bad_input_is_reported_as_the_csv_import_reports_it(tmp_path, case, frames, layout, options):
    inputs, factor = as_csv(tmp_path, frames, layout)
    from_csv = import_files(tmp_path / "csv.db", inputs, layout=layout, factor=factor, **options)
    from_frames = import_frames(tmp_path / "frames.db", **frames, **options)
    assert from_csv["problem_count"] > 0, "every case is a bad input"
    assert what_is_said(from_frames) == what_is_said(from_csv)
    assert [p["line"] for p in from_frames["problems"]] == [max(p["line"] - 1, 0) for p in from_csv["problems"]]
    assert not os.path.exists(tmp_path / "frames.db"), "nothing is written with a problem"
    # The service refuses the same frames, every problem in .warnings with its count and first example.
    with pytest.raises(DataWarningsError) as refused:
        FrameFactorService(**frames, **options)
    listed = {(p["column"], p["problem"]) for p in from_csv["problems"]}
    said = {(w["subject"], w["message"].split(": ", 1)[1].rsplit(" (first: ", 1)[0]) for w in refused.value.warnings
            if w["kind"] == "import_problem"}
    assert said == listed
    # With skip_bad both keep the same good rows, and the service says every problem as a DataWarning.
    from_csv = import_files(tmp_path / "csv.db", inputs, layout=layout, factor=factor, skip_bad=True, **options)
    with pytest.warns(DataWarning) as issued:
        service = FrameFactorService(**frames, skip_bad=True, **options)
    assert {w["message"] for w in service.report["warnings"]} <= {str(w.message) for w in issued}
    assert what_is_said(service.report)[1:] == what_is_said(from_csv)[1:]


def test_text_closes_are_named_with_count_and_example_never_as_empty(tmp_path):
    frames = dict(factors=long_frame(["1,604.00", None, "1,7"]))
    with pytest.raises(DataWarningsError) as refused:
        FrameFactorService(**frames)
    messages = [w["message"] for w in refused.value.warnings]
    assert messages[0] == '2 cells of column value: not a number (first: factors row 1, "1,604.00")'
    assert messages[1] == "1 empty or NaN cell holds no value and was left out"
    report = import_frames(tmp_path / "f.db", **frames, dry_run=True)
    assert report["problem_count"] == 2 and not report["written"]


def test_text_industry_codes_are_numbered_as_the_import_numbers_them(tmp_path):
    frame = pd.DataFrame({"order_book_id": ["000001.XSHE", "600000.XSHG", "000002.XSHE"], "date": DAYS,
                          "factor": "rq_industry_exposure_new", "value": ["J66", "C39", "J66"]})
    with pytest.warns(DataWarning, match="J66"):
        service = FrameFactorService(factors=frame)
    answer = service.get_factors(factor="rq_industry_exposure_new")
    assert answer["value"].tolist()[0] == answer["value"].tolist()[2] != answer["value"].tolist()[1]


def store_bytes(store):
    return {name: (store / name).read_bytes() for name in sorted(os.listdir(store))}


def without_two_factors(sample_db):
    """The sample's frames without Open and limit_up: a data warning for each."""
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values ORDER BY rowid", con)
        index = pd.read_sql_query("SELECT order_book_id, date, close, daily_return FROM index_daily ORDER BY rowid",
                                  con)
    return factors[~factors["factor"].isin(["Open", "limit_up"])], index


def test_a_raising_warnings_filter_leaves_the_old_store_byte_for_byte(sample_db, tmp_path):
    store = tmp_path / "store"
    singleton.set_instance(SqliteFactorService(sample_db))
    build_into_store(store, START, END)
    before = store_bytes(store)
    factors, index = without_two_factors(sample_db)
    singleton.set_instance(FrameFactorService(factors=factors, index_daily=index))
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataWarning)
        with pytest.raises(DataWarning):
            build_into_store(store, START, END)
        with pytest.raises(DataWarning):
            update_store(store, END, from_date="20230201")
    assert store_bytes(store) == before
    with pytest.warns(DataWarning):
        built = build_into_store(store, START, END)
    assert built["warnings"]
    assert store_bytes(store) != before


def test_a_strict_refusal_carries_every_warning(sample_db, tmp_path):
    factors, index = without_two_factors(sample_db)
    singleton.set_instance(FrameFactorService(factors=factors, index_daily=index))
    with pytest.warns(DataWarning):
        expected = build_into_store(tmp_path / "other", START, END)["warnings"]
    assert len(expected) > 1
    with pytest.raises(DataWarningsError) as refused:
        build_into_store(tmp_path / "store", START, END, strict=True)
    assert isinstance(refused.value, VelmoraError)
    assert refused.value.warnings == expected
    assert not (tmp_path / "store" / "metadata.pkl").exists()


def test_the_refusals_have_their_own_kinds(sample_db, tmp_path):
    store = tmp_path / "store"
    singleton.set_instance(SqliteFactorService(sample_db))
    build_into_store(store, START, "20230210")
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values ORDER BY rowid", con)
        index = pd.read_sql_query("SELECT order_book_id, date, close, daily_return FROM index_daily", con)
    last = factors.index[factors["factor"] == "Close"][-1]
    factors.loc[last, "value"] *= 100
    singleton.set_instance(FrameFactorService(factors=factors, index_daily=index))
    with pytest.raises(StoreCheckError) as refused:
        update_store(store, END, strict=True)
    assert [f["rule"] for f in refused.value.findings if f["severity"] == "error"] == ["scale"]
    assert refused.value.summary["errors"] == 1
    singleton.set_instance(FrameFactorService(factors=factors[factors["factor"] != "Close"], index_daily=index))
    with pytest.raises(EmptyBuildError):
        build_into_store(store, START, END)


def wide_dict(factors):
    """The long rows as one wide frame per factor: dates (as datetimes) × instrument ids."""
    out = {}
    for name, rows in factors.groupby("factor", sort=False):
        wide = rows.pivot(index="date", columns="order_book_id", values="value")
        wide.index = pd.to_datetime(wide.index)
        out[name] = wide
    return out


def test_a_wide_dict_a_long_frame_and_their_database_build_equal_stores(sample_db, tmp_path):
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values ORDER BY rowid", con)
        index = pd.read_sql_query("SELECT order_book_id, date, close, daily_return FROM index_daily ORDER BY rowid",
                                  con)
    wide = wide_dict(factors)
    with pytest.warns(DataWarning, match="empty or NaN cells"):  # the pivot's holes, said as left out
        from_wide = FrameFactorService(factors=wide, index_daily=index)
    import_frames(tmp_path / "frames.db", factors=factors, index_daily=index)
    # The same rows coded as pandas codes them (categoricals, datetimes), and as daily bars.
    coded = factors.astype({"order_book_id": "category", "factor": "category"})
    coded["date"] = pd.to_datetime(coded["date"])
    bars = factors.pivot(index=["order_book_id", "date"], columns="factor", values="value").reset_index()
    bars.columns.name = None
    with pytest.warns(DataWarning, match="empty or NaN cells"):
        from_bars = FrameFactorService(factors=bars, index_daily=index)
    services = [("wide", from_wide), ("long", FrameFactorService(factors=factors, index_daily=index)),
                ("coded", FrameFactorService(factors=coded, index_daily=index)), ("bars", from_bars)]
    for name, service in services:  # every factor held as a matrix: no factor row in the private database
        with sqlite3.connect(service.database) as con:
            assert con.execute("SELECT COUNT(*) FROM factor_values").fetchone() == (0,), name
    stores = {}
    for name, service in services + [("database", SqliteFactorService(tmp_path / "frames.db"))]:
        singleton.set_instance(service)
        build_into_store(tmp_path / name, START, END)
        stores[name] = BinaryPreparedDataStore(tmp_path / name).load()["data"]
    for name, _ in services:
        assert_data_identical(stores[name], stores["database"])
    assert np.isfinite(stores["wide"]["close_price"].values).any()


def test_the_service_outlives_its_python_object(sample_db):
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values", con)
    singleton.set_instance(FrameFactorService(factors=factors))  # no reference kept but the installed one
    import gc
    gc.collect()
    assert singleton.get_instance().get_factors(factor="Close") is not None


def test_a_load_labels_its_rows_with_datetimes_when_asked(sample_db, tmp_path):
    singleton.set_instance(SqliteFactorService(sample_db))
    build_into_store(tmp_path / "store", START, END)
    store = BinaryPreparedDataStore(tmp_path / "store")
    texts, dated = store.load(), store.load(index="datetime", start_date="20230201")
    close = dated["data"]["close_price"]
    assert isinstance(close.index, pd.DatetimeIndex)
    assert close.index[0] == pd.Timestamp("2023-02-01") or close.index[0] > pd.Timestamp("2023-02-01")
    expected = texts["data"]["close_price"].loc[texts["data"]["close_price"].index >= "20230201"]
    assert list(close.index.strftime("%Y%m%d")) == list(expected.index)
    assert np.array_equal(close.values, expected.values, equal_nan=True)
    series = next(iter(dated["data"]["benchmark_dict"].values()))
    assert isinstance(series.index, pd.DatetimeIndex)
    # Frames of one load share their index, parsed once.
    assert dated["data"]["open_price"].index is close.index
    with pytest.raises(ValueError, match="index must be 'text' or 'datetime': dates"):
        store.load(index="dates")


def test_a_load_keeps_the_instruments_asked_for_in_their_order(sample_db, tmp_path):
    singleton.set_instance(SqliteFactorService(sample_db))
    build_into_store(tmp_path / "store", START, END)
    store = BinaryPreparedDataStore(tmp_path / "store")
    whole = store.load()["data"]
    last, first = whole["close_price"].columns[-1], whole["close_price"].columns[0]
    suffixed = first + (".XSHE" if first.startswith(("0", "3")) else ".XSHG")
    for mmap in (True, False):
        few = store.load(columns=[last, suffixed], mmap=mmap)["data"]
        for key, frame in few.items():
            if key == "benchmark_dict":
                assert list(frame) == list(whole["benchmark_dict"])
                continue
            assert list(frame.columns) == [last, first], key
            assert frame.dtypes.iloc[0] == whole[key].dtypes.iloc[0], key
            fill = False if whole[key].dtypes.iloc[0] == bool else np.nan  # a mask without the instrument
            expected = whole[key].reindex(columns=[last, first], fill_value=fill)
            assert np.array_equal(frame.values, expected.values, equal_nan=True), key
    assert list(store.load(columns=[])["data"]["open_price"].columns) == []
    with pytest.raises(KeyError, match=f"instrument not in store: {first[:5]}9 \\(did you mean"):
        store.load(columns=[first[:5] + "9"] if first[:5] + "9" not in set(whole["close_price"].columns) else ["X"])
    with pytest.raises(ValueError, match=f"instrument named twice: {first}"):
        store.load(columns=[first, suffixed])


def test_the_frame_services_notes_are_data_warnings(sample_db):
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values", con)
    # The wide frames' holes and a suspension flag of 0 are noted.
    unsuspended = pd.DataFrame({"order_book_id": ["000001.XSHE"], "date": ["2023-01-03"],
                                "factor": ["rq_is_suspended"], "value": [0.0]})
    for frames in (wide_dict(factors), pd.concat([factors, unsuspended], ignore_index=True)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            FrameFactorService(factors=frames)
        assert caught and {warning.category for warning in caught} == {DataWarning}


@pytest.mark.parametrize("dtype", ["int8", "int64", "int32"])
def test_coded_columns_of_any_integer_width_read_as_their_texts(tmp_path, dtype):
    """(codes, texts) as a caller of the binding hands them over: codes of any integer width (converted once
    when not int32), -1 an empty cell, read as the same column of texts."""
    from velmora.backtest._prepare import import_frames as import_frame_list
    texts = np.array(["000001.XSHE", "600000.XSHG", None], dtype=object)
    codes = np.array([0, 1, 0, -1], dtype=dtype)

    def frame(ids):
        return [("factors", "long", "", [("order_book_id", ids),
                                         ("date", np.array(["2024-01-02", "2024-01-02", "2024-01-03", "2024-01-03"],
                                                           dtype=object)),
                                         ("factor", np.array(["Close"] * 4, dtype=object)),
                                         ("value", np.array([1.0, 2.0, 3.0, 4.0]))])]

    coded = import_frame_list(tmp_path / "coded.db", frame((codes, texts[:2])), skip_bad=True)
    plain = import_frame_list(tmp_path / "plain.db", frame(texts[[0, 1, 0, 2]]), skip_bad=True)
    assert coded["new_rows"] == 3 and coded["problem_count"] == 1
    assert what_is_said(coded) == what_is_said(plain)
