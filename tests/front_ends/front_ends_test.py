"""The tarn program, the Python package and the R package are one front end three times
over: each case of one table is run through all three, and each must end the same way, with
the same refusal or warning (the run layer's text) and the same outcome fields.

    front_ends_test.py table    --tarn EXE --rscript RSCRIPT --r-library DIR --library LIB
                                --layer LAYER --examples DIR --work DIR
    front_ends_test.py test-key ... (the same, LAYER a build of the layer with [test] probe)

The program is read through its exit code and `--outcome-json` only, with the lines the
layer writes on its standard error; the packages through their own results and errors.  The
R package is the one r_check installed (R_LIBRARY)."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

# What is compared of a run: the program's exit code, whether the results reached the output
# folder, the library's status and the layer's lines on standard error.
STATUS = ("finished", "stopped", "stop_reason", "main_fit", "knots", "failed_fits", "warnings")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# ---- The cases -------------------------------------------------------------------------------
# The example's HIV.csv rewritten as the files the library reads otherwise than they show
# (as the data check's reader agreement names them), and the settings the packages once got
# wrong.  A case: name -> (what it does to the example, the commands it is run with).

def semicolons(text):
    return text.replace(",", ";")


def decimal_comma(text):
    lines = text.splitlines()
    return "\n".join(lines[:2] + [lines[2] + ",5"] + lines[3:]) + "\n"


def blank_cell(text):
    lines = text.splitlines()
    return "\n".join(lines[:3] + [lines[3].split(",")[0] + ","] + lines[4:]) + "\n"


def not_a_number(text):
    lines = text.splitlines()
    return "\n".join(lines[:3] + [lines[3].split(",")[0] + ",NaN"] + lines[4:]) + "\n"


def utf16(text):
    return b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le")


RUN, ACCEPT, STRICT, CHECK, CHECK_STRICT = "run", "run accept", "run strict", "check", "check strict"

CASES = {
    # name: (HIV.csv rewritten, files removed, settings changed, commands)
    "semicolons": (semicolons, (), {}, (RUN, ACCEPT, CHECK, CHECK_STRICT)),
    "decimal comma": (decimal_comma, (), {}, (RUN, CHECK)),
    "blank cell": (blank_cell, (), {}, (RUN, CHECK)),
    "NaN": (not_a_number, (), {}, (RUN, CHECK)),
    "UTF-16": (utf16, (), {}, (RUN, CHECK)),
    "knots 13": (None, (), {"knots": "13"}, (RUN,)),
    "knots 14": (None, (), {"knots": "14"}, (RUN, CHECK)),
    "spline_type 3": (None, (), {"spline_type": "3"}, (RUN, CHECK)),
    "missing CD4 files": (None, tuple(f"HIV_CD4_{i}.csv" for i in range(1, 5)), {},
                          (RUN, STRICT, CHECK)),
    "reversed fit window": (None, (), {"hiv": "[2015, 1980]"}, (RUN, CHECK_STRICT)),
}


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def example_config(examples):
    """The small example, fitted by the standard procedure (one start: quick), its data
    beside the configuration."""
    text = (examples / "small" / "tarn.toml").read_text()
    text = text.replace('strategy = "robust"', 'strategy = "standard"')
    assert 'strategy = "standard"' in text
    return text


def set_key(text, key, value):
    new, n = re.subn(rf"(?m)^{re.escape(key)}\s*=.*$", f"{key} = {value}", text)
    assert n == 1, key
    return new


def make_case(work, examples, name, rewrite, removed, settings, extra=""):
    d = work / slug(name)
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(examples / "small", d, ignore=shutil.ignore_patterns("tarn.toml", "truth.csv"))
    if rewrite:
        hiv = rewrite((d / "HIV.csv").read_text())
        (d / "HIV.csv").write_bytes(hiv if isinstance(hiv, bytes) else hiv.encode())
    for f in removed:
        (d / f).unlink()
    text = example_config(examples)
    for k, v in settings.items():
        text = set_key(text, k, v)
    (d / "tarn.toml").write_text(text + extra)
    return d


# ---- The three front ends ----------------------------------------------------------------------

def lines_of(text):
    return [l.strip() for l in text.splitlines() if l.strip()]


def program(args, job):
    """A job through the tarn program: its exit code, its outcome file and its standard error
    (the layer's lines there)."""
    outcome = Path(job["out_dir"] + ".outcome.json")
    if outcome.exists():
        outcome.unlink()
    cmd = [args.tarn, job["command"], job["config"], "--outcome-json", str(outcome)]
    if job["command"] == "run":
        # Normal verbosity, as the packages run: the summary's warnings go to the same stream.
        cmd += ["-o", job["out_dir"], "--no-report"]
        if job["accept"] == "1":
            cmd.append("--accept-warnings")
    if job["strict"] == "1":
        cmd.append("--strict")
    env = dict(os.environ, LD_LIBRARY_PATH=str(Path(args.layer).parent))
    p = subprocess.run(cmd, cwd=job["cwd"], capture_output=True, text=True, env=env, timeout=600)
    if not outcome.is_file():
        fail(f"{job['id']}: the program wrote no outcome file (exit code {p.returncode}):\n{p.stderr}")
    o = json.loads(outcome.read_text())
    if o["exit_code"] != p.returncode:
        fail(f"{job['id']}: the outcome file says exit code {o['exit_code']}, the program exited "
             f"with {p.returncode}")
    got = {"exit_code": p.returncode, "config_error": o["config_errors"]}
    if o["config_errors"]:
        # A refused configuration: the same lines on standard error, with what they mean.
        return got
    if job["command"] == "check":
        got.update(errors=o["errors"], warnings=o["warnings"], problem=lines_of(p.stderr))
        return got
    got.update(committed=o["committed"], problem=lines_of(p.stderr),
               **{"status." + f: o["status"][f] for f in STATUS},
               **{"status.deviance": f"{o['status']['deviance']:.6f}"})
    return got


def python_package(job):
    import tarn
    cwd = os.getcwd()
    os.chdir(job["cwd"])
    try:
        return _python_package(tarn, job)
    finally:
        os.chdir(cwd)


def _status(s):
    out = {"status." + f: int(getattr(s, f)) for f in STATUS}
    out["status.deviance"] = f"{s.deviance:.6f}"
    return out


def _problems(lines):
    return lines_of("\n".join(t for stream, t in lines if stream == 2))


def _python_package(tarn, job):
    strict = job["strict"] == "1"
    try:
        if job["command"] == "check":
            c = tarn.check(job["config"], strict=strict)
            return {"exit_code": c.exit_code, "config_error": [], "errors": c.errors,
                    "warnings": c.warnings, "problem": _problems(c.lines)}
        r = tarn.run(job["config"], out_dir=job["out_dir"], strict=strict,
                     accept_warnings=job["accept"] == "1", report=False)
        return {"exit_code": r.exit_code, "config_error": [], "committed": int(r.committed),
                "problem": _problems(r.lines), **_status(r.status)}
    except tarn.ConfigError as e:
        return {"exit_code": 2, "config_error": e.problems}
    except tarn.DataError as e:
        if e.check is not None:   # tarn.check(strict=True)
            c = e.check
            return {"exit_code": c.exit_code, "config_error": [], "errors": c.errors,
                    "warnings": c.warnings, "problem": _problems(c.lines)}
        return {"exit_code": e.exit_code, "config_error": [], "committed": 0,
                "problem": _problems(e.lines), **_status(e.status)}
    except tarn.RunError as e:
        return {"exit_code": e.exit_code, "config_error": [], "committed": 0,
                "problem": _problems(e.lines), **_status(e.status)}


def r_package(args, jobs, work):
    """Every job through the R package in one R session."""
    fields = ("id", "command", "config", "out_dir", "cwd", "strict", "accept")
    job_file, result_file = work / "r-jobs.tsv", work / "r-results.tsv"
    with open(job_file, "w") as f:
        f.write("\t".join(fields) + "\n")
        for j in jobs:
            f.write("\t".join([j["id"], j["command"], j.get("config", ""), j.get("out_dir", ""), j.get("cwd", ""),
                               j.get("strict", "0"), j.get("accept", "0")]) + "\n")
    script = Path(__file__).with_name("front_ends.R")
    p = subprocess.run([args.rscript, "--vanilla", str(script), args.r_library, str(job_file),
                        str(result_file)], capture_output=True, text=True, timeout=1200)
    if p.returncode != 0:
        fail(f"the R session failed (exit code {p.returncode}):\n{p.stdout}\n{p.stderr}")
    got = {j["id"]: {} for j in jobs}
    multi = {"config_error", "problem", "key"}
    for line in result_file.read_text().splitlines():
        jid, field, value = line.split("\t", 2)
        if field in multi:
            got[jid].setdefault(field, []).append(value.strip())
        else:
            got[jid][field] = int(value) if re.fullmatch(r"-?\d+", value) else value
    for jid, g in got.items():
        if "exit_code" in g:
            g.setdefault("config_error", [])
            if "committed" in g or "errors" in g:
                g.setdefault("problem", [])
            g["problem"] = lines_of("\n".join(g.get("problem", []))) if "problem" in g else None
            if g["problem"] is None:
                del g["problem"]
    return got


def normalised(got, out_dir):
    """The front end's own output folder named alike in its lines."""
    g = dict(got)
    for f in ("problem", "config_error"):
        if f in g and out_dir:
            g[f] = [l.replace(out_dir, "<OUT>") for l in g[f]]
    return g


def compare(jobs, by_front_end):
    problems = []
    for j in jobs:
        seen = {fe: by_front_end[fe][j["id"]] for fe in by_front_end}
        ref = seen["program"]
        for fe, g in seen.items():
            if g != ref:
                diff = {k: (ref.get(k), g.get(k)) for k in sorted(set(ref) | set(g)) if ref.get(k) != g.get(k)}
                problems.append(f"{j['id']}: {fe} differs from the program: " +
                                "; ".join(f"{k}: program {a!r}, {fe} {b!r}" for k, (a, b) in diff.items()))
    return problems


def run_jobs(args, jobs, work):
    by = {"program": {}, "python": {}}
    for j in jobs:
        by["program"][j["id"]] = program(args, dict(j, out_dir=j["out_dir"] + "-program"))
        by["python"][j["id"]] = python_package(dict(j, out_dir=j["out_dir"] + "-python"))
    by["r"] = r_package(args, [dict(j, out_dir=j["out_dir"] + "-r") for j in jobs], work)
    # Each front end wrote into its own output folder: named alike for the comparison.
    for fe, suffix in (("program", "-program"), ("python", "-python"), ("r", "-r")):
        for j in jobs:
            by[fe][j["id"]] = normalised(by[fe][j["id"]], j["out_dir"] + suffix)
    return by


def jobs_for(case_dir, name, commands):
    jobs = []
    for cmd in commands:
        words = cmd.split()
        jobs.append({"id": f"{name}: {cmd}", "command": words[0], "config": "tarn.toml",
                     "cwd": str(case_dir), "out_dir": str(case_dir / ("out-" + slug(cmd))),
                     "strict": "1" if "strict" in words else "0",
                     "accept": "1" if "accept" in words else "0"})
    return jobs


# What each case must end with, whatever the front end (the program's behaviour, which the
# packages once did not share): exit code and, for a run, the main fit's status.
EXPECTED = {
    "semicolons: run": (3, None), "semicolons: run accept": (0, None),
    "semicolons: check": (0, None), "semicolons: check strict": (3, None),
    "decimal comma: run": (3, None), "blank cell: run": (3, None), "NaN: run": (3, None),
    "UTF-16: run": (3, None),
    "knots 13: run": (0, 13), "knots 14: run": (2, None), "knots 14: check": (2, None),
    "spline_type 3: run": (4, None), "missing CD4 files: run": (0, None),
    "missing CD4 files: run strict": (3, None), "reversed fit window: run": (0, None),
    "reversed fit window: check strict": (3, None),
}


def table(args, work):
    examples = Path(args.examples)
    jobs = []
    for name, (rewrite, removed, settings, commands) in CASES.items():
        d = make_case(work, examples, name, rewrite, removed, settings)
        jobs += jobs_for(d, name, commands)
    by = run_jobs(args, jobs, work)
    problems = compare(jobs, by)
    for j in jobs:
        got = by["program"][j["id"]]
        want = EXPECTED.get(j["id"])
        if want and got["exit_code"] != want[0]:
            problems.append(f"{j['id']}: exit code {got['exit_code']}, not {want[0]}")
        if want and want[1] is not None and got.get("status.knots") != want[1]:
            problems.append(f"{j['id']}: knots {got.get('status.knots')} at the end, not {want[1]}")
        if j["id"] == "spline_type 3: run" and got.get("status.main_fit") != 3:
            problems.append(f"{j['id']}: the status says main fit {got.get('status.main_fit')}, "
                            "not 3 (nothing fitted)")
        if j["id"] != "knots 13: run" and j["command"] == "run" and got["exit_code"] == 0 \
                and not got.get("problem"):
            problems.append(f"{j['id']}: ran without a warning")
    return jobs, by, problems


def test_key(args, work):
    """A key added to the layer's table alone: the program takes it and refuses a value out
    of its range, the packages list it and refuse the same value with the same text."""
    examples = Path(args.examples)
    jobs = []
    for value in ("3", "12"):
        d = make_case(work, examples, f"probe {value}", None, (), {}, extra=f"\n[test]\nprobe = {value}\n")
        jobs += jobs_for(d, f"probe {value}", (CHECK,))
    by = run_jobs(args, jobs, work)
    problems = compare(jobs, by)
    if by["program"]["probe 3: check"]["exit_code"] != 0:
        problems.append("the program does not take [test] probe = 3: " +
                        "; ".join(by["program"]["probe 3: check"]["config_error"]))
    refused = by["program"]["probe 12: check"]["config_error"]
    if not any("[test] probe = 12 is outside 0..9" in e for e in refused):
        problems.append(f"the program does not refuse [test] probe = 12 for its range: {refused}")
    # The packages' key tables.
    import tarn
    if "test" not in tarn.KEYS or "probe" not in tarn.KEYS["test"] or tarn.KEYS["test"]["probe"].range != "0..9":
        problems.append(f"Python's KEYS lack [test] probe (0..9): {tarn.KEYS!r}")
    r = r_package(args, [{"id": "keys", "command": "keys"}], work)["keys"]
    if "test probe 0..9" not in r.get("key", []):
        problems.append(f"R's tarn_keys() lack [test] probe (0..9): {r.get('key')}")
    return jobs, by, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=("table", "test-key"))
    for a in ("--tarn", "--rscript", "--r-library", "--library", "--layer", "--examples", "--work"):
        ap.add_argument(a, required=True)
    args = ap.parse_args()
    for a in ("tarn", "r_library", "library", "layer", "examples", "work"):
        setattr(args, a, os.path.abspath(getattr(args, a)))
    if not (Path(args.r_library) / "tarn").is_dir():
        fail(f"the R package is not installed in {args.r_library} (r_check installs it)")
    os.environ["TARN_LIBRARY"] = args.library
    os.environ["TARN_RUN_LIBRARY"] = args.layer
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    jobs, by, problems = (table if args.what == "table" else test_key)(args, work)
    for j in jobs:
        g = by["program"][j["id"]]
        print(f"{j['id']:40s} exit {g['exit_code']}"
              + (f", main fit {g['status.main_fit']}, knots {g['status.knots']}, "
                 f"{g['status.warnings']} library warnings" if "status.main_fit" in g else "")
              + (f", {len(g.get('problem', []))} lines on standard error" if "problem" in g else "")
              + (f", refused: {g['config_error'][0]}" if g["config_error"] else ""))
    if problems:
        fail("\n".join(problems))
    print(f"the program, the Python package and the R package agree on {len(jobs)} jobs")


if __name__ == "__main__":
    main()
