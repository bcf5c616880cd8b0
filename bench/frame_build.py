#!/usr/bin/python3
"""The pandas road against the tool: a store built from frames a user holds, against `velmora-backtest build`
of the same data from the SQLite database imported from those frames.

  wide      a dict of wide frames (dates x instruments, float64), FrameFactorService(factors=dict) + build
  long      one long frame (order_book_id, date, factor, value), FrameFactorService(factors=frame) + build
  tool      `velmora-backtest build --db` on the database import_frames made from the same long frame

Each road runs in a process of its own that first loads the frames from a pickle (not timed); it reports
the seconds of construct + build + write, its peak RSS and its RSS with the frames loaded. Targets (one run):
wide and long construct + build <= 1.0x the tool's build (aim 0.5x for wide), peak RSS <= payload + 1 GiB.

    PYTHONPATH=build/ci/python /usr/bin/python3 bench/frame_build.py --tool build/ci/tools/velmora-backtest/velmora-backtest \\
        [--instruments 3000] [--days 1000] [--json out.json]
"""

import argparse
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

START, END = "20200101", "20301231"


def status_mib(field, pid="self"):
    """A memory line of /proc/<pid>/status in MiB. VmHWM is the peak of this process image alone: getrusage's
    ru_maxrss would start from the parent's peak at fork time."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def child(road, frames_path, store):
    """One road, in this process: load the frames, then time construct + build + write."""
    from velmora import singleton
    from velmora.backtest import build_into_store
    from velmora.frame_factor_service import FrameFactorService

    with open(frames_path, "rb") as source:
        frames = pickle.load(source)
    loaded = status_mib("VmRSS")
    warnings.simplefilter("ignore")
    started = time.perf_counter()
    service = FrameFactorService(factors=frames[road], index_daily=frames["index"])
    constructed = time.perf_counter() - started
    singleton.set_instance(service)
    built = build_into_store(store, START, END)
    seconds = time.perf_counter() - started
    peak = status_mib("VmHWM")
    print(json.dumps({"seconds": seconds, "construct_s": constructed, "peak_rss_mib": peak, "loaded_rss_mib": loaded,
                      "dates": built["dates"], "instruments": built["instruments"]}))


def stores_equal(left, right):
    """Whether two stores hold the same datasets and benchmark series, array for array (NaN equal to NaN)."""
    import numpy as np
    from velmora.backtest import BinaryPreparedDataStore
    a, b = (BinaryPreparedDataStore(store).load()["data"] for store in (left, right))
    if list(a) != list(b):
        return False
    for key in a:
        pairs = zip(a[key].values(), b[key].values()) if key == "benchmark_dict" else [(a[key], b[key])]
        for x, y in pairs:
            labels = x.index.equals(y.index) and (x.ndim == 1 or x.columns.equals(y.columns))
            if not (labels and np.array_equal(x.values, y.values, equal_nan=x.values.dtype.kind == "f")):
                return False
    return True


def store_mib(store):
    return sum(os.path.getsize(os.path.join(store, name)) for name in os.listdir(store)) / 2**20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--instruments", type=int, default=3000)
    parser.add_argument("--days", type=int, default=1000)
    parser.add_argument("--json")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        return child(*args.child)

    work = tempfile.mkdtemp(prefix="velmora-frame-bench-")
    try:
        run(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(args, work):
    import python_build
    from velmora.frame_factor_service import import_frames

    by_factor, index = python_build.make_frames(args.instruments, args.days)
    # The synthetic ids include 000300.XSHE and the like, whose instrument key is an index's: the import
    # refuses such pairs, so those instruments are left out here.
    index_keys = set(index["order_book_id"].str[:6])
    by_factor = {name: rows[~rows["order_book_id"].str[:6].isin(index_keys)] for name, rows in by_factor.items()}
    long = pd.concat(list(by_factor.values()), ignore_index=True)
    wide = {name: rows.pivot(index="date", columns="order_book_id", values="value") for name, rows in by_factor.items()}
    frames_path = os.path.join(work, "frames.pickle")
    with open(frames_path, "wb") as out:
        pickle.dump({"wide": wide, "long": long, "index": index}, out, protocol=pickle.HIGHEST_PROTOCOL)
    db = os.path.join(work, "frames.db")
    started = time.perf_counter()
    report = import_frames(db, factors=long, index_daily=index)
    if report["problem_count"]:
        sys.exit(f"the frames have problems: {report['warnings']}")
    result = {"instruments": args.instruments, "days": args.days, "long_rows": len(long),
              "import_frames_s": time.perf_counter() - started, "import_problems": report["problem_count"],
              "load": os.getloadavg()}
    del by_factor, long, wide

    for road in ("wide", "long"):
        out = subprocess.run([sys.executable, __file__, "--tool", args.tool, "--child", road, frames_path,
                              os.path.join(work, road)], capture_output=True, text=True)
        if out.returncode:
            sys.exit(f"the {road} road failed:\n{out.stderr}")
        result[road] = json.loads(out.stdout.strip().splitlines()[-1])
    started = time.perf_counter()
    tool = subprocess.Popen([args.tool, "build", "--db", db, "--start", START, "--end", END, "--store",
                             os.path.join(work, "tool"), "--quiet"], stdout=subprocess.DEVNULL)
    peak = 0.0
    while tool.poll() is None:  # the high-water mark only grows: its last reading is the peak, to 20 ms
        peak = max(peak, status_mib("VmHWM", tool.pid))
        time.sleep(0.02)
    if tool.returncode:
        sys.exit(f"the tool's build failed: {tool.returncode}")
    result["tool"] = {"seconds": time.perf_counter() - started, "peak_rss_mib": peak}
    result["payload_mib"] = store_mib(os.path.join(work, "tool"))
    for road in ("wide", "long"):
        result[f"{road}_store_equals_tool_store"] = stores_equal(os.path.join(work, road), os.path.join(work, "tool"))
    for road in ("wide", "long"):
        result[road]["ratio_to_tool"] = result[road]["seconds"] / result["tool"]["seconds"]
    print(json.dumps(result, indent=2))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(result, out, indent=2)


if __name__ == "__main__":
    main()
