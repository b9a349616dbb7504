"""Finding and loading libtarn, and the C signatures of what the package calls."""
from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import sys
import threading
from pathlib import Path

from .errors import LibraryNotFound, TarnError

LIBRARY_NAME = "libtarn.so"

# The two callbacks of the C interface (cdecl on every platform the package runs on).
ProgressProvider = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_char_p)
CancellationPending = ctypes.CFUNCTYPE(ctypes.c_int32)

# Setters are called with the argument types of the values the configuration produces:
# whole numbers as 32-bit integers, decimals as doubles, texts as UTF-8.
_ARG_TYPES = {int: ctypes.c_int32, float: ctypes.c_double, str: ctypes.c_char_p}


class Library:
    """One loaded libtarn.  The library keeps one run state per process, so every run
    holds `lock` from InitializeModelRun to FinalizeModelRun."""

    def __init__(self, path: str, handle: ctypes.CDLL):
        self.path = path
        self.handle = handle
        self.lock = threading.Lock()
        self.owner: int | None = None   # the thread whose run holds the lock
        h = handle
        for name in ("InitializeModelRun", "ProcessModelRun", "FinalizeModelRun",
                     "unRegisterProgressProvider", "unRegisterCancellationPending"):
            getattr(h, name).argtypes = []
            getattr(h, name).restype = None
        h.registerProgressProvider.argtypes = [ProgressProvider]
        h.registerProgressProvider.restype = None
        h.registerCancellationPending.argtypes = [CancellationPending]
        h.registerCancellationPending.restype = None
        h.GetLibraryVersion.argtypes = []
        h.GetLibraryVersion.restype = ctypes.c_char_p
        self.version = h.GetLibraryVersion().decode("ascii", "replace")

    def check(self, calls) -> None:
        """Raises before a run starts when the library lacks a setter the calls need."""
        for name, _ in calls:
            if not hasattr(self.handle, name):
                raise LibraryNotFound(f"{self.path} (version {self.version}) has no function {name}: "
                                      "the configuration needs a newer library")

    def call(self, name: str, args: tuple) -> None:
        """Calls one setter with (int, float, str) arguments."""
        try:
            types = [_ARG_TYPES[type(a)] for a in args]
        except KeyError:
            raise TarnError(f"setter {name}: arguments {args!r} are not whole numbers, decimals or texts") from None
        try:
            fn = getattr(self.handle, name)
        except AttributeError:
            raise LibraryNotFound(
                f"{self.path} (version {self.version}) has no function {name}: "
                "the configuration needs a newer library") from None
        fn.argtypes = types
        fn.restype = None
        fn(*(a.encode("utf-8") if isinstance(a, str) else a for a in args))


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
    """The places looked at, in order, each with where the idea came from."""
    out: list[tuple[str, str]] = []
    if library is not None:
        return [(os.fspath(library), "the library argument")]
    env = os.environ.get("TARN_LIBRARY")
    if env:
        return [(env, "the environment variable TARN_LIBRARY")]
    # Installed: the loader's own search (ld.so.conf, LD_LIBRARY_PATH), then the usual
    # prefixes of `cmake --install`.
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


def load(library: str | os.PathLike | None = None) -> Library:
    """The library, loaded once per path.  Raises LibraryNotFound with every place looked
    at and why each failed."""
    tried = []
    with _load_lock:
        for path, origin in candidates(library):
            if path in _loaded:
                return _loaded[path]
            if os.sep in path and not os.path.exists(path):
                tried.append(f"  {path} ({origin}): no such file")
                continue
            try:
                handle = ctypes.CDLL(path)
                lib = Library(path, handle)
            except (OSError, AttributeError) as e:
                tried.append(f"  {path} ({origin}): {e}")
                continue
            _loaded[path] = lib
            return lib
    raise LibraryNotFound(
        "libtarn was not found.  Looked at:\n" + "\n".join(tried) +
        "\nBuild the project (cmake -S . -B build && cmake --build build), set "
        "TARN_LIBRARY to the path of libtarn.so, or pass library=...")
