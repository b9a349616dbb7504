#!/usr/bin/python3
"""Simulation study of `tarn select`: how often AIC and BIC pick the model closest to the
truth, and how far the last five years' incidence of the selected model is from the truth
compared with the default model's.

A truth is a model with a known knot count: the example's data fitted with K knots (main fit
only, Poisson); its expected counts are the means the data sets are drawn from (with the
generator of coverage.py), its yearly incidence is the true incidence.  Each data set is
then run through `tarn select` over a grid of knot counts, and the study reads the ranking:

  * "true K": the selected model has the truth's knot count;
  * "closest": the selected model is the candidate whose last five years of incidence are
    closest to the truth's (mean absolute relative error), the best any criterion could do;
  * the mean absolute relative error of the last five years' incidence of the AIC and BIC
    choices, of the default model (the example's own knot count) and of that closest one.

    scripts/validation/selection.py --tarn build/tarn --out /tmp/selection
    scripts/validation/selection.py --datasets 4 --truths realistic:7 --out /tmp/quick

Only the Python standard library, numpy and pandas (Debian packages) are used.
"""

import argparse
import concurrent.futures
import math
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
import coverage  # noqa: E402  (the examples, the data generator and the configuration keys)

REPO = Path(__file__).resolve().parents[2]


def truth_config(example, knots, data_dir, out_dir, extra):
    """The example's settings with `knots`, Poisson, main fit only."""
    fam = coverage.Family("truth", example.name, "poisson", math.inf, "poisson")
    sections = coverage.config_sections(example, fam, 1, 1)
    sections["bootstrap"] = {"enabled": "false"}
    sections["incidence"]["knots"] = str(knots)
    sections["data"]["input_dir"] = coverage.toml_value(str(data_dir))
    sections["output"] = {"dir": coverage.toml_value(str(out_dir))}
    for key, value in extra.items():
        sections.setdefault(key.split(".")[0], {})[key.split(".")[1]] = value
    return sections


def make_truth(args, example, knots, folder):
    """Fits the example's own data with `knots` knots: the truth's expected counts."""
    out = folder / "truth-fit"
    cfg = folder / "truth.toml"
    cfg.write_text(coverage.render_config(truth_config(example, knots, example.folder, out, args.extra),
                                          [], [f"truth: {example.name} with {knots} knots"]))
    p = subprocess.run([args.tarn, "run", str(cfg), "-q", "--no-report"], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"the truth fit failed:\n{p.stdout}{p.stderr}")
    par = pd.read_csv(out / "Param_BS.csv").iloc[0]
    got = sum(1 for c in par.index if c.startswith("theta_")) - 4
    if got != knots:
        raise RuntimeError(f"the truth fit of {example.name} dropped knots ({knots} -> {got})")
    truth = pd.read_csv(out / "Result_main.csv")
    truth["year"] = truth["year"].round().astype(int)
    # The generator's view of the example, with this model's means as the truth.
    t = example.truth.merge(truth, on="year", suffixes=("_example", ""))
    example.truth = t
    example.years = t["year"].to_numpy()
    example.stage_means = np.stack([t[f"N_CD4_{k}_M"].to_numpy() for k in range(1, 5)]
                                   + [t["N_HIVAIDS_M"].to_numpy()])
    example.pi = coverage.cd4_share(example.years, example.scenario["simulation"]["p_cd4"])
    return t[["year", "N_Inf_M"]].rename(columns={"N_Inf_M": "truth"})


def last5_error(model_dir, truth):
    main = pd.read_csv(Path(model_dir) / "Result_main.csv")
    main["year"] = main["year"].round().astype(int)
    d = main[["year", "N_Inf_M"]].merge(truth, on="year").sort_values("year").tail(5)
    return float(np.mean(np.abs(d["N_Inf_M"] - d["truth"]) / d["truth"]))


