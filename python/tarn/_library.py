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

_i, _d, _s = ctypes.c_int32, ctypes.c_double, ctypes.c_char_p

# Argument types of every setter, by name.  A setter the library of a given build lacks
# is reported when a configuration needs it, not when the library is loaded.
SETTERS: dict[str, tuple] = {
    "tarnSetModelType": (_i,), "tarnSetModelVersion": (_s,),
    "tarnSetModelInputDataPath": (_s,), "tarnSetModelOutputResultsPath": (_s,),
    "tarnSetModelCountry": (_s,), "tarnSetAutoThetaFix": (_i,),
    "tarnSetMinYear": (_i,), "tarnSetMaxYear": (_i,),
    "tarnSetFitPosMinYear": (_d,), "tarnSetFitPosMaxYear": (_d,),
    "tarnSetFitAIDSPosMinYear": (_d,), "tarnSetFitAIDSPosMaxYear": (_d,),
    "tarnSetFitAIDSMinYear": (_d,), "tarnSetFitAIDSMaxYear": (_d,),
    "tarnSetFitPosCD4MinYear": (_d,), "tarnSetFitPosCD4MaxYear": (_d,),
    "tarnSetFitLMMinYear": (_d,), "tarnSetFitLMMaxYear": (_d,),
    "tarnSetModelNoKnots": (_i,), "tarnSetModelNoTime": (_i,),
    "tarnSetModelCD4Rate": (_i,), "tarnSetStartIncZero": (_i,),
    "tarnSetModelFitDist": (_i,), "tarnSetDelta4Fac": (_d,),
    "tarnSetMaxIncCorr": (_i,), "tarnSetSplineType": (_i,),
    "tarnSetLMType": (_i,), "tarnSetLMRateW": (_d,), "tarnSetLMNoBootstrap": (_i,),
    "tarnSetModelDoLHS": (_i,), "tarnSetModelDoBS": (_i,),
    "tarnSetModelDoLondonMethod": (_i,), "tarnSetModelDoLondonType1Method": (_i,),
    "tarnSetModelDoLondonType2Method": (_i,), "tarnSetModelDoIncidenceMethod": (_i,),
    "tarnSetModelNoBootstrap": (_i,), "tarnSetModelNoRunLHS": (_i,),
    "tarnSetModelNoRunBS": (_i,), "tarnSetRDisp": (_d,),
    "tarnSetModelTc": (_i, _i, _d, _d, _d), "tarnSetModelTheta": (_i, _i),
    "tarnSetModelDelta": (_i, _i, _i),
    "tarnSetCILowerBoundPerc": (_d,), "tarnSetCIUpperBoundPerc": (_d,),
    "tarnSetNIterMax": (_i,), "tarnSetStartRandom": (_i,),
    "tarnSetListSeparator": (_s,), "tarnSetDecimalSeparator": (_s,),
}


class Library:
    """One loaded libtarn.  The library keeps one run state per process, so every run
    holds `lock` from InitializeModelRun to FinalizeModelRun."""

    def __init__(self, path: str, handle: ctypes.CDLL):
        self.path = path
        self.handle = handle
        self.lock = threading.Lock()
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

    def call(self, name: str, args: tuple) -> None:
        """Calls one setter; texts are passed as UTF-8."""
        types = SETTERS.get(name)
        if types is None:
            raise TarnError(f"the package does not know the setter {name}")
        try:
            fn = getattr(self.handle, name)
        except AttributeError:
            raise LibraryNotFound(
                f"{self.path} (version {self.version}) has no function {name}: "
                "the configuration needs a newer library") from None
        fn.argtypes = list(types)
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
    for prefix in dict.fromkeys([sys.prefix, "/usr/local"]):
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
