"""Finding and loading libtarn and its run layer libtarn_run, and the C signatures and
struct layouts of what the package calls (include/tarn.h, include/tarn_run.h).

The package runs everything through the run layer: the key table, reading and checking a
configuration, the data check, staging, the run and its outcome.  libtarn itself is loaded
first, from the places below, and the run layer is taken from the same folder (or from
TARN_RUN_LIBRARY), so the two always belong to one build: the run layer links libtarn by
its name, and the loader hands it the copy already loaded."""
from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from pathlib import Path

from .errors import LibraryNotFound

LIBRARY_NAME = "libtarn.so"
RUN_LIBRARY_NAME = "libtarn_run.so"

i32 = ctypes.c_int32
char_p = ctypes.c_char_p
void_p = ctypes.c_void_p


class TarnRunStatus(ctypes.Structure):
    """tarn.h: the library's outcome of the last run."""
    _fields_ = [("finished", i32), ("stopped", i32), ("stop_reason", i32), ("main_fit", i32),
                ("knots", i32), ("failed_fits", i32), ("bootstrap_planned", i32),
                ("bootstrap_done", i32), ("bootstrap_first", i32), ("warnings", i32),
                ("write_failed", i32), ("cancelled", i32), ("london", i32),
                ("deviance", ctypes.c_double)]


class TarnRunKey(ctypes.Structure):
    """tarn_run.h: one entry of the key table (texts owned by the layer)."""
    _fields_ = [("section", char_p), ("name", char_p), ("type", char_p), ("range", char_p),
                ("reason", char_p), ("default_text", char_p), ("help", char_p)]


class TarnRunCheck(ctypes.Structure):
    _fields_ = [("errors", i32), ("warnings", i32), ("exit_code", i32)]


# The callbacks of the run layer (cdecl).  Texts arrive as bytes, valid during the call.
TarnRunTextFn = ctypes.CFUNCTYPE(None, void_p, i32, char_p)
TarnRunMessageFn = ctypes.CFUNCTYPE(None, void_p, i32, i32, char_p)
TarnRunCancelFn = ctypes.CFUNCTYPE(i32, void_p)


class TarnRunOptions(ctypes.Structure):
    _fields_ = [("strict", i32), ("accept_warnings", i32), ("verbosity", i32), ("threads", i32),
                ("main_only", i32), ("no_report", i32), ("resume", char_p), ("runs", char_p),
                ("shard_dir", char_p), ("on_text", TarnRunTextFn), ("on_message", TarnRunMessageFn),
                ("cancelled", TarnRunCancelFn), ("data", void_p), ("handle_signals", i32)]


class TarnRunOutcome(ctypes.Structure):
    _fields_ = [("exit_code", i32), ("status", TarnRunStatus), ("committed", i32),
                ("output_dir", ctypes.c_char * 4096), ("kept_dir", ctypes.c_char * 4096),
                ("failure", ctypes.c_char * 1024)]


class TarnRunBatchOptions(ctypes.Structure):
    _fields_ = [("jobs", i32), ("threads", i32), ("summary_csv", char_p), ("quiet", i32),
                ("program", char_p)]


class TarnRunSelectOptions(ctypes.Structure):
    _fields_ = [("out_dir", char_p), ("jobs", i32), ("best_file", char_p), ("mode", i32),
                ("quiet", i32), ("program", char_p)]


STRUCTS = (TarnRunStatus, TarnRunKey, TarnRunCheck, TarnRunOptions, TarnRunOutcome,
           TarnRunBatchOptions, TarnRunSelectOptions)

_Config = void_p   # TarnRunConfig *, opaque

