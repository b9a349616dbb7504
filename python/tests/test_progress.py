"""Progress: on_progress(run, total, stage) once per step, a bar when asked for (a plain line
on standard error without tqdm), quiet by default where nobody watches, the per-run lines
of the bootstrap at DEBUG, and the library's warnings as one Python warning."""
import logging
import re
import subprocess
import sys
import warnings

import pytest

import tarn
from tarn import _progress
from conftest import SMALL

RUNS = 6


def test_steps_of_a_bootstrap(tmp_path, library, caplog):
    steps = []
    with caplog.at_level(logging.INFO, logger="tarn"):
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, report=False,
                 bootstrap={"enabled": True, "runs": RUNS},
                 on_progress=lambda run, total, stage: steps.append((run, total, stage)))
    assert steps == [(0, RUNS, "main fit")] + [(k, RUNS, "bootstrap") for k in range(RUNS)] + \
        [(RUNS, RUNS, "done")]
    info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert sum(bool(re.match(rf"\[[0-9:]+\] bootstrap [0-9]+ of {RUNS}", m)) for m in info) == 1


def test_a_step_answered_true_cancels(tmp_path, library):
    r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, report=False,
                 bootstrap={"enabled": True, "runs": RUNS},
                 on_progress=lambda run, total, stage: run >= 2)
    assert r.cancelled and r.status.bootstrap_done < RUNS


SCRIPT = """
import sys, tarn
tarn.run(sys.argv[1], out_dir=sys.argv[2], report=False, bootstrap={"enabled": True, "runs": 10},
         **({"progress": sys.argv[3] == "1"} if sys.argv[3] != "auto" else {}))
"""


@pytest.mark.parametrize("progress,no_tqdm,shown", [
    ("auto", False, None),        # standard error is a pipe here: quiet
    ("1", True, "tarn bootstrap: 10 of 10 (100 %)"),
    ("0", False, None),
])
def test_the_bar_where_asked_for(tmp_path, library, progress, no_tqdm, shown):
    pre = "import sys; sys.modules['tqdm'] = None; sys.modules['tqdm.auto'] = None\n" if no_tqdm else ""
    p = subprocess.run([sys.executable, "-c", pre + SCRIPT, str(SMALL / "tarn.toml"), str(tmp_path / "o"),
                        progress], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stderr
    if shown:
        assert shown in p.stderr and "tarn bootstrap: 1 of 10 (10 %), about" in p.stderr
    else:
        assert "tarn bootstrap" not in p.stderr


def test_library_warnings_become_one_python_warning(tmp_path, library):
    # With this seed the limits of the last year are wider than its estimate: the library warns.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, report=False,
                     bootstrap={"enabled": True, "runs": 20, "seed": 3})
    ours = [w for w in caught if issubclass(w.category, tarn.TarnWarning)]
    assert r.warnings and len(ours) == 1
    assert f"the library reported {len(r.warnings)} warning" in str(ours[0].message)
    assert ours[0].filename == __file__


def test_a_two_parameter_on_progress_gets_every_message():
    assert not _progress.wants_steps(lambda p, m: None)
    assert _progress.wants_steps(lambda run, total, stage: None)
    assert _progress.wants_steps(lambda *a: None)
