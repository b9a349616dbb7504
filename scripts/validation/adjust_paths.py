#!/usr/bin/python3
"""The adjustments' whole path, line list -> tarn prepare -> tarn batch -> tarn pool, against the truth.

Two studies of the last five years' fitted incidence (N_Inf_M), each over N simulated line
lists of the small example's epidemic (simulate_linelist, tests/common/linelist_sim.h):

--study impute   CD4 counts missing at random given the age group, AIDS at diagnosis and sex,
                 more in the early years (simulate_linelist --cd4-missing 0.5,0.3: 20 to 45 %
                 of the diagnoses without AIDS at diagnosis), three analyses of each line list:
                   complete   the same people with every count known (--cd4-missing 0,0)
                   scaled     the counts as observed, the model's own scaling by the share
                              with a count
                   imputed    [adjust] impute_cd4 (covariates sex and age group), the M
                              completed data sets fitted and pooled with tarn pool
--study delay    reporting delays lengthening from 3 to 4.8 months (simulate_linelist --delay
                 0.25,0.4), the delay estimated with its trend (quarters, longest 12):
                   adjusted   the single fit of the point-estimate counts
                   drawn      [adjust] delay_draws: M data sets, each completed with its own
                              draw of the cases not yet notified at its own draw of the
                              delay's coefficients, fitted and pooled with tarn pool
                 (--delay 0.15,0.6: delays lengthening fourfold, from 1.8 to 7.2 months)

Every fit has the bootstrap: a single fit R runs, each of the M completed data sets R / M (the
split of docs/adjustments.md: the pooled runs number R as well).  Per year: the relative bias
against the true incidence (the true curve integrated over the year) with its Monte-Carlo
standard error, and the coverage of the 95 % limits (Result_CI.csv).

    scripts/validation/adjust_paths.py --study impute --build build --out /tmp/adjust-impute
    scripts/validation/adjust_paths.py --study delay --build build --out /tmp/adjust-draws

Prints the table and writes it to OUT/incidence.csv.  Needs numpy.
"""

import argparse
import csv
import json
import math
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from adjust_incidence import read  # noqa: E402
from linelist_end_to_end import TESTDATA, prepare_toml, write_rows, yearly_infections  # noqa: E402

DELAY = """
[adjust]
reporting_delay = true
delay_unit = "quarter"
longest_delay = 12
delay_trend = true
"""


def bootstrap(runs):
    return f"\n[bootstrap]\nenabled = true\nruns = {runs}\n"


