"""Building prepared data from Python: through the SQLite service, and through a service written in Python."""

import bisect
import shutil
import sqlite3
import subprocess
import threading
import time

import numpy as np
import pandas as pd
import pytest

from conftest import END, START
from factor_frames import PandasFrameService
from frames_equal import assert_data_identical
from velmora import singleton
from velmora.backtest._prepare import BASE_MATRIX_DTYPE, BinaryPreparedDataStore, GroupPreparedDataBuilder
from velmora.sqlite_factor_service import SqliteFactorService, TableScan


def build_with(service, incremental=False):
    singleton.set_instance(service)
    builder = GroupPreparedDataBuilder(START, END)
    return builder.build_incremental() if incremental else builder.build()


@pytest.fixture(scope="module")
def dirty_db(sample_db, tmp_path_factory):
    """The sample database with what real factor data holds: numbers stored as text, text that is no number,
    missing values and identifiers, and duplicate rows (the later one wins)."""
    db = tmp_path_factory.mktemp("dirty") / "dirty.db"
    shutil.copy(sample_db, db)
    with sqlite3.connect(db) as con:
        con.execute("UPDATE factor_values SET value = CAST(value AS TEXT) WHERE factor = 'Open' AND rowid % 3 = 0")
        con.execute("UPDATE factor_values SET value = ' ' || CAST(value AS TEXT) || ' ' "
                    "WHERE factor = 'Close' AND rowid % 5 = 0")
        con.execute("UPDATE factor_values SET value = NULL WHERE factor = 'limit_up' AND rowid % 7 = 0")
        con.execute("UPDATE factor_values SET value = 'n/a' WHERE factor = 'limit_down' AND rowid % 11 = 0")
        con.execute("UPDATE factor_values SET order_book_id = NULL WHERE factor = 'Open' AND rowid % 13 = 0")
        con.execute("INSERT INTO factor_values (factor, order_book_id, date, value) "
                    "SELECT factor, order_book_id, date, value * 2 FROM factor_values "
                    "WHERE factor = 'Close' AND rowid % 4 = 0")
    return db


def test_a_build_from_the_sqlite_service_equals_the_tools_store(tool, sample_db, tmp_path):
    subprocess.run([tool, "build", "--db", str(sample_db), "--start", START, "--end", END,
                    "--store", str(tmp_path / "tool"), "--quiet"], check=True, stdout=subprocess.DEVNULL)
    payload = build_with(SqliteFactorService(sample_db))
    BinaryPreparedDataStore(tmp_path / "python").write(payload)

    from_tool = BinaryPreparedDataStore(tmp_path / "tool").load()
    from_python = BinaryPreparedDataStore(tmp_path / "python").load()
    assert_data_identical(from_tool["data"], from_python["data"])
    assert from_tool["meta"]["component_names"] == from_python["meta"]["component_names"]
    # the payload in memory holds what the store holds
    assert_data_identical(from_python["data"], payload["data"])


def test_a_payload_is_version_meta_and_data(sample_db):
    full = build_with(SqliteFactorService(sample_db))
    incremental = build_with(SqliteFactorService(sample_db), incremental=True)
    assert list(full) == ["version", "meta", "data"] and full["version"] == 1
    assert "created_at" in full["meta"] and "updated_at" not in full["meta"]
    assert "updated_at" in incremental["meta"] and "created_at" not in incremental["meta"]
    assert list(full["data"])[:12] == list(BASE_MATRIX_DTYPE)
    assert list(full["data"])[-1] == "benchmark_dict"
    assert full["data"]["can_buy_stock"].values.dtype == bool
    assert_data_identical(full["data"], incremental["data"])


def test_every_way_of_reading_the_table_gives_the_same_payload(dirty_db):
    expected = build_with(SqliteFactorService(dirty_db, table_scan=TableScan.never))
    for table_scan in (TableScan.always, TableScan.automatic):
        for incremental in (False, True):
            got = build_with(SqliteFactorService(dirty_db, 2, table_scan), incremental)
            assert_data_identical(expected["data"], got["data"])
    with pytest.raises(TypeError):
        SqliteFactorService(dirty_db, table_scan="always")


@pytest.mark.parametrize("layout", ["long", "factor_name", "wide"])
def test_a_python_service_of_pandas_frames_gives_the_sqlite_services_payload(dirty_db, layout):
    expected = build_with(SqliteFactorService(dirty_db))
    service = PandasFrameService(dirty_db, layout)
    got = build_with(service)
    assert_data_identical(expected["data"], got["data"])
    assert service.calls, "the builder read through the Python service"
    assert ("get_factors", "Close", "2023-01-01", "2023-12-31") in service.calls


