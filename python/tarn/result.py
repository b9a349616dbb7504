"""What a run leaves: the results files of the output folder as data frames, the fit
statistics and the library's warnings."""
from __future__ import annotations

import io
import math
import os
import re
from dataclasses import dataclass, field
from typing import Any

import pandas as pd

from .errors import ResultFileError

# The files a run may write, by the attribute that holds them.
FILES = {
    "main": "Result_main.csv",
    "params": "Param_BS.csv",
    "bootstrap": "Result_BS.csv",
    "ci": "Result_CI.csv",
    "ci_by_run": "Result_main_ConfIntervals.csv",
}
LONDON_FILES = {1: "Result_LM_1.csv", 2: "Result_LM_2.csv"}
ALL_FILES = list(FILES.values()) + list(LONDON_FILES.values())


# A cell the library writes: a number in C's fixed or exponent notation, or the texts of an
# infinite or undefined statistic ("inf", "nan", "-nan").  Blanks around it are allowed.
_NUMBER = re.compile(r"\s*[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf|infinity|nan)\s*",
                     re.IGNORECASE)
# Files whose every run (or the one run) holds one row per model year.
YEARLY = ("Result_main.csv", "Result_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv")


def _shown(cell: str) -> str:
    return '"' + (cell[:40] + "..." if len(cell) > 40 else cell) + '"'


def read_table(path: str, years: range | None = None) -> pd.DataFrame | None:
    """A results file as a data frame with the file's columns; None when it is missing.
    Numbers are written with six decimals, run numbers as whole numbers; the texts "inf"
    and "nan" of a statistic without degrees of freedom read as such.

    The library writes every row whole and ends it with a line end, so anything else is a
    file cut short (a full disk, a run killed while writing) or not the library's: a file
    without header, a row with too few or too many values, a cell that is not a number,
    a last row without its line end, a year missing from a run's rows (or, given `years`,
    a run of the yearly files that does not cover them) raise ResultFileError naming the
    file, the line and the column."""
    if not os.path.isfile(path):
        return None
    name = os.path.basename(path)

    def fail(what, line=None, column=None):
        where = path + (f", line {line}" if line is not None else "") + \
            (f", column {column}" if column is not None else "")
        raise ResultFileError(f"{where}: {what}", path, line, column)

    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(f"cannot be read ({e.strerror})")
    if not data.strip():
        fail("the file is empty (no header line; it may be cut short)")
    text = data.decode("utf-8", "replace")
    lines = text.split("\n")
    if lines[-1] != "":
        fail("the file ends without a line end after its last row (it may be cut short)", len(lines))
    numbered = [(i, l[:-1] if l.endswith("\r") else l) for i, l in enumerate(lines[:-1], start=1)]
    numbered = [(i, l) for i, l in numbered if l]
    head_no, head = numbered[0]
    columns = head.split(",")
    if any(not c.strip() for c in columns):
        fail("the header has an empty column name", head_no)
    if all(_NUMBER.fullmatch(c) for c in columns):
        fail("the first line holds numbers, not the column names (the header is missing)", head_no)
    rows = numbered[1:]
    n = len(columns)
    for line_no, line in rows:
        k = line.count(",") + 1
        if k != n:
            fail(f"{k} values where the header names {n} columns" +
                 (" (the file may be cut short)" if k < n else ""), line_no)
    df = pd.read_csv(io.StringIO("\n".join(l for _, l in numbered) + "\n"),
                     keep_default_na=False, na_values=["nan", "-nan", "NaN", "-NaN"])
    for column in df.columns:
        if df[column].dtype.kind not in "iuf":
            for i, cell in enumerate(df[column]):
                # A large file is typed in pieces: a column may mix numbers and texts.
                if isinstance(cell, (int, float)) and not isinstance(cell, bool):
                    continue
                if not isinstance(cell, str) or not _NUMBER.fullmatch(cell):
                    fail(f"{_shown(str(cell))} is not a number", rows[i][0], column)
    if "year" in df.columns and len(df):
        _check_years(df, rows, name, years if name in YEARLY else None, fail)
    return df


