"""From a case-based line list to the model's inputs, as `tarn prepare` does.

    import tarn
    prepared = tarn.prepare(cases, by=["transmission"], out_dir="populations")
    prepared.folders            # one row per population: name, folder, path, config
    prepared.summary            # per population and year: rows read, used, excluded and why
    tarn.run(prepared.folders.config[0])

The rules live in the run layer (tarnRunPrepare, docs/linelist.md); this module only hands it
the line list - a file as it is, a pandas DataFrame written as CSV text into a temporary
file (linelist.csv) - and reads back what it wrote.
"""
from __future__ import annotations

import ctypes
import os
import shutil
import tempfile
from dataclasses import dataclass

from . import _library, _toml
from .errors import ConfigError, DataError, TarnError

i32 = ctypes.c_int32
i64 = ctypes.c_int64
char_p = ctypes.c_char_p


class TarnRunPrepareOptions(ctypes.Structure):
    """tarn_run.h: the options of a preparation."""
    _fields_ = [("by", char_p), ("strict", i32), ("quiet", i32),
                ("on_text", _library.TarnRunTextFn), ("data", ctypes.c_void_p)]


class TarnRunPrepareOutcome(ctypes.Structure):
    """tarn_run.h: what a preparation ended with."""
    _fields_ = [("exit_code", i32), ("populations", i32), ("rows_read", i64), ("rows_used", i64),
                ("rows_excluded", i64), ("separator", i32), ("first_year", i32), ("last_year", i32),
                ("output_dir", ctypes.c_char * 4096), ("summary_csv", ctypes.c_char * 4096),
                ("failure", ctypes.c_char * 1024)]


_FUNCTIONS = {
    "tarnRunPrepareOptionsInit": (None, [ctypes.POINTER(TarnRunPrepareOptions)]),
    "tarnRunPrepare": (i32, [char_p, ctypes.c_void_p, char_p, ctypes.POINTER(TarnRunPrepareOptions),
                             ctypes.POINTER(TarnRunPrepareOutcome)]),
}


@dataclass
class Prepared:
    """The folders of a preparation.  `folders`: one row per population (`name`, `folder`,
    `path`, `config`: its tarn.toml); `summary`: prepare-summary.csv; `excluded`: every row
    left out with its reason (prepare-excluded.csv); `lines`: what the layer printed."""
    out_dir: str
    folders: object
    summary: object
    excluded: object
    rows_read: int
    rows_used: int
    rows_excluded: int
    separator: str
    first_year: int
    last_year: int
    lines: list


def _csv_text(frame) -> str:
    """A DataFrame as the line list's CSV: dates as ISO dates, whole numbers without a
    decimal point (a float column holding 0/1 flags or counts with gaps), missing values as
    empty cells."""
    import pandas as pd
    out = frame.copy()
    for name in out.columns:
        col = out[name]
        if pd.api.types.is_datetime64_any_dtype(col):
            out[name] = col.dt.strftime("%Y-%m-%d")
        elif pd.api.types.is_float_dtype(col):
            whole = col.dropna()
            if len(whole) and (whole == whole.round()).all():
                out[name] = col.astype("Int64")
    return out.to_csv(index=False)


def _config(lib, config, linelist_keys):
    """The configuration handle: a TOML file, or nothing, with [linelist] keys set on it."""
    run = lib.run
    c = run.tarnRunConfigNew()
    if config is not None:
        # A preparation's configuration needs no period; the layer judges the rest when it
        # uses it, so the load's own verdict is not taken here.
        run.tarnRunConfigLoadFile(c, os.fsencode(os.fspath(config)))
    refused = []
    for key, v in linelist_keys.items():
        if v is None:
            continue
        if not run.tarnRunConfigSet(c, b"linelist", key.encode(), _toml.value(v).encode()):
            n = run.tarnRunConfigErrorCount(c)
            refused.append(run.tarnRunConfigError(c, n - 1).decode("utf-8", "replace"))
    if refused:
        run.tarnRunConfigFree(c)
        raise ConfigError(refused)
    return c


