#!/usr/bin/python3
"""Reporting delay: the last five years' fitted incidence, unadjusted and adjusted, against the truth.

For each of N data sets a line list of the small example's epidemic is drawn person by person
(simulate_linelist --delay FIRST,LAST: reporting delays whose mean lengthens from FIRST to
LAST years over the period, cases not yet notified at the extraction left out), then prepared
twice, without and with [adjust] reporting_delay (quarters, a trend), and fitted with the
bootstrap:

    simulate_linelist --delay 0.15,0.6 cases.csv SEED MSM=tests/testdata/small/scenario.json
    tarn prepare cases.csv -c prepare.toml -o unadjusted       (and -c adjusted.toml)
    tarn batch */total/tarn.toml

The simulator keeps the cases not yet notified too (--keep-late): the line list of the
extraction is the rows notified by then, and the whole list without its notification column is
the same epidemic without delays, the reference of what the fit itself does in the last years
and, prepared, the true number diagnosed in each year: the prepared counts of the last five
years are set against it first (OUT/counts.csv; --counts-only stops there, without fits).
Per year of the last five: the relative bias of the fitted incidence (N_Inf_M) against the
true incidence (the true curve integrated over the year) with its Monte-Carlo standard error,
and the coverage of the 95 % bootstrap limits (Result_CI.csv).

    scripts/validation/adjust_incidence.py --build build --out /tmp/adjust-incidence --datasets 20

Uses the model set-up and the truth of linelist_end_to_end.py beside it.  Needs numpy.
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
from linelist_end_to_end import TESTDATA, prepare_toml, write_rows, yearly_infections  # noqa: E402

PREPARE_TOML = prepare_toml()

ADJUST = """
[adjust]
reporting_delay = true
delay_unit = "quarter"
longest_delay = 12
delay_trend = {trend}
"""


def read(path):
    with open(path) as f:
        return {int(float(r["year"])): r for r in csv.DictReader(f)}


def split_notified(all_rows, cases, complete, extraction="2015-12-31"):
    """The simulator's complete line list (every case, notified or not) as the line list of the
    extraction (the cases notified by then) and as the same epidemic without delays (every case,
    without the notification column)."""
    with open(all_rows, newline="") as f:
        rows = list(csv.reader(f))
    col = rows[0].index("date_of_notification")
    with open(cases, "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([rows[0]] + [r for r in rows[1:] if r[col] <= extraction])
    with open(complete, "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(r[:col] + r[col + 1:] for r in rows)


def count_table(out, datasets, files=("HIV", "HIVAIDS", "HIV_CD4_1", "HIV_CD4_4")):
    """The prepared counts of the last five years, unadjusted and adjusted, against the true
    number diagnosed in each year (the same epidemic's complete line list): relative bias of the
    sum over the data sets' years (Monte-Carlo standard error by the delta method)."""
    rows = []
    print(f"Prepared counts, {datasets} data sets: relative bias against the true number diagnosed (MC s.e.)\n")
    print("| file | year | true (mean) | unadjusted | adjusted |")
    print("|---|---|---|---|---|")
    for name in files:
        per = {}
        for i in range(datasets):
            for kind in ("complete", "unadjusted", "adjusted"):
                for y, r in read(out / f"set{i:03d}" / kind / "total" / f"{name}.csv").items():
                    per.setdefault((kind, y), []).append(float(r["count"]))
        years = sorted(y for k, y in per if k == "complete" and sum(per[(k, y)]) > 0)[-5:]
        for y in years:
            t = per[("complete", y)]
            cells = [name, str(y), f"{sum(t) / datasets:.1f}"]
            for kind in ("unadjusted", "adjusted"):
                v = per[(kind, y)]
                ratio = sum(v) / sum(t)
                # The ratio of means: its s.e. from the residuals v - ratio * t.
                e = [a - ratio * b for a, b in zip(v, t)]
                se = math.sqrt(sum(x * x for x in e) / (datasets - 1) / datasets) / (sum(t) / datasets)
                cells.append(f"{100 * (ratio - 1):+.2f} % ({100 * se:.2f})")
                rows.append({"file": name, "year": y, "method": kind, "relative_bias": ratio - 1, "se": se})
            print("| " + " | ".join(cells) + " |")
    print()
    with open(out / "counts.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", required=True)
    ap.add_argument("--datasets", type=int, default=20)
    ap.add_argument("--seed", type=int, default=500)
    ap.add_argument("--runs", type=int, default=40, help="bootstrap runs per fit")
    ap.add_argument("--delay", default="0.15,0.6", help="mean delay in years at the start and at the end")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--no-trend", action="store_true", help="the delay estimate without its trend")
    ap.add_argument("--counts-only", action="store_true", help="the prepared counts' table only, no fits")
    a = ap.parse_args()
    build, out = Path(a.build), Path(a.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    boot = f"\n[bootstrap]\nenabled = true\nruns = {a.runs}\n"
    (out / "unadjusted.toml").write_text(PREPARE_TOML + boot)
    (out / "adjusted.toml").write_text(PREPARE_TOML + boot + ADJUST.format(trend="false" if a.no_trend else "true"))
    scenario = TESTDATA / "small" / "scenario.json"
    configs = []
    for i in range(a.datasets):
        d = out / f"set{i:03d}"
        d.mkdir()
        subprocess.run([str(build / "simulate_linelist"), "--delay", a.delay, "--keep-late", str(d / "all.csv"),
                        str(a.seed + i), f"MSM={scenario}"], check=True, stderr=subprocess.DEVNULL)
        split_notified(d / "all.csv", d / "cases.csv", d / "complete.csv")
        for kind, cases in (("complete", "complete.csv"), ("unadjusted", "cases.csv"), ("adjusted", "cases.csv")):
            config = out / ("adjusted.toml" if kind == "adjusted" else "unadjusted.toml")
            subprocess.run([str(build / "tarn"), "prepare", str(d / cases), "-c", str(config),
                            "-o", str(d / kind), "--quiet"], check=True, stdout=subprocess.DEVNULL)
            configs.append(str(d / kind / "total" / "tarn.toml"))
    count_table(out, a.datasets)
    if a.counts_only:
        return 0
    subprocess.run([str(build / "tarn"), "batch", *configs, "--jobs", str(a.jobs), "--quiet"], check=True,
                   stdout=subprocess.DEVNULL)

    truth_all = yearly_infections(json.loads(scenario.read_text()), list(range(1980, 2016)))
    stats = {}
    last = None
    kinds = ("complete", "unadjusted", "adjusted")
    for i in range(a.datasets):
        for kind in kinds:
            res = out / f"set{i:03d}" / kind / "total" / "results"
            main_fit, ci = read(res / "Result_main.csv"), read(res / "Result_CI.csv")
            years = sorted(main_fit)[-5:]
            last = years
            for y in years:
                t = truth_all[y]
                est = float(main_fit[y]["N_Inf_M"])
                lo, hi = float(ci[y]["N_Inf_M_lcl"]), float(ci[y]["N_Inf_M_ucl"])
                s = stats.setdefault((kind, y), {"rel": [], "hit": [], "est": []})
                s["rel"].append(est / t - 1)
                s["hit"].append(lo <= t <= hi)
                s["est"].append(est)
    print(f"{a.datasets} data sets, mean delay {a.delay} years (start, end), {a.runs} bootstrap runs per fit, "
          f"delay estimate {'without' if a.no_trend else 'with'} its trend\n")
    print("| year | true | without delay: bias | coverage | unadjusted: bias | coverage | adjusted: bias | coverage |")
    print("|---|---|---|---|---|---|---|---|")
    rows = []
    for y in last:
        cells = [str(y), f"{truth_all[y]:.0f}"]
        for kind in kinds:
            r = stats[(kind, y)]["rel"]
            mean = sum(r) / len(r)
            se = math.sqrt(sum((v - mean) ** 2 for v in r) / (len(r) - 1) / len(r))
            cov = sum(stats[(kind, y)]["hit"]) / len(r)
            cells += [f"{100 * mean:+.1f} % ({100 * se:.1f})", f"{100 * cov:.0f} %"]
            rows.append({"year": y, "method": kind, "relative_bias": mean, "se": se, "coverage": cov})
        print("| " + " | ".join(cells) + " |")
    # The same epidemic fitted with every case notified and with the adjusted counts: what the
    # adjustment itself adds, without the fit's own error in the last years.
    print("\n| year | adjusted against without delay: relative difference (MC s.e.) |\n|---|---|")
    for y in last:
        r = [b / c - 1 for b, c in zip(stats[("adjusted", y)]["est"], stats[("complete", y)]["est"])]
        mean = sum(r) / len(r)
        se = math.sqrt(sum((v - mean) ** 2 for v in r) / (len(r) - 1) / len(r))
        print(f"| {y} | {100 * mean:+.1f} % ({100 * se:.1f}) |")
        rows.append({"year": y, "method": "adjusted/complete", "relative_bias": mean, "se": se, "coverage": ""})
    write_rows(out / "incidence.csv", rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
