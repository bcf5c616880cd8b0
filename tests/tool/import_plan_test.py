"""The import command on the documented road: one command for a bars file needing --map, index closes and
membership intervals gives the database of three separate imports and says per file what it decided; an
option naming no column, or a --db that is no SQLite database, is a usage error with the database byte for
byte; counts read in the singular for one; --json prints the result the Python package returns.

Usage: import_plan_test.py PATH_TO_TOOL   (run by CTest)
"""

import json
import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

import tool_support
from tool_support import run

DAILY = ("code,date,open,close,high_limit,low_limit,volume\r\n"
         "000001.XSHE,20240102,10.40,10.52,11.44,9.36,100\r\n"
         "000001.XSHE,20240103,10.50,10.60,11.57,9.47,120\r\n"
         "600000.XSHG,20240102,7.28,7.31,8.01,6.55,300\r\n"
         "600000.XSHG,20240103,7.31,7.35,8.04,6.58,310\r\n")
INDEX = "code,date,close\n000300.XSHG,20240102,3386.35\n000300.XSHG,20240103,3378.37\n000001.XSHG,20240102,2962.28\n"
MEMBERS = "code,index,start,end\n000001.XSHE,000300.XSHG,20240102,\n600000.XSHG,000300.XSHG,20240102,20240102\n"
MAP = "open=Open,close=Close,high_limit=limit_up,low_limit=limit_down"


def table_rows(db):
    connection = sqlite3.connect(db)
    try:
        return [connection.execute(f"SELECT * FROM {table} ORDER BY 1, 2, 3").fetchall()
                for table in ("factor_values", "index_daily", "member_intervals")]
    finally:
        connection.close()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class ImportPlanTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velmora-import-plan-")
        self.files = []
        for name, text in (("daily.csv", DAILY), ("index.csv", INDEX), ("members.csv", MEMBERS)):
            self.files.append(self.path(name))
            with open(self.files[-1], "w", newline="") as f:
                f.write(text)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def test_the_one_command_form_equals_three_imports_and_says_what_it_decided(self):
        one = self.path("one.db")
        result = run("import", "--db", one, "--id-column", "code", "--map", MAP, *self.files)
        daily, index, members = self.files
        self.assertIn(f"{daily}: bars layout (decided from the header; --layout names another), --id-column code, "
                      f"--map {MAP}, 4 records\n", result.stdout)
        self.assertIn(f"{index}: index layout (decided from the header; --layout names another), --id-column code, "
                      "3 records\n", result.stdout)
        self.assertIn(f"{members}: members layout (decided from the header; --layout names another), "
                      "--id-column code, 2 records\n", result.stdout)
        self.assertIn("3 index rows; 2 instruments, 2024-01-02 to 2024-01-03", result.stdout)

        # One by one, each file with the options that name its columns.
        separate = self.path("separate.db")
        run("import", "--db", separate, "--id-column", "code", "--map", MAP, daily)
        run("import", "--db", separate, "--id-column", "code", index)
        run("import", "--db", separate, "--id-column", "code", members)
        self.assertEqual(table_rows(one), table_rows(separate))
        factors, quotes, intervals = table_rows(one)
        self.assertEqual(len(factors), 4 * 4)  # four mapped columns of four rows
        self.assertEqual(len(intervals), 2)
        self.assertIn(("000001.XSHG", "2024-01-02", 2962.28, None), quotes)

    def test_an_option_naming_no_column_is_a_usage_error_leaving_the_database_as_it_was(self):
        database = self.path("held.db")
        run("import", "--db", database, "--id-column", "code", "--map", MAP, self.files[0])
        before = file_bytes(database)
        columns = "code, date, open, close, high_limit, low_limit, volume, index, start, end"
        cases = [
            (["--id-column", "code", "--map", MAP + ",settle=Close"],
             f"the map names a column that no file has: settle=Close; the files' columns: {columns}"),
            (["--id-column", "ticker", "--map", MAP], f"the id column ticker is no column of the files; their "
                                                      f"columns: {columns}"),
            (["--id-column", "code", "--date-column", "day"], "the date column day is no column of the files"),
        ]
        for args, mentioned in cases:
            for dry_run in ([], ["--dry-run"]):
                with self.subTest(args=args, dry_run=dry_run):
                    result = run("import", "--db", database, *args, *dry_run, *self.files, check=False)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 2, result.stderr)
                    self.assertTrue(lines[0].startswith("velmora-backtest import: "), lines[0])
                    self.assertIn(mentioned, lines[0])
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(file_bytes(database), before)
                    self.assertFalse(os.path.exists(database + "-journal"))

    def test_a_db_that_is_no_sqlite_database_is_a_usage_error_as_for_build(self):
        notes = self.path("notes.txt")
        with open(notes, "w") as f:
            f.write("my notes\n")
        imported = run("import", "--db", notes, "--id-column", "code", "--map", MAP, *self.files, check=False)
        built = run("build", "--db", notes, "--start", "20240102", "--end", "20240103", "--store",
                    self.path("store"), check=False)
        for result in (imported, built):
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn(f"factor database {notes}: not a SQLite database", result.stderr.splitlines()[0])
        self.assertEqual(file_bytes(notes), b"my notes\n")

    def test_counts_of_one_are_singular_and_values_are_echoed_as_written(self):
        one = self.path("one-row.csv")
        with open(one, "w") as f:
            f.write("order_book_id,date,factor,value\n000001.XSHE,20240102,Close,27.81\n"
                    "000001.XSHE,20240102,Close,27.90\n")
        database = self.path("one.db")
        result = run("import", "--db", database, "--skip-bad", one)
        self.assertIn(f"{one}: long layout (decided from the header; --layout names another), 2 records\n",
                      result.stdout)
        self.assertIn(f"{one}:3: column value: '27.90': repeats the instrument, date and factor of an earlier row, "
                      "which has the value 27.81\n", result.stderr)
        self.assertIn(f"wrote {database}: 1 new row, 0 replacing rows the database held, 0 repeated rows stored "
                      "once; 0 index rows; 1 instrument, 2024-01-02 to 2024-01-02\n  Close: 1 row\n", result.stdout)
        failed = run("import", "--db", database, one, check=False)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("1 replacing row the database held, 0 repeated rows", failed.stdout)
        self.assertTrue(failed.stderr.rstrip().endswith("import failed: 1 problem in the files; nothing was written "
                                                        "(--skip-bad writes the rows without problems)"),
                        failed.stderr)

    def test_json_is_the_result_with_each_files_plan(self):
        database = self.path("json.db")
        result = run("import", "--db", database, "--json", "--id-column", "code", "--map", MAP, *self.files)
        report = json.loads(result.stdout)
        self.assertEqual(list(report), ["files", "problems", "problem_count", "new_rows", "replaced_rows",
                                        "repeated_rows", "index_rows", "instruments", "factor_rows", "first_date",
                                        "last_date", "notes", "written"])
        self.assertEqual([(f["layout"], f["detected"], f["records"], f["id_column"], f["date_column"], f["mapped"])
                          for f in report["files"]],
                         [("bars", True, 4, "code", "date", dict(e.split("=") for e in MAP.split(","))),
                          ("index", True, 3, "code", "date", {}), ("members", True, 2, "code", "", {})])
        self.assertEqual((report["new_rows"], report["index_rows"], report["written"]), (16 + 2 + 3, 3, True))
        self.assertEqual(report["factor_rows"]["rq_index_components_new_000300.XSHG"], 2)


if __name__ == "__main__":
    tool_support.TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
