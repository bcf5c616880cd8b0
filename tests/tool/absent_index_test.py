"""An index the user has no data for, through the tool: declared with --absent-indexes, or answered with rows
of 0 as the README advises. Either way `check` notes it once (exit 0) and the report shows it; a declaration is
kept in the store's meta, so every update keeps the index unread and stays equal to a fresh build.
Usage: absent_index_test.py PATH_TO_TOOL   (run by CTest)
"""
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

import numpy as np

import tool_support
from tool_support import read_store_with_numpy, run

START, MIDDLE, END = "20230102", "20230412", "20230630"
ABSENT = "rq_index_components_new_399303.XSHE"
WHEN_BUILT = (f"the index {ABSENT} was declared as without data when the store was built: it has no member, its "
              "membership rules were not run")
ROWS_OF_ZERO = (f"the index {ABSENT} has no member on any day: declared as without data (rows of 0), its "
                "membership rules were not run")


def sql(db, statement, *parameters):
    connection = sqlite3.connect(db, isolation_level=None)
    try:
        return connection.execute(statement, parameters).fetchall()
    finally:
        connection.close()


class AbsentIndexTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-absent-")
        cls.db = os.path.join(cls.work, "without.db")
        run("sample", "--db", cls.db, "--instruments", "30", "--days", "120", "--seed", "4")
        sql(cls.db, "DELETE FROM factor_values WHERE factor = ?", ABSENT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, f"{self.id().rsplit('.', 1)[-1]}-{name}")

    def build(self, db, store, end, *extra):
        return run("build", "--db", db, "--start", START, "--end", end, "--store", store, "--quiet", *extra,
                   check=False)

    def check_json(self, store):
        result = run("check", "--store", store, "--json", check=False)
        return result.returncode, json.loads(result.stdout)

    def assert_noted_once(self, store, note, declared):
        meta, cells = read_store_with_numpy(store)
        # The declaration, left out of the meta when there is none.
        self.assertEqual(meta["meta"].get("declared_absent_indexes", []), declared)
        status, report = self.check_json(store)
        self.assertEqual(status, 0, report["summary"])
        self.assertEqual(report["summary"]["errors"], 0)
        self.assertEqual([n for n in report["summary"]["notes"] if ABSENT in n], [note])
        for finding in report["findings"]:
            self.assertNotEqual(finding["subject"], ABSENT, finding)
        page = os.path.join(self.work, "report.html")
        run("report", "--store", store, "--out", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertIn(note, html)
        self.assertIn(f"<th>indexes without data</th><td>{ABSENT}</td>", html)
        return meta, cells

    def test_a_build_needs_the_data_of_an_index_unless_it_is_declared_absent(self):
        refused = self.build(self.db, self.path("store"), END)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(ABSENT, refused.stderr)

        store = self.path("store")
        self.assertEqual(self.build(self.db, store, END, "--absent-indexes", ABSENT).returncode, 0)
        meta, cells = self.assert_noted_once(store, WHEN_BUILT, [ABSENT])
        key = meta["meta"]["component_dataset_keys"][ABSENT]
        dates, columns, mask = cells[key]
        # No member, on the close's days and instruments.
        self.assertEqual((dates, columns), cells["close_price"][:2])
        self.assertTrue(np.isnan(mask).all())

    def test_an_update_keeps_the_declaration_and_equals_a_fresh_build(self):
        store = self.path("store")
        self.assertEqual(self.build(self.db, store, MIDDLE, "--absent-indexes", ABSENT).returncode, 0)
        for extra in ((), ("--from", START)):  # the extension, then the whole range read again
            with self.subTest(extra=extra):
                run("update", "--db", self.db, "--store", store, "--end", END, "--quiet", *extra)
                _, updated = self.assert_noted_once(store, WHEN_BUILT, [ABSENT])
                fresh = self.path("fresh")
                self.assertEqual(self.build(self.db, fresh, END, "--absent-indexes", ABSENT).returncode, 0)
                _, built = read_store_with_numpy(fresh)
                self.assertEqual(sorted(updated), sorted(built))
                for key, (dates, columns, cells) in updated.items():
                    self.assertEqual((dates, columns), built[key][:2], key)
                    self.assertTrue(np.array_equal(cells, built[key][2], equal_nan=cells.dtype.kind == "f"), key)
                shutil.rmtree(fresh)

    def test_rows_of_zero_are_noted_as_without_data_and_not_kept_by_an_update(self):
        db = self.path("zero.db")
        shutil.copy(self.db, db)
        sql(db, "INSERT INTO factor_values (factor, order_book_id, date, value) SELECT DISTINCT ?, order_book_id, "
                "date, 0 FROM factor_values WHERE factor = 'Close'", ABSENT)
        store = self.path("store")
        self.assertEqual(self.build(db, store, END).returncode, 0)
        self.assert_noted_once(store, ROWS_OF_ZERO, [])

    def test_only_an_index_every_build_reads_can_be_declared_absent(self):
        for asked in ("rq_index_components_new_000016.XSHG", "Close," + ABSENT):
            with self.subTest(asked=asked):
                result = self.build(self.db, self.path("store"), END, "--absent-indexes", asked)
                self.assertNotEqual(result.returncode, 0)
                unknown = asked.split(",")[0]
                self.assertIn(f"cannot declare {unknown} absent: only an index every build reads can be (",
                              result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.path("store"), "metadata.pkl")))


if __name__ == "__main__":
    tool_support.TOOL = sys.argv.pop(1)
    unittest.main()
