"""Model choice and national totals through the run layer: `select` fits the candidate
models of a configuration's [select] section side by side (each a process of the tarn
program) and ranks them by AIC and BIC; `combine` adds up several populations' finished
runs, the limits from their bootstrap runs added run by run.  The rules (the grid, the
parameter count, the ranking, the checks of the runs) are the layer's, as in `tarn select`
and `tarn combine` (docs/cli.md)."""
from __future__ import annotations

import csv
import ctypes
import os
import shutil

from . import _library
from .config import load
from .errors import ConfigError, TarnError

_MODES = {"fit": 0, "prepare": 1, "collect": 2}


def _c(text) -> bytes | None:
    return None if text is None else os.fsencode(os.fspath(text))


def _program(program, lib: _library.Library) -> str:
    """The tarn program the fits run in: the argument, TARN_PROGRAM, the program beside the
    library (a build folder), or `tarn` on the PATH."""
    for p in (program, os.environ.get("TARN_PROGRAM"),
              os.path.join(os.path.dirname(lib.path), "tarn")):
        if p and os.access(p, os.X_OK):
            return os.fspath(p)
    found = shutil.which("tarn")
    if found:
        return found
    raise TarnError("the tarn program was not found (give program=, or set TARN_PROGRAM)")


def _read_table(path: str) -> list[dict]:
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def select(config, out_dir=None, *, jobs=0, best=None, mode="fit", program=None, library=None,
           **overrides) -> list[dict]:
    """Fits and ranks the candidate models of the configuration's [select] section.

    config     path to a tarn.toml, a dict of sections or Settings (as for run)
    out_dir    folder of the candidates' fits and the ranking (default: [output] dir + "-select")
    jobs       fits at the same time (0: one per core)
    best       a file for the best model's tarn.toml
    mode       "fit"; "prepare" (only write the candidates' configurations); "collect" (rank
               fits already in out_dir)
    program    the tarn program (default: TARN_PROGRAM, beside the library, on the PATH)
    overrides  sections to merge into the configuration, e.g. select={"knots": [2, 3, 4]}

    Returns the rows of selection.csv (dicts of text, best first; [] for "prepare").
    Raises ConfigError for a configuration or grid the layer refuses, TarnError when no
    candidate could be ranked."""
    if mode not in _MODES:
        raise ValueError(f"mode must be one of {', '.join(_MODES)}")
    lib = _library.load(library)
    settings, c = load(config, None, None, overrides, library=lib)
    lines: list[tuple[int, str]] = []

    @_library.TarnRunTextFn
    def on_text(_data, stream, text):
        lines.append((stream, text.decode("utf-8", "replace")))

    where = os.path.abspath(out_dir) if out_dir is not None else settings.output_dir + "-select"
    o = _library.TarnRunSelectOptions(_c(where), int(jobs), _c(os.path.abspath(best)) if best else None,
                             _MODES[mode], 1, _c(_program(program, lib)))
    code = lib.run.tarnRunSelect(c.ptr, ctypes.byref(o), on_text, None)
    problems = [t.rstrip("\n") for s, t in lines if s == 2]
    if code == 2:
        raise ConfigError(problems or c.errors())
    if code != 0:
        raise TarnError("\n".join(problems) or f"tarn select ended with exit code {code}")
    return [] if mode == "prepare" else _read_table(os.path.join(where, "selection.csv"))


def combine(dirs, out_dir, *, library=None) -> list[dict]:
    """Adds up the finished runs of several populations (their output folders) into the
    folder out_dir, laid out as a run (tarn.Result.read and `tarn report` read it).  The
    bootstrap runs must be as many in every population and drawn from different seeds.
    Returns the rows of Combine_shares.csv; raises TarnError with the layer's reason."""
    lib = _library.load(library)
    folders = [_c(os.path.abspath(d)) for d in dirs]
    array = (ctypes.c_char_p * len(folders))(*folders)
    lines: list[tuple[int, str]] = []

    @_library.TarnRunTextFn
    def on_text(_data, stream, text):
        lines.append((stream, text.decode("utf-8", "replace")))

    code = lib.run.tarnRunCombine(array, len(folders), _c(os.path.abspath(out_dir)), on_text, None)
    if code != 0:
        raise TarnError("\n".join(t.rstrip("\n") for s, t in lines if s == 2)
                        or f"tarn combine ended with exit code {code}")
    return _read_table(os.path.join(os.path.abspath(out_dir), "Combine_shares.csv"))
