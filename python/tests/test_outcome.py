"""What a run ended with comes from the run layer as data: refusals of the data check,
a main fit that fitted nothing, a cancelled re-run that leaves the earlier results in
place, seeds that repeat within one process, progress that starts again at each run."""
import filecmp
import re
import shutil

import pytest

import tarn
from conftest import SMALL


@pytest.fixture
def semicolon_data(tmp_path):
    """The small example with HIV.csv exported by a spreadsheet that separates by ';': the
    library reads every value of it as 0."""
    data = tmp_path / "data"
    shutil.copytree(SMALL, data)
    text = (data / "HIV.csv").read_text()
    (data / "HIV.csv").write_text(text.replace(",", ";"))
    return data


def test_a_semicolon_file_is_refused_unless_its_warnings_are_accepted(semicolon_data, tmp_path):
    with pytest.raises(tarn.DataError) as e:
        tarn.run(semicolon_data / "tarn.toml", out_dir=tmp_path / "out")
    assert "semicolon" in "\n".join(t for _, t in e.value.lines) + str(e.value)
    assert not (tmp_path / "out" / "Result_main.csv").exists()
    found = tarn.check(semicolon_data / "tarn.toml")
    assert found.warnings > 0 and found.errors == 0 and "semicolon" in found.text
    with pytest.raises(tarn.DataError) as e:
        tarn.check(semicolon_data / "tarn.toml", strict=True)
    assert e.value.check.warnings == found.warnings
    # Accepted, the run fits what the library reads.
    r = tarn.run(semicolon_data / "tarn.toml", out_dir=tmp_path / "out", accept_warnings=True)
    assert r.main is not None


def test_the_example_data_pass_the_check():
    found = tarn.check(SMALL / "tarn.toml")
    assert (found.errors, found.warnings, found.ok) == (0, 0, True)


def test_a_fit_with_nothing_to_fit_is_not_converged(tmp_path):
    # Spline type 3 evaluates no incidence curve the fit can use: no data point enters the
    # deviance, and the minimiser's "converged" means nothing.
    with pytest.raises(tarn.RunError) as e:
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path, incidence={"spline_type": 3})
    status = e.value.status
    assert status.nothing_fitted and status.main_fit_text == "nothing fitted"
    assert e.value.exit_code == 4


def _series(folder):
    """The files of a run that its seed decides; the log and the report name the folder
    and the runtime column of Param_BS.csv is the processor time."""
    out = {}
    for f in sorted(folder.iterdir()):
        if f.suffix == ".csv":
            text = f.read_text()
            if f.name == "Param_BS.csv":
                text = "".join(re.sub(r"^([^,]*),[^,]*", r"\1", l) for l in text.splitlines(True))
            out[f.name] = text
    return out


def test_a_set_seed_repeats_within_one_process(tmp_path):
    boot = {"enabled": True, "runs": 3, "seed": 1}
    first = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / "one", bootstrap=boot)
    # Something else drawing random numbers between the two.
    tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / "other", bootstrap=dict(boot, seed=7))
    second = tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / "two", bootstrap=boot)
    one, two = _series(tmp_path / "one"), _series(tmp_path / "two")
    assert "Result_BS.csv" in one and one == two
    assert first.ci.equals(second.ci)


def test_progress_is_the_run_of_the_series_and_starts_again_each_run(tmp_path):
    seen = []
    for name in ("a", "b"):
        runs = []
        tarn.run(SMALL / "tarn.toml", out_dir=tmp_path / name, bootstrap={"enabled": True, "runs": 2},
                 on_progress=lambda p, m: runs.append((int(p), p.total)))
        seen.append(runs)
    for runs in seen:
        # Each run starts at the main fit, whatever run the one before ended with.
        assert runs[0] == (0, 2)
        assert sorted(set(runs)) == [(0, 2), (1, 2), (2, 2)]
        series = [r for r, _ in runs if r]
        assert series == sorted(series)


def test_a_cancelled_rerun_keeps_the_earlier_results(tmp_path):
    out = tmp_path / "out"
    done = tarn.run(SMALL / "tarn.toml", out_dir=out)
    before = tmp_path / "before"
    shutil.copytree(out, before)

    r = tarn.run(SMALL / "tarn.toml", out_dir=out, incidence={"knots": 3},
                 on_progress=lambda p, m: "initial fit" in m)
    assert r.cancelled and r.out_dir == str(out)
    same, differ, missing = filecmp.cmpfiles(before, out, [f.name for f in before.iterdir() if f.is_file()],
                                             shallow=False)
    assert not differ and not missing and "Result_main.csv" in same
    assert tarn.Result.read(str(out)).main.equals(done.main)
