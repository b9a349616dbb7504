#!/usr/bin/python3
"""Coverage study of the bootstrap limits of the incidence method.

For each family of simulated surveillance data, draw new data sets from the expected counts
of an example epidemic whose true parameters are known, fit them with `tarn run` (main fit
and parametric bootstrap), and count how often the 95 % limits of the yearly incidence
(`N_Inf_M`) and of the undiagnosed (`N_Und`) contain the truth.  Everything repeats from
`--seed-base`: a data set's seed fixes its counts and is also the bootstrap seed of its run.

    scripts/validation/coverage.py --tarn build/tarn --out /tmp/coverage
    scripts/validation/coverage.py --check-generator --out /tmp/gen-check

See README.md beside this file for every option and every column.
Only the Python standard library, numpy and pandas (Debian packages) are used.
"""

import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import tomllib
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pandas as pd

REPO = Path(__file__).resolve().parents[2]
SHARED_EXAMPLES = Path("/work/shared/examples")

# The eleven input files of the incidence method, in the order they are written.
DATA_FILES = ["HIV", "HIV_CD4_1", "HIV_CD4_2", "HIV_CD4_3", "HIV_CD4_4", "HIVAIDS", "AIDS",
              "Dead", "Dead_Und", "Emig", "Inf"]

# Files a finished run leaves that the study does not read; removed unless --keep.
BULKY = ["Result_BS.csv", "Result_main_ConfIntervals.csv", "Resume_BS.txt", "report.html"]


@dataclass(frozen=True)
class Family:
    name: str
    example: str       # folder of the example whose truth the data are drawn from
    draw: str          # "poisson", "nb-indep" (each stage its own gamma), "nb-shared" (one per year)
    nb_r: float        # dispersion of the negative binomial draws (unused for Poisson)
    fit_dist: str      # [fit] distribution of the runs


# The index in this list is part of the seeds (see seed_of), so new families go at the end.
FAMILIES = [
    Family("small-poisson", "small", "poisson", math.inf, "poisson"),
    Family("realistic-poisson", "realistic", "poisson", math.inf, "poisson"),
    Family("realistic-nb40-indep", "realistic", "nb-indep", 40.0, "negative_binomial"),
    Family("realistic-nb40-shared", "realistic", "nb-shared", 40.0, "negative_binomial"),
    Family("declining-nb80-shared", "declining_a", "nb-shared", 80.0, "negative_binomial"),
]
FAMILY_BY_NAME = {f.name: f for f in FAMILIES}


def seed_of(seed_base, family, i):
    """Seed of data set i (1-based) of a family: independent of which families are run."""
    return seed_base + 1000 * FAMILIES.index(family) + i


# --------------------------------------------------------------------------------------
# The examples and the draw of a data set
# --------------------------------------------------------------------------------------

class Example:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.name = self.folder.name
        self.scenario = json.loads((self.folder / "scenario.json").read_text())
        self.truth = pd.read_csv(self.folder / "truth.csv")
        self.years = self.truth["year"].astype(int).to_numpy()
        t = self.truth
        # Means of the five stages at diagnosis: CD4 categories 1..4, then AIDS at diagnosis.
        self.stage_means = np.stack([t[f"N_CD4_{k}_M"].to_numpy() for k in range(1, 5)]
                                    + [t["N_HIVAIDS_M"].to_numpy()])
        self.pi = cd4_share(self.years, self.scenario["simulation"]["p_cd4"])

    def shipped(self, name):
        """A shipped input file of the example, on the years of truth.csv."""
        d = pd.read_csv(self.folder / f"{name}.csv")
        d.columns = ["year", "count"]
        d = d.set_index("year")["count"]
        return d.reindex(self.years).to_numpy(dtype=float)


def cd4_share(years, p):
    """Probability that a diagnosis has a CD4 count: 0 before start_year, then linear from
    `start` at start_year to `full` at full_year, then `full`."""
    y = years.astype(float)
    s0, s1 = float(p["start_year"]), float(p["full_year"])
    ramp = p["start"] + (p["full"] - p["start"]) * (y - s0) / (s1 - s0)
    return np.where(y < s0, 0.0, np.where(y >= s1, p["full"], ramp))


def gamma_multiplier(rng, r, shape):
    """Yearly over-dispersion multiplier G ~ Gamma(shape r, scale 1/r): mean 1, variance 1/r,
    so Poisson(G mu) is negative binomial with variance mu + mu^2 / r."""
    return rng.gamma(r, 1.0 / r, size=shape)


