"""Results files that are cut short or malformed are refused, naming the file, the line and
the column, as the report refuses them: a run's folder whose files cannot be read whole is
not a result."""
import shutil

import pytest

import tarn


def _lines(text):
    return text.splitlines(keepends=True)


def cut_mid_row(text):          # the disk filled in the middle of row 11
    return "".join(_lines(text)[:11]) + _lines(text)[11][:100]


def short_row(text):            # the same, with a line end after the cut
    return cut_mid_row(text).rsplit(",", 1)[0] + "\n"


def cell(text, line, column, value):
    rows = _lines(text)
    cells = rows[line - 1].rstrip("\n").split(",")
    cells[column] = value
    rows[line - 1] = ",".join(cells) + "\n"
    return "".join(rows)


def without_line(text, line):
    rows = _lines(text)
    return "".join(rows[:line - 1] + rows[line:])


CUT = [
    # (file, change, what the error names)
    ("Result_main.csv", cut_mid_row,
     "Result_main.csv, line 12: the file ends without a line end after its last row"),
    ("Result_main.csv", short_row,
     "Result_main.csv, line 12: 10 values where the header names 111 columns (the file may be cut short)"),
    ("Result_main.csv", lambda t: t[:-1], "line 37: the file ends without a line end"),
    ("Result_main.csv", lambda t: cell(t, 5, 2, "12.5x"), 'line 5, column N_HIV_M: "12.5x" is not a number'),
    ("Result_main.csv", lambda t: cell(t, 5, 3, ""), 'line 5, column Cum_HIV_M: "" is not a number'),
    ("Result_main.csv", lambda t: cell(t, 6, 4, "NA"), 'line 6, column N_HIV_Obs_M: "NA" is not a number'),
    ("Result_main.csv", lambda t: cell(t, 7, 2, "1,2"), "line 7: 112 values where the header names 111 columns"),
    ("Result_main.csv", lambda t: without_line(t, 12),
     "Result_main.csv, line 12: year 1990 of run 0 is missing (the row holds 1991)"),
    # Whole rows lost at the end: the years of the run (from its log) tell.
    ("Result_main.csv", lambda t: "".join(_lines(t)[:30]),
     "line 30: run 0 holds the years 1980 to 2008, not 1980 to 2015 (the file may be cut short)"),
    ("Result_main.csv", lambda t: without_line(t, 1), "line 1: the first line holds numbers, not the column names"),
    ("Param_BS.csv", lambda t: "", "Param_BS.csv: the file is empty"),
    ("Param_BS.csv", lambda t: t[:len(t) // 2] + "\n", "Param_BS.csv, line 2: "),
]


@pytest.mark.parametrize("name,change,expected", CUT, ids=[f"{c[0]}-{i}" for i, c in enumerate(CUT)])
def test_a_cut_or_malformed_file_is_refused(program_small, tmp_path, name, change, expected):
    folder = tmp_path / "run"
    shutil.copytree(program_small, folder)
    path = folder / name
    path.write_bytes(change(path.read_bytes().decode()).encode())
    with pytest.raises(tarn.ResultFileError) as e:
        tarn.Result.read(str(folder))
    assert expected in str(e.value)
    assert e.value.path == str(path) and str(e.value).startswith(str(path))

