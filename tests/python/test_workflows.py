"""The store workflows from Python on real stores: a build that would empty a store or lose its supplemented
components is refused (or told to drop them), a supplement adds what a store lacks, a store written through
Python carries its update basis, so that an update reads only the new dates, an update takes its dates in every
kind a date argument takes, and each workflow fails at once while another writer holds the store, or waits
for it when told to."""

import datetime
import os
import shutil
import sqlite3
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from conftest import END, START
from frames_equal import assert_data_identical
from velmora import singleton
from velmora.backtest import (BuiltPayload, build_into_store, find_leftovers, get_component_factor_names,
                               remove_leftovers, request_interruption, supplement_store, update_store)
from velmora.backtest._prepare import BUILD_INPUT_NAMES, BinaryPreparedDataStore, GroupPreparedDataBuilder
from velmora.exceptions import VelmoraError
from velmora.sqlite_factor_service import SqliteFactorService

EXTRA = "custom_member"  # a membership factor no build reads: only a supplement puts it into a store
MIDDLE = "20230210"


@pytest.fixture(scope="module")
def dbs(sample_db, tmp_path_factory):
    """The sample database with EXTRA (a copy of one index's membership), and two copies of it: one without
    EXTRA, one without any Close row."""
    root = tmp_path_factory.mktemp("workflow-dbs")
    full = root / "full.db"
    shutil.copy(sample_db, full)
    with sqlite3.connect(full) as con:
        con.execute("INSERT INTO factor_values SELECT ?, order_book_id, date, value FROM factor_values "
                    "WHERE factor = 'rq_index_components_new_000300.XSHG'", (EXTRA,))
    made = {"full": full}
    for name, factor in (("no_extra", EXTRA), ("no_close", "Close")):
        made[name] = root / (name + ".db")
        shutil.copy(full, made[name])
        with sqlite3.connect(made[name]) as con:
            con.execute("DELETE FROM factor_values WHERE factor = ?", (factor,))
    return made


def serve(db):
    singleton.set_instance(SqliteFactorService(db))


def store_bytes(store):
    return {name: (store / name).read_bytes() for name in sorted(os.listdir(store))}


def components(store):
    return BinaryPreparedDataStore(store).load_metadata()["meta"]["component_names"]


def everything(store):
    """Every dataset of the store, the supplemented masks included."""
    return BinaryPreparedDataStore(store, components(store)).load()["data"]


def test_an_empty_build_is_refused_over_a_good_store_unless_allowed(dbs, tmp_path):
    store = tmp_path / "store"
    serve(dbs["full"])
    assert build_into_store(store, START, END)["dates"] > 0
    before = store_bytes(store)
    serve(dbs["no_close"])
    with pytest.raises(VelmoraError) as refused:
        build_into_store(store, START, END)
    assert str(refused.value) == (
        f"the build of {START} to {END} holds no date (the factor service has no Close rows in that range); "
        f"writing it would empty the store {store}: nothing was written")
    assert refused.value.__notes__ == ["pass allow_empty=True to write it anyway"]
    assert store_bytes(store) == before
    assert build_into_store(store, START, END, allow_empty=True)["dates"] == 0


def test_a_rebuild_keeps_the_supplemented_masks_names_those_it_would_lose_and_drops_them_when_told(dbs, tmp_path):
    store = tmp_path / "store"
    serve(dbs["full"])
    build_into_store(store, START, END)
    assert supplement_store(store, [EXTRA]) == {"store": str(store), "added": [EXTRA], "already_present": [],
                                                "warnings": []}
    assert supplement_store(store, EXTRA) == {"store": str(store), "added": [], "already_present": [EXTRA],
                                              "warnings": []}
    supplemented = everything(store)
    assert f"component__{EXTRA}" in supplemented

    rebuilt = build_into_store(store, START, END, batch=True)
    assert rebuilt["kept_components"] == [EXTRA] and EXTRA in components(store)
    assert_data_identical(everything(store), supplemented)  # the mask included

    before = store_bytes(store)
    serve(dbs["no_extra"])
    with pytest.raises(ValueError, match="^a rebuild would lose component masks the store holds: " + EXTRA + "$"):
        build_into_store(store, START, END)
    assert store_bytes(store) == before
    with pytest.raises(ValueError, match="^cannot drop typo: "):
        build_into_store(store, START, END, drop_components="typo")
    assert store_bytes(store) == before

    dropped = build_into_store(store, START, END, drop_components=[EXTRA])
    assert dropped["dropped_components"] == [EXTRA] and dropped["kept_components"] == []
    assert EXTRA not in components(store)


@pytest.mark.parametrize("as_written, outcome", [(lambda payload: payload, "extended"),
                                                 (dict, "rebuilt")])  # a plain copy has no basis