def draw(example, family, rng, size):
    """`size` data sets of a family: a dict file name -> integer array (size, years)."""
    mu = example.stage_means                      # (5, Y)
    n_y = mu.shape[1]
    if family.draw == "poisson":
        x = rng.poisson(np.broadcast_to(mu, (size, 5, n_y)))
    elif family.draw == "nb-shared":
        # One multiplier per year for all five stages: stages of a year move together.
        g = gamma_multiplier(rng, family.nb_r, (size, 1, n_y))
        x = rng.poisson(g * mu)
    elif family.draw == "nb-indep":
        g = gamma_multiplier(rng, family.nb_r, (size, 5, n_y))
        x = rng.poisson(g * mu)
    else:
        raise ValueError(family.draw)
    out = {"HIV": x.sum(axis=1), "HIVAIDS": x[:, 4]}
    for k in range(4):
        # Only a share pi_y of the diagnoses without AIDS has a CD4 count.
        out[f"HIV_CD4_{k + 1}"] = rng.binomial(x[:, k], example.pi)
    aids_mu = example.truth["N_AIDS_M"].to_numpy()
    if family.draw == "poisson":
        out["AIDS"] = rng.poisson(np.broadcast_to(aids_mu, (size, n_y)))
    else:
        # AIDS diagnoses get their own yearly multiplier, not the stages' one.
        out["AIDS"] = rng.poisson(gamma_multiplier(rng, family.nb_r, (size, n_y)) * aids_mu)
    out["Dead"] = rng.poisson(np.broadcast_to(example.truth["N_Diag_Dead_M"].to_numpy(),
                                              (size, n_y)))
    # Deaths among the undiagnosed are rarely known: a quarter of them are "reported".
    out["Dead_Und"] = rng.poisson(np.broadcast_to(example.truth["N_Und_Dead_M"].to_numpy() / 4,
                                                  (size, n_y)))
    # Emigration grows with the number ever diagnosed (the drawn diagnoses up to the year).
    out["Emig"] = rng.poisson(2.0 + 0.002 * np.cumsum(out["HIV"], axis=1))
    out["Inf"] = np.zeros((size, n_y), dtype=np.int64)
    return out


def write_data(folder, years, counts):
    folder.mkdir(parents=True, exist_ok=True)
    for name in DATA_FILES:
        lines = ["year,count"] + [f"{y},{int(v)}" for y, v in zip(years, counts[name])]
        (folder / f"{name}.csv").write_text("\n".join(lines) + "\n")


# --------------------------------------------------------------------------------------
# The run configuration
# --------------------------------------------------------------------------------------

def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        if v.is_integer() and abs(v) < 1e6:
            return str(int(v))
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, (list, tuple)):
        if v and isinstance(v[0], (list, tuple)):
            return "[\n" + "".join(f"  {toml_value(row)},\n" for row in v) + "]"
        return "[" + ", ".join(toml_value(e) for e in v) + "]"
    raise TypeError(f"no TOML form for {v!r}")


def breakpoints(settings, host_calls):
    """[diagnosis_rates] breakpoints: plain years, or {year, range, sample} where the example
    samples a breakpoint in the re-estimation (tarnSetModelTc i, flag, year, low, high)."""
    tcs = {c[1]: c for c in host_calls if c[0] == "tarnSetModelTc"}
    out = []
    for i, year in enumerate(settings["tc"], start=1):
        c = tcs.get(i)
        if c is None or (c[2] == 0 and c[4] == c[3] == c[5]):
            out.append(year)
        else:
            out.append(f"{{year = {toml_value(c[3])}, range = [{toml_value(c[4])}, "
                       f"{toml_value(c[5])}]{'' if c[2] else ', sample = false'}}}")
    return out


def config_sections(example, family, runs, seed):
    """The example's settings in the program's keys; everything else keeps the program's
    defaults (robust strategy, default solver, every core)."""
    s = example.scenario["settings"]
    calls = example.scenario["host_calls"]
    bps = breakpoints(s, calls)
    return {
        "period": {"first_year": toml_value(s["min_year"]), "last_year": toml_value(s["max_year"])},
        "data": {"input_dir": toml_value("data"), "country": toml_value(s.get("country", ""))},
        "fit_windows": {"hiv": toml_value(s["fit_pos"]), "cd4": toml_value(s["fit_cd4"]),
                        "hiv_aids": toml_value(s["fit_hivaids"]), "aids": toml_value(s["fit_aids"])},
        "fit": {"distribution": toml_value(family.fit_dist),
                "dispersion": toml_value(float(s["r_disp"]))},
        "incidence": {"enabled": "true", "knots": toml_value(s["n_knots"]),
                      "spline_type": toml_value(s["spline_type"]),
                      "first_weight_zero": toml_value(bool(s["start_inc_zero"])),
                      "last_weight_fixed": toml_value(bool(s["max_inc_corr"])),
                      "auto_fix_leading": toml_value(bool(s["auto_theta_fix"]))},
        "diagnosis_rates": {"intervals": toml_value(s["n_times"]),
                            "breakpoints": "[" + ", ".join(b if isinstance(b, str) else toml_value(b)
                                                           for b in bps) + "]",
                            "matrix": toml_value(s["delta_p"]),
                            "delta4_factor": toml_value(float(s["d4_fac"]))},
        "progression": {"preset": toml_value(s["cd4_rate"])},
        "bootstrap": {"enabled": "true", "runs": toml_value(runs), "seed": toml_value(seed)},
        "reestimation": {"enabled": "false"},
        "london": {"enabled": "false"},
    }


