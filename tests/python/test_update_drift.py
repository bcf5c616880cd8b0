"""The update through Python never drifts from a rebuild: a late VWAP pair, a corrected day by a raw SQL UPDATE,
memberships imported from frames as open intervals, a frame service that keeps no record (the window), each
ending with the updated store equal to a fresh build of the final data, array for array."""

import shutil
import sqlite3

import numpy as np
import pandas as pd

from frames_equal import assert_data_identical
from velmora import singleton
from velmora.backtest import build_into_store, update_store
from velmora.backtest._prepare import BinaryPreparedDataStore
from velmora.frame_factor_service import FrameFactorService, import_frames
from velmora.sqlite_factor_service import SqliteFactorService

START, END = "20230101", "20231231"
VWAPS = ("tick_vwap_price_935_1005", "tick_vwap_price_925_1000")


def sql(db, statement, *parameters):
    with sqlite3.connect(db) as con:
        return con.execute(statement, parameters).fetchall()


def days_of(db):
    return [d for (d,) in sql(db, "SELECT DISTINCT date FROM factor_values WHERE factor = 'Close' ORDER BY date")]


def assert_equals_fresh_build(store, tmp_path):
    fresh = tmp_path / "fresh"
    build_into_store(fresh, START, END, batch=True)
    assert_data_identical(BinaryPreparedDataStore(store).load()["data"], BinaryPreparedDataStore(fresh).load()["data"])
    shutil.rmtree(fresh)


def test_late_rows_and_a_raw_sql_correction_are_read_again_without_a_from_date(sample_db, tmp_path):
    db = tmp_path / "f.db"
    shutil.copy(sample_db, db)
    days = days_of(db)
    late = pd.DataFrame(sql(db, f"SELECT order_book_id, date, factor, value FROM factor_values WHERE factor IN "
                                f"{VWAPS} AND date = ?", days[-1]), columns=["order_book_id", "date", "factor", "value"])
    sql(db, f"DELETE FROM factor_values WHERE factor IN {VWAPS} AND date = ?", days[-1])
    singleton.set_instance(SqliteFactorService(db))
    store = tmp_path / "store"
    build_into_store(store, START, END, batch=True)

    import_frames(db, factors=late)
    result = update_store(store, END)
    last = days[-1].replace("-", "")
    assert (result["outcome"], result["reread_from"]) == ("extended", last)
    assert result["reread_reason"] == f"re-read from {last}: 2 factors changed on 1 stored day since the last update"
    assert result["data_end_date"] == last and result["end_date"] == END
    info = BinaryPreparedDataStore(store).info()
    assert (info["end_date"], info["last_date"]) == (END, last)  # the end asked for, the last day with data
    assert_equals_fresh_build(store, tmp_path)

    sql(db, "UPDATE factor_values SET value = value * 1.1 WHERE factor = 'Close' AND date = ?", days[5])
    result = update_store(store, END)
    assert result["reread_from"] == days[5].replace("-", "")
    assert_equals_fresh_build(store, tmp_path)
    assert update_store(store, END)["outcome"] == "unchanged"


def test_memberships_imported_as_open_intervals_cover_the_days_imported_later(sample_db, tmp_path):
    db = tmp_path / "f.db"
    shutil.copy(sample_db, db)
    days = days_of(db)
    factor = "rq_index_components_new_000852.XSHG"
    later = pd.DataFrame(sql(db, "SELECT order_book_id, date, factor, value FROM factor_values WHERE date >= ? "
                                 "AND factor NOT LIKE 'rq_index%'", days[-3]),
                         columns=["order_book_id", "date", "factor", "value"])
    quotes = pd.DataFrame(sql(db, "SELECT order_book_id, date, close, daily_return FROM index_daily WHERE date >= ?",
                              days[-3]), columns=["order_book_id", "date", "close", "daily_return"])
    members = sorted(c for (c,) in sql(db, "SELECT DISTINCT order_book_id FROM factor_values WHERE factor = ?", factor))
    sql(db, "DELETE FROM factor_values WHERE date >= ? OR factor = ?", days[-3], factor)
    sql(db, "DELETE FROM index_daily WHERE date >= ?", days[-3])
    report = import_frames(db, members=pd.DataFrame({"order_book_id": members, "index": "000852.XSHG",
                                                     "start": days[0], "end": ""}))
    assert report["written"]
    singleton.set_instance(SqliteFactorService(db))
    store = tmp_path / "store"
    build_into_store(store, START, END, batch=True)
    for day in days[-3:]:
        import_frames(db, factors=later[later["date"] == day], index_daily=quotes[quotes["date"] == day])
        assert update_store(store, END)["reread_from"] == day.replace("-", "")
    masks = [m for k, m in BinaryPreparedDataStore(store).load()["data"].items() if "000852" in k]
    assert masks and np.nansum(masks[0].values[-1]) == len(members), "every member on the last imported day"
    assert_equals_fresh_build(store, tmp_path)


def test_a_frame_service_without_a_record_has_its_last_days_compared(sample_db, tmp_path):
    rows = pd.DataFrame(sql(sample_db, "SELECT order_book_id, date, factor, value FROM factor_values"),
                        columns=["order_book_id", "date", "factor", "value"])
    quotes = pd.DataFrame(sql(sample_db, "SELECT order_book_id, date, close, daily_return FROM index_daily"),
                          columns=["order_book_id", "date", "close", "daily_return"])
    days = sorted(rows["date"].unique())
    singleton.set_instance(FrameFactorService(factors=rows, index_daily=quotes))
    store = tmp_path / "store"
    build_into_store(store, START, END, batch=True)
    changed = rows.copy()
    hit = (changed["factor"] == "Close") & (changed["date"] == days[-2])
    changed.loc[hit, "value"] = changed.loc[hit, "value"] * 1.05
    singleton.set_instance(FrameFactorService(factors=changed, index_daily=quotes))
    result = update_store(store, END, reread_days=3)
    assert result["reread_from"] == days[-3].replace("-", "")
    assert result["outcome"] == "extended" and result["record_note"] == ""
    assert "the factor service keeps no record of changes" in result["reread_reason"]
    assert_equals_fresh_build(store, tmp_path)
    assert update_store(store, END, reread_days=3)["outcome"] == "unchanged"