def run(args):
    subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def paired(stats, kinds, years, reference):
    """Each analysis against `reference` on the same line lists: the mean difference of the
    relative errors with its Monte-Carlo standard error (the differences are paired, so their
    error is far below that of either bias)."""
    others = [k for k in kinds if k != reference]
    lines = ["| year | " + " | ".join(f"{k} − {reference}" for k in others) + " |", "|---|" + "---|" * len(others)]
    for y in years:
        cells = [str(y)]
        for kind in others:
            d = [a - b for a, b in zip(stats[(kind, y)]["rel"], stats[(reference, y)]["rel"])]
            mean = sum(d) / len(d)
            se = math.sqrt(sum((v - mean) ** 2 for v in d) / (len(d) - 1) / len(d))
            cells.append(f"{100 * mean:+.2f} % ({100 * se:.2f})")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def table(stats, kinds, years, truth):
    """The markdown table of relative bias (MC s.e.), coverage and the limits' mean width relative to
    the truth, per year and analysis; rows for the csv."""
    lines = ["| year | true | " + " | ".join(f"{k}: bias | coverage | width" for k in kinds) + " |",
             "|---|---|" + "---|---|---|" * len(kinds)]
    rows = []
    for y in years:
        cells = [str(y), f"{truth[y]:.0f}"]
        for kind in kinds:
            r, hit, width = stats[(kind, y)]["rel"], stats[(kind, y)]["hit"], stats[(kind, y)]["width"]
            mean = sum(r) / len(r)
            se = math.sqrt(sum((v - mean) ** 2 for v in r) / (len(r) - 1) / len(r))
            cov = sum(hit) / len(hit)
            w = sum(width) / len(width)
            cells += [f"{100 * mean:+.1f} % ({100 * se:.1f})", f"{100 * cov:.0f} %", f"{100 * w:.0f} %"]
            rows.append({"year": y, "method": kind, "relative_bias": mean, "se": se, "coverage": cov,
                         "relative_width": w, "n": len(r)})
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines), rows


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--study", choices=("impute", "delay"), required=True)
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", required=True)
    ap.add_argument("--datasets", type=int, default=20)
    ap.add_argument("--seed", type=int, default=700)
    ap.add_argument("--runs", type=int, default=40, help="bootstrap runs of a single fit, and of the M data sets pooled")
    ap.add_argument("--imputations", type=int, default=10, help="completed data sets M")
    ap.add_argument("--missing", default="0.5,0.3", help="simulate_linelist --cd4-missing (impute study)")
    ap.add_argument("--delay", default="0.25,0.4", help="simulate_linelist --delay (delay study)")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--summarise", action="store_true", help="only read the results of an earlier run in OUT")
    a = ap.parse_args()
    if a.runs % a.imputations:
        ap.error("--runs must be a multiple of --imputations (R / M runs per data set)")
    build, out = Path(a.build), Path(a.out)
    tarn = build / "tarn"
    if not a.summarise:
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
    scenario = TESTDATA / "small" / "scenario.json"
    base = prepare_toml()
    single, split = bootstrap(a.runs), bootstrap(a.runs // a.imputations)
    m = a.imputations
    if a.study == "impute":
        kinds = ("complete", "scaled", "imputed")
        configs = {"complete": base + single, "scaled": base + single,
                   "imputed": base + split + "\n[adjust]\nimpute_cd4 = { imputations = %d, "
                              "covariates = [\"sex\", \"age_group\"], seed = {seed} }\n" % m}
    else:
        kinds = ("adjusted", "drawn")
        configs = {"adjusted": base + single + DELAY,
                   "drawn": base + split + DELAY + "delay_draws = { draws = %d, seed = {seed} }\n" % m}
    pooled = {"imputed", "drawn"}

    fits = []
    for i in range(0 if a.summarise else a.datasets):
        d = out / f"set{i:03d}"
        d.mkdir()
        seed = a.seed + i
        if a.study == "impute":
            run([build / "simulate_linelist", "--cd4-missing", "0,0", d / "complete.csv", seed, f"MSM={scenario}"])
            run([build / "simulate_linelist", "--cd4-missing", a.missing, d / "cases.csv", seed, f"MSM={scenario}"])
        else:
            run([build / "simulate_linelist", "--delay", a.delay, d / "cases.csv", seed, f"MSM={scenario}"])
        for kind in kinds:
            (d / f"{kind}.toml").write_text(configs[kind].replace("{seed}", str(seed)))
            cases = d / ("complete.csv" if kind == "complete" else "cases.csv")
            run([tarn, "prepare", cases, "-c", d / f"{kind}.toml", "-o", d / kind, "--quiet"])
            total = d / kind / "total"
            if kind in pooled:
                fits += sorted(str(p) for p in total.glob("imputation-*/tarn.toml"))
            else:
                fits.append(str(total / "tarn.toml"))
    if fits:
        run([tarn, "batch", *fits, "--jobs", a.jobs, "--quiet"])

    truth = yearly_infections(json.loads(scenario.read_text()), list(range(1980, 2016)))
    stats, missing_share = {}, []
    years = None
    for i in range(a.datasets):
        d = out / f"set{i:03d}"
        for kind in kinds:
            total = d / kind / "total"
            res = total / "results"
            if kind in pooled:
                run([tarn, "pool", *sorted(total.glob("imputation-*/results")), "-o", total / "pooled"])
                res = total / "pooled"
            main_fit, ci = read(res / "Result_main.csv"), read(res / "Result_CI.csv")
            years = sorted(main_fit)[-5:]
            for y in years:
                est = float(main_fit[y]["N_Inf_M"])
                lo, hi = float(ci[y]["N_Inf_M_lcl"]), float(ci[y]["N_Inf_M_ucl"])
                s = stats.setdefault((kind, y), {"rel": [], "hit": [], "width": []})
                s["rel"].append(est / truth[y] - 1)
                s["hit"].append(lo <= truth[y] <= hi)
                s["width"].append((hi - lo) / truth[y])
        if a.study == "impute":
            with open(d / "imputed" / "total" / "cd4-imputation.csv") as f:
                missing_share.append({int(r["year"]): float(r["share_missing"]) for r in csv.DictReader(f)})

    what = (f"CD4 missing at random (--cd4-missing {a.missing}), M = {m} imputations" if a.study == "impute"
            else f"mean delay {a.delay} years (start, end), M = {m} delay draws")
    print(f"{a.datasets} data sets, {what}; {a.runs} bootstrap runs per single fit, "
          f"{a.runs // m} per completed data set ({a.runs} pooled)\n")
    text, rows = table(stats, kinds, years, truth)
    print(text)
    print("\n" + paired(stats, kinds, years, kinds[0]))
    if missing_share:
        span = sorted(missing_share[0])
        shares = [sum(s[y] for s in missing_share) / len(missing_share) for y in span]
        print(f"\nshare without a CD4 count (diagnoses without AIDS at diagnosis), mean over the data sets: "
              f"{span[0]} {100 * shares[0]:.0f} %, {span[len(span) // 2]} {100 * shares[len(span) // 2]:.0f} %, "
              f"{span[-1]} {100 * shares[-1]:.0f} %; last five years "
              + ", ".join(f"{100 * s:.0f} %" for s in shares[-5:]))
    write_rows(out / "incidence.csv", rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
