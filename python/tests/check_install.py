"""Installs the package as a user of another Python would and runs it from there.

    check_install.py PROJECT_ROOT WORK_DIR

A fresh virtual environment without the system's site-packages, whose own pip builds the
package from a copy of python/ offline (--no-index, with and without build isolation: the
package's build backend needs nothing but Python) into a wheel carrying the library of
this build (TARN_LIBRARY, TARN_RUN_LIBRARY) and the example data, and installs it.  The
package then runs from the environment with none of the project's variables set, from a
folder outside the project: its library and its example are the ones installed with it.

No package index is reachable here, so numpy and pandas (and matplotlib for the plots of the
complete example of docs/python.md) come from the system, each by a link in a folder put on
PYTHONPATH: the package itself, its library and its data come only from the environment."""
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

root, work = Path(sys.argv[1]), Path(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
# A copy of the package in a folder laid out as the project (its examples beside it).
src = work / "project" / "python"
shutil.copytree(root / "python", src, ignore=shutil.ignore_patterns(
    "tests", "build", "*.egg-info", "__pycache__", ".pytest_cache", "lib", "data"))
(work / "project" / "examples").symlink_to(root / "examples")
venv = work / "venv"
subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
py = venv / "bin" / "python"
isolated = subprocess.run([str(py), "-c", "import numpy"], capture_output=True)
if isolated.returncode == 0:
    sys.exit("the fresh environment sees the system's numpy: it is not isolated")

# Built twice by the environment's pip, offline: with build isolation and without.
dist = work / "dist"
for flags in ([], ["--no-build-isolation"]):
    shutil.rmtree(dist, ignore_errors=True)
    subprocess.run([str(py), "-m", "pip", "wheel", "-q", "--no-index", "--no-deps", *flags,
                    "-w", str(dist), str(src)], check=True)
wheels = list(dist.glob("tarn-*.whl"))
if len(wheels) != 1:
    sys.exit(f"expected one wheel, found {wheels}")
names = set(zipfile.ZipFile(wheels[0]).namelist())
for needed in ("tarn/lib/libtarn.so", "tarn/lib/libtarn_run.so", "tarn/data/small/tarn.toml",
               "tarn/data/small/HIV.csv", "tarn/py.typed"):
    if needed not in names:
        sys.exit(f"the wheel {wheels[0].name} lacks {needed}")
subprocess.run([str(py), "-m", "pip", "install", "-q", "--no-index", "--no-deps", str(wheels[0])],
               check=True)

# The system's numpy, pandas and matplotlib, one link each (and what they import).
links = work / "system-modules"
links.mkdir()
dist_packages = Path("/usr/lib/python3/dist-packages")
for name in ("numpy", "pandas", "dateutil", "pytz", "six.py", "matplotlib", "mpl_toolkits", "PIL",
             "cycler", "kiwisolver", "pyparsing", "fontTools", "packaging", "contourpy", "tqdm"):
    matches = [p for p in dist_packages.glob(name + "*") if p.name == name or p.name.startswith(name + ".")
               or p.name.startswith(name.split(".")[0] + ".cpython")]
    for p in matches:
        (links / p.name).symlink_to(p)

env = {k: v for k, v in os.environ.items()
       if k not in ("PYTHONPATH", "TARN_LIBRARY", "TARN_RUN_LIBRARY", "TARN_EXE", "TARN_EXAMPLES_DIR")}
env.update(MPLBACKEND="Agg", PYTHONPATH=str(links), PYTHONDONTWRITEBYTECODE="1")
scratch = work / "scratch"
scratch.mkdir()

# Everything from the environment: the package, its library and its example.
probe = """
import tarn
lib = tarn.load_library()
example = tarn.example_path()
print("PACKAGE", tarn.__file__)
print("LIBRARY", lib.path, lib.run_path)
print("EXAMPLE", example)
r = tarn.run(example, out_dir="probe", bootstrap={"enabled": True, "runs": 5}, progress=False)
print("ESTIMATES", len(r.estimates()), r.fit.converged)
"""
p = subprocess.run([str(py), "-c", probe], cwd=scratch, env=env, capture_output=True, text=True, timeout=600)
print(p.stdout)
print(p.stderr, file=sys.stderr)
if p.returncode != 0:
    sys.exit(f"the installed package did not run (exit code {p.returncode})")
for what in ("PACKAGE", "LIBRARY", "EXAMPLE"):
    line = next(l for l in p.stdout.splitlines() if l.startswith(what))
    if str(venv) not in line or str(root) in line.replace(str(venv), ""):
        sys.exit(f"{what} is not the one installed in the environment: {line}")
if "ESTIMATES" not in p.stdout or "True" not in p.stdout.split("ESTIMATES", 1)[1]:
    sys.exit("the installed package's run did not converge")

doc = (root / "docs" / "python.md").read_text()
m = re.search(r"<!-- complete example -->\s*```python\n(.*?)```", doc, re.S)
if not m:
    sys.exit("docs/python.md has no block marked <!-- complete example -->")
example = work / "example"
example.mkdir()
(example / "examples").symlink_to(root / "examples")
(example / "example.py").write_text(m.group(1))
p = subprocess.run([str(py), "example.py"], cwd=example, env=env, capture_output=True, text=True,
                   timeout=600)
print(p.stdout)
print(p.stderr, file=sys.stderr)
if p.returncode != 0:
    sys.exit(f"the example of docs/python.md failed (exit code {p.returncode})")
if str(venv) not in p.stdout:
    sys.exit("the example did not report the installed package's location")
