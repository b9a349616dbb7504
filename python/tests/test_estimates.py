"""The tidy table of estimates: one row per year and quantity with the main fit's value and
the bootstrap's limits, chosen as order statistics (no interpolation) at any level."""
import math

import numpy as np
import pandas as pd
import pytest

import tarn
from tarn.estimates import QUANTITIES, rank
from conftest import SMALL

RUNS = 20


@pytest.fixture(scope="module")
def boot(tmp_path_factory, library):
    out = tmp_path_factory.mktemp("estimates") / "north"
    return tarn.run(SMALL / "tarn.toml", out_dir=out, bootstrap={"enabled": True, "runs": RUNS})


@pytest.mark.parametrize("n,fraction,expected", [
    (200, 0.025, 6), (200, 0.975, 196),     # the 196th of 200
    (39, 0.025, 1), (39, 0.975, 39),        # up to 39 runs: the smallest and the largest
    (40, 0.025, 2), (40, 0.975, 40),
    (20, 0.25, 6), (20, 0.75, 16), (1, 0.975, 1),
])
def test_rank_of_a_limit(n, fraction, expected):
    assert rank(n, fraction) == expected


def test_columns_and_main_values(boot):
    e = boot.estimates()
    assert list(e.columns) == ["population", "year", "quantity", "column", "estimate", "lower",
                               "upper", "level", "method", "bootstrap_runs"]
    assert e["year"].dtype.kind == "i" and (e["population"] == "north").all()
    assert len(e) == len(boot.main) * len(QUANTITIES)
    und = e[e["quantity"] == "% undiagnosed"]
    assert und["estimate"].tolist() == boot.main["N_Und_Alive_p"].tolist()
    assert (e["method"] == "bootstrap order statistics").all() and (e["bootstrap_runs"] == RUNS).all()


def test_limits_at_095_are_those_of_the_library(boot):
    e = boot.estimates(0.95)
    compared = 0
    for label, col in QUANTITIES:
        if f"{col}_lcl" not in boot.ci.columns:
            continue
        q = e[e["quantity"] == label]
        assert q["lower"].tolist() == boot.ci[f"{col}_lcl"].tolist(), label
        assert q["upper"].tolist() == boot.ci[f"{col}_ucl"].tolist(), label
        compared += 1
    assert compared >= 10


@pytest.mark.parametrize("level,lo,hi", [(0.5, 6, 16), (0.8, 3, 19), (0.99, 1, 20)])
def test_limits_at_other_levels_are_order_statistics(boot, level, lo, hi):
    e = boot.estimates(level)
    q = e[e["quantity"] == "undiagnosed"]
    values = boot.bootstrap.pivot(index="run", columns="year", values="N_Und").to_numpy()
    values.sort(axis=0)
    assert q["lower"].tolist() == values[lo - 1].tolist()
    assert q["upper"].tolist() == values[hi - 1].tolist()
    assert (q["level"] == level).all()


def test_without_bootstrap_no_limits(small_result):
    e = small_result.estimates()
    assert e["lower"].isna().all() and e["upper"].isna().all()
    assert (e["method"] == "none").all() and (e["bootstrap_runs"] == 0).all()
    assert e["estimate"].notna().all()


@pytest.mark.parametrize("level,error,text", [
    (0, ValueError, "between 0 and 1"), (1.5, ValueError, "not 1.5"), (95, ValueError, "not 95"),
    ("0.95", TypeError, "'0.95'"), (True, TypeError, "True"),
])
def test_a_bad_level_is_refused(boot, level, error, text):
    with pytest.raises(error, match=text):
        boot.estimates(level)


def test_concat_names_the_populations(boot):
    both = tarn.concat([boot, boot], keys=["north", "south"])
    assert both["population"].unique().tolist() == ["north", "south"]
    by_dict = tarn.concat({"a": boot, "b": boot}, level=0.5)
    assert by_dict["population"].unique().tolist() == ["a", "b"] and (by_dict["level"] == 0.5).all()
    with pytest.raises(ValueError, match="1 keys for 2 results"):
        tarn.concat([boot, boot], keys=["x"])


def test_summary_and_html(boot):
    s = boot.summary()
    assert s.table["year"].tolist() == boot.main["year"].astype(int).tolist()[-5:]
    last = boot.estimates().query("quantity == 'new infections' and year == 2015").iloc[0]
    row = s.table[s.table["year"] == 2015].iloc[0]
    assert (row["new infections"], row["new infections lower"], row["new infections upper"]) == \
        (last["estimate"], last["lower"], last["upper"])
    text = str(s)
    assert "deviance 128.026 on" in text and f"{RUNS} runs" in text and "warnings: " in text
    html = boot._repr_html_()
    assert html.startswith("<div>") and "<table" in html


def test_read_back_and_compare(boot, tmp_path):
    back = tarn.Result.read(boot.out_dir)
    assert back.estimates().equals(boot.estimates())
    assert back == tarn.Result.read(boot.out_dir) and not (back == boot)
    with pytest.raises(FileNotFoundError, match="does not exist"):
        tarn.Result.read(str(tmp_path / "nonexistent"))
