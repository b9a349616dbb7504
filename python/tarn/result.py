"""What a run leaves: the results files of the output folder as data frames, the fit
statistics and the library's warnings."""
from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any

import pandas as pd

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


def read_table(path: str) -> pd.DataFrame | None:
    """A results file as a data frame with the file's columns; None when it is missing.
    Numbers are written with six decimals, run numbers as whole numbers; the texts "inf"
    and "nan" of a statistic without degrees of freedom read as such."""
    if not os.path.isfile(path):
        return None
    try:
        return pd.read_csv(path, skip_blank_lines=True)
    except pd.errors.EmptyDataError:
        return pd.DataFrame()


@dataclass(frozen=True)
class FitStatistics:
    """Goodness of fit of the main fit, from line 0 of Param_BS.csv and the messages."""
    converged: bool | None          # None: the run reported neither (resumed, cancelled)
    deviance: float = math.nan      # LL_Total
    df: int | None = None           # fitted cells minus estimated parameters
    deviance_per_df: float = math.nan   # X2_Total
    pearson: float = math.nan       # X2_Pearson
    pearson_per_df: float = math.nan    # X2_Pearson_n
    observations: int | None = None     # fitted cells (the N_LL_ columns)
    runtime: int | None = None          # seconds of the fit
    failed_fits: int = 0            # fits that did not converge before the last one
    knots: int | None = None        # internal knots after a knot reduction, else None

    @classmethod
    def from_run(cls, params: pd.DataFrame | None, converged, failed_fits, knots):
        if params is None or params.empty or "run" not in params.columns:
            return cls(converged, failed_fits=failed_fits, knots=knots)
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
            converged=converged, deviance=dev, df=df, deviance_per_df=per_df,
            pearson=col("X2_Pearson"), pearson_per_df=col("X2_Pearson_n"),
            observations=int(round(sum(float(row[c]) for c in n_obs))) if n_obs else None,
            runtime=int(row["runtime"]) if "runtime" in row.index else None,
            failed_fits=failed_fits, knots=knots)


@dataclass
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
    cancelled  True when the run was cancelled (its files are what was written so far)
    out_dir    the output folder; log_file its tarn.log with every message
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

    @classmethod
    def read(cls, out_dir: str, **kw) -> "Result":
        """Reads the results files of a folder (also one left by the `tarn` program)."""
        r = cls(out_dir=out_dir, **{k: v for k, v in kw.items()
                                    if k not in ("converged", "failed_fits", "knots")})
        for attr, name in FILES.items():
            setattr(r, attr, read_table(os.path.join(out_dir, name)))
        for t, name in LONDON_FILES.items():
            df = read_table(os.path.join(out_dir, name))
            if df is not None:
                r.london[t] = df
        r.fit = FitStatistics.from_run(r.params, kw.get("converged"), kw.get("failed_fits", 0),
                                       kw.get("knots"))
        log = os.path.join(out_dir, "tarn.log")
        if r.log_file is None and os.path.isfile(log):
            r.log_file = log
        return r

    def __repr__(self) -> str:
        parts = [f"out_dir={self.out_dir!r}"]
        if self.main is not None and not self.main.empty:
            parts.append(f"main: {len(self.main)} years {int(self.main['year'].iloc[0])}-"
                         f"{int(self.main['year'].iloc[-1])}")
        f = self.fit
        if f.converged is not None:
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
