"""The configuration: a dict and a TOML file mean the same, and bad ones are refused
before anything runs, with the key or folder named."""
import copy
import os
import re
import tomllib

import pytest

import tarn
from conftest import SMALL


def small_dict():
    with open(SMALL / "tarn.toml", "rb") as f:
        cfg = tomllib.load(f)
    cfg["data"]["input_dir"] = str(SMALL)
    return cfg


def test_dict_and_toml_give_the_same_settings(tmp_path):
    cfg = small_dict()
    from_toml = tarn.load_config(SMALL / "tarn.toml", out_dir=tmp_path)
    from_dict = tarn.load_config(cfg, out_dir=tmp_path)
    assert from_dict.values == from_toml.values
    # A dict with absolute folders (what to_dict gives) reads back the same from anywhere.
    assert tarn.load_config(from_toml.to_dict()).values == from_toml.values


def test_relative_folders_are_taken_from_the_file_or_the_current_folder(tmp_path, monkeypatch):
    s = tarn.load_config(SMALL / "tarn.toml")
    assert s.input_dir == str(SMALL) and s.output_dir == str(SMALL / "results")
    monkeypatch.chdir(tmp_path)
    cfg = small_dict()
    cfg["data"]["input_dir"] = "data"
    s = tarn.load_config(cfg)
    assert s.input_dir == str(tmp_path / "data") and s.output_dir == str(tmp_path / "results")
    s = tarn.load_config(SMALL / "tarn.toml", data_dir="elsewhere", out_dir="out")
    assert s.input_dir == str(tmp_path / "elsewhere") and s.output_dir == str(tmp_path / "out")


def test_overrides_replace_single_keys(tmp_path):
    s = tarn.load_config(SMALL / "tarn.toml", incidence={"knots": 3}, bootstrap={"runs": 20})
    assert s.get("incidence", "knots") == 3 and s.get("incidence", "spline_type") == 2
    assert s.get("bootstrap", "runs") == 20 and "runs = 20" in s.toml()
    # Checked settings take further overrides too.
    t = tarn.load_config(s, out_dir=tmp_path, fit={"max_iterations": 5})
    assert t.output_dir == str(tmp_path) and t.get("fit", "max_iterations") == 5
    assert t.get("incidence", "knots") == 3 and t.input_dir == s.input_dir


BAD = [
    # (section, key, value) set in the small example; text the error must contain
    (("fit", "max_iteration", 50), "[fit] max_iteration: unknown key (did you mean max_iterations?) (known in [fit]: distribution"),
    (("fitting", None, {"x": 1}), "unknown section [fitting]"),
    (("fit", "max_iterations", 500), "[fit] max_iterations = 500 is outside 1..100"),
    (("period", "last_year", "2016"), "[period] last_year: must be a whole number, not a text"),
    (("period", "last_year", None), "[period] last_year is required"),
    (("period", "last_year", 2040), "spans 60 years; the model period must span 1..49 years"),
    (("incidence", "enabled", 1), "[incidence] enabled: must be true or false, not a whole number"),
    # knots + 4 spline weights, and the library holds 18.
    (("incidence", "knots", 14), "[incidence] knots = 14 is outside 0..13"),
    (("fit", "distribution", "normal"), '[fit] distribution: must be "poisson" or "negative_binomial"'),
    (("fit_windows", "hiv", [1980]), "[fit_windows] hiv: must be a pair of years"),
    (("data", "country", "ABCDE"), '[data] country = "ABCDE" is longer than 4 characters'),
    (("diagnosis_rates", "breakpoints", [1980, 1995]), "has 2 start years but intervals = 3"),
    (("diagnosis_rates", "breakpoints", [1980, 2005, 1995]), "entry 3: the period starts must not decrease"),
    (("diagnosis_rates", "matrix", [[1, 3, 3]]), "without gaps; 2 is missing"),
    (("diagnosis_rates", "matrix", [[1, 2]]), "row 1: has 2 entries but intervals = 3"),
    (("bootstrap", "ci_lower", 0.99), "[bootstrap] ci_lower must be below ci_upper"),
    (("bootstrap", "first_run", 300), "[bootstrap] first_run = 300 is outside 0..200"),
    (("incidence", "start_weight_reset", [9]), "entries must be weight numbers 1..8"),
    (("output", "dir", "/" + "x" * 240), "[output] dir: the folder path"),
    # The library's C string would end at the NUL: another folder than the one checked.
    (("output", "dir", "/tmp/a\0/../../etc"), "[output] dir: contains a NUL character (\\u0000)"),
    (("data", "country", "UK\0"), "[data] country: contains a NUL character (\\u0000)"),
]


@pytest.mark.parametrize("change,expected", BAD, ids=[b[1][:40] for b in BAD])
def test_bad_configuration_is_refused_naming_the_key(change, expected, library, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)   # where a configuration that is not refused writes
    cfg = small_dict()
    section, key, value = change
    if key is None:
        cfg[section] = value
    elif value is None:
        del cfg[section][key]
    else:
        cfg.setdefault(section, {})[key] = value
    with pytest.raises(tarn.ConfigError) as e:
        tarn.run(cfg)
    assert expected in str(e.value)