def parse_extra(text):
    """--extra-toml SECTION.key=VALUE; VALUE is TOML (a bare word that is not TOML is taken
    as a string)."""
    m = re.fullmatch(r"\s*([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)\s*=(.*)", text, re.S)
    if not m:
        raise argparse.ArgumentTypeError(f"--extra-toml wants SECTION.key=value, not {text!r}")
    section, key, value = m.group(1), m.group(2), m.group(3).strip()
    try:
        tomllib.loads(f"v = {value}")
    except tomllib.TOMLDecodeError:
        value = json.dumps(value)
    return section, key, value


def render_config(sections, extras, header):
    sections = {k: dict(v) for k, v in sections.items()}
    for section, key, value in extras:
        sections.setdefault(section, {})[key] = value
    lines = [f"# {h}" for h in header]
    for name, keys in sections.items():
        lines.append(f"\n[{name}]")
        lines += [f"{k} = {v}" for k, v in keys.items()]
    text = "\n".join(lines) + "\n"
    tomllib.loads(text)      # a malformed --extra-toml stops here, before anything runs
    return text


# What the library lists in tarn.log for each setter of an example's host_calls: the study
# reads the log of every run back and compares, so a key that was translated wrongly (or
# that the program reads otherwise than meant) is named in datasets.csv.
LOGGED = {
    "tarnSetModelDoIncidenceMethod": "do Incidence method", "tarnSetModelDoLondonMethod": "do London method",
    "tarnSetModelDoLHS": "do lhs", "tarnSetMinYear": "model min year", "tarnSetMaxYear": "model max year",
    "tarnSetFitPosMinYear": "fit pos min year", "tarnSetFitPosMaxYear": "fit pos max year",
    "tarnSetFitPosCD4MinYear": "fit pos cd4 min year", "tarnSetFitPosCD4MaxYear": "fit pos cd4 max year",
    "tarnSetFitAIDSPosMinYear": "aids pos min year", "tarnSetFitAIDSPosMaxYear": "aids pos max year",
    "tarnSetFitAIDSMinYear": "aids min year", "tarnSetFitAIDSMaxYear": "aids max year",
    "tarnSetModelNoKnots": "knots number", "tarnSetSplineType": "spline type",
    "tarnSetStartIncZero": "start inc zero", "tarnSetMaxIncCorr": "MaxIncCorr",
    "tarnSetAutoThetaFix": "model AutoThetaFix", "tarnSetModelNoTime": "times",
    "tarnSetModelCD4Rate": "cd4 rate", "tarnSetDelta4Fac": "delta4_fac",
    "tarnSetModelFitDist": "fit dist", "tarnSetRDisp": "r_disp runs",
}


def expected_log(example, family, runs, seed):
    """(label, expected numbers) of every setting the runs must have."""
    exp = []
    for call in example.scenario["host_calls"]:
        name, args = call[0], call[1:]
        if name == "tarnSetModelDoBS":
            continue                      # the study turns the bootstrap on
        if name == "tarnSetModelTc":
            exp.append((f"tc[{args[0]}]", [args[1], args[2], args[3], args[4]]))
        elif name == "tarnSetModelDelta":
            exp.append((f"delta_p[{args[0]}][{args[1]}]", [args[2]]))
        elif name == "tarnSetModelFitDist":
            exp.append(("fit dist", [1 if family.fit_dist == "poisson" else 2]))
        elif name in LOGGED:
            exp.append((LOGGED[name], list(args)))
        else:
            raise KeyError(f"{example.name}: no translation for host call {name}")
    exp += [("do bs", [1]), ("bootstrap count", [runs]), ("random seed", [seed])]
    return exp


