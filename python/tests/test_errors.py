"""Errors that name the culprit: the value, the nearest known name, the argument, the
position of a configuration; and values from Python's and NumPy's numbers taken as the
whole numbers they hold."""
import numpy as np
import pandas as pd
import pytest

import tarn
from conftest import SMALL

TOML = SMALL / "tarn.toml"

REFUSED = [
    # keyword overrides of load_config, text the error must contain
    (dict(outdir="x"), "the keyword argument outdir= is neither an argument nor a section of the "
                       "configuration (sections: period,"),
    (dict(outdir="x"), "(did you mean out_dir=?)"),
    (dict(fitt={"max_iterations": 5}), "unknown section [fitt] (did you mean [fit]?)"),
    (dict(fit=3), "the keyword argument fit= is the section [fit]: it takes a dict of its keys, not int"),
    (dict(fit={"max_iteration": 5}), "[fit] max_iteration: unknown key (did you mean max_iterations?)"),
    (dict(fit={"distribution": "Poisson"}),
     'must be "poisson" or "negative_binomial", not "Poisson" (did you mean "poisson"?'),
    (dict(period={"last_year": 2016.5}), "[period] last_year: must be a whole number, not a decimal number (2016.5)"),
    (dict(period={"last_year": np.float64(2016.5)}), "not a decimal number (2016.5)"),
    (dict(incidence={"enabled": 1}), "must be true or false, not a whole number (1)"),
    (dict(fit={"solver": object()}), "the keyword override [fit] solver: object"),
    # A problem the file shows may come from an override: the message says which were set.
    (dict(diagnosis_rates={"intervals": 2}),
     "tarn.toml:42: [diagnosis_rates] breakpoints: has 3 start years but intervals = 2"),
    (dict(diagnosis_rates={"intervals": 2}), "with the keyword overrides diagnosis_rates={'intervals': 2}"),
]


@pytest.mark.parametrize("overrides,expected", REFUSED, ids=[str(i) for i in range(len(REFUSED))])
def test_a_refusal_names_the_culprit(library, overrides, expected):
    with pytest.raises(tarn.ConfigError) as e:
        tarn.load_config(TOML, **overrides)
    assert expected in str(e.value)
    assert not str(e.value).startswith(str(TOML) + ": the override")


YEARS = pd.DataFrame({"year": [1980.0, 2015.0]})   # as the package's own year column

WHOLE = [
    (dict(period={"last_year": 2016.0}), ("period", "last_year"), 2016),
    (dict(period={"last_year": YEARS["year"].iloc[-1] + 1}), ("period", "last_year"), 2016),
    (dict(period={"last_year": np.int64(2016)}), ("period", "last_year"), 2016),
    (dict(bootstrap={"runs": np.float32(20)}), ("bootstrap", "runs"), 20),
    (dict(fit_windows={"hiv": YEARS["year"].to_numpy()}), ("fit_windows", "hiv"), [1980, 2015]),
    (dict(diagnosis_rates={"breakpoints": [1980.0, 1995.0, 2005.0]}),
     ("diagnosis_rates", "breakpoints"), [1980, 1995, 2005]),
]


@pytest.mark.parametrize("overrides,key,expected", WHOLE, ids=[str(i) for i in range(len(WHOLE))])
def test_whole_number_floats_and_numpy_numbers_are_taken(library, overrides, key, expected):
    assert tarn.load_config(TOML, **overrides).get(*key) == expected


def test_run_many_names_the_positions_of_the_culprits(tmp_path, library):
    good = dict(period={"first_year": 1980, "last_year": 2016}, data={"input_dir": str(SMALL)},
                output={"dir": str(tmp_path / "a")})
    with pytest.raises(tarn.ConfigError) as e:
        tarn.run_many([good, {"fit": {"nonsense": 1}}, good])
    text = str(e.value)
    assert "configuration 2 of 3: <dict>: [fit] nonsense: unknown key" in text
    assert "configurations 1 and 3 both write to" in text
