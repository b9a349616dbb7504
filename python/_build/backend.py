"""The package's build backend (PEP 517): writes the wheel itself, so any recent pip builds
it offline, with or without build isolation, needing no setuptools or wheel package.

The wheel carries the pure-Python package, py.typed, the example data (tarn/data/small)
and, when one is found, the Tarn library and its run layer (tarn/lib/libtarn.so,
tarn/lib/libtarn_run.so), so the installed package needs nothing from the clone it was
built from.  The library is taken from TARN_LIBRARY (its run layer from TARN_RUN_LIBRARY,
else beside it or in run/ of its build folder), else from the project's newest build
folder; without one the wheel is pure Python and finds the library at run time, as the
package does from the project (docs/python.md)."""
from __future__ import annotations

import base64
import glob
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))   # python/
ROOT = os.path.dirname(HERE)                                         # the project
NAME = "tarn"


def _version() -> str:
    text = open(os.path.join(HERE, "tarn", "__init__.py"), encoding="utf-8").read()
    return re.search(r'^__version__ = "([^"]+)"', text, re.M).group(1)


def _metadata(version: str) -> str:
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version}",
        "Summary: Fit the Tarn HIV surveillance model from Python: results as pandas data frames",
        "Requires-Python: >=3.11",
        "Requires-Dist: numpy",
        "Requires-Dist: pandas",
        "Provides-Extra: plot",
        'Requires-Dist: matplotlib; extra == "plot"',
        "Provides-Extra: progress",
        'Requires-Dist: tqdm; extra == "progress"',
        "Provides-Extra: dask",
        'Requires-Dist: distributed; extra == "dask"',
        "", ""])


def _library_files() -> list[tuple[str, str]]:
    """(path on disk, name in tarn/lib) of the library and its run layer; [] when none."""
    lib = os.environ.get("TARN_LIBRARY")
    if not lib:
        found = glob.glob(os.path.join(ROOT, "build*", "libtarn.so")) + \
            glob.glob(os.path.join(ROOT, "build*", "*", "libtarn.so"))
        found = [f for f in found if os.path.isfile(f)]
        if not found:
            return []
        lib = max(found, key=os.path.getmtime)
    run = os.environ.get("TARN_RUN_LIBRARY")
    if not run:
        folder = os.path.dirname(lib)
        run = next((p for p in (os.path.join(folder, "libtarn_run.so"),
                                os.path.join(folder, "run", "libtarn_run.so")) if os.path.isfile(p)), "")
    if not (os.path.isfile(lib) and os.path.isfile(run)):
        return []
    return [(os.path.realpath(lib), "libtarn.so"), (os.path.realpath(run), "libtarn_run.so")]


def _files(with_library: bool) -> list[tuple[str, str]]:
    """(path on disk, path in the wheel) of every file of the package."""
    out = []
    for base, dirs, names in os.walk(os.path.join(HERE, "tarn")):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "lib", "data"))
        for n in sorted(names):
            if n.endswith((".py", ".typed")) and n != "_install_info.py":
                p = os.path.join(base, n)
                out.append((p, os.path.relpath(p, HERE)))
    # The project's example, or (building from an unpacked sdist) the copy it carries.
    examples = next((d for d in (os.path.join(ROOT, "examples", "small"),
                                 os.path.join(HERE, "tarn", "data", "small")) if os.path.isdir(d)), "")
    if examples:
        for n in sorted(os.listdir(examples)):
            if n.endswith((".csv", ".toml", ".json")):
                out.append((os.path.join(examples, n), f"tarn/data/small/{n}"))
    if with_library:
        out += [(p, f"tarn/lib/{n}") for p, n in _library_files()]
    return out


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(folder: str, editable: bool = False) -> str:
    version = _version()
    libs = _library_files() if not editable else []
    tag = "py3-none-" + (sysconfig.get_platform().replace("-", "_").replace(".", "_") if libs else "any")
    dist = f"{NAME}-{version}.dist-info"
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    record = []
    with zipfile.ZipFile(os.path.join(folder, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        def add(name: str, data: bytes, mode: int = 0o644) -> None:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (mode | 0o100000) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            record.append(_record_line(name, data))

        if editable:
            # The source folder on the path: the package is used where it is.
            add(f"__editable__.{NAME}.pth", (HERE + "\n").encode())
        else:
            for path, name in _files(with_library=bool(libs)):
                with open(path, "rb") as f:
                    add(name, f.read(), 0o755 if name.startswith("tarn/lib/") else 0o644)
            if not libs and os.path.isfile(os.path.join(ROOT, "include", "tarn.h")):
                # No library to carry: the installed package looks in the project's build folder.
                add("tarn/_install_info.py",
                    f"# Written when the package was built.\nPROJECT_ROOT = {ROOT!r}\n".encode())
        add(f"{dist}/METADATA", _metadata(version).encode())
        add(f"{dist}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: tarn-build\nRoot-Is-Purelib: "
                              f"{'false' if libs else 'true'}\nTag: {tag}\n\n").encode())
        add(f"{dist}/top_level.txt", b"tarn\n")
        record.append(f"{dist}/RECORD,,")
        z.writestr(zipfile.ZipInfo(f"{dist}/RECORD", date_time=(2020, 1, 1, 0, 0, 0)),
                   "\n".join(record) + "\n")
    return wheel_name


# ---- PEP 517 / PEP 660 hooks -------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, editable=True)


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    name = f"{NAME}-{version}"
    with tarfile.open(os.path.join(sdist_directory, f"{name}.tar.gz"), "w:gz") as t:
        for rel in ["pyproject.toml", "_build/backend.py"]:
            t.add(os.path.join(HERE, rel), f"{name}/{rel}")
        for path, inside in _files(with_library=False):
            t.add(path, f"{name}/{inside}")
        info = tarfile.TarInfo(f"{name}/PKG-INFO")
        data = _metadata(version).encode()
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return f"{name}.tar.gz"
