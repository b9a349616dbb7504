"""One tidy table of a run's estimates: one row per population, year and quantity, with the
main fit's estimate and the bootstrap's limits at any level.

The limits are order statistics of the bootstrap runs, chosen as the library chooses them
for its own files: among the n runs' values of a quantity in a year, in ascending order,
the lower limit is the value of rank floor(n * a) + 1 and the upper limit that of rank
floor(n * b) + 1 (at most n), with a = (1 - level) / 2 and b = (1 + level) / 2.  At level
0.95 and 200 runs these are the 6th and the 196th value; with fewer than 40 runs the
smallest and the largest.  No interpolation between values is made (pandas' `quantile`
interpolates, and gives other numbers).  At level 0.95 the limits are those of
Result_CI.csv for the quantities that file holds.
"""
from __future__ import annotations

import math

import numpy as np
import pandas as pd

# The quantities of the table: its label, and the column of Result_main.csv and
# Result_BS.csv that holds it.  Counts are people; the time is in years; the rates are per
# year.
QUANTITIES: list[tuple[str, str]] = [
    ("new infections", "N_Inf_M"),
    ("cumulative infections", "Cum_Inf_M"),
    ("new diagnoses", "N_HIV_M"),
    ("living with HIV", "N_Alive"),
    ("living with diagnosed HIV", "N_Alive_Diag_M"),
    ("undiagnosed", "N_Und"),
    ("% undiagnosed", "N_Und_Alive_p"),
    ("undiagnosed in primary infection", "N_Und_PrimInf"),
    ("undiagnosed in CD4 category 1", "N_Und_CD4_1_M"),
    ("undiagnosed in CD4 category 2", "N_Und_CD4_2_M"),
    ("undiagnosed in CD4 category 3", "N_Und_CD4_3_M"),
    ("undiagnosed in CD4 category 4", "N_Und_CD4_4_M"),
    ("undiagnosed with AIDS", "N_Und_HIVAIDS_M"),
    ("undiagnosed with CD4 500 and above", "N_Und_500"),
    ("undiagnosed with CD4 below 350", "N_Und_350"),
    ("deaths among the undiagnosed", "N_Und_Dead_M"),
    ("time to diagnosis", "t_diag"),
    ("median time to diagnosis", "t_diag_p50"),
    ("diagnosis rate in CD4 category 1", "delta1"),
    ("diagnosis rate in CD4 category 2", "delta2"),
    ("diagnosis rate in CD4 category 3", "delta3"),
    ("diagnosis rate in CD4 category 4", "delta4"),
]

COLUMNS = ["population", "year", "quantity", "column", "estimate", "lower", "upper", "level",
           "method", "bootstrap_runs"]

METHOD = "bootstrap order statistics"


def rank(n: int, fraction: float) -> int:
    """The rank (from 1) of a limit among n values: floor(n * fraction) + 1, at most n, with
    the halves of n * fraction + 0.5 rounded away from zero as the library rounds them."""
    y = n * fraction + 0.5
    r = math.floor(y) + (1 if y - math.floor(y) >= 0.5 else 0)
    return max(1, min(n, r))


def fractions(level: float) -> tuple[float, float]:
    """The lower and upper fraction of a two-sided level, as the decimals a user would
    write (0.025 and 0.975 for 0.95)."""
    if isinstance(level, bool) or not isinstance(level, (int, float, np.integer, np.floating)):
        raise TypeError(f"level must be a number between 0 and 1, not {level!r}")
    level = float(level)
    if not 0 < level < 1:
        raise ValueError(f"level must be between 0 and 1 (0.95 for 95 % limits), not {level:g}")
    return round((1 - level) / 2, 12), round((1 + level) / 2, 12)


def table(main: pd.DataFrame | None, bootstrap: pd.DataFrame | None, population: str,
          level: float = 0.95) -> pd.DataFrame:
    """The tidy table of one run (see Result.estimates)."""
    lo_f, hi_f = fractions(level)
    if main is None or main.empty:
        return pd.DataFrame({c: pd.Series(dtype=t) for c, t in zip(
            COLUMNS, ["object", "int64", "object", "object", "float64", "float64", "float64",
                      "float64", "object", "int64"])})
    years = main["year"].to_numpy(dtype=float).round().astype("int64")
    quantities = [(label, col) for label, col in QUANTITIES if col in main.columns]
    runs = 0
    if bootstrap is not None and not bootstrap.empty and "run" in bootstrap.columns:
        runs = int(bootstrap["run"].nunique())
    frames = []
    for label, col in quantities:
        lower = upper = np.full(len(years), np.nan)
        if runs and col in bootstrap.columns:
            # runs x years, each column sorted: row k-1 holds the k-th smallest value.
            wide = bootstrap.pivot_table(index="run", columns="year", values=col, aggfunc="first")
            wide = wide.reindex(columns=main["year"].to_numpy())
            values = np.sort(wide.to_numpy(dtype=float), axis=0)
            counts = np.sum(~np.isnan(values), axis=0)
            lower = np.array([values[rank(n, lo_f) - 1, j] if n else np.nan
                              for j, n in enumerate(counts)])
            upper = np.array([values[rank(n, hi_f) - 1, j] if n else np.nan
                              for j, n in enumerate(counts)])
        frames.append(pd.DataFrame({
            "population": population, "year": years, "quantity": label, "column": col,
            "estimate": main[col].to_numpy(dtype=float), "lower": lower, "upper": upper}))
    out = pd.concat(frames, ignore_index=True)
    out["level"] = float(level)
    out["method"] = METHOD if runs else "none"
    out["bootstrap_runs"] = runs
    return out[COLUMNS]
