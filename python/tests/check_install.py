"""Installs the package as a user would and runs the complete example of docs/python.md.

    check_install.py PROJECT_ROOT WORK_DIR

A virtual environment that sees the system's packages (numpy, pandas from Debian), then
`pip install --no-build-isolation --no-index` of a copy of python/ (offline, with the
installed setuptools), then the example in a scratch folder beside the example data."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

root, work = Path(sys.argv[1]), Path(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
src = work / "src"
shutil.copytree(root / "python", src, ignore=shutil.ignore_patterns(
    "tests", "build", "*.egg-info", "__pycache__", ".pytest_cache"))
venv = work / "venv"
subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
py = venv / "bin" / "python"
subprocess.run([str(py), "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", str(src)],
               check=True)

doc = (root / "docs" / "python.md").read_text()
m = re.search(r"<!-- complete example -->\s*```python\n(.*?)```", doc, re.S)
if not m:
    sys.exit("docs/python.md has no block marked <!-- complete example -->")
scratch = work / "scratch"
scratch.mkdir()
(scratch / "examples").symlink_to(root / "examples")
(scratch / "example.py").write_text(m.group(1))
env = dict(os.environ, MPLBACKEND="Agg")
env.pop("PYTHONPATH", None)
p = subprocess.run([str(py), "example.py"], cwd=scratch, env=env, capture_output=True, text=True,
                   timeout=600)
print(p.stdout)
print(p.stderr, file=sys.stderr)
if p.returncode != 0:
    sys.exit(f"the example of docs/python.md failed (exit code {p.returncode})")
# The package ran from the virtual environment, not from the source tree.
if str(venv) not in p.stdout:
    sys.exit("the example did not report the installed package's location")
