"""A store at a glance and its check from Python, on a store the tool built from the sample database:
info() with the shares a reader needs (true cells of a mask), the permission rule a store records, check()
as a DataFrame that finds a fault planted with numpy, and report() writing one page."""

import json
import os
import pickle
import sqlite3
import subprocess

import numpy as np
import pandas as pd
import pytest

from conftest import END, START
from velmora.backtest._prepare import BinaryPreparedDataStore

FINDING_COLUMNS = ["rule", "severity", "date", "instrument", "subject", "values", "event", "explanation", "cause"]


@pytest.fixture(scope="module")
def built_store(tool, sample_db, tmp_path_factory):
    store = tmp_path_factory.mktemp("check") / "store"
    subprocess.run([tool, "build", "--db", str(sample_db), "--start", START, "--end", END, "--store", str(store),
                    "--quiet"], check=True, stdout=subprocess.DEVNULL)
    return store


def metadata_of(store):
    with open(store / "metadata.pkl", "rb") as f:
        return pickle.load(f)


def dataset(store, key, mode="r"):
    entry = metadata_of(store)["datasets"][key]
    return np.load(store / entry["file"], mmap_mode=mode), entry


def copy_of(store, tmp_path):
    copy = tmp_path / "copy"
    subprocess.run(["cp", "-r", str(store), str(copy)], check=True)
    return copy


def test_info_describes_the_store_with_shares_of_values_and_of_true_cells(built_store):
    info = BinaryPreparedDataStore(built_store).info()
    close, entry = dataset(built_store, "close_price")
    assert (info["first_date"], info["last_date"]) == (entry["index"][0], entry["index"][-1])
    assert info["datasets"]["close_price"]["rows"] == close.shape[0]
    assert info["datasets"]["close_price"]["columns"] == close.shape[1]
    assert info["datasets"]["close_price"]["filled"] == pytest.approx(np.mean(~np.isnan(close)))
    can_buy, _ = dataset(built_store, "can_buy_stock")
    assert info["datasets"]["can_buy_stock"]["dtype"] == "bool"
    assert info["datasets"]["can_buy_stock"]["filled"] == pytest.approx(np.mean(can_buy))
    assert 0 < info["datasets"]["can_buy_stock"]["filled"] < 1
    assert set(info["benchmarks"]) == {"000852", "000300", "000905"}
    assert all(b["rows"] > 0 for b in info["benchmarks"].values())
    assert info["components"] == metadata_of(built_store)["meta"]["component_names"]
    assert info["absent_indexes"] == []
    assert info["permission_rule"] == "suspension_blocks_trading"
    assert info["has_update_basis"] is True
    assert info["bytes"] == sum(e.stat().st_size for e in os.scandir(built_store) if e.is_file())
    assert info["updated_at"] == metadata_of(built_store)["updated_at"]
    assert repr(BinaryPreparedDataStore(built_store)) == f"BinaryPreparedDataStore({str(built_store)!r})"


def test_an_index_declared_absent_is_said_once_by_info_and_check(sample_db, tmp_path):
    from velmora import singleton
    from velmora.backtest import build_into_store
    from velmora.sqlite_factor_service import SqliteFactorService

    absent = "rq_index_components_new_000852.XSHG"
    db = tmp_path / "without.db"
    subprocess.run(["cp", str(sample_db), str(db)], check=True)
    with sqlite3.connect(db) as con:
        con.execute("DELETE FROM factor_values WHERE factor = ?", (absent,))
    singleton.set_instance(SqliteFactorService(str(db)))
    store = tmp_path / "store"
    build_into_store(store, START, END, absent_indexes=[absent])
    store_object = BinaryPreparedDataStore(store)
    info = store_object.info()
    assert info["absent_indexes"] == [absent]
    assert info["components"] == metadata_of(store)["meta"]["component_names"]
    findings = store_object.check()
    assert not (findings["subject"] == absent).any()
    assert [n for n in findings.attrs["summary"]["notes"] if absent in n] == [
        f"the index {absent} was declared as without data when the store was built: it has no member, its "
        "membership rules were not run"]


def test_info_reports_the_permission_rule_the_store_records(built_store, tmp_path):
    store = copy_of(built_store, tmp_path)
    metadata = metadata_of(store)
    metadata["meta"]["permission_rule"] = "limit prices only"
    with open(store / "metadata.pkl", "wb") as f:
        pickle.dump(metadata, f, protocol=5)
    assert BinaryPreparedDataStore(store).info()["permission_rule"] == "limit prices only"
    del metadata["meta"]["permission_rule"]  # as a store written before the rule was recorded
    with open(store / "metadata.pkl", "wb") as f:
        pickle.dump(metadata, f, protocol=5)
    assert BinaryPreparedDataStore(store).info()["permission_rule"] == "legacy"


