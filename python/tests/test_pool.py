"""pool from Python: the fits of completed data sets pooled through the run layer, into the
files `tarn pool` writes from the same folders."""
import csv

import pytest

import tarn

from conftest import run_program

POOLED = ["Result_main.csv", "Result_CI.csv", "Result_BS.csv", "Result_pool.csv", "pooled-folders.txt",
          "report-incidence.svg", "report-pool-variance.svg"]


def completed_data_set(program_small, folder, scale, runs=5):
    """A results folder as the fit of a completed data set leaves it: the example's main fit
    times `scale`, and `runs` bootstrap runs around it with their table of limits."""
    with open(program_small / "Result_main.csv", newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    folder.mkdir()

    def scaled(row, k):
        return [row[0] if k is None else str(k), row[1]] + ["%f" % (float(v) * scale * (1 + (k or 0) / 100)) for v in row[2:]]

    (folder / "Result_main.csv").write_text("\n".join(",".join(r) for r in [header] + [scaled(r, None) for r in body]) + "\n")
    (folder / "Result_BS.csv").write_text("\n".join([",".join(header)] + [",".join(scaled(r, k)) for k in range(1, runs + 1)
                                                                        for r in body]) + "\n")
    (folder / "Result_CI.csv").write_text("run,year,N_Inf_M_lcl,N_Inf_M_ucl,N_Und_lcl,N_Und_ucl\n")
    return folder


def test_pool_writes_the_files_of_tarn_pool_and_returns_the_pooled_result(program_small, tarn_exe, tmp_path):
    a = completed_data_set(program_small, tmp_path / "a", 0.9)
    b = completed_data_set(program_small, tmp_path / "b", 1.1)
    r = tarn.pool([a, b], tmp_path / "py")
    code, text = run_program(tarn_exe, "pool", a, b, "-o", tmp_path / "program")
    assert code == 0, text
    for name in POOLED:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "program" / name).read_bytes(), name
    assert "Tarn pooled report" in (tmp_path / "py" / "report.html").read_text()
    assert r.exit_code == 0 and r.committed
    assert any("Pooled the results of 2 completed data sets" in t for _, t in r.lines)
    # The pooled result as a run's: the mean of the main fits, the 10 runs of both behind
    # the limits of the estimates table.
    main_a = tarn.Result.read(str(a)).main
    assert r.main["N_Inf_M"].tolist() == pytest.approx((main_a["N_Inf_M"] / 0.9).tolist(), abs=2e-6)
    assert r.bootstrap["run"].max() == 10
    e = r.estimates()
    last = e[(e.quantity == "new infections")].iloc[-1]
    assert last.bootstrap_runs == 10 and last.lower < last.estimate < last.upper


def test_pool_refusals_carry_the_layers_reason(program_small, tmp_path):
    a = completed_data_set(program_small, tmp_path / "a", 1.0)
    cases = [([a], "two completed data sets or more", 3),
             ([a, tmp_path / "missing"], "cannot read", 3)]
    for folders, reason, code in cases:
        with pytest.raises(tarn.TarnError, match=reason) as e:
            tarn.pool(folders, tmp_path / "out")
        assert e.value.exit_code == code
