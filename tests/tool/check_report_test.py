"""The store check and the report through the tool, on a store built from the sample database: the clean
store passes (exit 0, warnings only), the faults a new user plants in a copy with numpy are each found with
their date and instrument (exit 1), --since limits what is reported, and the report is one page that
Debian's headless Chromium renders without a console error, every panel present; load says what its table
would leave unsaid.

Usage: check_report_test.py PATH_TO_TOOL   (run by CTest)
"""

import html as html_text
import json
import os
import pickle
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np

import tool_support
from tool_support import run

START, END = "20230102", "20230630"
PANELS = ("summary", "findings", "coverage", "membership", "trading", "gaps", "benchmarks", "facts")


# A label a store from elsewhere may carry: markup, an ampersand, both quotes and a script that would mark the
# page if it ran.
HOSTILE = """<script>document.documentElement.setAttribute("data-pwned","label")</script> & 'q' "dq" <b>x</b>"""
# A directory name cannot hold a slash: an element whose handler would mark the page.
HOSTILE_DIR = """store <img src=x onerror="document.documentElement.setAttribute('data-pwned','dir')"> & 'q'"""
# Collects what a page shows, into an element --dump-dom prints: each section's text, the page's widths and
# the places of the charts.
MEASURE = """<script>
const out = {sections: {}, charts: {}};
for (const s of document.querySelectorAll("section")) {
  out.sections[s.id] = s.textContent;
  const svg = s.querySelector("svg");
  if (svg) { const r = svg.getBoundingClientRect(); out.charts[s.id] = [r.left, r.top + scrollY, r.right, r.bottom + scrollY]; }
}
out.title = document.title;
out.heading = document.querySelector("h1").textContent;
out.scroll_width = document.documentElement.scrollWidth;
out.client_width = document.documentElement.clientWidth;
out.height = document.documentElement.scrollHeight;
out.overflowing = [...document.querySelectorAll("body *")].filter(e => e.scrollWidth > e.clientWidth + 1 &&
    getComputedStyle(e).overflowX !== "visible").map(e => e.tagName + "." + e.className);
const pre = document.createElement("pre");
pre.id = "measured";
pre.textContent = JSON.stringify(out);
document.body.appendChild(pre);
</script>"""


def chromium_command(work, *extra):
    chromium = shutil.which("chromium")
    if chromium is None:
        raise unittest.SkipTest("chromium is not installed (scripts/install-deps.sh installs it)")
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    return [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, *extra]


