"""The TOML value writer: every value the package hands to the run layer must read back,
as TOML, to exactly the Python value it was written from (floats to the same double, texts
to the same characters), or the layer would check and run another value than the one
given."""
import datetime
import math
import tomllib
from pathlib import PurePosixPath

import numpy as np
import pytest

from tarn import _toml

# (value, the text expected where it is not just "reads back the same")
ROUND_TRIP = [
    (True, "true"), (False, "false"), (0, "0"), (-2147483647, "-2147483647"), (2 ** 70, None),
    (0.1, "0.1"), (0.025, "0.025"), (3.0, "3.0"), (-0.0, "-0.0"), (1e16, None), (1e-7, None),
    (1e300, None), (5e-324, None), (2.0 / 3.0, None), (float("inf"), "inf"),
    (float("-inf"), "-inf"),
    ("NL", '"NL"'), ("", '""'), ('say "hi"', r'"say \"hi\""'), ("back\\slash", r'"back\\slash"'),
    ("tab\tnew\nline\rfeed\fbell\b", r'"tab\tnew\nline\rfeed\fbell\b"'),
    ("\x00nul\x1f\x7f", r'"\u0000nul\u001F\u007F"'), ("Zürich €", '"Zürich €"'),
    ("#not a comment", None), ("'single'", None),
    ([1985, 2015], "[1985, 2015]"), ((1985.5, 2015), "[1985.5, 2015]"), ([], "[]"),
    ([[1, 5, 7], [2, 5, 7], [0, 0, 0]], "[[1, 5, 7], [2, 5, 7], [0, 0, 0]]"),
    ([{"year": 1995, "range": [1993, 1997], "sample": True}, {"year": 2005}],
     "[{year = 1995, range = [1993, 1997], sample = true}, {year = 2005}]"),
    ({"a key": 1, "b-c_d": "x"}, '{"a key" = 1, b-c_d = "x"}'),
    (datetime.date(2015, 1, 2), "2015-01-02"),
]


@pytest.mark.parametrize("value,text", ROUND_TRIP, ids=[repr(v)[:30] for v, _ in ROUND_TRIP])
def test_a_value_reads_back_as_itself(value, text):
    written = _toml.value(value)
    if text is not None:
        assert written == text
    back = tomllib.loads(f"v = {written}")["v"]
    expected = [list(value)] if isinstance(value, tuple) else [value]
    assert [back] == expected
    if isinstance(value, float):
        assert type(back) is float and math.copysign(1, back) == math.copysign(1, value)


def test_nan_reads_back_as_nan():
    assert math.isnan(tomllib.loads("v = " + _toml.value(float("nan")))["v"])


NUMPY = [
    (np.int64(14), "14"), (np.float64(0.1), "0.1"), (np.bool_(True), "true"),
    (np.array([[1, 2], [3, 4]]), "[[1, 2], [3, 4]]"), (np.float32(0.5), "0.5"),
    (PurePosixPath("/data/nl"), '"/data/nl"'),
]


@pytest.mark.parametrize("value,text", NUMPY, ids=[repr(v)[:30] for v, _ in NUMPY])
def test_numpy_values_and_paths_are_written_as_their_python_values(value, text):
    assert _toml.value(value) == text


@pytest.mark.parametrize("value", [None, object(), "lone \ud800 surrogate", [1, None], {1: 2}],
                         ids=["None", "object", "surrogate", "None-in-list", "int-key"])
def test_a_value_without_toml_form_is_refused(value):
    with pytest.raises(_toml.TomlValueError):
        _toml.value(value)
