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

The same seed also gives the epidemic's line list without delays (every case notified), the
reference of what the fit itself does in the last years.  Per year of the last five: the
relative bias of the fitted incidence (N_Inf_M) against the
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
from linelist_end_to_end import TESTDATA, prepare_toml, yearly_infections  # noqa: E402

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
        subprocess.run([str(build / "simulate_linelist"), "--delay", a.delay, str(d / "cases.csv"), str(a.seed + i),
                        f"MSM={scenario}"], check=True, stderr=subprocess.DEVNULL)
        # The same epidemic without any delay: what the fit gives when every case is notified.
        subprocess.run([str(build / "simulate_linelist"), str(d / "complete.csv"), str(a.seed + i), f"MSM={scenario}"],
                       check=True, stderr=subprocess.DEVNULL)
        for kind, cases in (("complete", "complete.csv"), ("unadjusted", "cases.csv"), ("adjusted", "cases.csv")):
            config = out / ("adjusted.toml" if kind == "adjusted" else "unadjusted.toml")
            subprocess.run([str(build / "tarn"), "prepare", str(d / cases), "-c", str(config),
                            "-o", str(d / kind), "--quiet"], check=True, stdout=subprocess.DEVNULL)
            configs.append(str(d / kind / "total" / "tarn.toml"))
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
                s = stats.setdefault((kind, y), {"rel": [], "hit": []})
                s["rel"].append(est / t - 1)
                s["hit"].append(lo <= t <= hi)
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
    with open(out / "incidence.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