def test_every_problem_is_reported_at_once():
    cfg = small_dict()
    cfg["fit"]["max_iterations"] = 0
    cfg["progression"]["preset"] = 7
    with pytest.raises(tarn.ConfigError) as e:
        tarn.load_config(cfg)
    assert len(e.value.problems) == 2
    assert "2 problems in the configuration; nothing was run" in str(e.value)


def test_toml_file_problems_name_the_file(tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text("[period]\nlast_year = \n")
    with pytest.raises(tarn.ConfigError, match=r"bad\.toml:2: not valid TOML"):
        tarn.load_config(bad)
    with pytest.raises(tarn.ConfigError, match="no such configuration file"):
        tarn.load_config(tmp_path / "missing.toml")
    with pytest.raises(tarn.ConfigError, match=r"is a folder, not a configuration file \(did you mean"):
        tarn.load_config(SMALL)


def test_missing_or_empty_data_folder_is_named(tmp_path, library):
    cfg = small_dict()
    missing = tmp_path / "no-such-folder"
    with pytest.raises(tarn.DataError, match=f"input folder {missing} does not exist"):
        tarn.run(cfg, data_dir=missing, out_dir=tmp_path / "out")
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(tarn.DataError, match=f"none of the input files .* is in {empty}"):
        tarn.run(cfg, data_dir=empty, out_dir=tmp_path / "out")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("knots,refusal", [(13, None), (14, "[incidence] knots = 14 is outside 0..13")])
def test_knots_up_to_what_the_library_holds(knots, refusal):
    # The bound is the run layer's: the package takes what the layer takes and refuses what
    # it refuses, with its message.
    if refusal is None:
        assert tarn.load_config(SMALL / "tarn.toml", incidence={"knots": knots}).get("incidence", "knots") == knots
    else:
        with pytest.raises(tarn.ConfigError) as e:
            tarn.load_config(SMALL / "tarn.toml", incidence={"knots": knots})
        assert refusal in str(e.value)


def test_the_keys_are_the_run_layers_table():
    assert "knots" in tarn.KEYS["incidence"]
    k = tarn.KEYS["incidence"]["knots"]
    assert (k.section, k.name, k.type) == ("incidence", "knots", "integer") and "13" in k.range
    assert tarn.KEYS["incidence"]["spline_type"].default == 2


# The keys the package names itself, each for a reason of its own (not a check or a default
# of the key): the folders a run writes to and reads from, and the model period of the
# results files.
NAMED_BY_THE_PACKAGE = {"input_dir", "dir", "first_year", "last_year", "first_run"}


def test_the_package_holds_no_key_list_of_its_own():
    import ast
    from pathlib import Path
    names = {k for keys in tarn.KEYS.values() for k in keys}
    found = {}
    for source in Path(tarn.__file__).parent.glob("*.py"):
        tree = ast.parse(source.read_text())
        # The fields of the C structs are the headers' names (TarnRunStatus.knots), not keys.
        fields = {id(n) for a in ast.walk(tree) if isinstance(a, ast.Assign)
                  and any(isinstance(t, ast.Name) and t.id == "_fields_" for t in a.targets)
                  for n in ast.walk(a.value)}
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value in names \
                    and id(node) not in fields:
                found.setdefault(node.value, set()).add(source.name)
    assert set(found) <= NAMED_BY_THE_PACKAGE, {k: v for k, v in found.items() if k not in NAMED_BY_THE_PACKAGE}


def test_overrides_that_are_only_right_together_are_taken_together():
    # Four periods need four start years and a matrix of four columns: any one of the three
    # alone contradicts the other two.
    four = {"intervals": 4, "breakpoints": [1980, 1990, 1998, 2005],
            "matrix": [[1, 5, 7, 9], [2, 5, 7, 9], [3, 5, 7, 9], [4, 6, 8, 9], [0, 0, 0, 0]]}
    s = tarn.load_config(SMALL / "tarn.toml", diagnosis_rates=four)
    assert s.get("diagnosis_rates", "intervals") == 4 and len(s.get("diagnosis_rates", "matrix")[0]) == 4
    # Left incomplete, the problem is named where its value came from: the file's
    # breakpoints by the file and their line.
    with pytest.raises(tarn.ConfigError) as e:
        tarn.load_config(SMALL / "tarn.toml", diagnosis_rates={"intervals": 4})
    assert "[diagnosis_rates] breakpoints: has 3 start years but intervals = 4" in str(e.value)
    assert re.match(re.escape(str(SMALL / "tarn.toml")) + r":\d+: \[diagnosis_rates\] breakpoints", str(e.value))
    # Set keys that contradict each other are named by the key alone.
    with pytest.raises(tarn.ConfigError) as e:
        tarn.load_config(SMALL / "tarn.toml", bootstrap={"ci_lower": 0.9, "ci_upper": 0.5})
    assert e.value.problems == ["[bootstrap] ci_lower must be below ci_upper"]
