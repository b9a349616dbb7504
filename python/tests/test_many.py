"""Several populations at once: run_many in a process pool and on a Dask cluster gives
the results of single runs, in the order of the configurations."""
import pytest

import tarn
from conftest import SMALL

KNOTS = (4, 3, 2)


def configs(folder):
    return [tarn.load_config(SMALL / "tarn.toml", out_dir=folder / f"knots{k}", incidence={"knots": k})
            for k in KNOTS]


@pytest.fixture(scope="module")
def single_runs(tmp_path_factory, library):
    folder = tmp_path_factory.mktemp("single")
    return [tarn.run(s) for s in configs(folder)]


def same_results(many, single):
    assert len(many) == len(single)
    for m, s in zip(many, single):
        assert m.main.equals(s.main) and m.params.drop(columns="runtime").equals(s.params.drop(columns="runtime"))
        assert m.fit.deviance == s.fit.deviance and m.fit.converged == s.fit.converged
    # Different configurations give different fits: the order is the configurations'.
    assert len({r.fit.deviance for r in many}) == len(KNOTS)


def test_process_pool(single_runs, tmp_path):
    same_results(tarn.run_many(configs(tmp_path)), single_runs)


def test_dask_local_cluster(single_runs, tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        same_results(tarn.run_many(configs(tmp_path), executor=client), single_runs)


def test_configurations_are_checked_before_anything_runs(tmp_path):
    good = configs(tmp_path)[0]
    bad = {"period": {"last_year": 2016}, "fit": {"max_iterations": 0}}
    with pytest.raises(tarn.ConfigError, match=r"configuration 2 of 2: <dict>: \[fit\] max_iterations = 0"):
        tarn.run_many([good, bad])
    with pytest.raises(tarn.ConfigError, match="configurations 1 and 2 both write to"):
        tarn.run_many([good, good])
    assert not (tmp_path / "knots4").exists()