# Every function of tarn_run.h: (result type, argument types).
RUN_FUNCTIONS = {
    "tarnRunKeyCount": (i32, []),
    "tarnRunKeyAt": (i32, [i32, ctypes.POINTER(TarnRunKey)]),
    "tarnRunConfigNew": (_Config, []),
    "tarnRunConfigFree": (None, [_Config]),
    "tarnRunConfigLoadFile": (i32, [_Config, char_p]),
    "tarnRunConfigLoadText": (i32, [_Config, char_p, char_p, char_p]),
    "tarnRunConfigLoadExample": (i32, [_Config]),
    "tarnRunConfigSet": (i32, [_Config, char_p, char_p, char_p]),
    "tarnRunConfigValidate": (i32, [_Config]),
    "tarnRunConfigSetFolders": (i32, [_Config, char_p, char_p]),
    "tarnRunConfigErrorCount": (i32, [_Config]),
    "tarnRunConfigError": (char_p, [_Config, i32]),
    "tarnRunConfigValue": (char_p, [_Config, char_p, char_p]),
    "tarnRunConfigText": (char_p, [_Config]),
    "tarnRunCheckData": (i32, [_Config, i32, TarnRunTextFn, void_p, ctypes.POINTER(TarnRunCheck)]),
    "tarnRunOptionsInit": (None, [ctypes.POINTER(TarnRunOptions)]),
    "tarnRunExecute": (i32, [_Config, ctypes.POINTER(TarnRunOptions), ctypes.POINTER(TarnRunOutcome)]),
    "tarnRunReport": (i32, [char_p, char_p, TarnRunTextFn, void_p]),
    "tarnRunMerge": (i32, [ctypes.POINTER(char_p), i32, char_p, TarnRunTextFn, void_p]),
    "tarnRunPool": (i32, [ctypes.POINTER(char_p), i32, char_p, TarnRunTextFn, void_p]),
    "tarnRunBatch": (i32, [ctypes.POINTER(char_p), i32, ctypes.POINTER(TarnRunBatchOptions),
                           TarnRunTextFn, void_p]),
    "tarnRunSelect": (i32, [_Config, ctypes.POINTER(TarnRunSelectOptions), TarnRunTextFn, void_p]),
    "tarnRunCombine": (i32, [ctypes.POINTER(char_p), i32, char_p, TarnRunTextFn, void_p]),
}

# The functions of tarn.h the package calls itself.
LIBRARY_FUNCTIONS = {
    "GetLibraryVersion": (char_p, []),
    "tarnGetRunStatus": (None, [ctypes.POINTER(TarnRunStatus)]),
}


def declare(handle: ctypes.CDLL, functions: dict) -> None:
    """Gives each function its C signature; AttributeError names one that is missing."""
    for name, (restype, argtypes) in functions.items():
        fn = getattr(handle, name)
        fn.restype = restype
        fn.argtypes = argtypes


class Library:
    """libtarn and its run layer, loaded.  The library keeps one run state per process, so
    every run holds `lock` while it runs."""

    def __init__(self, path: str, handle: ctypes.CDLL, run_path: str, run_handle: ctypes.CDLL):
        self.path = path
        self.handle = handle
        self.run_path = run_path
        self.run = run_handle
        self.lock = threading.Lock()
        self.owner: int | None = None   # the thread whose run holds the lock
        declare(handle, LIBRARY_FUNCTIONS)
        declare(run_handle, RUN_FUNCTIONS)
        self.version = handle.GetLibraryVersion().decode("ascii", "replace")


_loaded: dict[str, Library] = {}
_load_lock = threading.Lock()


def _project_roots() -> list[Path]:
    """Source trees the package may sit in: the one it runs from (python/tarn inside the
    project) and the one it was installed from."""
    roots = []
    here = Path(__file__).resolve().parent.parent.parent
    if (here / "include" / "tarn.h").is_file():
        roots.append(here)
    try:
        from ._install_info import PROJECT_ROOT  # written by setup.py at build time
        p = Path(PROJECT_ROOT)
        if (p / "include" / "tarn.h").is_file() and p not in roots:
            roots.append(p)
    except ImportError:
        pass
    return roots


