"""Tarn from Python: fit the HIV surveillance model from a notebook or a script.

    import tarn
    result = tarn.run("examples/small/tarn.toml", out_dir="results")
    result.main[["year", "N_Inf_M", "N_Und"]]

See docs/python.md.  The package is a thin front end over the run layer libtarn_run (the
same layer as the tarn program's): its keys, checks, staging and outcome are the layer's.
Messages of the library go to the logger "tarn".
"""
from ._library import example_path
from ._library import load as load_library
from ._many import run_many
from ._run import DataCheck, Progress, check, run
from .pool import pool
from .prepare import Prepared, prepare
from .config import KEYS, Settings, load_config
from .errors import (ConfigError, DataError, LibraryNotFound, ResultFileError, RunError,
                     RunManyError, TarnError, TarnWarning)
from .result import FitStatistics, Result, RunStatus, Summary, concat
from .select import combine, select

__version__ = "1.3.0"

__all__ = [
    "run",
    "run_many",
    "check",
    "prepare",
    "Prepared",
    "select",
    "combine",
    "pool",
    "prepare",
    "Prepared",
    "concat",
    "example_path",
    "Result",
    "Summary",
    "FitStatistics",
    "RunStatus",
    "DataCheck",
    "Progress",
    "load_config",
    "load_library",
    "Settings",
    "KEYS",
    "TarnError",
    "ConfigError",
    "DataError",
    "LibraryNotFound",
    "RunError",
    "ResultFileError",
    "RunManyError",
    "TarnWarning",
]