def prepare(data, by=None, out_dir=None, *, config=None, strict=False, library=None,
            **linelist) -> Prepared:
    """Prepares a line list into out_dir: one folder per population (the total, and with
    `by` one per stratum of those columns), each with the count files and a tarn.toml.

    data: a pandas DataFrame of the line list, or the path of a CSV file.  by: a list of
    columns (sex, age_group, transmission, region_of_origin) or one text "a,b".  config: a
    TOML file whose [linelist] keys map columns and codes (its other keys go into every
    tarn.toml).  Any other keyword is a [linelist] key (docs/configuration.md; tarn.KEYS),
    set directly and replacing the file's: columns={"date_of_diagnosis": "DiagDate"},
    recode={"transmission": {"MSM": ["msm", "1"]}}, extraction_date="2016-06-30", ...
    Raises ConfigError (a key or argument), DataError (a line list that cannot be used, or
    under strict an excluded row) or TarnError (the folders could not be written); out_dir
    is then as it was."""
    import pandas as pd
    if out_dir is None:
        raise ConfigError(["out_dir: the folder for the population folders is needed"])
    lib = _library.load(library)
    _library.declare(lib.run, _FUNCTIONS)
    if isinstance(by, (list, tuple)):
        by = ",".join(by)
    tmp = None
    if isinstance(data, (str, os.PathLike)):
        path = os.fspath(data)
    else:
        # In a folder of its own, so that the summary names it "linelist.csv".
        tmp = tempfile.mkdtemp(prefix="tarn-linelist-")
        path = os.path.join(tmp, "linelist.csv")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(_csv_text(data))
    lines = []

    @_library.TarnRunTextFn
    def on_text(_data, stream, text):
        lines.append((int(stream), text.decode("utf-8", "replace")))

    keys = linelist
    try:
        with lib.lock:
            c = _config(lib, config, keys) if config is not None or any(v is not None for v in keys.values()) else None
            try:
                o = TarnRunPrepareOptions()
                lib.run.tarnRunPrepareOptionsInit(ctypes.byref(o))
                o.by = by.encode() if by else None
                o.strict = 1 if strict else 0
                o.quiet = 0
                o.on_text = on_text
                out = TarnRunPrepareOutcome()
                code = lib.run.tarnRunPrepare(os.fsencode(path), c, os.fsencode(os.fspath(out_dir)),
                                              ctypes.byref(o), ctypes.byref(out))
            finally:
                if c is not None:
                    lib.run.tarnRunConfigFree(c)
    finally:
        if tmp is not None:
            shutil.rmtree(tmp, ignore_errors=True)
    failure = out.failure.decode("utf-8", "replace")
    if code == 2:
        raise ConfigError([failure] if failure else [t for s, t in lines if s == 2])
    if code == 3:
        raise DataError(failure, lines=lines, exit_code=code)
    if code != 0:
        raise TarnError(failure or f"the preparation failed (exit code {code})")
    where = out.output_dir.decode("utf-8", "replace")
    summary = pd.read_csv(os.path.join(where, "prepare-summary.csv"), keep_default_na=False,
                          dtype={"year": str})
    excluded = pd.read_csv(os.path.join(where, "prepare-excluded.csv"), keep_default_na=False)
    # A stratum none of whose rows could be used is in the summary without a folder.
    pops = summary[summary.folder != ""].drop_duplicates("folder")[["population", "folder"]]
    pops = pops.rename(columns={"population": "name"})
    pops = pops.reset_index(drop=True)
    pops["path"] = [os.path.join(where, f) for f in pops.folder]
    pops["config"] = [os.path.join(p, "tarn.toml") for p in pops.path]
    return Prepared(out_dir=where, folders=pops, summary=summary, excluded=excluded,
                    rows_read=int(out.rows_read), rows_used=int(out.rows_used),
                    rows_excluded=int(out.rows_excluded), separator=chr(out.separator),
                    first_year=int(out.first_year), last_year=int(out.last_year), lines=lines)