def candidates(library: str | os.PathLike | None = None) -> list[tuple[str, str]]:
    """The places looked at for libtarn, in order, each with where the idea came from."""
    out: list[tuple[str, str]] = []
    if library is not None:
        return [(os.fspath(library), "the library argument")]
    env = os.environ.get("TARN_LIBRARY")
    if env:
        return [(env, "the environment variable TARN_LIBRARY")]
    # The library the package was installed with (the wheel carries it), then the loader's
    # own search (ld.so.conf, LD_LIBRARY_PATH), then the usual prefixes of `cmake --install`.
    bundled = Path(__file__).resolve().parent / "lib" / LIBRARY_NAME
    if bundled.is_file():
        out.append((str(bundled), "the library installed with the package"))
    out.append((LIBRARY_NAME, "the system's library search path"))
    found = ctypes.util.find_library("tarn")
    if found and found != LIBRARY_NAME:
        out.append((found, "the system's library cache"))
    for prefix in dict.fromkeys([sys.prefix, "/usr/local", "/usr"]):
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu"):
            out.append((os.path.join(prefix, libdir, LIBRARY_NAME), "the installed location"))
    # The project's build folders, newest first.
    for root in _project_roots():
        found = glob.glob(str(root / "build" / LIBRARY_NAME)) + \
            glob.glob(str(root / "build*" / LIBRARY_NAME)) + \
            glob.glob(str(root / "build*" / "*" / LIBRARY_NAME))
        found = sorted(dict.fromkeys(found), key=lambda p: -os.path.getmtime(p))
        if not found:
            out.append((str(root / "build" / LIBRARY_NAME), "the project's build folder"))
        out.extend((p, "the project's build folder") for p in found)
    return out


def run_layer_paths(library_path: str) -> list[tuple[str, str]]:
    """Where the run layer of a found libtarn may be: TARN_RUN_LIBRARY, else beside it
    (installed; by name alone when libtarn came from the loader's search path), else in
    run/ below its folder (the layout of a build folder)."""
    env = os.environ.get("TARN_RUN_LIBRARY")
    if env:
        return [(env, "the environment variable TARN_RUN_LIBRARY")]
    folder = os.path.dirname(library_path)
    if not folder:
        return [(RUN_LIBRARY_NAME, "the system's library search path")]
    beside = f"beside {os.path.basename(library_path)}"
    return [(os.path.join(folder, RUN_LIBRARY_NAME), beside),
            (os.path.join(folder, "run", RUN_LIBRARY_NAME), "the run folder of its build")]


def _open(path: str, origin: str) -> tuple[ctypes.CDLL | None, str | None]:
    if os.sep in path and not os.path.exists(path):
        return None, f"  {path} ({origin}): no such file"
    try:
        return ctypes.CDLL(path), None
    except OSError as e:
        return None, f"  {path} ({origin}): {e}"


def load(library: str | os.PathLike | None = None) -> Library:
    """libtarn and its run layer, loaded once per path.  Raises LibraryNotFound with every
    place looked at and why each failed."""
    tried = []
    with _load_lock:
        for path, origin in candidates(library):
            if path in _loaded:
                return _loaded[path]
            handle, why = _open(path, origin)
            if handle is None:
                tried.append(why)
                continue
            run_handle, missing = None, []
            for run_path, run_origin in run_layer_paths(path):
                run_handle, why = _open(run_path, run_origin)
                if run_handle is not None:
                    break
                missing.append("  " + why)
            if run_handle is None:
                tried.append(f"  {path} ({origin}): loaded, but not its run layer:")
                tried.extend(missing)
                continue
            try:
                lib = Library(path, handle, run_path, run_handle)
            except AttributeError as e:
                tried.append(f"  {path} ({origin}) with {run_path}: {e} (an older build?)")
                continue
            _loaded[path] = lib
            return lib
    raise LibraryNotFound(
        "libtarn and its run layer libtarn_run were not found.  Looked at:\n" + "\n".join(tried) +
        "\nBuild the project (cmake -S . -B build && cmake --build build), set TARN_LIBRARY to "
        "the path of libtarn.so (libtarn_run.so beside it, or TARN_RUN_LIBRARY), or pass "
        "library=...")


def example_path(name: str = "small") -> str:
    """The path of the bundled example's tarn.toml (its eleven data files beside it): the
    copy installed with the package, else the project's examples/ folder.  Raises
    FileNotFoundError naming the places looked at."""
    places = [Path(__file__).resolve().parent / "data" / name] + \
        [root / "examples" / name for root in _project_roots()]
    for folder in places:
        if (folder / "tarn.toml").is_file():
            return str(folder / "tarn.toml")
    raise FileNotFoundError(f"no example {name!r}: looked in " + ", ".join(map(str, places)))
