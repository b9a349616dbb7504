"""Runs of the small example through the package: the same results as the tarn program,
messages in logging and in on_progress, cancellation that leaves the library wound down."""
import logging
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pandas as pd
import pytest

import tarn
from conftest import SMALL


def _without_runtime(name, text):
    """The runtime column of Param_BS.csv (the second) is the processor time of each fit,
    which differs between two runs on a busy machine; everything else must be the same."""
    if name != "Param_BS.csv":
        return text
    return "".join(re.sub(r"^([^,]*),[^,]*", r"\1", line) for line in text.splitlines(True))


def test_small_example_gives_the_programs_results(small_result, program_small):
    for name in ("Result_main.csv", "Param_BS.csv"):
        ours = (small_result.out_dir + "/" + name)
        assert _without_runtime(name, open(ours).read()) == _without_runtime(
            name, (program_small / name).read_text()), name


def test_result_holds_the_files_as_data_frames(small_result, program_small):
    r = small_result
    assert r.main.equals(pd.read_csv(program_small / "Result_main.csv"))
    assert list(r.main.columns[:4]) == ["run", "year", "N_HIV_M", "Cum_HIV_M"]
    assert len(r.main.columns) == 111 and r.main["year"].tolist() == list(range(1980, 2016))
    assert r.params["run"].tolist() == [0]
    # The goodness of fit the program's summary shows: 128.03 on 117 degrees of freedom
    # (the robust fit strategy, the program's default).
    assert r.fit.converged is True
    assert r.fit.deviance == pytest.approx(128.025972) and r.fit.df == 117
    assert r.fit.deviance_per_df == pytest.approx(128.025972 / 117, abs=1e-6)
    assert r.fit.observations == 132
    assert r.bootstrap is None and r.ci is None and r.london == {}
    assert r.warnings == [] and not r.cancelled
    assert os.path.isfile(r.log_file) and "Setting model max year: 2016" in open(r.log_file).read()


def test_a_folder_of_the_program_reads_the_same(small_result, program_small):
    r = tarn.Result.read(str(program_small))
    # The runtime column is the processor time of each fit in whole seconds: a fit of about a
    # second gives 0 in one run and 1 in the next.
    assert r.main.equals(small_result.main)
    assert r.params.drop(columns="runtime").equals(small_result.params.drop(columns="runtime"))
    assert r.fit.deviance == small_result.fit.deviance and r.fit.df == small_result.fit.df


def test_same_data_as_a_dict_equals_the_file(small_result, tmp_path):
    import tomllib
    with open(SMALL / "tarn.toml", "rb") as f:
        cfg = tomllib.load(f)
    cfg["data"]["input_dir"] = str(SMALL)
    r = tarn.run(cfg, out_dir=tmp_path)
    assert open(tmp_path / "Result_main.csv").read() == open(small_result.out_dir + "/Result_main.csv").read()


def test_messages_reach_logging_and_on_progress(tmp_path, caplog):
    seen = []
    with caplog.at_level(logging.DEBUG, logger="tarn"):
        r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, incidence={"enabled": False},
                     on_progress=lambda p, m: seen.append((p, m)))
    records = {rec.getMessage(): rec.levelname for rec in caplog.records if rec.name == "tarn"}
    assert records["Setting model max year: 2016"] == "DEBUG"
    assert (0, "Setting model max year: 2016\n") in seen
    assert "Processing model..." in open(r.log_file).read()


FAILED_RUNS = [
    # (overrides of the small example, what the error must say)
    # One iteration does not converge, and without internal knots none is left to remove:
    # the library writes no main results.
    ({"fit": {"max_iterations": 1}, "incidence": {"knots": 0}},
     "the run ended without writing Result_main.csv"),
    # Spline type 3 evaluates no incidence curve the fit can use: no data point enters the
    # deviance, and the minimiser's "converged" means nothing.
    ({"incidence": {"spline_type": 3}}, "nothing was fitted: no data point entered the deviance"),
]


