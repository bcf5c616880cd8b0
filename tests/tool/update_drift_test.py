"""The update through the tool never drifts from a rebuild: late rows of a stored day, late benchmark quotes,
corrected history (by import and by raw SQL), memberships kept as intervals, deleted rows, a store older than the
database's record, a database without a record, an import running beside the update, and a killed import. Each
case ends with the updated store equal to a fresh build of the final database, array for array.
Usage: update_drift_test.py PATH_TO_TOOL   (run by CTest)
"""
import csv
import json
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

START, END = "20230102", "20230630"
VWAPS = ("tick_vwap_price_935_1005", "tick_vwap_price_925_1000")


def sql(db, statement, *parameters):
    connection = sqlite3.connect(db, isolation_level=None)
    try:
        return connection.execute(statement, parameters).fetchall()
    finally:
        connection.close()


def write_csv(path, header, rows):
    with open(path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)


class UpdateDriftTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-drift-")
        cls.sample = os.path.join(cls.work, "sample.db")
        run("sample", "--db", cls.sample, "--instruments", "30", "--days", "120", "--seed", "3")
        cls.days = [d for (d,) in sql(cls.sample, "SELECT DISTINCT date FROM factor_values WHERE factor = 'Close' "
                                                  "ORDER BY date")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, f"{self.id().rsplit('.', 1)[-1]}-{name}")

    def database(self):
        db = self.path("f.db")
        shutil.copy(self.sample, db)
        return db

    def build(self, db, store):
        run("build", "--db", db, "--start", START, "--end", END, "--store", store, "--quiet")
        return store

    def update(self, db, store, *extra):
        result = run("update", "--db", db, "--store", store, "--end", END, "--json", "--quiet", *extra)
        return json.loads(result.stdout), result.stderr

    def rows_csv(self, db, where, name):
        path = self.path(name)
        write_csv(path, ["order_book_id", "date", "factor", "value"],
                  sql(db, "SELECT order_book_id, replace(date, '-', ''), factor, value FROM factor_values WHERE "
                          + where + " ORDER BY rowid"))
        return path

    def assert_equals_fresh_build(self, db, store):
        fresh_meta, fresh = read_store_with_numpy(self.build(db, self.path("fresh")))
        meta, cells = read_store_with_numpy(store)
        self.assertEqual(sorted(cells), sorted(fresh))
        for key in cells:
            index, columns, values = cells[key]
            self.assertEqual((index, columns), fresh[key][:2], key)
            self.assertTrue(np.array_equal(values, fresh[key][2], equal_nan=values.dtype.kind == "f"), key)
        self.assertEqual(meta["benchmark_dict"].keys() if "benchmark_dict" in meta else None,
                         fresh_meta["benchmark_dict"].keys() if "benchmark_dict" in fresh_meta else None)
        shutil.rmtree(self.path("fresh"))

    def test_a_late_vwap_pair_reaches_its_stored_day(self):
        db = self.database()
        day = self.days[-1]
        late = self.rows_csv(db, f"factor IN {VWAPS} AND date = '{day}'", "late.csv")
        sql(db, f"DELETE FROM factor_values WHERE factor IN {VWAPS} AND date = ?", day)
        store = self.build(db, self.path("store"))
        run("import", "--db", db, late)
        result, said = self.update(db, store)
        compact = day.replace("-", "")
        self.assertEqual(result["reread_from"], compact)
        self.assertEqual(result["reread_reason"],
                         f"re-read from {compact}: 2 factors changed on 1 stored day since the last update")
        self.assertIn(result["reread_reason"], said)
        self.assertEqual(result["outcome"], "extended")
        self.assert_equals_fresh_build(db, store)
        again, _ = self.update(db, store)
        self.assertEqual((again["outcome"], again["reread_reason"]), ("unchanged", ""))

    def test_a_late_benchmark_quote_fills_its_hole(self):
        db = self.database()
        day = self.days[-3]
        quote = sql(db, "SELECT order_book_id, replace(date, '-', ''), close, daily_return FROM index_daily "
                        "WHERE order_book_id = '000300.XSHG' AND date = ?", day)
        sql(db, "DELETE FROM index_daily WHERE order_book_id = '000300.XSHG' AND date = ?", day)
        store = self.build(db, self.path("store"))
        late = self.path("quote.csv")
        write_csv(late, ["order_book_id", "date", "close", "daily_return"], quote)
        run("import", "--db", db, late)
        result, _ = self.update(db, store)
        self.assertEqual(result["reread_reason"], f"re-read from {day.replace('-', '')}: 1 index changed on 1 "
                                                  "stored day since the last update")
        self.assert_equals_fresh_build(db, store)

    def test_history_corrected_three_months_back_by_import_and_by_sql(self):
        db = self.database()
        store = self.build(db, self.path("store"))
        week = self.days[-65:-60]
        corrected = self.path("corrected.csv")
        write_csv(corrected, ["order_book_id", "date", "factor", "value"],
                  [(code, day.replace("-", ""), "Close", value * 1.01) for code, day, value in sql(
                      db, "SELECT order_book_id, date, value FROM factor_values WHERE factor = 'Close' AND date "
                          "BETWEEN ? AND ?", week[0], week[-1])])
        run("import", "--db", db, corrected)
        result, _ = self.update(db, store)
        self.assertEqual(result["reread_from"], week[0].replace("-", ""))
        self.assertIn("1 factor changed on 5 stored days", result["reread_reason"])
        self.assert_equals_fresh_build(db, store)
        # A user's own UPDATE, without this program: SQLite's triggers record it all the same.
        sql(db, "UPDATE factor_values SET value = value * 0.99 WHERE factor = 'Open' AND date = ?", week[2])
        result, _ = self.update(db, store)
        self.assertEqual(result["reread_from"], week[2].replace("-", ""))
        self.assert_equals_fresh_build(db, store)

    def test_a_deleted_row_is_a_change(self):
        db = self.database()
        store = self.build(db, self.path("store"))
        day = self.days[-30]
        sql(db, "DELETE FROM factor_values WHERE factor = 'Close' AND date = ? AND rowid = "
                "(SELECT min(rowid) FROM factor_values WHERE factor = 'Close' AND date = ?)", day, day)
        result, _ = self.update(db, store)
        self.assertEqual(result["reread_from"], day.replace("-", ""))
        self.assert_equals_fresh_build(db, store)

    def test_an_open_membership_covers_ten_daily_imports_and_a_closed_interval_reaches_the_store(self):
        db = self.database()
        index = "000905.XSHG"
        factor = "rq_index_components_new_" + index
        first_new = self.days[-10]
        later = self.rows_csv(db, f"date >= '{first_new}' AND factor NOT LIKE 'rq_index%'", "later.csv")
        quotes = sql(db, "SELECT order_book_id, replace(date, '-', ''), close, daily_return FROM index_daily "
                         "WHERE date >= ?", first_new)
        sql(db, "DELETE FROM factor_values WHERE date >= ?", first_new)
        sql(db, "DELETE FROM index_daily WHERE date >= ?", first_new)
        members = sorted({code for (code,) in sql(db, "SELECT order_book_id FROM factor_values WHERE factor = ?",
                                                  factor)})
        sql(db, "DELETE FROM factor_values WHERE factor = ?", factor)
        intervals = self.path("members.csv")
        write_csv(intervals, ["order_book_id", "index", "start", "end"],
                  [(code, index, START, "") for code in members])
        run("import", "--db", db, intervals)
        store = self.build(db, self.path("store"))
        with open(later) as f:
            later_rows = list(csv.reader(f))[1:]
        previous = self.days[-11].replace("-", "")
        for day in self.days[-10:]:
            compact = day.replace("-", "")
            daily = self.path(f"day-{compact}.csv")
            write_csv(daily, ["order_book_id", "date", "factor", "value"], [r for r in later_rows if r[1] == compact])
            quote = self.path(f"quote-{compact}.csv")
            write_csv(quote, ["order_book_id", "date", "close", "daily_return"], [q for q in quotes if q[1] == compact])
            run("import", "--db", db, daily, quote)
            result, _ = self.update(db, store)
            # Only the new day is read: the day after the last stored close, and nothing earlier changed.
            self.assertEqual((result["outcome"], result["reread_reason"], result["data_end_date"]),
                             ("extended", "", compact))
            self.assertTrue(previous < result["reread_from"] <= compact, result["reread_from"])
            previous = compact
        _, cells = read_store_with_numpy(store)
        masks = [key for key in cells if index in key]
        self.assertTrue(masks, sorted(cells))
        last_row = cells[masks[0]][2][-1]
        self.assertEqual(int(np.nansum(last_row)), len(members), "every member on the tenth new day")
        self.assert_equals_fresh_build(db, store)

        # One member leaves: its interval is closed, and the days after its end change in the store.
        leaving_day = self.days[-20]
        write_csv(intervals, ["order_book_id", "index", "start", "end"],
                  [(code, index, START, leaving_day.replace("-", "") if code == members[0] else "")
                   for code in members])
        run("import", "--db", db, intervals)
        result, _ = self.update(db, store)
        self.assertEqual(result["reread_from"], leaving_day.replace("-", ""))
        _, cells = read_store_with_numpy(store)
        self.assertEqual(int(np.nansum(cells[masks[0]][2][-1])), len(members) - 1)
        self.assert_equals_fresh_build(db, store)

    def test_a_store_older_than_the_record_takes_every_recorded_change(self):
        db = self.database()
        for table in ("factor_changes", "factor_database_identity"):
            sql(db, f"DROP TABLE {table}")
        for (trigger,) in sql(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"):
            sql(db, f"DROP TRIGGER {trigger}")
        store = self.build(db, self.path("store"))
        day = self.days[-40]
        corrected = self.path("corrected.csv")
        write_csv(corrected, ["order_book_id", "date", "factor", "value"],
                  [(code, day.replace("-", ""), "Close", value * 1.02) for code, value in sql(
                      db, "SELECT order_book_id, value FROM factor_values WHERE factor = 'Close' AND date = ?", day)])
        run("import", "--db", db, corrected)  # the first import of this version gives the database its record
        result, said = self.update(db, store)
        self.assertEqual(result["reread_from"], day.replace("-", ""))
        self.assertEqual(result["record_note"], "")
        self.assert_equals_fresh_build(db, store)

    def test_a_database_without_a_record_rereads_its_last_days(self):
        db = self.database()
        for table in ("factor_changes", "factor_database_identity"):
            sql(db, f"DROP TABLE {table}")
        for (trigger,) in sql(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"):
            sql(db, f"DROP TRIGGER {trigger}")
        store = self.build(db, self.path("store"))
        sql(db, "UPDATE factor_values SET value = value * 1.03 WHERE factor = 'Close' AND date = ?", self.days[-2])
        note = ("this database keeps no record of changes; changes older than 3 days are not seen (`import` into "
                "it once, or `update --from`)")
        result, said = self.update(db, store, "--reread-days", "3")
        self.assertEqual(result["record_note"], note)
        self.assertEqual(said.count(note), 1)
        self.assertEqual(result["reread_from"], self.days[-3].replace("-", ""))
        self.assertEqual(result["outcome"], "extended")
        self.assert_equals_fresh_build(db, store)
        unchanged, _ = self.update(db, store, "--reread-days", "3")
        self.assertEqual(unchanged["outcome"], "unchanged")

    def test_an_import_beside_the_update_is_seen_whole_or_not_at_all(self):
        db = self.database()
        store = self.build(db, self.path("store"))
        before_meta, before = read_store_with_numpy(self.build(db, self.path("before")))
        big = self.path("big.csv")
        write_csv(big, ["order_book_id", "date", "factor", "value"],
                  [(code, day.replace("-", ""), factor, value * 1.05) for code, day, factor, value in sql(
                      db, "SELECT order_book_id, date, factor, value FROM factor_values WHERE factor IN "
                          "('Close', 'Open') AND date >= ?", self.days[-60])])
        importing = subprocess.Popen([tool_support.TOOL, "import", "--db", db, big], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        first, _ = self.update(db, store)
        _, errors = importing.communicate(timeout=300)
        self.assertEqual(importing.returncode, 0, errors)
        _, cells = read_store_with_numpy(store)
        after_import = self.build(db, self.path("after"))
        _, after = read_store_with_numpy(after_import)
        seen = [name for name, expected in (("none", before), ("all", after))
                if all(np.array_equal(cells[k][2], expected[k][2], equal_nan=cells[k][2].dtype.kind == "f")
                       for k in cells)]
        self.assertTrue(seen, f"the update saw part of the import ({first['outcome']})")
        self.update(db, store)
        self.assert_equals_fresh_build(db, store)

    def test_a_killed_import_blocks_no_reader(self):
        db = self.database()
        store = self.build(db, self.path("store"))
        before = self.build(db, self.path("before"))
        big = self.path("big.csv")
        write_csv(big, ["order_book_id", "date", "factor", "value"],
                  [(f"{i % 3000:06d}.XSHE", f"2023{1 + i // 30000 % 6:02d}{1 + i // 3000 % 10:02d}", "Close", 1 + i)
                   for i in range(300000)])
        recovered = 0
        for delay in (0.05, 0.5, 1.5):
            importing = subprocess.Popen([tool_support.TOOL, "import", "--db", db, big],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 120
            while not os.path.exists(db + "-journal") and importing.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            time.sleep(delay)
            if importing.poll() is not None:
                continue  # finished before the kill: nothing to recover
            importing.send_signal(signal.SIGKILL)
            importing.wait()
            if not os.path.exists(db + "-journal"):
                continue  # killed between its commit and its exit: nothing to recover either
            for command in (["update", "--db", db, "--store", store, "--end", END, "--quiet"],
                            ["check", "--store", store]):
                result = run(*command, check=False)
                self.assertEqual(result.returncode, 0, (command, result.stderr))
            rebuilt = self.build(db, self.path(f"after-kill-{delay}"))
            self.assertEqual([a[2].tobytes() for a in read_store_with_numpy(rebuilt)[1].values()],
                             [b[2].tobytes() for b in read_store_with_numpy(before)[1].values()])
            recovered += 1
        self.assertGreater(recovered, 0, "every import ended before its kill: nothing was recovered")
        self.assert_equals_fresh_build(db, store)


if __name__ == "__main__":
    tool_support.TOOL = sys.argv.pop(1)
    unittest.main()
