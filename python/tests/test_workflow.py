"""The three-population workflow of docs/python.md (a main fit and a 200-run bootstrap per
population, a plot with limits, a table of the last five years with limits) is short, is
the notebook docs/workflow.ipynb, and runs: the notebook is executed as a user's kernel
would execute it."""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tarn
from conftest import ROOT


def _block():
    doc = (ROOT / "docs" / "python.md").read_text()
    return re.search(r"<!-- workflow -->\s*```python\n(.*?)```", doc, re.S).group(1)


def test_the_workflow_is_short_and_is_the_notebook():
    code = _block()
    assert len(code.splitlines()) < 25
    nb = json.loads((ROOT / "docs" / "workflow.ipynb").read_text())
    cells = ["".join(c["source"]) for c in nb["cells"] if c["cell_type"] == "code"]
    assert "\n".join(cells).strip() == code.strip()


def test_the_workflow_runs(tmp_path, library):
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(Path(tarn.__file__).parents[1])] + sys.path))
    try:
        import nbclient
        import nbformat
    except ImportError:
        nbclient = None
    if nbclient is not None:
        nb = nbformat.read(ROOT / "docs" / "workflow.ipynb", as_version=4)
        os.environ.update(env)   # the kernel's environment
        nbclient.NotebookClient(nb, timeout=1200, kernel_name="python3",
                                resources={"metadata": {"path": str(tmp_path)}}).execute()
        out = "".join(o.get("text", "") for c in nb.cells if c.cell_type == "code" for o in c.outputs
                      if o.get("name") == "stdout")
    else:   # without nbclient: the same code as a script
        (tmp_path / "workflow.py").write_text(_block())
        p = subprocess.run([sys.executable, "workflow.py"], cwd=tmp_path, env=env, capture_output=True,
                           text=True, timeout=1200)
        assert p.returncode == 0, p.stderr
        out = p.stdout
    assert (tmp_path / "incidence.png").is_file()
    rows = [l.split() for l in out.splitlines()[1:] if l.strip()]
    assert {r[0] for r in rows} == {"north", "south", "east"}
    assert len(rows) == 3 * 5 * 3
    for name in ("north", "south", "east"):
        r = tarn.Result.read(str(tmp_path / "results" / name))
        assert r.bootstrap["run"].nunique() == 200