def test_an_incremental_build_reads_the_batch_from_a_python_service(dirty_db):
    expected = build_with(SqliteFactorService(dirty_db), incremental=True)
    service = PandasFrameService(dirty_db)
    got = build_with(service, incremental=True)
    assert_data_identical(expected["data"], got["data"])
    assert isinstance(service.calls[0][1], list), "one batch query first"


# Every dtype a date column of a service's answer may have, each made from the "YYYY-MM-DD" texts.
DATE_COLUMNS = {
    "datetime64": lambda dates: pd.to_datetime(dates),
    "datetime64 in a zone ahead of UTC": lambda dates: pd.to_datetime(dates).dt.tz_localize("Asia/Shanghai"),
    "Timestamp objects": lambda dates: pd.Series(list(pd.to_datetime(dates)), dtype=object),
    "datetime.date objects": lambda dates: pd.to_datetime(dates).dt.date,
    "categorical texts": lambda dates: dates.astype("category"),
    "pandas strings": lambda dates: dates.astype("string"),
    "compact texts": lambda dates: dates.str.replace("-", ""),
}


@pytest.mark.parametrize("convert", DATE_COLUMNS.values(), ids=DATE_COLUMNS.keys())
def test_date_columns_of_every_dtype_are_read_like_texts(dirty_db, convert):
    expected = build_with(SqliteFactorService(dirty_db))
    service = PandasFrameService(dirty_db)
    service.factors["order_book_id"] = service.factors["order_book_id"].astype("category")
    answer = service.get_factors

    def get_factors(factor, start_date, end_date):
        rows = answer(factor, start_date, end_date)
        if rows is not None:
            rows["date"] = convert(rows["date"])
        return rows

    service.get_factors = get_factors
    got = build_with(service)
    assert_data_identical(expected["data"], got["data"])


def test_the_sqlite_service_answers_frames_as_the_database_holds_them(sample_db):
    service = SqliteFactorService(sample_db)
    got = service.get_factors(factor="Close", start_date="2023-01-01", end_date="2023-01-31")
    with sqlite3.connect(sample_db) as con:
        expected = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values WHERE factor = 'Close' "
                                     "AND date BETWEEN '2023-01-01' AND '2023-01-31' ORDER BY date, rowid", con)
    assert list(got.columns) == ["order_book_id", "date", "factor", "value"]
    assert got["order_book_id"].tolist() == expected["order_book_id"].tolist()
    assert got["date"].tolist() == expected["date"].tolist()
    assert np.array_equal(got["value"].to_numpy(), expected["value"].to_numpy(dtype=float), equal_nan=True)
    assert service.get_factors(factor=["no such factor"]) is None
    quotes = service.get_index_daily(order_book_ids=["000300.XSHG"], start_date="20230101", end_date="20231231")
    assert set(quotes["order_book_id"]) == {"000300.XSHG"}


def test_a_build_releases_the_gil_while_it_computes(sample_db):
    # This loop runs beside three derivations of a source of 4,000 days, whose frames cross as they are, so
    # that the library's own work fills most of each run. Holding the GIL through that work would stall the
    # loop for most of every run; load stalls it now and then, for a tenth of a run at worst, not for 40 % of
    # each of three.
    singleton.set_instance(SqliteFactorService(sample_db))
    source = GroupPreparedDataBuilder(START, END)._read_source_data(False)[0]
    days = pd.Index([f"{day:%Y%m%d}" for day in pd.bdate_range("20000103", periods=4000)])

    def tall(frame):
        cells = np.resize(frame.to_numpy(), (len(days) if len(frame) > 1 else 1, frame.shape[1]))
        return pd.DataFrame(np.tile(cells, (1, 20)), index=days[:len(cells)],
                            columns=[f"{column}{copy}" for copy in range(20) for column in frame.columns])

    tall_source = {name: tall(frame) for name, frame in source.items()}
    runs = []
    done = threading.Event()

    def derive_three_times():
        for _ in range(3):
            started = time.perf_counter()
            GroupPreparedDataBuilder._build_from_matrices(tall_source)
            runs.append((started, time.perf_counter()))
        done.set()

    worker = threading.Thread(target=derive_three_times)
    ticks = []
    worker.start()
    while not done.is_set():
        ticks.append(time.perf_counter())
    worker.join()
    stalls = []
    for started, ended in runs:
        within = ticks[bisect.bisect_right(ticks, started):bisect.bisect_left(ticks, ended)]
        stalls.append(max(later - earlier for earlier, later in zip([started] + within, within + [ended])))
    shares = [stall / (ended - started) for stall, (started, ended) in zip(stalls, runs)]
    assert len(runs) == 3 and min(shares) < 0.4, "the loop stalled for %s s of runs of %s s" % (
        [round(stall, 3) for stall in stalls], [round(ended - started, 3) for started, ended in runs])
