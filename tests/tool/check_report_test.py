"""The store check and the report through the tool, on a store built from the sample database: the clean
store passes (exit 0, warnings only), the faults a new user plants in a copy with numpy are each found with
their date and instrument (exit 1), --since limits what is reported, and the report is one page that
Debian's headless Chromium renders without a console error, every panel present; load says what its table
would leave unsaid.

Usage: check_report_test.py PATH_TO_TOOL   (run by CTest)
"""

import json
import os
import pickle
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import tool_support
from tool_support import run

START, END = "20230102", "20230630"
PANELS = ("summary", "findings", "coverage", "membership", "trading", "gaps", "benchmarks", "facts")


def metadata_of(store):
    with open(os.path.join(store, "metadata.pkl"), "rb") as f:
        return pickle.load(f)


def open_matrix(store, entry, mode="r"):
    return np.load(os.path.join(store, entry["file"]), mmap_mode=mode)


class CheckAndReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-check-")
        db = os.path.join(cls.work, "sample.db")
        run("sample", "--db", db, "--instruments", "80", "--days", "130", "--seed", "5")
        cls.store = os.path.join(cls.work, "store")
        run("build", "--db", db, "--start", START, "--end", END, "--store", cls.store, "--quiet")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def check_json(self, store, *extra):
        result = run("check", "--store", store, "--json", *extra, check=False)
        return result.returncode, json.loads(result.stdout)

    def test_the_clean_store_passes_with_warnings_only(self):
        status, report = self.check_json(self.store)
        self.assertEqual(status, 0)
        self.assertEqual(report["summary"]["errors"], 0)
        self.assertEqual(report["summary"]["warnings"], len(report["findings"]))
        for finding in report["findings"]:
            self.assertEqual(finding["severity"], "warning")
            self.assertTrue({"rule", "severity", "date", "instrument", "values", "event"} <= finding.keys())
            # The sample's prices follow its own dividends and splits; only its indexes, taken as shares of 80
            # instruments, are far from their nominal sizes.
            self.assertEqual(finding["rule"], "membership_size", finding)
        text = run("check", "--store", self.store)
        self.assertIn(" 0 errors", text.stdout)

    def test_the_faults_a_user_plants_are_each_found_with_date_and_instrument(self):
        store = os.path.join(self.work, "faulty")
        shutil.copytree(self.store, store)
        metadata = metadata_of(store)
        entry = metadata["datasets"]["close_price"]
        dates, columns = entry["index"], entry["columns"]
        close = open_matrix(store, entry, "r+")
        limit_up = open_matrix(store, metadata["update_basis"]["sources"]["limit_up"])
        traded = ~np.isnan(close)
        # Instruments traded on every day, so that each fault sits in a clean neighbourhood.
        steady = [c for c in range(close.shape[1]) if traded[:, c].all()]
        scale_at, stale_at, above_at = (20, steady[0]), (40, steady[1]), (60, steady[2])
        jump_at = (len(dates) - 1, steady[3])
        close[scale_at] *= 100
        close[stale_at[0]:stale_at[0] + 15, stale_at[1]] = close[stale_at[0] - 1, stale_at[1]]
        close[above_at] = limit_up[above_at] + 0.05
        close[jump_at] = close[jump_at[0] - 1, jump_at[1]] * 1.4
        short_day = 80
        close[short_day, : close.shape[1] // 2] = np.nan
        close.flush()
        del close

        status, report = self.check_json(store)
        self.assertEqual(status, 1)
        found = {(f["rule"], f["date"], f["instrument"]) for f in report["findings"]}
        self.assertIn(("scale", dates[scale_at[0]], columns[scale_at[1]]), found)
        # The run starts on the day before the planted closes (or earlier, if that close equalled its own
        # previous one).
        stale = [f for f in report["findings"]
                 if f["rule"] == "stale_close" and f["instrument"] == columns[stale_at[1]]]
        self.assertEqual(len(stale), 1)
        self.assertLessEqual(stale[0]["date"], dates[stale_at[0] - 1])
        self.assertGreaterEqual(stale[0]["values"]["days"], 16)
        self.assertIn(("outside_limits", dates[above_at[0]], columns[above_at[1]]), found)
        self.assertIn(("outside_limits", dates[jump_at[0]], columns[jump_at[1]]), found)
        self.assertIn(("coverage", dates[short_day], None), found)
        jump = next(f for f in report["findings"]
                    if (f["date"], f["instrument"]) == (dates[jump_at[0]], columns[jump_at[1]]))
        self.assertAlmostEqual(jump["values"]["move"], 0.4, delta=0.05)
        self.assertEqual(jump["event"], "no split or dividend that day")

        # The text form says the same, and the failure line says why the exit status is 1.
        text = run("check", "--store", store, check=False)
        self.assertEqual(text.returncode, 1)
        self.assertIn("velmora-backtest: the store did not pass the check: the store " + store + " breaks", text.stderr)
        self.assertRegex(text.stdout, r"error  scale  " + dates[scale_at[0]] + "  " + columns[scale_at[1]])

        # --since: only what lies on or after the date.
        status, later = self.check_json(store, "--since", dates[above_at[0] + 1])
        self.assertEqual(status, 1)
        rules = {f["rule"] for f in later["findings"] if f["severity"] == "error"}
        self.assertIn("coverage", rules)
        self.assertNotIn("scale", rules)
        self.assertTrue(all(f["date"] is None or f["date"] > dates[above_at[0]] for f in later["findings"]))

    def test_usage_errors(self):
        for args, mentioned in ((("check",), "--store is required"),
                                (("check", "--store", self.store, "--since", "yesterday"), "yesterday"),
                                (("report", "--store", self.store), "--out is required"),
                                (("report", "--store", self.store, "--out", self.work), "is a directory")):
            with self.subTest(args=args):
                result = run(*args, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(mentioned, result.stderr)

    def test_the_report_renders_in_a_browser_with_every_panel(self):
        page = os.path.join(self.work, "report.html")
        run("report", "--store", self.store, "--out", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertLess(len(html.encode()), 2 * 1024 * 1024)
        for external in ("<script", "<link", " src=", "url("):
            self.assertNotIn(external, html)
        chromium = shutil.which("chromium")
        if chromium is None:
            self.skipTest("chromium is not installed (scripts/install-deps.sh installs it)")
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.work)
        common = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                  "--enable-logging=stderr", "--v=0"]
        dom = subprocess.run(common + ["--dump-dom", "file://" + page], capture_output=True, text=True, timeout=120)
        self.assertEqual(dom.returncode, 0, dom.stderr)
        self.assertNotRegex(dom.stderr, r"CONSOLE\(|Uncaught")
        for panel in PANELS:
            body = re.search(r'<section id="' + panel + r'">(.*?)</section>', dom.stdout, re.S)
            self.assertIsNotNone(body, panel)
            self.assertRegex(body.group(1), r"<svg|<table|<p", panel)
        for panel in ("coverage", "membership", "trading", "benchmarks"):
            self.assertIn("<polyline", re.search(r'<section id="' + panel + r'">(.*?)</section>', dom.stdout, re.S).group(1))
        shot = os.path.join(self.work, "report.png")
        subprocess.run(common + ["--screenshot=" + shot, "--window-size=1000,2600", "file://" + page],
                       capture_output=True, timeout=120, check=True)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        keep = os.environ.get("VELMORA_REPORT_SCREENSHOT")
        if keep:
            shutil.copy(shot, keep)

    def test_load_says_what_its_table_would_leave_unsaid(self):
        table = run("load", "--store", self.store)
        self.assertRegex(table.stdout, r"can_buy_stock .* true\n")
        outside = run("load", "--store", self.store, "--start", "20300101")
        self.assertIn("warning: the requested range lies outside the store's dates", outside.stderr)
        # An all-NaN dataset and an empty benchmark, planted in a copy.
        store = os.path.join(self.work, "hollow")
        shutil.copytree(self.store, store)
        metadata = metadata_of(store)
        industry = open_matrix(store, metadata["datasets"]["industry_matrix"], "r+")
        industry[:] = np.nan
        industry.flush()
        del industry
        empty = os.path.join(store, "benchmark__000300.empty.npy")
        np.save(empty, np.zeros(0))
        metadata["benchmark_dict"]["000300"].update(file=os.path.basename(empty), index=[])
        with open(os.path.join(store, "metadata.pkl"), "wb") as f:
            pickle.dump(metadata, f, protocol=5)
        hollow = run("load", "--store", store)
        self.assertIn("warning: industry_matrix holds no value: every cell is missing", hollow.stderr)
        self.assertIn("warning: benchmark_dict/000300 has no value in the loaded range", hollow.stderr)
        self.assertNotIn("close_price", hollow.stderr)
        self.assertEqual(run("check", "--store", store, check=False).returncode, 1)


if __name__ == "__main__":
    tool_support.TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
