#!/usr/bin/python3
"""The main fit of the five example data sets under every fit strategy and solver.

Runs bench_fit (built with -DTARN_BUILD_BENCH=ON) once per example, strategy and solver, and
prints a Markdown table: Poisson deviance, internal knots kept, model solutions (with the
sensitivity solutions among them), wall time, and for the gradient strategy the distance to
the best known deviance under the rules of possible counts.  The machine and its load are
printed first: the machine is shared, so wall times vary with the load.

    scripts/validation/fit_table.py --bench build/bench/bench_fit [--examples small realistic]
"""
import argparse
import json
import os
import platform
import subprocess
import sys

EXAMPLES = ["small", "realistic", "rising_c", "declining_a", "declining_b"]
# The lowest deviances known under the rules of possible counts (the last years' weights
# kept, no rate proposal below zero unpriced), from every strategy and start tried.
BEST_KNOWN = {"realistic": 305.469, "rising_c": 266.557, "declining_a": 283.517,
              "declining_b": 203.809}
RUNS = [  # (strategy, solver, threads, bench name suffix)
    ("standard", "default", 1, "standard"),
    ("standard", "fast", 1, "standard_fast"),
    ("standard", "implicit", 1, "standard_implicit"),
    ("robust", "default", 1, "robust"),
    ("robust", "default", "all", "robust_threads"),
    ("robust", "fast", 1, "robust_fast"),
    ("robust", "implicit", 1, "robust_implicit"),
    ("robust", "implicit", "all", "robust_implicit_threads"),
    ("gradient", "default", 1, "gradient"),
    ("gradient", "fast", 1, "gradient_fast"),
    ("gradient", "implicit", 1, "gradient_implicit"),
    ("gradient", "implicit", "all", "gradient_implicit_threads"),
]


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def run(bench, example):
    pattern = f"MainFit/{example}_(" + "|".join(r[3] for r in RUNS) + ")/"
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/")[1][len(example) + 1:]
        found[name] = b
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bench", default="build/bench/bench_fit")
    ap.add_argument("--examples", nargs="+", default=EXAMPLES)
    a = ap.parse_args()
    print(f"machine: {machine()}")
    print(f"load before: {load()}")
    print()
    print("| data set | strategy | solver | threads | deviance | knots | solutions (with sens.) | wall s | gap to best known |")
    print("|---|---|---|---|---:|---:|---:|---:|---:|")
    for ex in a.examples:
        found = run(a.bench, ex)
        for strategy, solver, threads, name in RUNS:
            b = found.get(name)
            if not b:
                continue
            dev = b["deviance"]
            gap = ""
            if strategy == "gradient" and ex in BEST_KNOWN:
                gap = f"{dev - BEST_KNOWN[ex]:+.3f}"
            print(f"| {ex} | {strategy} | {solver} | {threads} | {dev:.3f} | {int(b['knots'])} | "
                  f"{int(b['solutions'])} ({int(b['with_sens'])}) | {b['real_time']:.3f} | {gap} |")
        sys.stdout.flush()
    print()
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()
