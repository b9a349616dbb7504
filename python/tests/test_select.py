"""select and combine from Python: the same grid, ranking and refusals as the tarn program,
through the run layer."""
import shutil

import pytest

import tarn

from conftest import SMALL, run_program


def test_select_ranks_the_grid_as_the_program_does(tarn_exe, tmp_path):
    grid = {"knots": [3, 4], "distributions": ["poisson", "negative_binomial"]}
    rows = tarn.select(SMALL / "tarn.toml", tmp_path / "py", program=tarn_exe,
                       fit={"solver": "fast"}, select=grid)
    assert [r["rank_bic"] for r in rows] == ["1", "2", "3", "4"]
    assert {r["state"] for r in rows} == {"ranked"}
    # Each candidate's fit is a folder of its own with the configuration it was fitted with.
    assert (tmp_path / "py" / "models" / (rows[0]["model"] + ".toml")).is_file()
    with pytest.raises(tarn.ConfigError):
        tarn.select(SMALL / "tarn.toml", tmp_path / "bad", program=tarn_exe, select={"knots": [99]})


def test_combine_refuses_runs_from_one_seed(tarn_exe, tmp_path):
    toml = (SMALL / "tarn.toml").read_text().replace("[bootstrap]\nenabled = false",
                                                     "[bootstrap]\nenabled = true\nruns = 5\nseed = 7")
    cfg = tmp_path / "boot.toml"
    cfg.write_text(toml.replace('input_dir = "."', f'input_dir = "{SMALL}"'))
    code, text = run_program(tarn_exe, "run", cfg, "-o", tmp_path / "b", "-q", "--no-report")
    assert code == 0, text
    shutil.copytree(tmp_path / "b", tmp_path / "c")
    with pytest.raises(tarn.TarnError, match="same seed"):
        tarn.combine([tmp_path / "b", tmp_path / "c"], tmp_path / "total")