@pytest.mark.parametrize("overrides,expected", FAILED_RUNS, ids=["no-main-results", "nothing-fitted"])
def test_a_failed_run_raises_instead_of_returning_a_result(tmp_path, overrides, expected):
    with pytest.raises(tarn.RunError, match=expected) as e:
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, **overrides)
    # What the failed run wrote is kept apart from the output folder's results.
    assert e.value.output_dir == str(tmp_path) and e.value.exit_code == 4
    assert e.value.log_file == os.path.join(e.value.out_dir, "tarn.log")
    assert not (tmp_path / "Result_main.csv").exists()
    if "max_iterations" in str(overrides):
        # The library's warnings of the run travel with the error.
        assert any(w.startswith("### WARNING ###: the fit did not converge") for w in e.value.warnings)


# A run on a file system that fills up, at three points: the log, Result_main.csv, Param_BS.csv
# no longer fit (the sizes are those of a small tmpfs, in whole pages: the log of the small
# example is about 16 KB, Result_main.csv about 40 KB).  Each fails the run, and what it
# wrote is kept apart.
FULL_DISK = [
    ("12k", ["could not be written completely (is the disk full?)"]),
    ("40k", ["could not be written completely (is the disk full?)"]),
    ("56k", ["could not be written completely (is the disk full?)"]),
]

_ON_A_SMALL_DISK = """
import sys, tarn
try:
    r = tarn.run(sys.argv[1], out_dir=sys.argv[2])
    print("RESULT", r)
except tarn.RunError as e:
    print("RUNERROR", e)
"""


@pytest.mark.parametrize("size,expected", FULL_DISK, ids=[c[0] for c in FULL_DISK])
def test_a_full_disk_fails_the_run(tmp_path, library, size, expected):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("a full disk is made with a small tmpfs in a private mount namespace: needs "
                    "root and unshare")
    disk = tmp_path / "disk"
    disk.mkdir()
    # The tmpfs lives in the namespace of the child only and vanishes with it.
    script = (f"mount -t tmpfs -o size={size} tmpfs {shlex.quote(str(disk))} && exec "
              f"{shlex.quote(sys.executable)} -c {shlex.quote(_ON_A_SMALL_DISK)} "
              f"{shlex.quote(str(SMALL / 'tarn.toml'))} {shlex.quote(str(disk / 'out'))}")
    env = dict(os.environ, TARN_LIBRARY=library,
               PYTHONPATH=os.pathsep.join([str(Path(tarn.__file__).parents[1])] + sys.path))
    p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                       capture_output=True, text=True, timeout=300, env=env)
    if p.returncode != 0 and not re.search("RUNERROR|RESULT", p.stdout) and \
            re.search("mount|unshare", p.stderr):
        pytest.skip(f"cannot mount a tmpfs in a namespace of its own here: {p.stderr.strip()}")
    assert "RUNERROR the run failed: " in p.stdout, p.stdout + p.stderr
    for text in expected:
        assert text in p.stdout, p.stdout
    assert "incomplete-run" in p.stdout
    assert not any(disk.iterdir())   # nothing of the run outside its namespace


# Where the layer keeps what a failed or cancelled run wrote, inside the output folder.
KEPT = "incomplete-run"


def test_on_progress_returning_true_cancels(tmp_path, program_small):
    def stop_at_fit(progress, message):
        return "initial fit" in message

    start = time.monotonic()
    r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, on_progress=stop_at_fit)
    assert r.cancelled and r.main is None
    assert "Run cancellation pending" in open(r.log_file).read()
    assert time.monotonic() - start < 60
    # The library was wound down: the next run is complete.
    again = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path)
    assert not again.cancelled
    assert again.main.equals(pd.read_csv(program_small / "Result_main.csv"))


def test_error_in_on_progress_cancels_and_is_raised_after_the_run(tmp_path):
    def broken(progress, message):
        if "initial fit" in message:
            raise ZeroDivisionError("in the callback")

    with pytest.raises(ZeroDivisionError, match="in the callback"):
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, on_progress=broken)
    log = (tmp_path / KEPT / "tarn.log").read_text()
    assert "Run cancellation pending" in log
    assert "Done!" in log   # FinalizeModelRun ran