NUM = re.compile(r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")


def check_log(log_text, expected):
    """Names of settings whose logged value differs from the intended one."""
    logged = {}
    for line in log_text.splitlines():
        m = re.match(r"Setting (tc\[\d+\]|delta_p\[\d+\]\[\d+\]|[^:=]+?)\s*[:=]\s*(.*)$", line)
        if m:
            logged[m.group(1).strip()] = [float(v) for v in NUM.findall(m.group(2))]
    bad = []
    for label, want in expected:
        got = logged.get(label)
        if got is None or len(got) < len(want) or any(
                abs(g - float(w)) > 1e-6 * max(1.0, abs(float(w))) for g, w in zip(got, want)):
            bad.append(f"{label}={got if got is not None else 'missing'} (want {want})")
    return bad


# --------------------------------------------------------------------------------------
# One data set: draw, run, read, compare
# --------------------------------------------------------------------------------------

class Runner:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.running = {}                 # pid -> Popen, for a clean stop on Ctrl-C
        self.stopping = False

    def stop_all(self):
        self.stopping = True
        with self.lock:
            procs = list(self.running.values())
        for p in procs:
            try:
                os.killpg(p.pid, signal.SIGTERM)     # the run's own process group only
            except ProcessLookupError:
                pass

    def run_tarn(self, cmd, console):
        """Run one `tarn run`; returns (exit code or None on timeout, seconds)."""
        t0 = time.monotonic()
        with open(console, "w") as out:
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            with self.lock:
                self.running[p.pid] = p
            try:
                rc = p.wait(timeout=self.args.timeout)
            except subprocess.TimeoutExpired:
                # SIGTERM lets the run wind down and keep its log; then make sure it is gone.
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
                rc = None
            finally:
                with self.lock:
                    self.running.pop(p.pid, None)
        return rc, time.monotonic() - t0

    def one(self, example, family, i, seed):
        args = self.args
        folder = args.out / "runs" / family.name / f"seed{seed}"
        results = folder / "results"
        rng = np.random.default_rng(seed)
        counts = {k: v[0] for k, v in draw(example, family, rng, 1).items()}
        config = render_config(
            config_sections(example, family, args.runs, seed), args.extra_toml,
            [f"Coverage study: family {family.name}, data set {i}, seed {seed}",
             f"Counts drawn from the truth of the example {example.name} "
             f"({family.draw}{'' if family.draw == 'poisson' else f', r = {family.nb_r:g}'})."])
        key = hashlib.sha256((config + json.dumps({k: v.tolist() for k, v in counts.items()})
                              + str(args.tarn)).encode()).hexdigest()
        row = {"family": family.name, "example": example.name, "dataset": i, "seed": seed}
        status_file = folder / "status.json"
        reused = False
        if args.reuse and status_file.exists():
            st = json.loads(status_file.read_text())
            if st.get("key") == key:
                rc, secs, reused = st["exit_code"], st["seconds"], True
        if not reused:
            if folder.exists():
                shutil.rmtree(folder)
            write_data(folder / "data", example.years, counts)
            (folder / "tarn.toml").write_text(config)
            cmd = [str(args.tarn), "run", str(folder / "tarn.toml"), "-o", str(results),
                   "-q", "--no-report"]
            if args.threads is not None:
                cmd += ["--threads", str(args.threads)]
            if self.stopping:
                return None
            rc, secs = self.run_tarn(cmd, folder / "console.txt")
            if self.stopping and rc != 0:
                return None
            status_file.write_text(json.dumps({"key": key, "exit_code": rc, "seconds": secs}))
        row["exit_code"] = "timeout" if rc is None else rc
        row["seconds"] = round(secs, 1)
        row["status"] = "ok" if rc == 0 else ("timeout" if rc is None else "failed")
        years = None
        if rc == 0:
            try:
                years, extra = read_run(results, example)
                row.update(extra)
            except (OSError, ValueError, KeyError) as e:
                row["status"] = "unreadable"
                row["note"] = str(e)[:200]
        log = results / "tarn.log"
        if not log.exists():
            log = results / "incomplete-run" / "tarn.log"
        if log.exists():
            bad = check_log(log.read_text(errors="replace"),
                            expected_log(example, family, args.runs, seed))
            row["settings_ok"] = not bad
            if bad:
                row["note"] = (row.get("note", "") + " settings differ: " + "; ".join(bad))[:500]
        if years is not None:
            row.update(dataset_figures(years))
            years.insert(0, "seed", seed)
            years.insert(0, "family", family.name)
        if not args.keep and results.exists():
            for name in BULKY:
                (results / name).unlink(missing_ok=True)
            for svg in results.glob("report-*.svg"):
                svg.unlink()
        return row, years


def read_run(results, example):
    main = pd.read_csv(results / "Result_main.csv")
    ci = pd.read_csv(results / "Result_CI.csv")
    par = pd.read_csv(results / "Param_BS.csv")
    main["year"] = main["year"].round().astype(int)
    ci["year"] = ci["year"].round().astype(int)
    truth = example.truth.assign(year=example.truth["year"].astype(int))
    d = (main[["year", "N_Inf_M", "N_Und"]].rename(columns={"N_Inf_M": "inc_fit", "N_Und": "und_fit"})
         .merge(ci[["year", "N_Inf_M_lcl", "N_Inf_M_ucl", "N_Und_lcl", "N_Und_ucl"]]
                .rename(columns={"N_Inf_M_lcl": "inc_lcl", "N_Inf_M_ucl": "inc_ucl",
                                 "N_Und_lcl": "und_lcl", "N_Und_ucl": "und_ucl"}), on="year")
         .merge(truth[["year", "N_Inf_M", "N_Und"]]
                .rename(columns={"N_Inf_M": "inc_truth", "N_Und": "und_truth"}), on="year"))
    if d.empty:
        raise ValueError("no year common to Result_main.csv, Result_CI.csv and truth.csv")
    d = d.sort_values("year").reset_index(drop=True)
    d = d[["year", "inc_truth", "inc_fit", "inc_lcl", "inc_ucl",
           "und_truth", "und_fit", "und_lcl", "und_ucl"]]
    d["last5"] = d.index >= len(d) - 5
    main_fit = par[par["run"] == 0].iloc[0]
    extra = {"deviance": main_fit["LL_Poisson"], "objective": main_fit["LL_Total"],
             "per_df": main_fit["X2_Total"], "pearson_per_df": main_fit["X2_Pearson_n"],
             "r_Pos": main_fit["r_Pos"], "r_PosCD4": main_fit["r_PosCD4"],
             "r_AIDS": main_fit["r_AIDS"], "r_AIDSPos": main_fit["r_AIDSPos"],
             "bs_runs": int(ci["run"].iloc[0]) if "run" in ci else np.nan}
    return d, extra


def add_flags(y):
    """Per data-set-year indicators and relative figures."""
    y = y.copy()
    y["inc_in"] = (y["inc_lcl"] <= y["inc_truth"]) & (y["inc_truth"] <= y["inc_ucl"])
    y["und_in"] = (y["und_lcl"] <= y["und_truth"]) & (y["und_truth"] <= y["und_ucl"])
    y["fit_in"] = ((y["inc_lcl"] <= y["inc_fit"]) & (y["inc_fit"] <= y["inc_ucl"])
                   & (y["und_lcl"] <= y["und_fit"]) & (y["und_fit"] <= y["und_ucl"]))
    y["inc_relwidth"] = (y["inc_ucl"] - y["inc_lcl"]) / y["inc_truth"]
    y["inc_relbias"] = y["inc_fit"] / y["inc_truth"] - 1
    return y


def figures(y):
    """The study's figures over a set of data-set-years."""
    last = y[y["last5"]]
    return {"inc_cov_all": y["inc_in"].mean(), "inc_cov_last5": last["inc_in"].mean(),
            "und_cov_all": y["und_in"].mean(), "und_cov_last5": last["und_in"].mean(),
            "fit_inside": y["fit_in"].mean(),
            "inc_relwidth_all": y["inc_relwidth"].mean(),
            "inc_relwidth_last5": last["inc_relwidth"].mean(),
            "inc_relbias_median": y["inc_relbias"].median()}


def dataset_figures(years):
    return {"n_years": len(years), **figures(add_flags(years))}


# --------------------------------------------------------------------------------------
# Tables
# --------------------------------------------------------------------------------------

def pct(v):
    return "–" if v is None or (isinstance(v, float) and math.isnan(v)) else f"{100 * v:.1f} %"


def coverage_table(families, planned, datasets, years):
    rows = []
    for fam in families:
        ds = datasets[datasets["family"] == fam.name] if len(datasets) else datasets
        ok = ds[ds["status"] == "ok"] if len(ds) else ds
        y = years[years["family"] == fam.name] if len(years) else years
        f = figures(add_flags(y)) if len(y) else {}
        rows.append([fam.name, f"{len(ok)} / {planned[fam.name]}",
                     pct(f.get("inc_cov_all")), pct(f.get("inc_cov_last5")),
                     pct(f.get("und_cov_all")), pct(f.get("und_cov_last5")),
                     pct(f.get("fit_inside")),
                     pct(f.get("inc_relwidth_all")), pct(f.get("inc_relwidth_last5")),
                     pct(f.get("inc_relbias_median"))])
    head = ["family", "data sets (finished / planned)", "incidence coverage, all years",
            "incidence coverage, last 5", "undiagnosed coverage, all years",
            "undiagnosed coverage, last 5", "main fit inside own limits",
            "incidence rel. width, all years", "incidence rel. width, last 5",
            "incidence median rel. bias"]
    return markdown(head, rows)


def resampled_range(y, column, draws=2000):
    """95 % range of a family's pooled coverage when its data sets are resampled with
    replacement: the years of one data set share one fit, so the data set, not the year, is
    the unit of the study's own uncertainty."""
    per = y.groupby("seed")[column].agg(["sum", "size"])
    if len(per) < 2:
        return "–"
    rng = np.random.default_rng(12345)
    idx = rng.integers(0, len(per), size=(draws, len(per)))
    cov = per["sum"].to_numpy()[idx].sum(axis=1) / per["size"].to_numpy()[idx].sum(axis=1)
    lo, hi = np.quantile(cov, [0.025, 0.975])
    return f"{100 * lo:.0f}–{100 * hi:.0f} %"


def runs_table(families, datasets, years):
    rows = []
    for fam in families:
        ds = datasets[datasets["family"] == fam.name] if len(datasets) else datasets
        if not len(ds):
            rows.append([fam.name, "0", "–", "–", "–", "–", "–", "–"])
            continue
        bad = ds[ds["status"] != "ok"]
        fails = ", ".join(f"seed {r.seed}: {r.status} ({r.exit_code})" for r in bad.itertuples()) or "none"
        dev = ds["deviance"].median() if "deviance" in ds and ds["deviance"].notna().any() else math.nan
        set_bad = (~ds["settings_ok"].fillna(True).astype(bool)).sum() if "settings_ok" in ds else 0
        y = add_flags(years[years["family"] == fam.name]) if len(years) else years
        ranges = ([resampled_range(y, "inc_in"), resampled_range(y, "und_in")] if len(y) else ["–", "–"])
        rows.append([fam.name, str(len(ds)), f"{ds['seconds'].mean():.0f} / {ds['seconds'].max():.0f}",
                     "–" if math.isnan(dev) else f"{dev:.1f}", *ranges, fails, str(set_bad)])
    return markdown(["family", "data sets run", "seconds per data set (mean / max)",
                     "median main-fit deviance", "incidence coverage, resampling range",
                     "undiagnosed coverage, resampling range", "failures",
                     "runs whose settings differ"], rows)


def markdown(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


DATASET_COLS = ["family", "example", "dataset", "seed", "status", "exit_code", "seconds",
                "deviance", "objective", "per_df", "pearson_per_df", "r_Pos", "r_PosCD4",
                "r_AIDS", "r_AIDSPos", "bs_runs", "n_years",
                "inc_cov_all", "inc_cov_last5", "und_cov_all", "und_cov_last5", "fit_inside",
                "inc_relwidth_all", "inc_relwidth_last5", "inc_relbias_median",
                "settings_ok", "note"]
YEAR_COLS = ["family", "seed", "year", "last5", "inc_truth", "inc_fit", "inc_lcl", "inc_ucl",
             "und_truth", "und_fit", "und_lcl", "und_ucl"]


def write_tables(args, families, rows, year_frames, started, final):
    datasets = pd.DataFrame(rows, columns=DATASET_COLS) if rows else pd.DataFrame(columns=DATASET_COLS)
    order = {f.name: k for k, f in enumerate(FAMILIES)}
    datasets = (datasets.assign(_o=datasets["family"].map(order))
                .sort_values(["_o", "dataset"]).drop(columns="_o"))
    years = (pd.concat(year_frames, ignore_index=True)[YEAR_COLS] if year_frames
             else pd.DataFrame(columns=YEAR_COLS))
    datasets.to_csv(args.out / "datasets.csv", index=False, float_format="%.6g")
    years.to_csv(args.out / "years.csv", index=False)
    extras = ", ".join(f"`{s}.{k} = {v}`" for s, k, v in args.extra_toml) or "none"
    text = "\n".join([
        "# Coverage of the 95 % bootstrap limits",
        "",
        f"Program `{args.tarn}`; data sets per family: "
        f"{', '.join(f'{k} {v}' for k, v in args.per_family.items())}; {args.runs} bootstrap runs each, "
        f"seed base {args.seed_base}; threads {args.threads if args.threads is not None else 'program default'}; "
        f"extra settings: {extras}.",
        f"Started {time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(started))}, "
        f"{'finished' if final else 'in progress, written'} "
        f"{time.strftime('%Y-%m-%d %H:%M:%S')} ({(time.time() - started) / 60:.1f} min); "
        f"the runs took {datasets['seconds'].sum() / 60 if len(datasets) else 0:.1f} min in all.",
        "",
        coverage_table(families, args.per_family, datasets, years),
        "",
        "Coverage: share of data-set-years with lcl <= truth <= ucl (years of the results, "
        "finished data sets pooled); last 5: the last five model years. Width: mean of "
        "(ucl - lcl) / truth. Bias: median of fit / truth - 1 over all data-set-years.",
        "",
        runs_table(families, datasets, years),
        "",
        "Resampling range: 95 % range of the all-years coverage when the family's finished data "
        "sets are drawn again with replacement (2000 times); the study's own uncertainty.",
        "",
    ])
    (args.out / "coverage.md").write_text(text)
    return text


# --------------------------------------------------------------------------------------
# The check of the generator against the examples
# --------------------------------------------------------------------------------------

def check_generator(args, examples):
    """Means of many draws against truth.csv, and the shipped files of each example against
    the spread of the draws."""
    m = args.check_generator
    lines = [f"# Check of the data generator ({m} draws per family, seed {args.seed_base})", ""]
    mean_rows, var_rows, ship_rows = [], [], []
    for fam in FAMILIES:
        ex = examples[fam.example]
        t = ex.truth
        d = draw(ex, fam, np.random.default_rng(args.seed_base), m)
        mu_hiv = ex.stage_means.sum(axis=0)
        expect = {"HIV": mu_hiv, "HIVAIDS": t["N_HIVAIDS_M"].to_numpy(),
                  "AIDS": t["N_AIDS_M"].to_numpy(), "Dead": t["N_Diag_Dead_M"].to_numpy(),
                  "Dead_Und": t["N_Und_Dead_M"].to_numpy() / 4,
                  "Emig": 2 + 0.002 * np.cumsum(mu_hiv)}
        for k in range(1, 5):
            expect[f"HIV_CD4_{k}"] = t[f"N_CD4_{k}_M"].to_numpy() * ex.pi
        for name, e in expect.items():
            sim = d[name].astype(float)
            se = sim.std(axis=0, ddof=1) / math.sqrt(m)
            used = se > 0
            z = np.abs(sim.mean(axis=0) - e)[used] / se[used]
            rel = np.abs(sim.mean(axis=0) / np.where(e > 0, e, 1) - 1)[e > 1]
            mean_rows.append([fam.name, name, f"{z.max():.2f}", f"{np.mean(z > 3):.3f}",
                              f"{rel.max():.4f}" if rel.size else "–"])
        # Variance of the yearly total: Poisson mu; shared multiplier mu + mu^2/r;
        # independent multipliers mu + sum_k mu_k^2 / r.
        if fam.draw == "poisson":
            v = mu_hiv
        elif fam.draw == "nb-shared":
            v = mu_hiv + mu_hiv ** 2 / fam.nb_r
        else:
            v = mu_hiv + (ex.stage_means ** 2).sum(axis=0) / fam.nb_r
        big = mu_hiv > 50
        ratio = d["HIV"].astype(float).var(axis=0, ddof=1)[big] / v[big]
        var_rows.append([fam.name, f"{ratio.min():.3f}", f"{np.median(ratio):.3f}", f"{ratio.max():.3f}"])
        # Shipped files: sum over years of (x - mean)^2 / var, against the same statistic of
        # each draw.  Far in a tail means the shipped data were not drawn this way.
        for name in ["HIV", "HIVAIDS", "HIV_CD4_1", "HIV_CD4_4", "AIDS"]:
            sim = d[name].astype(float)
            mean, var = sim.mean(axis=0), sim.var(axis=0, ddof=1)
            keep = var > 0
            stat = lambda x: (((x - mean) ** 2)[..., keep] / var[keep]).sum(axis=-1)
            s_ship = stat(ex.shipped(name))
            s_sim = stat(sim)
            ship_rows.append([fam.name, ex.name, name, str(int(keep.sum())), f"{s_ship:.1f}",
                              f"{np.median(s_sim):.1f}", f"{np.mean(s_sim <= s_ship):.3f}"])
    lines += ["Mean of the draws against the expected count of truth.csv (CD4 files: N_CD4_k_M x pi_y; "
              "Emig: 2 + 0.002 x cumulative N_HIV_M). z = |mean - expected| / standard error, per year.", "",
              markdown(["family", "file", "largest z", "share of years z > 3", "largest relative deviation (expected > 1)"],
                       mean_rows), "",
              "Variance of the yearly HIV total against its theory (years with mean > 50): ratio simulated / theory.", "",
              markdown(["family", "min", "median", "max"], var_rows), "",
              "Shipped file of the example against the draws: X2 = sum over years of (x - mean)^2 / variance "
              "of the draws; percentile = share of draws with a smaller or equal X2.", "",
              markdown(["family", "example", "file", "years", "X2 shipped", "X2 median of draws", "percentile"],
                       ship_rows), ""]
    # truth.csv's p_cd4 is the share of the shipped files; it should scatter around pi_y.
    pc = []
    for name in sorted({f.example for f in FAMILIES}):
        ex = examples[name]
        obs = ex.truth["p_cd4"].to_numpy()
        on = ex.pi > 0
        pc.append([name, f"{np.abs(obs - ex.pi)[on].max():.4f}", f"{np.mean((obs - ex.pi)[on]):.4f}",
                   f"{ex.scenario['simulation']['p_cd4']}"])
    lines += ["p_cd4 of truth.csv (share of the shipped files) against pi_y of the draws.", "",
              markdown(["example", "largest abs(p_cd4 - pi_y)", "mean p_cd4 - pi_y", "simulation.p_cd4"], pc), ""]
    # truth.csv: the total is the sum of the five stages the draws use.
    tot = [[n, f"{np.abs(examples[n].stage_means.sum(axis=0) - examples[n].truth['N_HIV_M']).max():.2e}"]
           for n in sorted({f.example for f in FAMILIES})]
    lines += ["truth.csv: N_HIV_M against N_CD4_1_M + .. + N_CD4_4_M + N_HIVAIDS_M.", "",
              markdown(["example", "largest absolute difference"], tot), ""]
    text = "\n".join(lines)
    (args.out / "generator-check.md").write_text(text)
    return text


# --------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarn", type=Path, default=REPO / "build" / "tarn", help="the program (default build/tarn)")
    ap.add_argument("--families", default=",".join(f.name for f in FAMILIES),
                    help="comma-separated subset of: " + ", ".join(f.name for f in FAMILIES))
    ap.add_argument("--datasets", type=int, default=8, help="data sets per family (default 8)")
    ap.add_argument("--datasets-for", action="append", default=[], metavar="FAMILY=N",
                    help="data sets of one family, overriding --datasets (repeatable)")
    ap.add_argument("--runs", type=int, default=200, help="bootstrap runs per data set (default 200)")
    ap.add_argument("--seed-base", type=int, default=5000, help="seeds are base + 1000 x family number + i")
    ap.add_argument("--jobs", type=int, default=1, help="data sets run at once (default 1)")
    ap.add_argument("--threads", type=int, default=None,
                    help="threads of each run (tarn run --threads; default: the program's, every core)")
    ap.add_argument("--out", type=Path, default=None, help="output folder (default coverage-DATE-TIME)")
    ap.add_argument("--keep", action="store_true", help="keep every file of the runs")
    ap.add_argument("--reuse", action="store_true",
                    help="reuse data sets already finished in --out with the same data, settings and program")
    ap.add_argument("--extra-toml", action="append", default=[], type=parse_extra, metavar="SECTION.key=VALUE",
                    help="extra or replaced setting of every run (repeatable)")
    ap.add_argument("--timeout", type=float, default=3600, help="seconds per run before it is stopped (default 3600)")
    ap.add_argument("--examples", type=Path, default=None,
                    help=f"folder of the examples (default {SHARED_EXAMPLES}, else tests/testdata)")
    ap.add_argument("--check-generator", type=int, nargs="?", const=20000, default=None, metavar="M",
                    help="only check the generator against the examples with M draws (default 20000)")
    args = ap.parse_args()

    names = [n.strip() for n in args.families.split(",") if n.strip()]
    unknown = [n for n in names if n not in FAMILY_BY_NAME]
    if unknown:
        ap.error(f"unknown families {unknown}; known: {', '.join(FAMILY_BY_NAME)}")
    families = [FAMILY_BY_NAME[n] for n in names]
    args.per_family = {f.name: args.datasets for f in families}
    for item in args.datasets_for:
        name, _, n = item.partition("=")
        if name not in args.per_family or not n.isdigit():
            ap.error(f"--datasets-for wants FAMILY=N with one of the chosen families, not {item!r}")
        args.per_family[name] = int(n)
    if not all(1 <= n <= 999 for n in args.per_family.values()):
        ap.error("--datasets must be 1..999")
    if args.seed_base < 0 or args.seed_base + 1000 * len(FAMILIES) >= 2 ** 31:
        ap.error("--seed-base must keep the seeds in 1..2^31-1")
    if args.examples is None:
        args.examples = SHARED_EXAMPLES if SHARED_EXAMPLES.is_dir() else REPO / "tests" / "testdata"
    if args.out is None:
        args.out = Path(f"coverage-{time.strftime('%Y%m%d-%H%M%S')}")
    args.out = args.out.resolve()
    args.out.mkdir(parents=True, exist_ok=True)
    examples = {n: Example(args.examples / n) for n in sorted({f.example for f in FAMILIES})}

    if args.check_generator:
        print(check_generator(args, examples))
        return 0

    args.tarn = args.tarn.resolve()
    if not os.access(args.tarn, os.X_OK):
        ap.error(f"{args.tarn} is not an executable program")
    # A configuration the program rejects (a bad --extra-toml, say) should stop the study
    # before any run: check one per family first, and keep what the program says.
    for fam in families:
        probe = args.out / "check" / fam.name
        write_data(probe / "data", examples[fam.example].years,
                   {k: v[0] for k, v in draw(examples[fam.example], fam,
                                             np.random.default_rng(seed_of(args.seed_base, fam, 1)), 1).items()})
        (probe / "tarn.toml").write_text(render_config(
            config_sections(examples[fam.example], fam, args.runs, seed_of(args.seed_base, fam, 1)),
            args.extra_toml, [f"tarn check of family {fam.name}"]))
        chk = subprocess.run([str(args.tarn), "check", str(probe / "tarn.toml")],
                             capture_output=True, text=True)
        (probe / "check.txt").write_text(chk.stdout + chk.stderr)
        if chk.returncode != 0:
            sys.stderr.write(chk.stdout + chk.stderr)
            sys.stderr.write(f"tarn check rejects the configuration of {fam.name} (exit {chk.returncode}); "
                             f"see {probe}\n")
            return 2

    runner = Runner(args)
    tasks = [(examples[f.example], f, i, seed_of(args.seed_base, f, i))
             for f in families for i in range(1, args.per_family[f.name] + 1)]
    rows, year_frames = [], []
    started = time.time()
    print(f"{len(tasks)} data sets ({len(families)} families), {args.runs} bootstrap runs each, "
          f"{args.jobs} at a time; results in {args.out}", flush=True)
    interrupted = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(runner.one, *t): t for t in tasks}
        try:
            for fut in concurrent.futures.as_completed(futures):
                res = fut.result()
                if res is None:
                    continue
                row, years = res
                rows.append(row)
                if years is not None:
                    year_frames.append(years)
                print(f"[{time.strftime('%H:%M:%S')}] {row['family']:<22} seed {row['seed']}: {row['status']}"
                      f" ({row['seconds']:.0f} s)"
                      + (f", incidence coverage {row['inc_cov_all']:.2f}, undiagnosed {row['und_cov_all']:.2f}"
                         if row["status"] == "ok" else f", exit {row['exit_code']}")
                      + ("" if row.get("settings_ok", True) else "  SETTINGS DIFFER, see datasets.csv"),
                      flush=True)
                write_tables(args, families, rows, year_frames, started, final=False)
        except KeyboardInterrupt:
            interrupted = True
            print("stopping: the running data sets get SIGTERM; finished ones are kept", file=sys.stderr)
            for f in futures:
                f.cancel()
            runner.stop_all()
    text = write_tables(args, families, rows, year_frames, started, final=not interrupted)
    print()
    print(text)
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main())
