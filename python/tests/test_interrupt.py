"""An interrupt of run_many - SIGINT to its process alone (a notebook's stop), or to the
whole process group (Ctrl-C in a terminal) - stops every run, in worker processes or on a
Dask LocalCluster, and raises one clean KeyboardInterrupt; each bootstrap series keeps its
finished runs, ready to be continued."""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tarn
from conftest import SMALL

_SCRIPT = """
import os, sys, time, tarn

small, folder, where = sys.argv[1], sys.argv[2], sys.argv[3]
configs = [tarn.load_config(small, out_dir=os.path.join(folder, f"p{k}"),
                            bootstrap={"enabled": True, "runs": 1000}) for k in range(3)]

def go(executor=None):
    try:
        tarn.run_many(configs, executor, progress=False)
        print("NOT INTERRUPTED", flush=True)
    except KeyboardInterrupt as e:
        print("INTERRUPTED", time.monotonic(), e, flush=True)

if __name__ == "__main__":
    if where == "dask":
        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            go(client)
            time.sleep(1)
            print("BUSY", sum(len(v) for v in client.processing().values()), flush=True)
    else:
        go()
"""


def _bootstrap_started(folder: Path) -> bool:
    """Every run is in its bootstrap series: its staging folder holds Result_BS.csv."""
    return all(any(folder.glob(f".p{k}.tarn-run-*/Result_BS.csv")) for k in range(3))


@pytest.mark.parametrize("where,to", [("pool", "parent"), ("pool", "group"), ("dask", "parent")])
def test_an_interrupt_stops_every_run(tmp_path, library, where, to):
    if where == "dask":
        pytest.importorskip("distributed")
    script = tmp_path / "many.py"
    script.write_text(_SCRIPT)
    env = dict(os.environ, TARN_LIBRARY=library,
               PYTHONPATH=os.pathsep.join([str(Path(tarn.__file__).parents[1])] + sys.path))
    p = subprocess.Popen([sys.executable, str(script), str(SMALL / "tarn.toml"), str(tmp_path), where],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=tmp_path,
                         start_new_session=True)
    try:
        deadline = time.monotonic() + 240
        while not _bootstrap_started(tmp_path) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.1)
        assert _bootstrap_started(tmp_path), "the runs did not reach their bootstrap"
        sent = time.monotonic()
        if to == "group":
            os.killpg(p.pid, signal.SIGINT)
        else:
            os.kill(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    line = next(l for l in out.splitlines() if l.startswith(("INTERRUPTED", "NOT")))
    assert line.startswith("INTERRUPTED"), out + err
    stopped = float(line.split()[1]) - sent
    print(f"{where}, SIGINT to the {to}: stopped after {stopped:.2f} s")
    assert stopped < 10, f"took {stopped:.1f} s to stop"
    assert "Traceback" not in err, err
    if where == "dask":
        assert "BUSY 0" in out, out + err
    for k in range(3):
        series = tmp_path / f"p{k}"
        # The cancelled series is resumable: its finished runs and what continues them.
        assert (series / "Resume_BS.txt").is_file() and (series / "Result_BS.csv").is_file(), k
        runs = tarn.Result.read(str(series)).bootstrap["run"].nunique()
        assert 0 < runs < 1000
        assert not list(tmp_path.glob(f".p{k}.tarn-run-*")), "a staging folder was left behind"