def test_a_store_written_through_python_is_updated_from_its_basis(dbs, tmp_path, as_written, outcome):
    serve(dbs["full"])
    payload = GroupPreparedDataBuilder(START, MIDDLE).build_incremental()
    assert isinstance(payload, BuiltPayload) and list(payload) == ["version", "meta", "data"]
    assert payload.update_basis  # the source matrices no dataset keeps as read
    store = tmp_path / "store"
    BinaryPreparedDataStore(store).write(as_written(payload))

    result = update_store(store, END)
    assert result["outcome"] == outcome
    assert result["old_end_date"] == MIDDLE and result["end_date"] == END
    assert result["added_dates"] and result["added_dates"][0] > MIDDLE
    build_into_store(tmp_path / "reference", START, END, batch=True)
    assert_data_identical(BinaryPreparedDataStore(store).load()["data"],
                          BinaryPreparedDataStore(tmp_path / "reference").load()["data"])


def test_an_update_takes_a_store_object_and_reports_progress(dbs, tmp_path):
    serve(dbs["full"])
    store = BinaryPreparedDataStore(tmp_path / "store")
    build_into_store(store.store_dir, START, MIDDLE, batch=True)
    said = []
    assert update_store(store, END, progress=said.append)["outcome"] == "extended"
    assert said
    assert update_store(store, END)["outcome"] == "unchanged"
    with pytest.raises(TypeError, match="^store_or_dir must be a BinaryPreparedDataStore or a path, not int$"):
        update_store(3, END)


def as_kind(kind, yyyymmdd):
    """The date `yyyymmdd` as one of the kinds a date argument takes."""
    year, month, day = int(yyyymmdd[:4]), int(yyyymmdd[4:6]), int(yyyymmdd[6:])
    return {"compact text": yyyymmdd, "dashed text": f"{year}-{month:02}-{day:02}",
            "slashed text": f"{year}/{month:02}/{day:02}", "int": int(yyyymmdd),
            "datetime.date": datetime.date(year, month, day),
            "datetime.datetime": datetime.datetime(year, month, day, 15, 30),
            "numpy.datetime64": np.datetime64(f"{year}-{month:02}-{day:02}"),
            "pandas.Timestamp": pd.Timestamp(year, month, day)}[kind]


@pytest.fixture(scope="module")
def middle_store(dbs, tmp_path_factory):
    """A store built up to MIDDLE, for tests to copy."""
    store = tmp_path_factory.mktemp("middle") / "store"
    serve(dbs["full"])
    build_into_store(store, START, MIDDLE, batch=True)
    singleton.set_instance(None)
    return store


@pytest.mark.parametrize("kind", ["compact text", "dashed text", "slashed text", "int", "datetime.date",
                                  "datetime.datetime", "numpy.datetime64", "pandas.Timestamp"])
def test_an_update_takes_its_end_and_from_dates_in_every_kind_a_date_argument_takes(dbs, middle_store, tmp_path,
                                                                                      kind):
    store = tmp_path / "store"
    shutil.copytree(middle_store, store)
    serve(dbs["full"])
    result = update_store(store, as_kind(kind, "20230220"), from_date=as_kind(kind, "20230206"))
    assert (result["outcome"], result["reread_from"], result["end_date"]) == ("extended", "20230206", "20230220")


LOCK_HOLDER = """
import fcntl, os, select, sys
with open(sys.argv[1], "a+") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    lock.truncate(0)
    lock.write(str(os.getpid()))
    lock.flush()
    print("locked", flush=True)
    select.select([sys.stdin], [], [], 60)
"""