def dump_dom(work, page, width=1400):
    result = subprocess.run(chromium_command(work, "--window-size=%d,1000" % width, "--dump-dom", "file://" + page),
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    return result.stdout


def measured(work, page, width=1400):
    """What the page shows at `width` px, measured by a copy of it with MEASURE added."""
    with open(page, encoding="utf-8") as f:
        html = f.read()
    copy = os.path.join(work, "measured.html")
    with open(copy, "w", encoding="utf-8") as f:
        f.write(html.replace("</body>", MEASURE + "</body>"))
    dom = dump_dom(work, copy, width)
    found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
    if found is None:
        raise AssertionError("the measuring script did not run:\n" + dom[-2000:])
    return json.loads(html_text.unescape(found.group(1)))


def png_pixels(path):
    """The rows of an 8-bit RGB or RGBA PNG without interlacing (as Chromium writes them), as lists of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big"), body[8], body[9]
            assert depth == 8 and colour in (2, 6) and body[12] == 0, body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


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

    def hostile_store(self):
        """A copy of the store in a directory whose name holds markup, with an instrument, a benchmark, two
        indexes and a dataset named by HOSTILE, and findings on them: a scale error of the instrument, one index
        declared without data (a note), the other's members ending five days early."""
        store = os.path.join(self.work, HOSTILE_DIR)
        if os.path.exists(store):
            return store
        shutil.copytree(self.store, store)
        metadata = metadata_of(store)
        datasets = metadata["datasets"]
        close = open_matrix(store, datasets["close_price"], "r+")
        steady = next(c for c in range(close.shape[1]) if not np.isnan(close[:, c]).any())
        old = datasets["close_price"]["columns"][steady]
        close[20, steady] *= 100
        close.flush()
        del close
        for entries in (datasets, metadata.get("update_basis", {}).get("sources", {})):
            for entry in entries.values():
                if "columns" in entry:
                    entry["columns"] = [HOSTILE if c == old else c for c in entry["columns"]]
        benchmarks = metadata["benchmark_dict"]
        benchmarks[HOSTILE] = benchmarks.pop(next(iter(benchmarks)))
        meta = metadata["meta"]
        names = list(meta["component_dataset_keys"])
        renamed = {names[0]: HOSTILE + " A", names[1]: HOSTILE + " B"}
        absent = open_matrix(store, datasets[meta["component_dataset_keys"][names[0]]], "r+")
        absent[:] = 0
        absent.flush()
        stale = open_matrix(store, datasets[meta["component_dataset_keys"][names[1]]], "r+")
        stale[-5:] = 0
        stale.flush()
        del absent, stale
        meta["component_dataset_keys"] = {renamed.get(n, n): k for n, k in meta["component_dataset_keys"].items()}
        if isinstance(meta.get("component_names"), list):
            meta["component_names"] = [renamed.get(n, n) for n in meta["component_names"]]
        datasets[HOSTILE] = dict(datasets["industry_matrix"])
        with open(os.path.join(store, "metadata.pkl"), "wb") as f:
            pickle.dump(metadata, f, protocol=5)
        return store

    def test_the_report_escapes_every_text_it_takes_from_the_store(self):
        store = self.hostile_store()
        page = os.path.join(self.work, "hostile.html")
        run("report", "--store", store, "--out", page)
        # Nothing runs: no element of the labels is made, no handler fires.
        dom = dump_dom(self.work, page)
        self.assertNotRegex(dom, r"<html[^>]*data-pwned")
        self.assertNotRegex(dom, r"<(script|img|b)[\s>]")
        # The summary counts each rule's findings, and those following from another apart.
        self.assertIn("<tr><td>scale</td><td>1</td><td>0</td></tr>", dom)
        self.assertIn("<tr><td>membership_stale</td><td>1</td><td>0</td></tr>", dom)
        # The text shows as written, in every table, legend and note that carries it.
        shown = measured(self.work, page)
        self.assertIn(HOSTILE_DIR, shown["title"])
        self.assertIn(HOSTILE_DIR, shown["heading"])
        sections = shown["sections"]
        self.assertIn("scale" + "", sections["findings"])
        for section, label in (("findings", HOSTILE),                   # the scale error's instrument
                               ("findings", HOSTILE + " B"),            # the stale index
                               ("summary", HOSTILE + " A"),             # the note on the index without data
                               ("membership", HOSTILE + " B"),          # its legend
                               ("benchmarks", HOSTILE),                 # the benchmark's legend
                               ("gaps", HOSTILE),                       # the dataset's row
                               ("facts", HOSTILE_DIR), ("facts", HOSTILE + " A")):
            with self.subTest(section=section, label=label):
                self.assertIn(label, sections[section])
        facts = sections["facts"]
        self.assertGreaterEqual(facts.count(HOSTILE), 3)  # the dataset, the benchmark, the components

    def test_check_speaks_of_causes_and_of_the_indexes_without_data(self):
        status, report = self.check_json(self.hostile_store())
        self.assertEqual(status, 1)
        notes = report["summary"]["notes"]
        self.assertIn("the index " + HOSTILE + " A has no member on any day: declared as without data (rows of 0), "
                      "its membership rules were not run", notes)
        found = {(f["rule"], f["subject"]) for f in report["findings"] if f["cause"] is None}
        self.assertIn(("membership_stale", HOSTILE + " B"), found)
        self.assertNotIn(("dataset_empty", metadata_of(self.hostile_store())["meta"]["component_dataset_keys"][HOSTILE + " A"]),
                         found)
        # The days without members are the stale finding's, not five member counts.
        self.assertNotIn(("membership_count", HOSTILE + " B"), found)

    def test_the_report_reads_at_1400_px(self):
        """Over three years: the missing-values table fits the page, and two indexes of equal members show both
        their lines."""
        work = tempfile.mkdtemp(prefix="long-", dir=self.work)
        db = os.path.join(work, "sample.db")
        run("sample", "--db", db, "--instruments", "30", "--days", "1300", "--seed", "3")
        store = os.path.join(work, "store")
        run("build", "--db", db, "--start", "20000101", "--end", "20991231", "--store", store, "--quiet")
        # Two indexes of the same members every day.
        metadata = metadata_of(store)
        entries = [metadata["datasets"][key] for key in list(metadata["meta"]["component_dataset_keys"].values())[:2]]
        common = sorted(set(entries[0]["columns"]) & set(entries[1]["columns"]))[:3]
        self.assertEqual(len(common), 3)
        for entry in entries:
            mask = open_matrix(store, entry, "r+")
            mask[:] = 0
            for name in common:
                mask[:, entry["columns"].index(name)] = 1
            mask.flush()
            del mask
        page = os.path.join(work, "report.html")
        run("report", "--store", store, "--out", page)
        shown = measured(work, page)
        self.assertLessEqual(shown["scroll_width"], shown["client_width"])
        self.assertEqual(shown["overflowing"], [])
        self.assertGreater(len(re.findall(r"20\d\d-\d\d", shown["sections"]["gaps"])), 48)  # a row per month
        # The membership chart alone, at the size it has in the page: every line's colour shows in it.
        with open(page, encoding="utf-8") as f:
            html = f.read()
        alone = os.path.join(work, "membership.html")
        with open(alone, "w", encoding="utf-8") as f:
            f.write(html.replace("</style>", "section:not(#membership),h1,.legend{display:none}</style>"))
        shot = os.path.join(work, "membership.png")
        subprocess.run(chromium_command(work, "--window-size=1400,500", "--hide-scrollbars", "--screenshot=" + shot,
                                        "file://" + alone), capture_output=True, timeout=120, check=True)
        pixels = png_pixels(shot)
        section = re.search(r'<section id="membership">(.*?)</section>', html, re.S).group(1)
        colours = re.findall(r'<svg class="sample"[^>]*><line[^>]*stroke="#([0-9a-f]{6})"', section)
        self.assertGreaterEqual(len(colours), 2)
        present = {p for row in pixels for p in row}
        for colour in colours:
            rgb = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
            with self.subTest(colour=colour):
                self.assertTrue(any(max(abs(a - b) for a, b in zip(rgb, p)) <= 24 for p in present), colour)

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