def test_check_of_a_clean_store_has_no_error(built_store):
    findings = BinaryPreparedDataStore(built_store).check()
    assert isinstance(findings, pd.DataFrame)
    assert list(findings.columns) == FINDING_COLUMNS
    assert not (findings["severity"] == "error").any(), findings[findings["severity"] == "error"].to_string()
    summary = findings.attrs["summary"]
    assert summary["errors"] == 0
    assert summary["warnings"] == len(findings)


def test_check_finds_a_close_planted_100_times_too_large(built_store, tmp_path):
    store = copy_of(built_store, tmp_path)
    close, entry = dataset(store, "close_price", mode="r+")
    row = len(entry["index"]) // 2
    col = int(np.flatnonzero(~np.isnan(close[row]) & ~np.isnan(close[row - 1]))[0])
    close[row, col] *= 100
    close.flush()
    del close
    findings = BinaryPreparedDataStore(store).check()
    scale = findings[findings["rule"] == "scale"]
    assert list(zip(scale["date"], scale["instrument"])) == [(entry["index"][row], entry["columns"][col])]
    assert scale.iloc[0]["severity"] == "error"
    assert scale.iloc[0]["values"]["ratio"] == pytest.approx(100, rel=0.2)
    # Reported from the fault's day on, and not after it.
    assert (BinaryPreparedDataStore(store).check(since=entry["index"][row])["rule"] == "scale").sum() == 1
    assert (BinaryPreparedDataStore(store).check(since=entry["index"][row + 1])["rule"] == "scale").sum() == 0


def test_check_names_the_cause_of_what_follows_and_counts_it_apart(built_store, tmp_path):
    store = copy_of(built_store, tmp_path)
    close, entry = dataset(store, "close_price", mode="r+")
    row = len(entry["index"]) // 2
    close[row, : close.shape[1] // 2] = np.nan  # half the closes of a day, which the next day's limits had
    close.flush()
    del close
    findings = BinaryPreparedDataStore(store).check()
    summary = findings.attrs["summary"]
    independent = findings[findings["cause"].isna()]
    following = findings[findings["cause"].notna()]
    assert (independent["rule"] == "coverage").sum() == 1
    assert summary["errors"] == (independent["severity"] == "error").sum()
    assert summary["caused"] == len(following) > 0
    assert "band_width" in set(following["rule"])
    for cause in following["cause"]:
        assert cause == {"rule": "coverage", "date": entry["index"][row], "instrument": None}
    # Listed after the findings without a cause.
    assert findings["cause"].notna().tolist() == sorted(findings["cause"].notna().tolist())


def test_report_writes_one_page(built_store, tmp_path):
    page = tmp_path / "report.html"
    BinaryPreparedDataStore(built_store).report(page)
    html = page.read_text(encoding="utf-8")
    for panel in ("summary", "findings", "coverage", "membership", "trading", "gaps", "benchmarks", "facts"):
        assert f'<section id="{panel}">' in html
    assert "<script" not in html and "<link" not in html and " src=" not in html


def test_the_tools_load_rows_are_the_rows_of_info(tool, built_store):
    info = BinaryPreparedDataStore(built_store).info()
    loaded = json.loads(subprocess.run([tool, "load", "--store", str(built_store), "--json"], check=True,
                                       capture_output=True, text=True).stdout)
    rows = {row.pop("key"): row for row in loaded["datasets"] if row["key"] in info["datasets"]}
    assert set(rows) == set(info["datasets"])
    for key, row in rows.items():
        shown = info["datasets"][key]
        assert {k: row[k] for k in shown} == shown, key
        assert row.get("true", row["filled"]) == row["filled"], key
    assert 0 < rows["can_buy_stock"]["true"] < 1  # a mask with false cells, where filled could mean all cells


def test_a_mask_without_a_true_cell_is_filled_by_nothing_yet_misses_no_cell(tool, built_store, tmp_path):
    copy = copy_of(built_store, tmp_path)
    can_buy, _ = dataset(copy, "can_buy_stock", mode="r+")
    can_buy[:] = False
    can_buy.flush()
    del can_buy
    assert BinaryPreparedDataStore(copy).info()["datasets"]["can_buy_stock"]["filled"] == 0
    loaded = subprocess.run([tool, "load", "--store", str(copy), "--keys", "can_buy_stock,close_price"], check=True,
                            capture_output=True, text=True)
    assert "can_buy_stock" in loaded.stdout and "0.0% true" in loaded.stdout
    assert "every cell is missing" not in loaded.stderr
