"""The factor service over pandas frames, and the import of frames into a factor database: the frames service
answers what the SQLite service answers on the database imported from the same frames, and builds the same
prepared data; the import of frames checks them like the import of files."""

import sqlite3

import pandas as pd
import pytest

from conftest import END, START
from frames_equal import assert_data_identical
from velmora import singleton
from velmora.backtest._prepare import BUILD_INPUT_NAMES, COMPONENT_FACTOR_NAMES, GroupPreparedDataBuilder
from velmora.exceptions import DataWarning
from velmora.frame_factor_service import FrameFactorService, import_frames
from velmora.sqlite_factor_service import SqliteFactorService

INDEX_CODES = ["000852.XSHG", "000300.XSHG", "000905.XSHG"]


def build_with(service):
    singleton.set_instance(service)
    return GroupPreparedDataBuilder(START, END).build()["data"]


def answers(service, names):
    out = [service.get_factors(factor=names, start_date="2023-01-01", end_date="2023-12-31"),
           service.get_index_daily(order_book_ids=INDEX_CODES, start_date="20230101", end_date="20230301")]
    out += [service.get_factors(factor=name, start_date="2023-02-01", end_date="2023-02-20") for name in names]
    return out


def in_key_order(rows):
    """Rows by their key: factors the service holds as matrices come by instrument within a date, the
    database's rows in the order they were written."""
    keys = [column for column in ("factor", "factor_name", "date", "order_book_id") if column in rows.columns]
    return rows.sort_values(keys, kind="stable").reset_index(drop=True)


def assert_same_answers(left, right):
    assert len(left) == len(right)
    for a, b in zip(left, right):
        assert (a is None) == (b is None)
        if a is not None:
            pd.testing.assert_frame_equal(in_key_order(a), in_key_order(b[list(a.columns)]), check_dtype=False)


@pytest.fixture(scope="module")
def sample_frames(sample_db):
    with sqlite3.connect(sample_db) as con:
        factors = pd.read_sql_query("SELECT order_book_id, date, factor, value FROM factor_values ORDER BY rowid", con)
        index = pd.read_sql_query("SELECT order_book_id, date, close, daily_return FROM index_daily ORDER BY rowid",
                                  con)
    return factors, index


def test_long_frames_answer_and_build_as_the_imported_database(sample_frames, tmp_path):
    factors, index = sample_frames
    report = import_frames(tmp_path / "frames.db", factors=factors, index_daily=index)
    assert report["written"] and report["problem_count"] == 0
    frames = FrameFactorService(factors=factors, index_daily=index)
    database = SqliteFactorService(tmp_path / "frames.db")
    names = BUILD_INPUT_NAMES + COMPONENT_FACTOR_NAMES
    assert_same_answers(answers(frames, names), answers(database, names))
    assert_data_identical(build_with(frames), build_with(database))


def test_wide_frames_and_membership_intervals(tmp_path):
    days = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04"])
    close = pd.DataFrame({"000001.XSHE": [10.0, 10.5, None], "600000.XSHG": [7.0, 7.1, 7.2]}, index=days)
    suspended = pd.DataFrame({"000001.XSHE": [0, 0, 1]}, index=days)
    members = pd.DataFrame({"order_book_id": ["000001.XSHE", "600000.XSHG"], "index": ["000300.XSHG"] * 2,
                            "start": ["20240103", "2024-01-01"], "end": [None, "2024/01/03"]})
    quotes = pd.DataFrame({"order_book_id": ["000300.XSHG"] * 2, "date": ["20240102", "20240103"],
                           "close": [100.0, 102.0]})
    frames_in = dict(factors={"Close": close, "rq_is_suspended": suspended}, index_daily=quotes, members=members)
    import_frames(tmp_path / "wide.db", **frames_in)
    with pytest.warns(DataWarning, match="1 empty or NaN cell holds no value"):
        frames = FrameFactorService(**frames_in)
    database = SqliteFactorService(tmp_path / "wide.db")
    names = ["Close", "rq_is_suspended", "rq_index_components_new_000300.XSHG"]
    assert_same_answers(answers(frames, names), answers(database, names))
    membership = frames.get_factors(factor="rq_index_components_new_000300.XSHG")
    assert list(zip(membership["order_book_id"], membership["date"])) == [
        ("600000.XSHG", "2024-01-02"), ("000001.XSHE", "2024-01-03"), ("600000.XSHG", "2024-01-03"),
        ("000001.XSHE", "2024-01-04")]
    assert frames.get_index_daily(order_book_ids=["000300.XSHG"])["daily_return"].tolist()[1] == pytest.approx(0.02)


def test_import_of_frames_names_the_frame_and_row_of_each_problem(tmp_path):
    factors = pd.DataFrame({"order_book_id": ["000001.XSHE", "000002", "000001.XSHE"],
                            "date": ["20240102", "20240102", "20240103"],
                            "factor": ["Close", "Close", "Closs"], "value": [1.0, 2.0, 3.0]})
    report = import_frames(tmp_path / "bad.db", factors=factors)
    assert [(p["file"], p["line"], p["column"]) for p in report["problems"]] == [
        ("factors", 2, "order_book_id"), ("factors", 3, "factor")]
    assert "did you mean Close?" in report["problems"][1]["problem"]
    assert not report["written"] and not (tmp_path / "bad.db").exists()
    report = import_frames(tmp_path / "bad.db", factors=factors, skip_bad=True)
    assert report["written"] and report["new_rows"] == 1
