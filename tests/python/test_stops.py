"""Stopping and being stopped, from Python on real stores: another writer that holds the store (a real second
process), a request to stop, Ctrl-C (a real SIGINT), a range that cannot be built, and the English notes on
the library's fixed texts."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import END, START
from factor_frames import PandasFrameService
from velmora import singleton
from velmora.backtest import (GroupPreparedDataBuilder, build_into_store, find_leftovers, get_component_factor_names,
                               request_interruption, update_store)
from velmora.exceptions import InterruptionError, StoreLockedError, VelmoraError

MIDDLE = "20230210"
MEMBERSHIP = get_component_factor_names()[2]


def store_bytes(store):
    return {name: (store / name).read_bytes() for name in sorted(os.listdir(store))}


class HookedService(PandasFrameService):
    """Calls hook(factor) before answering each factor read, and hook("index") before the benchmark read."""

    def __init__(self, db, hook):
        super().__init__(db)
        self.hook = hook

    def get_factors(self, factor, start_date, end_date):
        self.hook(factor)
        return super().get_factors(factor, start_date, end_date)

    def get_index_daily(self, order_book_ids, start_date, end_date):
        self.hook("index")
        return super().get_index_daily(order_book_ids, start_date, end_date)


def on(name, action):
    return lambda factor: action() if factor == name else None


@pytest.fixture
def store(sample_db, tmp_path):
    """A store of [START, MIDDLE], the service the fixture installed serving the sample database."""
    singleton.set_instance(PandasFrameService(sample_db))
    path = tmp_path / "store"
    build_into_store(path, START, MIDDLE)
    return path


# --- another writer ---------------------------------------------------------------------------------------

@pytest.fixture
def second_writer(sample_db, store):
    """A process of its own that holds the store's writer lock until told to go on (a line on its stdin)."""
    script = os.path.join(os.path.dirname(__file__), "second_writer.py")
    writer = subprocess.Popen([sys.executable, script, str(sample_db), str(store), START, MIDDLE],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert writer.stdout.readline() == "holding\n"
    yield writer
    if writer.poll() is None:
        writer.stdin.write("go\n")
        writer.stdin.flush()
    assert writer.wait(timeout=120) == 0


def release(writer):
    writer.stdin.write("go\n")
    writer.stdin.flush()


@pytest.mark.parametrize("workflow", ["build_into_store", "update_store"])
def test_another_writer_is_a_store_locked_error_naming_its_pid(store, second_writer, workflow):
    before = store_bytes(store)
    with pytest.raises(StoreLockedError) as caught:
        if workflow == "build_into_store":
            build_into_store(store, START, END)
        else:
            update_store(store, END)
    assert isinstance(caught.value, VelmoraError)
    assert caught.value.pid == second_writer.pid
    assert f"(pid {second_writer.pid})" in str(caught.value)
    assert store_bytes(store) == before


def test_update_store_waits_for_the_other_writer_when_told(store, second_writer):
    waited_for = []

    def waiting(pid):
        waited_for.append(pid)
        release(second_writer)

    updated = update_store(store, END, wait=True, waiting=waiting)
    assert waited_for == [second_writer.pid]
    assert second_writer.wait(timeout=120) == 0  # it wrote first; the update then went on from its store
    assert updated["old_end_date"] <= MIDDLE and updated["end_date"] == END and updated["added_dates"]


# --- a request to stop ------------------------------------------------------------------------------------

def test_a_request_stops_the_running_workflow_and_not_the_next(store):
    before = store_bytes(store)
    with pytest.raises(InterruptionError) as caught:
        build_into_store(store, START, END, progress=lambda text: request_interruption())
    assert str(caught.value) == "interrupted" and isinstance(caught.value, VelmoraError)
    assert not isinstance(caught.value, InterruptedError)  # the builtin is an OSError of a system call
    assert store_bytes(store) == before and find_leftovers(store) == []
    # Neither the spent request nor one made while nothing runs stops the next workflow.
    request_interruption()
    assert build_into_store(store, START, END)["end_date"] == END


def test_a_request_during_a_membership_read_stops_the_build_rather_than_leaving_components_out(sample_db, store):
    before = store_bytes(store)
    singleton.set_instance(HookedService(sample_db, on(MEMBERSHIP, request_interruption)))
    with pytest.raises(InterruptionError):
        build_into_store(store, START, END)
    assert store_bytes(store) == before


# --- exceptions no read swallows -------------------------------------------------------------------------

@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("read", [MEMBERSHIP, "batch"])
def test_keyboard_interrupt_and_system_exit_are_never_swallowed(sample_db, kind, read):
    raised = kind()

    def hook(factor):
        if factor == read or (read == "batch" and isinstance(factor, list)):
            raise raised

    singleton.set_instance(HookedService(sample_db, hook))
    with pytest.raises(kind) as caught:
        GroupPreparedDataBuilder(START, END).build_incremental() if read == "batch" else \
            GroupPreparedDataBuilder(START, END).build()
    assert caught.value is raised


# --- Ctrl-C ---------------------------------------------------------------------------------------------

def ctrl_c():
    os.kill(os.getpid(), signal.SIGINT)


CTRL_C = [
    ("factor read", dict(), "Open"),
    ("membership read", dict(), MEMBERSHIP),
    ("batch read", dict(batch=True), "batch"),
    ("write", dict(), "writing the store"),
]


@pytest.mark.parametrize("options,when", [(o, w) for _, o, w in CTRL_C], ids=[n for n, _, _ in CTRL_C])
def test_ctrl_c_stops_a_workflow_at_its_next_safe_point_with_the_store_as_it_was(sample_db, store, options, when):
    before = store_bytes(store)
    signal_in = (lambda factor: ctrl_c() if factor == when or (when == "batch" and isinstance(factor, list))
                 else None)
    singleton.set_instance(HookedService(sample_db, signal_in))
    with pytest.raises(KeyboardInterrupt) as caught:
        build_into_store(store, START, END, progress=lambda text: ctrl_c() if text == when else None, **options)
    # Stopped by the library at a safe point, not by Python inside the service.
    assert isinstance(caught.value.__context__, InterruptionError)
    assert store_bytes(store) == before and find_leftovers(store) == []
    singleton.set_instance(PandasFrameService(sample_db))
    assert build_into_store(store, START, END)["end_date"] == END


def test_ctrl_c_after_the_last_safe_point_lets_the_work_complete_and_return(sample_db):
    singleton.set_instance(HookedService(sample_db, on("index", ctrl_c)))
    payload = GroupPreparedDataBuilder(START, END).build()
    assert payload["meta"]["end_date"] == END
    # The signal is spent: nothing raises it later.
    assert sum(range(100000)) == 4999950000


def test_ctrl_c_keeps_a_handler_of_the_programs_own(sample_db):
    seen = []
    previous = signal.signal(signal.SIGINT, lambda signo, frame: seen.append(signo))
    try:
        singleton.set_instance(HookedService(sample_db, on("Open", ctrl_c)))
        assert GroupPreparedDataBuilder(START, END).build()["meta"]["end_date"] == END
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]


