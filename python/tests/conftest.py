"""Where the tests find the library, the tarn program and the example data.

CTest passes TARN_LIBRARY and TARN_EXE; run by hand from the project, the build folder
is searched as the package itself searches it."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import importlib.util
import sys

import pytest

if importlib.util.find_spec("tarn") is None:   # run by hand from the project
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import tarn  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SMALL = ROOT / "examples" / "small"
SETTINGS_CASES = ROOT / "tests" / "testdata" / "settings"


@pytest.fixture(scope="session")
def library():
    return tarn.load_library().path


@pytest.fixture(scope="session")
def tarn_exe(library):
    exe = os.environ.get("TARN_EXE")
    if not exe:
        candidate = Path(library).parent / "tarn"
        exe = str(candidate) if candidate.is_file() else shutil.which("tarn")
    if not exe or not os.path.isfile(exe):
        pytest.skip("the tarn program was not found (set TARN_EXE)")
    return exe


def run_program(exe, *args, cwd=None):
    """Runs the tarn program; returns (exit code, standard output and error)."""
    p = subprocess.run([exe, *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout + p.stderr


@pytest.fixture(scope="session")
def program_small(tarn_exe, tmp_path_factory):
    """The small example run once by the tarn program: its output folder."""
    out = tmp_path_factory.mktemp("program") / "small"
    code, text = run_program(tarn_exe, "run", SMALL / "tarn.toml", "-o", out, "-q")
    assert code == 0, text
    return out


@pytest.fixture(scope="session")
def small_result(tmp_path_factory, library):
    """The small example run once through the package, as it is: its Result, shared by the
    tests that only read it."""
    return tarn.run(SMALL / "tarn.toml", out_dir=tmp_path_factory.mktemp("py") / "small")


def setting_lines(log_file):
    """The "Setting ..." messages of a run's log: what the library was given.  The program
    lets the library write into a work folder beside the output folder (.NAME.tarn-run-PID)
    and moves the files in at the end; its output path is given as the output folder's."""
    lines = [l for l in Path(log_file).read_text().splitlines() if l.startswith("Setting ")]
    return [re.sub(r"/\.([^/]+)\.tarn-run-[0-9]+$", r"/\1", l) for l in lines]
