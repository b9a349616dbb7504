#!/usr/bin/python3
"""From a simulated line list to fitted incidence, against the truth.

A line list of two transmission groups is drawn person by person from the model
(simulate_linelist, tests/common/linelist_sim.h): MSM with the true parameters of the small
example, HET with the same diagnosis and progression rates but the incidence curve of the
realistic example.  Then

    tarn prepare cases.csv -c prepare.toml -o populations --by transmission
    tarn batch populations/*/tarn.toml

and each group's fitted yearly incidence (N_Inf_M of Result_main.csv) is set against its
true incidence, the integral of the true spline curve over each year.  The configuration of
the preparation takes the model's set-up of the small example from examples/small/tarn.toml
(fit windows, fit settings, diagnosis-rate periods and matrix); everything else is the
program's default.

    scripts/validation/linelist_end_to_end.py --build build --out /tmp/linelist-e2e

Prints the table per group and writes it to OUT/incidence.csv.  Needs numpy and pandas.
"""

import argparse
import csv
import json
import math
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
TESTDATA = REPO / "tests" / "testdata"

def toml_value(v):
    """A TOML value of the few kinds the example's configuration holds."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(e) for e in v) + "]"
    return repr(v)


def prepare_toml():
    """The preparation's configuration: the extraction date, and the model's set-up of the
    small example (its fit windows, fit settings and diagnosis-rate periods) for every
    population."""
    example = tomllib.loads((REPO / "examples" / "small" / "tarn.toml").read_text())
    text = '[linelist]\nextraction_date = "2015-12-31"\n'
    for section in ("fit_windows", "fit", "diagnosis_rates"):
        text += f"\n[{section}]\n" + "".join(f"{k} = {toml_value(v)}\n" for k, v in example[section].items())
    return text


def bspline(knots, theta, t):
    """The order-4 B-spline curve at t (Cox-de Boor, as the model evaluates it)."""
    k = knots
    K = len(theta)
    prev = [1.0 if k[i] <= t < k[i + 1] else 0.0 for i in range(len(k) - 1)] + [0.0]
    for j in range(2, 5):
        cur = [0.0] * len(prev)
        for i in range(len(k) - j):
            if not (k[i] <= t < k[i + j]):
                continue
            v = 0.0
            if k[i + j - 1] != k[i]:
                v += (t - k[i]) / (k[i + j - 1] - k[i]) * prev[i]
            if k[i + j] != k[i + 1]:
                v += (k[i + j] - t) / (k[i + j] - k[i + 1]) * prev[i + 1]
            cur[i] = v
        prev = cur
    return sum(theta[i] * prev[i] for i in range(K))


def write_rows(path, rows):
    """The study's table of dictionaries as a CSV file, the first row's keys as its header."""
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)


def yearly_infections(scenario, years):
    """The true infections of each year: the incidence curve integrated over the year
    (Simpson's rule on 2000 panels)."""
    knots, theta = scenario["derived"]["knots"], scenario["truth"]["theta"]
    out = {}
    for y in years:
        ts = np.linspace(y, y + 1, 2001)
        vals = np.array([bspline(knots, theta, t) if t < scenario["settings"]["max_year"] else 0.0 for t in ts])
        h = 1 / 2000
        out[y] = h / 3 * (vals[0] + vals[-1] + 4 * vals[1:-1:2].sum() + 2 * vals[2:-1:2].sum())
    return out


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    build, out = Path(a.build), Path(a.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)

    small = json.loads((TESTDATA / "small" / "scenario.json").read_text())
    realistic = json.loads((TESTDATA / "realistic" / "scenario.json").read_text())
    assert small["derived"]["knots"] == realistic["derived"]["knots"]
    het = json.loads(json.dumps(small))
    het["truth"]["theta"] = realistic["truth"]["theta"]
    het["name"] = "small rates, realistic incidence"
    (out / "het.json").write_text(json.dumps(het))
    groups = {"MSM": small, "HET": het}

    cases = out / "cases.csv"
    subprocess.run([str(build / "simulate_linelist"), str(cases), str(a.seed),
                    f"MSM={TESTDATA / 'small' / 'scenario.json'}", f"HET={out / 'het.json'}"], check=True)
    (out / "prepare.toml").write_text(prepare_toml())
    pops = out / "populations"
    subprocess.run([str(build / "tarn"), "prepare", str(cases), "-c", str(out / "prepare.toml"), "-o", str(pops),
                    "--by", "transmission"], check=True)
    configs = sorted(str(p) for p in pops.glob("*/tarn.toml"))
    subprocess.run([str(build / "tarn"), "batch", *configs, "--jobs", str(a.jobs)], check=True)

    years = list(range(1980, 2016))
    rows = []
    print()
    for label, scenario in groups.items():
        truth = yearly_infections(scenario, years)
        if label == "MSM":
            # The integral agrees with the example's own truth.csv (to 1e-3 relative; the
            # first years, with few infections, differ most).
            with open(TESTDATA / "small" / "truth.csv") as f:
                ref = {int(r["year"]): float(r["N_Inf_M"]) for r in csv.DictReader(f)}
            worst = max(abs(truth[y] - ref[y]) / ref[y] for y in years if ref[y] > 1)
            assert worst < 1e-3, worst
        with open(pops / f"transmission-{label}" / "results" / "Result_main.csv") as f:
            fit = {int(float(r["year"])): float(r["N_Inf_M"]) for r in csv.DictReader(f)}
        print(f"{label}: true and fitted yearly incidence")
        print(f"{'year':>6} {'true':>9} {'fitted':>9} {'rel.err':>8}")
        for y in years:
            rel = (fit[y] - truth[y]) / truth[y] if truth[y] > 0 else float("nan")
            rows.append({"group": label, "year": y, "true": truth[y], "fitted": fit[y], "relative_error": rel})
            if y % 5 == 0 or y == 2015:
                print(f"{y:>6} {truth[y]:9.1f} {fit[y]:9.1f} {rel:8.3f}")
        span = [y for y in years if 1985 <= y <= 2012]
        mare = sum(abs(fit[y] - truth[y]) / truth[y] for y in span) / len(span)
        tot_t, tot_f = sum(truth[y] for y in years), sum(fit[y] for y in years)
        print(f"  mean |relative error| 1985-2012: {mare:.3f}; all infections 1980-2015: true {tot_t:.0f}, "
              f"fitted {tot_f:.0f} ({tot_f / tot_t - 1:+.3f})\n")
    write_rows(out / "incidence.csv", rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