def one_dataset(args, example, truth, knots, i, folder):
    rng = np.random.default_rng(args.seed_base + 100 * knots + i)
    counts = {k: v[0] for k, v in coverage.draw(example, coverage.Family("d", example.name, "poisson",
                                                                          math.inf, "poisson"), rng, 1).items()}
    data = folder / f"data-{i}"
    coverage.write_data(data, example.years, counts)
    sections = truth_config(example, example.scenario["settings"]["n_knots"], data, folder / f"fit-{i}",
                            args.extra)
    sections["select"] = {"knots": coverage.toml_value(args.knots), "distributions": '["poisson"]'}
    cfg = folder / f"select-{i}.toml"
    cfg.write_text(coverage.render_config(sections, [], [f"data set {i} of the truth with {knots} knots"]))
    t0 = time.monotonic()
    p = subprocess.run([args.tarn, "select", str(cfg), "-o", str(folder / f"select-{i}"), "-q",
                        "-j", str(args.jobs)], capture_output=True, text=True)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        return {"truth_knots": knots, "dataset": i, "problem": (p.stdout + p.stderr).strip()[-200:]}
    sel = pd.read_csv(folder / f"select-{i}" / "selection.csv")
    ranked = sel[sel["state"] == "ranked"].copy()
    ranked["error"] = [last5_error(d, truth) for d in ranked["output_dir"]]
    closest = ranked.loc[ranked["error"].idxmin()]
    aic = ranked.loc[ranked["rank_aic"] == 1].iloc[0]
    bic = ranked.loc[ranked["rank_bic"] == 1].iloc[0]
    default_knots = example.scenario["settings"]["n_knots"]
    default = ranked[ranked["knots"] == default_knots]
    return {"truth_knots": knots, "dataset": i, "ranked": len(ranked), "seconds": seconds,
            "aic_knots": int(aic["knots"]), "bic_knots": int(bic["knots"]),
            "closest_knots": int(closest["knots"]),
            "error_aic": aic["error"], "error_bic": bic["error"], "error_closest": closest["error"],
            "error_default": float(default["error"].iloc[0]) if len(default) else np.nan,
            "problem": ""}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarn", default=str(REPO / "build" / "tarn"))
    ap.add_argument("--truths", default="realistic:2,realistic:4,realistic:7,small:6",
                    help="EXAMPLE:KNOTS,... the truths (default: %(default)s)")
    ap.add_argument("--knots", default="2,3,4,5,6,7,8", help="the grid's knot counts")
    ap.add_argument("--datasets", type=int, default=12, help="data sets per truth")
    ap.add_argument("--parallel", type=int, default=2, help="data sets at the same time")
    ap.add_argument("--jobs", type=int, default=7, help="fits at the same time per data set")
    ap.add_argument("--seed-base", type=int, default=7100)
    ap.add_argument("--extra-toml", action="append", default=['fit.solver="fast"'],
                    help="SECTION.key=VALUE for every fit (default: the fast solver)")
    ap.add_argument("--examples", default=str(coverage.SHARED_EXAMPLES))
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    args.knots = [int(k) for k in args.knots.split(",")]
    args.extra = dict(e.split("=", 1) for e in args.extra_toml)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)

    rows = []
    for spec in args.truths.split(","):
        name, knots = spec.split(":")
        knots = int(knots)
        example = coverage.Example(Path(args.examples) / name)
        folder = out / f"{name}-k{knots}"
        folder.mkdir(exist_ok=True)
        truth = make_truth(args, example, knots, folder)
        with concurrent.futures.ThreadPoolExecutor(args.parallel) as pool:
            futures = [pool.submit(one_dataset, args, example, truth, knots, i, folder)
                       for i in range(1, args.datasets + 1)]
            for f in futures:
                r = f.result()
                r["truth"] = f"{name} K={knots}"
                rows.append(r)
                print(r, flush=True)
    d = pd.DataFrame(rows)
    d.to_csv(out / "datasets.csv", index=False)
    ok = d[d["problem"] == ""]
    table = []
    for truth, g in ok.groupby("truth", sort=False):
        k = g["truth_knots"].iloc[0]
        table.append({
            "truth": truth, "data sets": len(g),
            "AIC picks K": f"{100 * np.mean(g['aic_knots'] == k):.0f} %",
            "BIC picks K": f"{100 * np.mean(g['bic_knots'] == k):.0f} %",
            "AIC picks closest": f"{100 * np.mean(g['aic_knots'] == g['closest_knots']):.0f} %",
            "BIC picks closest": f"{100 * np.mean(g['bic_knots'] == g['closest_knots']):.0f} %",
            "AIC knots (median)": f"{np.median(g['aic_knots']):.0f}",
            "BIC knots (median)": f"{np.median(g['bic_knots']):.0f}",
            "last-5y error: default": f"{100 * g['error_default'].mean():.1f} %",
            "AIC": f"{100 * g['error_aic'].mean():.1f} %",
            "BIC": f"{100 * g['error_bic'].mean():.1f} %",
            "closest": f"{100 * g['error_closest'].mean():.1f} %",
            "s per grid": f"{g['seconds'].mean():.1f}"})
    t = pd.DataFrame(table)
    head = "| " + " | ".join(t.columns) + " |\n|" + "---|" * len(t.columns) + "\n"
    body = "".join("| " + " | ".join(str(v) for v in r) + " |\n" for r in t.itertuples(index=False))
    (out / "summary.md").write_text(head + body)
    print(head + body)
    bad = d[d["problem"] != ""]
    if len(bad):
        print(f"{len(bad)} data sets could not be selected on (see datasets.csv)")


if __name__ == "__main__":
    main()
