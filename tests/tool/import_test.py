"""The import command on real files: a database exported to CSV (long, wide and index files, written with a
byte-order mark, CRLF and quotes) and imported again builds the same store; a killed import leaves the
database as it was; problems are listed in one run, in the errors file, with nothing written.

Usage: import_test.py PATH_TO_TOOL   (run by CTest)
"""

import csv
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import tool_support
from tool_support import read_store_with_numpy, run

START, END = "20230102", "20230331"


def write_csv(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8-sig") as f:
        writer = csv.writer(f, lineterminator="\r\n", quoting=csv.QUOTE_NONNUMERIC)
        writer.writerow(header)
        writer.writerows(rows)


def table_rows(db, sql):
    connection = sqlite3.connect(db)
    try:
        return connection.execute(sql).fetchall()
    finally:
        connection.close()


class ImportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-import-")
        cls.db = cls.path("sample.db")
        run("sample", "--db", cls.db, "--instruments", "40", "--days", "60", "--seed", "5")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.work, *names)

    def build(self, db, store):
        run("build", "--db", db, "--start", START, "--end", END, "--store", store, "--quiet")
        return read_store_with_numpy(store)

    def assert_same_store(self, left, right):
        (left_meta, left_data), (right_meta, right_data) = left, right
        self.assertEqual(sorted(left_data), sorted(right_data))
        for key in left_data:
            index, columns, cells = left_data[key]
            self.assertEqual((index, columns), right_data[key][:2], key)
            self.assertTrue(np.array_equal(cells, right_data[key][2], equal_nan=cells.dtype.kind == "f"), key)
        self.assertEqual(left_meta["meta"]["component_names"], right_meta["meta"]["component_names"])

    def test_database_to_csv_and_back_builds_the_same_store(self):
        # Prices as wide files (one per factor, dates YYYY/MM/DD), everything else long (dates YYYYMMDD),
        # index quotes in their own file: every file with a byte-order mark, CRLF and quoted texts.
        wide_factors = ("Close", "Open")
        files = []
        for factor in wide_factors:
            rows = table_rows(self.db,
                              f"SELECT order_book_id, date, value FROM factor_values WHERE factor = '{factor}'")
            ids = sorted({r[0] for r in rows})
            cells = {}
            for code, day, value in rows:
                cells.setdefault(day, {})[code] = value
            path = self.path(f"{factor}.csv")
            write_csv(path, ["date", *ids], [[day.replace("-", "/"), *[cells[day].get(c, "") for c in ids]]
                                             for day in sorted(cells)])
            files.append(path)
        files.append(self.path("long.csv"))
        write_csv(files[-1], ["order_book_id", "date", "factor", "value"],
                  [(code, day.replace("-", ""), factor, value) for factor, code, day, value in table_rows(
                      self.db, "SELECT factor, order_book_id, date, value FROM factor_values WHERE factor NOT IN "
                               "('Close', 'Open') ORDER BY rowid")])
        files.append(self.path("index.csv"))
        write_csv(files[-1], ["order_book_id", "date", "close", "daily_return"],
                  table_rows(self.db, "SELECT order_book_id, date, close, daily_return FROM index_daily"))

        imported = self.path("imported.db")
        result = run("import", "--db", imported, *files)
        self.assertIn("Close.csv: wide layout (decided from the header; --layout names another)", result.stdout)
        self.assertIn("long.csv: long layout", result.stdout)
        self.assertIn("index.csv: index layout", result.stdout)
        self.assert_same_store(self.build(self.db, self.path("original-store")),
                               self.build(imported, self.path("imported-store")))

        # The same files again: the same rows, every one of them replacing its earlier self.
        before = table_rows(imported, "SELECT count(*) FROM factor_values")
        again = run("import", "--db", imported, *files)
        self.assertIn(" 0 new rows", again.stdout)
        self.assertEqual(table_rows(imported, "SELECT count(*) FROM factor_values"), before)

    def test_problems_are_listed_at_once_and_nothing_is_written(self):
        bad = self.path("bad.csv")
        with open(bad, "w") as f:
            f.write("order_book_id,date,factor,value\n000001.XSHE,20230102,Close,1\n000001.XSHE,2023-13-01,Close,1\n"
                    "000002.XSHE,20230102,clsoe,1\n")
        errors = self.path("errors.csv")
        database = self.path("bad.db")
        result = run("import", "--db", database, "--errors", errors, bad, check=False)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{bad}:3: column date: '2023-13-01': not a date", result.stderr)
        self.assertIn(f"{bad}:4: column factor: 'clsoe': an unknown factor (did you mean Close?)", result.stderr)
        self.assertTrue(result.stderr.rstrip().endswith(
            "import failed: 2 problems in the files; nothing was written (--skip-bad writes the rows without "
            "problems)"), result.stderr)
        self.assertFalse(os.path.exists(database))
        with open(errors, newline="") as f:
            listed = list(csv.reader(f))
        self.assertEqual([row[:4] for row in listed],
                         [["file", "line", "column", "value"], [bad, "3", "date", "2023-13-01"],
                          [bad, "4", "factor", "clsoe"]])

        self.assertIn(f"without the rows with problems, would write {database}: 1 new row,", result.stdout)
        planned = run("import", "--db", database, "--dry-run", "--skip-bad", bad)
        self.assertIn(f"would write {database}: 1 new row,", planned.stdout)
        dry = run("import", "--db", database, "--dry-run", bad, check=False)
        self.assertEqual(dry.returncode, 1, dry.stderr)
        self.assertTrue(dry.stderr.rstrip().endswith(
            "import failed: 2 problems in the files (dry run: nothing written)"), dry.stderr)
        self.assertFalse(os.path.exists(database))

    def test_usage_errors_are_refused_before_any_work(self):
        good = self.path("good.csv")
        with open(good, "w") as f:
            f.write("order_book_id,date,factor,value\n000001.XSHE,20230102,Close,1\n")
        database = self.path("usage.db")
        cases = [
            (["--layout", "tall", good], "--layout must be auto, long, wide, bars, index or members, not 'tall'"),
            (["--map", "close", good], "--map entry 'close' is not COLUMN=FACTOR"),
            (["--dividend", "per-100", good], "--dividend must be per-10 or per-share, not 'per-100'"),
            (["--date-format", "%Y-%m", good], "a date format needs each of %Y, %m and %d exactly once: %Y-%m"),
            ([self.path("absent.csv")], "is no file"),
        ]
        for args, mentioned in cases:
            with self.subTest(args=args):
                result = run("import", "--db", database, *args, check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertTrue(lines[0].startswith("velmora-backtest import: "), lines[0])
                self.assertIn(mentioned, lines[0])
                self.assertFalse(os.path.exists(database))
                self.assertFalse(os.path.exists(database + ".partial"))

    def test_a_killed_import_leaves_the_database_as_it_was(self):
        database = self.path("killed.db")
        shutil.copy(self.db, database)
        before = table_rows(database, "SELECT count(*), total(value) FROM factor_values")
        big = self.path("big.csv")
        with open(big, "w") as f:
            f.write("order_book_id,date,factor,value\n")
            for i in range(400000):
                f.write(f"{i % 3000:06d}.XSHE,2024{1 + i // 30000 % 12:02d}{1 + i // 3000 % 10:02d},Close,{1 + i}\n")
        importing = subprocess.Popen([tool_support.TOOL, "import", "--db", database, big],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        journal = database + "-journal"
        deadline = time.monotonic() + 120
        while not os.path.exists(journal) and importing.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        self.assertIsNone(importing.poll(), "the import ended before it could be killed")
        importing.send_signal(signal.SIGKILL)
        importing.wait()
        self.assertEqual(table_rows(database, "SELECT count(*), total(value) FROM factor_values"), before)
        self.assertEqual(table_rows(database, "PRAGMA integrity_check"), [("ok",)])

    def test_a_build_waits_for_a_writer_committing_in_place(self):
        # An import into an existing database commits under an exclusive lock; a build that meets the lock
        # waits for it rather than failing with "database is locked".
        database = self.path("locked.db")
        shutil.copy(self.db, database)
        expected = self.build(self.db, self.path("unlocked-store"))
        writer = sqlite3.connect(database, isolation_level=None)
        writer.execute("BEGIN EXCLUSIVE")
        store = self.path("waited-store")
        building = subprocess.Popen([tool_support.TOOL, "build", "--db", database, "--start", START, "--end", END,
                                     "--store", store, "--quiet"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        writer.execute("ROLLBACK")
        writer.close()
        _, errors = building.communicate(timeout=120)
        self.assertEqual(building.returncode, 0, errors)
        self.assert_same_store(read_store_with_numpy(store), expected)


if __name__ == "__main__":
    tool_support.TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
