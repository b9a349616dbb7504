"""Several populations at once: run_many in worker processes and on a Dask cluster gives
the results of single runs, in the order of the configurations; a configuration that fails
fails alone."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tarn
from conftest import SMALL

KNOTS = (4, 3, 2)


def configs(folder):
    return [tarn.load_config(SMALL / "tarn.toml", out_dir=folder / f"knots{k}", incidence={"knots": k})
            for k in KNOTS]


@pytest.fixture(scope="module")
def single_runs(tmp_path_factory, library):
    folder = tmp_path_factory.mktemp("single")
    return [tarn.run(s) for s in configs(folder)]


def same_results(many, single):
    assert len(many) == len(single)
    for m, s in zip(many, single):
        assert m.main.equals(s.main) and m.params.drop(columns="runtime").equals(s.params.drop(columns="runtime"))
        assert m.fit.deviance == s.fit.deviance and m.fit.converged == s.fit.converged
    # Different configurations give different fits: the order is the configurations'.
    assert len({r.fit.deviance for r in many}) == len(KNOTS)


def test_process_pool(single_runs, tmp_path):
    same_results(tarn.run_many(configs(tmp_path)), single_runs)


def test_dask_local_cluster(single_runs, tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        same_results(tarn.run_many(configs(tmp_path), executor=client), single_runs)


def test_configurations_are_checked_before_anything_runs(tmp_path):
    good = configs(tmp_path)[0]
    bad = {"period": {"last_year": 2016}, "fit": {"max_iterations": 0}}
    with pytest.raises(tarn.ConfigError, match=r"configuration 2 of 2: <dict>: \[fit\] max_iterations = 0"):
        tarn.run_many([good, bad])
    with pytest.raises(tarn.ConfigError, match="configurations 1 and 2 both write to"):
        tarn.run_many([good, good])
    assert not (tmp_path / "knots4").exists()


def test_one_folder_under_two_names_is_refused(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "alias").symlink_to(tmp_path / "real")
    (tmp_path / "above").symlink_to(tmp_path)
    for other in (tmp_path / "alias", tmp_path / "above" / "real"):
        both = [tarn.load_config(SMALL / "tarn.toml", out_dir=d) for d in (tmp_path / "real", other)]
        with pytest.raises(tarn.ConfigError, match=rf"configurations 1 and 2 both write to {other} "
                                                   rf"\(both {tmp_path / 'real'}\)"):
            tarn.run_many(both)
    assert not any((tmp_path / "real").iterdir())


# run_many in a process of its own, bounded in time: a failed configuration must neither stop
# the others nor keep that process from ending.  With one worker the configurations run one
# after the other; KILL kills the worker of the second once its run has started.
_MANY = """
import os, sys, threading, time, signal, tarn

small, folder, kill = sys.argv[1], sys.argv[2], sys.argv[3] == "kill"
configs = [tarn.load_config(small, out_dir=os.path.join(folder, "one")),
           tarn.load_config(small, out_dir=os.path.join(folder, "two"),
                            bootstrap={"enabled": True, "runs": 50}),
           tarn.load_config(small, out_dir=os.path.join(folder, "three"))]
if not kill:   # the second fails in its worker instead: nothing is fitted
    configs[1] = tarn.load_config(small, out_dir=os.path.join(folder, "two"),
                                  incidence={"spline_type": 3})

def kill_second_worker():
    while not os.path.exists(os.path.join(folder, "two", "tarn.log")):
        time.sleep(0.05)
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                worker = b"spawn_main" in f.read()
        except (OSError, ValueError, IndexError):
            continue
        if ppid == os.getpid() and worker:
            os.kill(int(pid), signal.SIGKILL)

if __name__ == "__main__":
    if kill:
        threading.Thread(target=kill_second_worker, daemon=True).start()
    try:
        tarn.run_many(configs, max_workers=1)
        print("NO ERROR")
    except tarn.RunManyError as e:
        print(e)
        print("RESULTS", [type(r).__name__ for r in e.results])
        print("FAILED", sorted(e.failures))
"""


@pytest.mark.parametrize("how,expected", [
    ("kill", r"configuration 2 of 3 \(.*two\): TarnError: its worker process was killed by signal SIGKILL"),
    ("fail", r"configuration 2 of 3 \(.*two\): RunError: the run failed: nothing was fitted"),
], ids=["killed", "failed"])
def test_a_failed_worker_fails_its_configuration_only(tmp_path, library, how, expected):
    script = tmp_path / "many.py"
    script.write_text(_MANY)
    env = dict(os.environ, TARN_LIBRARY=library,
               PYTHONPATH=os.pathsep.join([str(Path(tarn.__file__).parents[1])] + sys.path))
    # The bound of a hang: the process must end by itself once the runs have ended.
    p = subprocess.run([sys.executable, str(script), str(SMALL / "tarn.toml"), str(tmp_path), how],
                       capture_output=True, text=True, timeout=600, env=env, cwd=tmp_path)
    assert p.returncode == 0, p.stdout + p.stderr
    assert re.search(r"1 of 3 configurations failed", p.stdout), p.stdout + p.stderr
    assert re.search(expected, p.stdout), p.stdout
    assert "RESULTS ['Result', '" in p.stdout and "', 'Result']" in p.stdout
    assert "FAILED [2]" in p.stdout
    for ran in ("one", "three"):
        assert (tmp_path / ran / "Result_main.csv").is_file()


@pytest.mark.parametrize("workers,threads,expected", [
    (2, None, max(1, (os.cpu_count() or 1) // 2)),   # the cores shared among the runs
    (1, None, os.cpu_count() or 1),
    (2, 3, 3),
])
def test_each_run_gets_its_share_of_the_cores(tmp_path, library, workers, threads, expected):
    runs = tarn.run_many(configs(tmp_path)[:2], max_workers=workers, threads=threads, progress=False)
    for r in runs:
        assert f"Setting threads: {expected}\n" in Path(r.log_file).read_text()


def test_steps_and_warnings_of_many_runs(tmp_path, library):
    steps = []
    # With this seed the last year's limits are wider than its estimate: the library warns.
    noisy = tarn.load_config(SMALL / "tarn.toml", out_dir=tmp_path / "noisy",
                             bootstrap={"enabled": True, "runs": 20, "seed": 3})
    with pytest.warns(tarn.TarnWarning, match=r"configuration 2 of 2 \(.*noisy\): .*barely determine"):
        tarn.run_many([configs(tmp_path)[0], noisy],
                      on_progress=lambda done, total, stage: steps.append((done, total, stage)))
    assert steps == [(0, 2, "configurations"), (1, 2, "configurations"), (2, 2, "configurations")]
