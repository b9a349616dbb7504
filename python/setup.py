"""The tarn package for Python: pure Python over libtarn (ctypes), no compiled code.

    python3 -m venv --system-site-packages venv && venv/bin/pip install ./python

builds offline with the installed setuptools (there is no pyproject.toml on purpose: pip
then builds with what is installed instead of fetching setuptools).  numpy and pandas come
from the system (Debian: python3-numpy, python3-pandas)."""
import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


class BuildWithProjectRoot(build_py):
    """Records the project the package was built from, so an installed package can find
    the library in that project's build folder."""

    def run(self):
        super().run()
        root = os.path.dirname(HERE)
        if os.path.isfile(os.path.join(root, "include", "tarn.h")):
            target = os.path.join(self.build_lib, "tarn", "_install_info.py")
            with open(target, "w") as f:
                f.write("# Written when the package was built.\n")
                f.write(f"PROJECT_ROOT = {root!r}\n")


setup(
    name="tarn",
    version="1.3.0",
    description="Fit the Tarn HIV surveillance model from Python: results as pandas data frames",
    packages=["tarn"],
    python_requires=">=3.11",
    install_requires=["numpy", "pandas"],
    extras_require={"plot": ["matplotlib"], "dask": ["distributed"]},
    cmdclass={"build_py": BuildWithProjectRoot},
)
