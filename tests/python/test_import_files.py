"""import_files from Python: the same result as `velmora-backtest import --json` (one source for both), each
file read as its own header shows, and options naming no column refused as ValueError with the database as
it was."""

import json
import subprocess

import pytest

from velmora.backtest import _prepare

BARS = "code,date,o,c\n000001.XSHE,20240102,10.4,10.52\n000001.XSHE,20240103,10.5,1\n"
INDEX = "code,date,close\n000300.XSHG,20240102,3386.35\n000001.XSHG,20240102,2962.28\n"
MAP = {"o": "Open", "c": "Close"}


@pytest.fixture()
def inputs(tmp_path):
    paths = []
    for name, text in (("daily.csv", BARS), ("index.csv", INDEX)):
        paths.append(tmp_path / name)
        paths[-1].write_text(text)
    return paths


def test_the_dict_is_what_the_tool_prints_under_json(tool, tmp_path, inputs):
    db = tmp_path / "f.db"
    report = _prepare.import_files(db, inputs, map=MAP, id_column="code", dry_run=True)
    printed = subprocess.run([tool, "import", "--db", str(db), "--json", "--dry-run", "--id-column", "code",
                              "--map", "o=Open,c=Close", *map(str, inputs)], check=True, capture_output=True,
                             text=True)
    assert json.loads(printed.stdout) == report
    assert [(f["layout"], f["id_column"], f["mapped"]) for f in report["files"]] == [
        ("bars", "code", MAP), ("index", "code", {})]
    assert (report["new_rows"], report["index_rows"], report["written"]) == (4 + 2, 2, False)  # quotes count as new rows
    assert not db.exists()


def test_a_map_entry_naming_no_column_is_a_value_error(tmp_path, inputs):
    db = tmp_path / "f.db"
    _prepare.import_files(db, inputs[:1], map=MAP, id_column="code")
    before = db.read_bytes()
    with pytest.raises(ValueError, match="the map names a column that no file has: settle=Close; the files' "
                                         "columns: code, date, o, c, close"):
        _prepare.import_files(db, inputs, map={**MAP, "settle": "Close"}, id_column="code")
    assert db.read_bytes() == before


def test_a_written_import_gives_the_dict_the_tool_prints_for_the_same_database(tool, tmp_path, inputs):
    reports = []
    for face in ("python", "tool"):
        db = tmp_path / f"{face}.db"
        _prepare.import_files(db, inputs[:1], map=MAP, id_column="code")  # rows the second import replaces
        if face == "python":
            reports.append(_prepare.import_files(db, inputs, map=MAP, id_column="code"))
        else:
            printed = subprocess.run([tool, "import", "--db", str(db), "--json", "--id-column", "code", "--map",
                                      "o=Open,c=Close", *map(str, inputs)], check=True, capture_output=True,
                                     text=True)
            reports.append(json.loads(printed.stdout))
    assert reports[0] == reports[1]
    assert (reports[0]["written"], reports[0]["index_rows"]) == (True, 2)
    assert (reports[0]["replaced_rows"], reports[0]["repeated_rows"]) == (4, 0)


@pytest.mark.parametrize("call, refusal", [
    (lambda db, inputs: _prepare.import_files(db, inputs, layout="tall"),
     "layout must be auto, long, wide, bars, index or members: tall"),
    (lambda db, inputs: _prepare.import_frames(db, [("closes", "tall", "Close", [])]),
     "layout must be long, wide, bars, index or members: tall"),
])
def test_an_unknown_layout_is_refused_with_the_names_there_are(tmp_path, inputs, call, refusal):
    db = tmp_path / "f.db"
    with pytest.raises(ValueError, match=f"^{refusal}$"):
        call(db, inputs)
    assert not db.exists()