class SecondWriter:
    """Another process holding the store's writer lock as a writer does (flock on the lock file beside the
    store, its pid in it) until released, or for a minute at most."""

    def __init__(self, store):
        lock = os.path.join(os.path.realpath(os.path.dirname(store)), "." + os.path.basename(store) + ".lock")
        self.process = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, lock], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline() == "locked\n"
        self.pid = self.process.pid

    def release(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


WORKFLOWS = {
    "build_into_store": lambda store, **lock: build_into_store(store, START, END, batch=True, **lock),
    "supplement_store": lambda store, **lock: supplement_store(store, [EXTRA], **lock),
    "update_store": lambda store, **lock: update_store(store, END, from_date=MIDDLE, **lock),
    "remove_leftovers": lambda store, **lock: remove_leftovers(store, **lock),
}


@pytest.mark.parametrize("workflow", WORKFLOWS)
def test_a_workflow_fails_at_once_while_another_writer_holds_the_store_or_waits_when_told(dbs, middle_store,
                                                                                        tmp_path, workflow):
    store = tmp_path / "store"
    shutil.copytree(middle_store, store)
    serve(dbs["full"])
    before = store_bytes(store)
    holder = SecondWriter(store)
    try:
        with pytest.raises(VelmoraError, match=f"pid {holder.pid}"):
            WORKFLOWS[workflow](store)
        with pytest.raises(VelmoraError, match=f"pid {holder.pid}"):
            WORKFLOWS[workflow](store, wait=False, waiting=lambda pid: pytest.fail("a wait without wait=True"))
        assert store_bytes(store) == before

        waited = []

        def waiting(pid):
            waited.append(pid)
            holder.release()  # the other writer finishes while this one waits

        WORKFLOWS[workflow](store, wait=True, waiting=waiting)
        assert waited == [holder.pid]
    finally:
        if holder.process.poll() is None:
            holder.release()


def test_the_leftovers_of_interrupted_writes_are_listed_then_removed_and_the_users_files_stay(dbs, tmp_path):
    store = tmp_path / "store"
    serve(dbs["full"])
    build_into_store(store, START, END)
    assert find_leftovers(store) == []
    before = store_bytes(store)
    (store / ".pending_files").write_text("close_price.00000000000000aa.npy\n")
    (store / "close_price.00000000000000aa.npy").write_bytes(b"p" * 100)
    staging = tmp_path / ".store.staging-0123456789abcdef"
    staging.mkdir()
    (staging / "a.npy").write_bytes(b"s" * 10)
    (store / "returns.1234567890abcdef.npy").write_bytes(b"mine")

    found = {(os.path.basename(left["path"]), left["kind"], left["bytes"]) for left in find_leftovers(store)}
    assert found == {
        ("close_price.00000000000000aa.npy", "partial or replaced file of an unfinished write", 100),
        (".pending_files", "record of an unfinished write", 33),
        (".store.staging-0123456789abcdef", "staging directory of an interrupted download", 10),
    }
    removed = remove_leftovers(store, wait=True)
    assert {os.path.basename(left["path"]) for left in removed} == {name for name, _, _ in found}
    assert not staging.exists()
    assert (store / "returns.1234567890abcdef.npy").read_bytes() == b"mine"
    (store / "returns.1234567890abcdef.npy").unlink()
    assert store_bytes(store) == before


def test_an_interrupted_build_raises_and_leaves_the_store_as_it_was(dbs, tmp_path):
    store = tmp_path / "store"
    serve(dbs["full"])
    build_into_store(store, START, MIDDLE)
    before = store_bytes(store)
    with pytest.raises(VelmoraError, match="^interrupted$"):
        build_into_store(store, START, END, progress=lambda text: request_interruption())
    assert store_bytes(store) == before
    assert find_leftovers(store) == []
    assert build_into_store(store, START, END)["end_date"] == END


def test_step_progress_counts_up_to_every_step_beside_the_same_texts(dbs, tmp_path):
    serve(dbs["full"])
    texts_alone, texts, steps = [], [], []
    build_into_store(tmp_path / "alone", START, MIDDLE, progress=texts_alone.append)
    build_into_store(tmp_path / "store", START, MIDDLE, progress=texts.append,
                     step_progress=lambda done, total: steps.append((done, total)))
    assert texts == texts_alone
    # A step per factor read, per index membership read and for the benchmark series, then the write.
    total = len(BUILD_INPUT_NAMES) + len(get_component_factor_names()) + 1 + 1
    assert steps == [(done, total) for done in range(total + 1)]
    assert all(type(n) is int for step in steps for n in step)

    store = BinaryPreparedDataStore(tmp_path / "store")
    for end, outcome in [(END, "extended"), (END, "unchanged")]:  # an unchanged store skips the deriving step
        steps.clear()
        assert update_store(store, end, step_progress=lambda done, total: steps.append((done, total)))["outcome"] \
            == outcome
        assert steps[-1] == (3, 3)
        assert [done for done, _ in steps] == sorted(done for done, _ in steps)
        assert {total for _, total in steps} == {3}


@pytest.mark.parametrize("stop_at", [0, 1, "the step before the last"])
def test_a_raising_step_progress_stops_the_workflow_with_the_store_as_it_was(dbs, tmp_path, stop_at):
    """A KeyboardInterrupt raised by the observer (a tqdm bar's Ctrl-C) reaches the caller as itself; before the
    last step nothing is written: no new store, an old one byte for byte."""
    serve(dbs["full"])

    def observer(done, total):
        if done == (total - 1 if stop_at == "the step before the last" else stop_at):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        build_into_store(tmp_path / "new", START, MIDDLE, step_progress=observer)
    assert not (tmp_path / "new").exists() or not os.listdir(tmp_path / "new")
    store = tmp_path / "store"
    build_into_store(store, START, MIDDLE)
    before = store_bytes(store)
    for workflow in (lambda: build_into_store(store, START, END, step_progress=observer),
                     lambda: update_store(store, END, step_progress=observer)):
        with pytest.raises(KeyboardInterrupt):
            workflow()
        assert store_bytes(store) == before
        assert find_leftovers(store) == []
