"""The program, the Python package and the R package prepare one line list into the same
files: a simulated list of two transmission groups with a few rows that are excluded, handed
to the program as a file and to the packages as a data frame (pandas, data.frame), and each
population folder, the summary and the list of excluded rows compared byte by byte.

    prepare_front_ends.py --tarn TARN --simulate SIMULATE_LINELIST --rscript RSCRIPT
                          --r-library DIR --testdata DIR --work DIR
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys


def main() -> int:
    ap = argparse.ArgumentParser()
    for a in ("--tarn", "--simulate", "--rscript", "--r-library", "--testdata", "--work"):
        ap.add_argument(a, required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    ll = os.path.join(a.work, "cases.csv")
    subprocess.run([a.simulate, ll, "5", f"MSM={a.testdata}/small/scenario.json:0.2",
                    f"HET={a.testdata}/realistic/scenario.json:0.2"], check=True)
    with open(ll, "a", encoding="utf-8") as f:
        f.write("900001,M,MSM,2010-02-30,300,0,,\n")        # not a date
        f.write("900002,F,HET,2011-05-05,300,0,,2011-01-01\n")  # died before diagnosis
        f.write("900003,F,HET,,300,0,,\n")                  # no date of diagnosis
    extraction = "2015-12-31"
    outs = {k: os.path.join(a.work, k) for k in ("program", "python", "r")}
    cfg = os.path.join(a.work, "prepare.toml")
    with open(cfg, "w", encoding="utf-8") as f:
        f.write(f'[linelist]\nextraction_date = "{extraction}"\n')
    subprocess.run([a.tarn, "prepare", ll, "-o", outs["program"], "-c", cfg, "--by", "transmission", "-q"],
                   check=True)

    import pandas as pd
    import tarn
    # The data frame a user would hold: real dates where every cell is one; the column with
    # a date that is none stays text.
    frame = pd.read_csv(ll, dtype={"date_of_diagnosis": str})
    for d in ("date_of_aids", "date_of_death"):
        frame[d] = pd.to_datetime(frame[d], format="%Y-%m-%d")
    got = tarn.prepare(frame, by=["transmission"], out_dir=outs["python"], extraction_date=extraction)
    assert got.rows_read > 1000 and got.rows_excluded >= 2, (got.rows_read, got.rows_excluded)

    r = f"""
    library(tarn, lib.loc = {a.r_library!r})
    d <- read.csv({ll!r}, colClasses = c(date_of_diagnosis = "character", date_of_aids = "character",
                                         date_of_death = "character"))
    for (k in c("date_of_aids", "date_of_death")) d[[k]] <- as.Date(ifelse(d[[k]] == "", NA, d[[k]]))
    p <- tarn_prepare(d, by = "transmission", out_dir = {outs["r"]!r}, extraction_date = {extraction!r},
                      program = {a.tarn!r}, quiet = TRUE)
    stopifnot(nrow(p$folders) == 3, nrow(p$excluded) >= 2)
    """
    subprocess.run([a.rscript, "-e", r], check=True)

    bad = []
    for name, out in outs.items():
        if name == "program":
            continue
        ref = outs["program"]
        for sub in ["."] + sorted(os.listdir(ref)):
            if not os.path.isdir(os.path.join(ref, sub)):
                continue
            files = [f for f in os.listdir(os.path.join(ref, sub)) if os.path.isfile(os.path.join(ref, sub, f))
                     and f != "prepare-report.html"]
            match, mismatch, errors = filecmp.cmpfiles(os.path.join(ref, sub), os.path.join(out, sub), files,
                                                       shallow=False)
            bad += [f"{name}: {sub}/{f}" for f in mismatch + errors]
    if bad:
        print("different from the program's files:\n  " + "\n  ".join(bad))
        return 1
    print(f"the program, Python and R wrote the same files ({got.rows_read} rows, "
          f"{got.rows_excluded} excluded, {len(got.folders)} populations)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