def test_a_run_started_from_a_callback_is_refused(tmp_path):
    def nested(progress, message):
        if "initial fit" in message:
            tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / "inner")

    with pytest.raises(tarn.TarnError, match="called during a run"):
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / "outer", on_progress=nested)
    assert "Done!" in (tmp_path / "outer" / KEPT / "tarn.log").read_text()


def test_ctrl_c_cancels_and_raises_keyboard_interrupt_after_wind_down(tmp_path):
    def press_ctrl_c(progress, message):
        if "initial fit" in message:
            os.kill(os.getpid(), signal.SIGINT)

    before = signal.getsignal(signal.SIGINT)
    with pytest.raises(KeyboardInterrupt, match="cancelled"):
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, on_progress=press_ctrl_c)
    log = (tmp_path / KEPT / "tarn.log").read_text()
    assert "Run cancellation pending" in log and "Done!" in log
    assert not (tmp_path / "Result_main.csv").exists()
    assert signal.getsignal(signal.SIGINT) is before


def test_london_method_files_by_data_type(tmp_path):
    # Without London-method data files every count is zero; the layout is what is read.
    r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, incidence={"enabled": False},
                 london={"enabled": True, "aids_data": True, "symptom_data": True, "draws": 10,
                         "years": [1990, 1995]})
    assert sorted(r.london) == [1, 2]
    for t in (1, 2):
        df = r.london[t]
        assert df["year"].tolist() == [1990.0, 1991.0, 1992.0, 1993.0, 1994.0, 1995.0]
        assert list(df.columns[:4]) == ["year", "w_missing", "N_200_D", "N_200_M"] and len(df.columns) == 19
    assert r.main is None


# Names in the output folder that lead out of it: whatever the run makes of them, nothing is
# written through them (the run writes into a work folder and moves its files in).
LINKS = [
    ("tarn.log", {}),
    ("Resume_BS.txt", {"bootstrap": {"enabled": True, "runs": 2}}),
    ("Param_BS.csv", {"bootstrap": {"enabled": True, "runs": 3, "first_run": 2}}),
    ("Resume_BS.txt", {"bootstrap": {"enabled": True, "runs": 3, "first_run": 2}}),
]


@pytest.mark.parametrize("name,overrides", LINKS, ids=[f"{c[0]}-{'resumed' if 'first_run' in str(c[1]) else 'new'}" for c in LINKS])
def test_nothing_is_written_through_a_link_out_of_the_output_folder(tmp_path, name, overrides):
    outside = tmp_path / "precious.txt"
    outside.write_text("not the run's\n")
    out = tmp_path / "out"
    out.mkdir()
    (out / name).symlink_to(outside)
    try:
        tarn.run(SMALL / "tarn.toml", out_dir=out, **overrides)
    except tarn.TarnError:
        pass
    assert outside.read_text() == "not the run's\n"


_PRINTS_IN_ON_PROGRESS = """
import sys, tarn
def show(progress, message):
    if "initial fit" in message:
        print("shown by the caller's callback", flush=True)
tarn.run(sys.argv[1], out_dir=sys.argv[2], on_progress=show)
"""


def test_what_on_progress_prints_is_shown_not_logged(tmp_path, library):
    # The library's echo goes into tarn.log while the run lasts; the caller's own code in
    # on_progress writes to the caller's standard output.
    env = dict(os.environ, TARN_LIBRARY=library,
               PYTHONPATH=os.pathsep.join([str(Path(tarn.__file__).parents[1])] + sys.path))
    p = subprocess.run([sys.executable, "-c", _PRINTS_IN_ON_PROGRESS, str(SMALL / "tarn.toml"),
                        str(tmp_path / "out")], capture_output=True, text=True, timeout=300, env=env)
    assert p.returncode == 0, p.stderr
    assert "shown by the caller's callback" in p.stdout
    log = (tmp_path / "out" / "tarn.log").read_text()
    assert "Processing model" in log and "shown by the caller's callback" not in log
