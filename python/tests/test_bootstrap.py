"""A short bootstrap series through the package: every bootstrap file becomes a data frame
in the layout the library writes, and the limits of three runs are the smallest and
largest value of the three (ranks 1 and 3 of 3 for 2.5 % and 97.5 %)."""
import pytest

import tarn
from conftest import SMALL

RUNS = 3


def test_bootstrap_files_as_data_frames(tmp_path, library):
    r = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, bootstrap={"enabled": True, "runs": RUNS})
    if any("bootstrap runs are not available" in w for w in r.warnings):
        pytest.skip("this library does not run the bootstrap yet")
    years = len(r.main)
    assert r.fit.deviance == pytest.approx(128.025972)      # still the main fit's (robust strategy)
    assert r.params["run"].tolist() == list(range(RUNS + 1))
    b = r.bootstrap
    assert list(b.columns) == list(r.main.columns) and len(b) == RUNS * years
    assert sorted(b["run"].unique()) == list(range(1, RUNS + 1))
    assert len(r.ci) == years and (r.ci["run"] == RUNS).all()
    assert len(r.ci_by_run) == RUNS * years and r.ci_by_run.columns[2] == "N_HIV_Obs_M_LB"
    by_year = b.groupby("year")
    for q in ("N_Inf_M", "N_Und", "N_HIV_Obs_M"):
        assert (r.ci[f"{q}_lcl"].values == by_year[q].min().values).all(), q
        assert (r.ci[f"{q}_ucl"].values == by_year[q].max().values).all(), q
    # The limits after the last run are those of Result_CI.csv.
    last = r.ci_by_run[r.ci_by_run["run"] == RUNS]
    assert (last["N_Inf_M_LB"].values == r.ci["N_Inf_M_lcl"].values).all()