def _check_years(df, rows, name, years, fail) -> None:
    """Each run's rows (the file's one block when it has no run column) hold consecutive
    years, the same years in every run; given `years`, exactly those."""
    year = df["year"].to_numpy(dtype=float)
    run = df["run"].to_numpy() if "run" in df.columns else None
    starts = [0] + ([i for i in range(1, len(df)) if run[i] != run[i - 1]] if run is not None else [])
    ends = starts[1:] + [len(df)]
    first = None
    for b, e in zip(starts, ends):
        label = f"run {run[b]:g}" if run is not None else "the file"
        for i in range(b + 1, e):
            if year[i] != year[i - 1] + 1:
                what = "is missing" if year[i] > year[i - 1] + 1 else "is out of order"
                fail(f"year {year[i - 1] + 1:g} of {label} {what} (the row holds {year[i]:g})",
                     rows[i][0])
        span = (year[b], year[e - 1])
        want = (float(years.start), float(years.stop - 1)) if years is not None else (first or span)
        if span != want:
            fail(f"{label} holds the years {span[0]:g} to {span[1]:g}, not {want[0]:g} to "
                 f"{want[1]:g}" + (" (the file may be cut short)" if span[0] == want[0] else ""),
                 rows[e - 1][0])
        first = first or span


def period_of(settings=None, log_file: str | None = None) -> range | None:
    """The model years of a run: from its settings, else from the settings listing in its
    log; None when neither tells."""
    if settings is not None:
        first, last = settings.get("period", "first_year"), settings.get("period", "last_year")
        if first is not None and last is not None:
            return range(first, last)
    if log_file and os.path.isfile(log_file):
        found = {}
        try:
            with open(log_file, encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = re.match(r"model (min|max) year +(-?\d+)\s*$", line)
                    if m:
                        found[m.group(1)] = int(m.group(2))
        except OSError:
            return None
        if "min" in found and "max" in found and found["max"] > found["min"]:
            return range(found["min"], found["max"])
    return None


# What the main fit ended with (TarnRunStatus.main_fit).
MAIN_FIT = {0: "not run", 1: "converged", 2: "not converged", 3: "nothing fitted"}


@dataclass(frozen=True)
class RunStatus:
    """The library's outcome of a run, as data (TarnRunStatus of tarn.h)."""
    finished: bool = False          # the run returned
    stopped: bool = False           # the library stopped the run before or during the fit ...
    stop_reason: int = 0            # ... because of: 0 -, 1 the settings, 2 the data, 3 memory
    main_fit: int = 0               # see MAIN_FIT
    knots: int = 0                  # internal knots of the incidence curve at the end
    failed_fits: int = 0            # main-fit attempts that did not converge (knot decrements)
    bootstrap_planned: int = 0      # runs of the series (0: no bootstrap)
    bootstrap_done: int = 0         # runs fitted and written, a resumed series' earlier ones too
    bootstrap_first: int = 0        # the first run this call fitted
    warnings: int = 0               # the library's warnings of the run
    write_failed: bool = False      # a results file could not be written in full
    cancelled: bool = False         # the run was cancelled
    london: int = 0                 # 0 off, 1 done, 2 failed
    deviance: float = 0.0           # of the main fit (0 when there was none)

    @classmethod
    def from_c(cls, s) -> "RunStatus":
        flags = ("finished", "stopped", "write_failed", "cancelled")
        return cls(**{name: (bool(getattr(s, name)) if name in flags else getattr(s, name))
                      for name in cls.__dataclass_fields__})

    @property
    def main_fit_text(self) -> str:
        return MAIN_FIT.get(self.main_fit, f"main fit {self.main_fit}")

    @property
    def nothing_fitted(self) -> bool:
        """The main fit ran but no data point entered the deviance."""
        return self.main_fit == 3


@dataclass(frozen=True)
class FitStatistics:
    """Goodness of fit of the main fit, from line 0 of Param_BS.csv and the run's status."""
    converged: bool | None          # None: no main fit ran (resumed, cancelled before it)
    deviance: float = math.nan      # LL_Total
    df: int | None = None           # fitted cells minus estimated parameters
    deviance_per_df: float = math.nan   # X2_Total
    pearson: float = math.nan       # X2_Pearson
    pearson_per_df: float = math.nan    # X2_Pearson_n
    observations: int | None = None     # fitted cells (the N_LL_ columns)
    runtime: int | None = None          # seconds of the fit
    failed_fits: int = 0            # fits that did not converge before the last one
    knots: int | None = None        # internal knots after a knot reduction, else None
    main_fit: str | None = None     # "converged", "not converged", "nothing fitted", "not run"

    @classmethod
    def from_run(cls, params: pd.DataFrame | None, status: RunStatus | None = None):
        """From Param_BS.csv and the status; without a status (a folder read later)
        whether the fit converged is not known."""
        if status is None:
            known = dict(converged=None)
        else:
            known = dict(converged={1: True, 2: False, 3: False}.get(status.main_fit),
                         failed_fits=status.failed_fits,
                         knots=status.knots if status.failed_fits > 0 else None,
                         main_fit=status.main_fit_text)
        if params is None or params.empty or "run" not in params.columns:
            return cls(**known)
        main = params[params["run"] == 0]
        row = (main if not main.empty else params).iloc[0]

        def col(name):
            return float(row[name]) if name in row.index else math.nan

        dev, per_df = col("LL_Total"), col("X2_Total")
        df = None
        if math.isfinite(dev) and math.isfinite(per_df) and per_df != 0:
            df = int(round(dev / per_df))
        elif math.isinf(per_df):
            df = 0
        n_obs = [c for c in row.index if c.startswith("N_LL_")]
        return cls(
            deviance=dev, df=df, deviance_per_df=per_df,
            pearson=col("X2_Pearson"), pearson_per_df=col("X2_Pearson_n"),
            observations=int(round(sum(float(row[c]) for c in n_obs))) if n_obs else None,
            runtime=int(row["runtime"]) if "runtime" in row.index else None, **known)


@dataclass(eq=False)
class Result:
    """The outcome of one run.

    main       Result_main.csv: one row per year of the main fit (None when not written)
    params     Param_BS.csv: parameters and fit statistics, line 0 the main fit
    bootstrap  Result_BS.csv: one row per bootstrap run and year
    ci         Result_CI.csv: bootstrap limits (_lcl, _ucl) of 25 quantities per year
    ci_by_run  Result_main_ConfIntervals.csv: the limits (_LB, _UB) after each bootstrap run
    london     {data type: Result_LM_t.csv} for the London method's data types run
    fit        FitStatistics of the main fit
    warnings   the library's warnings, one line each, in order
    cancelled  True when the run was cancelled (the data frames hold what it had written,
               kept in kept_dir; the output folder keeps the last complete run's results)
    out_dir    the output folder; log_file its tarn.log with every message
    status     the library's outcome of the run (RunStatus); exit_code the program's exit
               code for it (None for a folder read with Result.read)
    committed  True when the run's results were moved into the output folder
    lines      the run layer's lines for the user, as (stream, text): stream 1 what the
               tarn program prints on standard output, 2 its warnings and problems
    population the name of the population in tables (default: the output folder's name)

    The raw frames keep the columns of the library's files (docs/data.md);
    `estimates()` is the tidy table of them.
    """
    out_dir: str
    settings: Any = None
    main: pd.DataFrame | None = None
    params: pd.DataFrame | None = None
    bootstrap: pd.DataFrame | None = None
    ci: pd.DataFrame | None = None
    ci_by_run: pd.DataFrame | None = None
    london: dict[int, pd.DataFrame] = field(default_factory=dict)
    fit: FitStatistics = field(default_factory=lambda: FitStatistics(None))
    warnings: list[str] = field(default_factory=list)
    cancelled: bool = False
    log_file: str | None = None
    library_version: str = ""
    status: RunStatus | None = None
    exit_code: int | None = None
    kept_dir: str | None = None
    committed: bool = False
    lines: list[tuple[int, str]] = field(default_factory=list)
    population: str | None = None

    @classmethod
    def read(cls, out_dir: str, **kw) -> "Result":
        """Reads the results files of a folder (also one left by the `tarn` program).
        Raises ResultFileError when one of them is cut short or malformed (see
        read_table); the model years are taken from the settings, else from the log.
        Raises FileNotFoundError when the folder does not exist."""
        if not os.path.isdir(out_dir):
            what = "is a file, not a folder" if os.path.exists(out_dir) else "does not exist"
            raise FileNotFoundError(f"{out_dir}: {what} (Result.read takes a run's output folder)")
        r = cls(out_dir=out_dir, **kw)
        log = os.path.join(out_dir, "tarn.log")
        if r.log_file is None and os.path.isfile(log):
            r.log_file = log
        years = period_of(r.settings, r.log_file)
        for attr, name in FILES.items():
            setattr(r, attr, read_table(os.path.join(out_dir, name), years))
        for t, name in LONDON_FILES.items():
            df = read_table(os.path.join(out_dir, name))
            if df is not None:
                r.london[t] = df
        r.fit = FitStatistics.from_run(r.params, r.status)
        return r

    @property
    def name(self) -> str:
        """The population's name in tables: `population`, else the output folder's name."""
        return self.population or os.path.basename(os.path.normpath(self.out_dir)) or self.out_dir

    def __eq__(self, other) -> bool:
        """Two Results are equal when they hold the same folder, outcome and tables."""
        if not isinstance(other, Result):
            return NotImplemented
        for f in self.__dataclass_fields__:
            a, b = getattr(self, f), getattr(other, f)
            if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
                if a is None or b is None or not a.equals(b):
                    return False
            elif f == "london":
                if a.keys() != b.keys() or any(not a[k].equals(b[k]) for k in a):
                    return False
            elif f == "fit":
                if repr(a) != repr(b):   # NaN statistics compare as their texts
                    return False
            elif a != b:
                return False
        return True

    __hash__ = None

    def estimates(self, level: float = 0.95) -> pd.DataFrame:
        """The estimates as one tidy table, one row per year and quantity:

        population  the population's name (see `name`)
        year        calendar year (integer)
        quantity    "new infections", "undiagnosed", "% undiagnosed" (of people living with
                    HIV), "undiagnosed in CD4 category k", "time to diagnosis" (years),
                    "diagnosis rate in CD4 category k" (per year), ... (tarn.estimates.QUANTITIES)
        column      the column of Result_main.csv the quantity comes from
        estimate    the main fit's value
        lower, upper  the bootstrap's limits at `level` (NaN without a bootstrap)
        level       the two-sided level of the limits
        method      "bootstrap order statistics", or "none" without a bootstrap
        bootstrap_runs  the bootstrap runs behind the limits (0: none)

        The limits are order statistics of the runs' values: the values of rank
        floor(n (1 - level) / 2) + 1 and floor(n (1 + level) / 2) + 1 (at most n) among the n
        runs in ascending order, without interpolation (for 200 runs at 0.95: the 6th and
        the 196th); at 0.95 they are those of Result_CI.csv."""
        from .estimates import table
        return table(self.main, self.bootstrap, self.name, level)

    def summary(self, years: int = 5, level: float = 0.95) -> "Summary":
        """Fit statistics, knots, warnings and the last `years` years' new infections,
        undiagnosed and % undiagnosed with their limits; print it, or show it in a
        notebook."""
        return Summary(self, years, level)

    def _repr_html_(self) -> str:
        return self.summary()._repr_html_()

    def __repr__(self) -> str:
        parts = [f"out_dir={self.out_dir!r}"]
        if self.main is not None and not self.main.empty:
            parts.append(f"main: {len(self.main)} years {int(self.main['year'].iloc[0])}-"
                         f"{int(self.main['year'].iloc[-1])}")
        f = self.fit
        if f.main_fit == "nothing fitted":
            parts.append("NOTHING FITTED")
        elif f.converged is not None:
            parts.append("converged" if f.converged else "NOT converged")
        if math.isfinite(f.deviance):
            parts.append(f"deviance {f.deviance:.2f}" + (f" on {f.df} df" if f.df is not None else ""))
        if self.bootstrap is not None:
            parts.append(f"bootstrap: {self.bootstrap['run'].nunique()} runs")
        if self.london:
            parts.append("London method: data type " + ", ".join(map(str, self.london)))
        if self.warnings:
            parts.append(f"{len(self.warnings)} warning{'s' if len(self.warnings) != 1 else ''}")
        if self.cancelled:
            parts.append("CANCELLED")
        return "Result(" + "; ".join(parts) + ")"

    # ---- plots (matplotlib is optional: imported only here) ----------------------------

    def _axes(self, ax):
        try:
            import matplotlib.pyplot as plt
        except ImportError:
            raise ImportError("plotting needs matplotlib (Debian: python3-matplotlib)") from None
        if ax is None:
            _, ax = plt.subplots()
        return ax

    def _need_main(self):
        if self.main is None or self.main.empty:
            raise ValueError(f"no main results in {self.out_dir} (Result_main.csv is missing)")
        return self.main

    def _band(self, ax, column, label):
        if self.ci is not None and f"{column}_lcl" in self.ci.columns:
            ax.fill_between(self.ci["year"], self.ci[f"{column}_lcl"], self.ci[f"{column}_ucl"],
                            alpha=0.25, label=label)

    def _plot_series(self, ax, column, label, ylabel):
        m = self._need_main()
        ax = self._axes(ax)
        ax.plot(m["year"], m[column], label=label)
        self._band(ax, column, "bootstrap limits")
        ax.set_xlabel("year")
        ax.set_ylabel(ylabel)
        ax.legend()
        return ax

    def plot_incidence(self, ax=None):
        """New infections per year (N_Inf_M), with the bootstrap's 95 % band when present."""
        return self._plot_series(ax, "N_Inf_M", "estimated new infections", "new HIV infections")

    def plot_undiagnosed(self, ax=None):
        """People living with undiagnosed HIV (N_Und), with the bootstrap's band."""
        return self._plot_series(ax, "N_Und", "undiagnosed", "people living with undiagnosed HIV")

    def plot_fit(self, axes=None):
        """Observed counts (points) against the fitted model (lines): all HIV diagnoses,
        the four CD4 categories, diagnoses with AIDS at HIV diagnosis, AIDS diagnoses."""
        m = self._need_main()
        series = [("HIV diagnoses", "N_HIV_D", "N_HIV_M")] + \
            [(f"CD4 category {k}", f"N_CD4_{k}_D", f"N_CD4_{k}_Obs_M") for k in range(1, 5)] + \
            [("HIV/AIDS at diagnosis", "N_HIVAIDS_D", "N_HIVAIDS_Obs_M"),
             ("AIDS diagnoses", "N_AIDS_D", "N_AIDS_M")]
        if axes is None:
            try:
                import matplotlib.pyplot as plt
            except ImportError:
                raise ImportError("plotting needs matplotlib (Debian: python3-matplotlib)") from None
            _, grid = plt.subplots(2, 4, figsize=(14, 6), sharex=True)
            axes = list(grid.flat)
            axes[-1].set_visible(False)
        for ax, (title, obs, model) in zip(axes, series):
            ax.plot(m["year"], m[obs], "o", markersize=3, label="observed")
            ax.plot(m["year"], m[model], "-", label="model")
            ax.set_title(title, fontsize="medium")
        axes[0].legend()
        return axes


# The quantities a summary shows for the last years.
SUMMARY_QUANTITIES = ("new infections", "undiagnosed", "% undiagnosed")


class Summary:
    """What `Result.summary()` returns: `text` (also its str), `fit` (FitStatistics),
    `warnings` and `table`, the last years' estimates with limits (one row per year, for
    each quantity its estimate and its lower and upper limit)."""

    def __init__(self, result: Result, years: int = 5, level: float = 0.95):
        self.result = result
        self.fit = result.fit
        self.warnings = list(result.warnings)
        est = result.estimates(level)
        est = est[est["quantity"].isin(SUMMARY_QUANTITIES)]
        last = sorted(est["year"].unique())[-years:] if years > 0 else []
        est = est[est["year"].isin(last)]
        self.level = level
        self.runs = int(est["bootstrap_runs"].iloc[0]) if len(est) else 0
        wide = est.pivot(index="year", columns="quantity", values=["estimate", "lower", "upper"])
        cols = [(v, q) for q in SUMMARY_QUANTITIES for v in ("estimate", "lower", "upper")
                if (v, q) in wide.columns]
        self.table = wide[cols] if cols else wide
        if cols:
            self.table.columns = [f"{q}" if v == "estimate" else f"{q} {v}" for v, q in cols]
        self.table = self.table.reset_index() if len(self.table) else self.table

    def _lines(self) -> list[str]:
        r, f = self.result, self.fit
        out = [f"Tarn result: {r.name} ({r.out_dir})"]
        if r.main is not None and not r.main.empty:
            out.append(f"  years {int(r.main['year'].iloc[0])}-{int(r.main['year'].iloc[-1])}")
        state = {None: "fit: not known (a folder read back)", True: "fit: converged",
                 False: f"fit: NOT converged ({f.main_fit})"}[f.converged]
        out.append("  " + state)
        if math.isfinite(f.deviance):
            out.append(f"  deviance {f.deviance:.3f}" + (f" on {f.df} df" if f.df is not None else "") +
                       (f" ({f.deviance_per_df:.3f} per df)" if math.isfinite(f.deviance_per_df) else "") +
                       (f"; Pearson {f.pearson:.3f}" if math.isfinite(f.pearson) else ""))
        # The knots the fit ended with are the library's outcome (not known for a folder
        # read back).
        knots = r.status.knots if r.status is not None and r.status.main_fit else None
        if knots is not None:
            out.append(f"  knots {knots}" + (f" (after {f.failed_fits} fits that did not converge)"
                                             if f.failed_fits else ""))
        out.append(f"  bootstrap: {self.runs} runs, limits at {self.level:g} "
                   "(order statistics)" if self.runs else "  bootstrap: none (no limits)")
        if r.cancelled:
            out.append("  CANCELLED: the tables hold what the run had written")
        out.append(f"  warnings: {len(self.warnings)}")
        out += [f"    {w}" for w in self.warnings]
        return out

    @property
    def text(self) -> str:
        body = self.table.to_string(index=False, float_format=lambda v: f"{v:.1f}") \
            if len(self.table) else "(no estimates)"
        return "\n".join(self._lines()) + "\n" + body

    def __str__(self) -> str:
        return self.text

    def __repr__(self) -> str:
        return self.text

    def _repr_html_(self) -> str:
        import html
        head = "<br>".join(html.escape(l.strip()) for l in self._lines())
        body = self.table.to_html(index=False, float_format=lambda v: f"{v:.1f}") \
            if len(self.table) else "<p>(no estimates)</p>"
        return f"<div><p>{head}</p>{body}</div>"


def concat(results, keys=None, *, level: float = 0.95) -> pd.DataFrame:
    """The estimates (Result.estimates at `level`) of several Results in one table, the
    population column from `keys` (else each Result's name); a dict {population: Result}
    gives its keys."""
    if isinstance(results, dict):
        keys, results = list(results.keys()), list(results.values())
    results = list(results)
    if keys is not None:
        keys = list(keys)
        if len(keys) != len(results):
            raise ValueError(f"{len(keys)} keys for {len(results)} results")
    frames = []
    for i, r in enumerate(results):
        e = r.estimates(level)
        if keys is not None:
            e["population"] = str(keys[i])
        frames.append(e)
    return pd.concat(frames, ignore_index=True) if frames else pd.DataFrame()