def test_after_a_call_ctrl_c_is_pythons_again_also_after_a_call_made_inside_one(sample_db):
    class NestingService(PandasFrameService):
        """Reads the benchmarks through a builder of its own while answering Open: a call inside a call."""

        def get_factors(self, factor, start_date, end_date):
            if factor == "Open":
                GroupPreparedDataBuilder(START, MIDDLE)._read_benchmark_dict()
            return super().get_factors(factor, start_date, end_date)

    singleton.set_instance(NestingService(sample_db))
    assert GroupPreparedDataBuilder(START, END).build()["meta"]["end_date"] == END
    with pytest.raises(KeyboardInterrupt):
        ctrl_c()
        time.sleep(30)  # Python's handler raises at once; a handler left installed would let it sleep


# --- checks before any read, and English notes -----------------------------------------------------------

@pytest.mark.parametrize("start,end", [("20230301", "20230228"), ("2023-12-31", 20230101)])
def test_a_start_after_the_end_is_a_value_error_before_any_read(sample_db, store, start, end):
    service = PandasFrameService(sample_db)
    singleton.set_instance(service)
    before = store_bytes(store)
    for run in (lambda: GroupPreparedDataBuilder(start, end).build(),
                lambda: GroupPreparedDataBuilder(start, end).build_incremental(),
                lambda: build_into_store(store, start, end)):
        with pytest.raises(ValueError) as caught:
            run()
        assert str(caught.value) == (f"the start date {str(start).replace('-', '')} is after the end date "
                                     f"{str(end).replace('-', '')}: the range holds no date")
    assert service.calls == []
    assert store_bytes(store) == before


def test_equal_bounds_build_that_one_day(sample_db):
    singleton.set_instance(PandasFrameService(sample_db))
    payload = GroupPreparedDataBuilder(MIDDLE, MIDDLE).build()
    assert list(payload["data"]["close_price"].index) == [MIDDLE]


def test_a_fixed_text_of_the_sdk_carries_its_english_sentence_as_a_note(sample_db):
    class NoQuotes(PandasFrameService):
        def get_index_daily(self, order_book_ids, start_date, end_date):
            return None

    singleton.set_instance(NoQuotes(sample_db))
    with pytest.raises(KeyError) as caught:
        GroupPreparedDataBuilder(START, END).build()
    assert caught.value.args[0] == "基准日频数据为空: 000852 (000852.XSHG)"
    assert caught.value.__notes__ == ["the factor service has no benchmark quotes in the range"]
    with pytest.raises(InterruptionError) as english:
        singleton.set_instance(HookedService(sample_db, lambda factor: request_interruption()))
        GroupPreparedDataBuilder(START, END).build()
    assert not hasattr(english.value, "__notes__")  # an English message needs none
