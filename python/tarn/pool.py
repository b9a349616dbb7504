"""The fits of completed data sets as one result through the run layer: `pool` takes the
results folders of the M data sets that `prepare` writes with [adjust] impute_cd4 (each fitted
with its bootstrap) and writes the pooled result, as `tarn pool` does (docs/adjustments.md)."""
from __future__ import annotations

import ctypes
import os

from . import _library
from .errors import TarnError
from .result import Result


def pool(results, out_dir, *, library=None) -> Result:
    """Pools the results folders `results` (two or more, each a fit of a completed data set
    with its bootstrap) into the folder out_dir: Result_main.csv the mean of the main fits
    (Rubin's point estimate), Result_CI.csv the limits from the bootstrap runs of all the
    data sets pooled, Result_BS.csv those runs, Result_pool.csv the within and between
    variance and the fraction of missing information per year, and report.html.

    Returns the pooled folder read as a run's (Result.read): `main`, `bootstrap` (the pooled
    runs) and `ci`, so that `estimates()` gives the pooled estimates with their limits at any
    level; `lines` holds the run layer's lines and `exit_code` its exit code (0).
    Raises TarnError with the layer's reason when a folder's results are missing or do not
    match the others' (the program's exit code 3) or out_dir cannot be written (4); its
    `exit_code` attribute is that code."""
    lib = _library.load(library)
    folders = [os.fsencode(os.path.abspath(os.fspath(d))) for d in results]
    array = (ctypes.c_char_p * max(len(folders), 1))(*folders)
    where = os.path.abspath(os.fspath(out_dir))
    lines: list[tuple[int, str]] = []

    @_library.TarnRunTextFn
    def on_text(_data, stream, text):
        lines.append((stream, text.decode("utf-8", "replace")))

    code = lib.run.tarnRunPool(array, len(folders), os.fsencode(where), on_text, None)
    if code != 0:
        why = "\n".join(t.rstrip("\n") for s, t in lines if s == 2) or f"tarn pool ended with exit code {code}"
        e = TarnError(why)
        e.exit_code = code
        raise e
    return Result.read(where, lines=lines, exit_code=code, committed=True)
