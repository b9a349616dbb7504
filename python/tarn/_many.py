"""Several runs at once.  The library holds one run per process, so each configuration
runs in a worker process: a process pool by default, or the workers of a Dask cluster."""
from __future__ import annotations

import concurrent.futures
import multiprocessing
import os

from . import _library
from .config import Settings, load
from .errors import ConfigError
from ._run import _run_settings, check_data


def _run_job(config: dict, library: str | None):
    """Runs in the worker: the configuration arrives with absolute folders."""
    s = load(config)
    check_data(s)
    return _run_settings(_library.load(library), s, None)


def _is_dask_client(executor) -> bool:
    return type(executor).__module__.startswith("distributed") and hasattr(executor, "gather")


def run_many(configs, executor=None, *, library=None, max_workers=None):
    """Runs several configurations and returns their Results in the same order.

    configs   paths to tarn.toml files or configuration dicts; each needs its own output
              folder ([output] dir)
    executor  None: a process pool with one fresh process per run (each run then starts
              from the same library state as `tarn run` does); a concurrent.futures
              executor; or a dask.distributed.Client, whose workers run the configurations
              (the folders must be reachable from the workers under the same paths)
    library   path of libtarn.so for the workers (else TARN_LIBRARY, ... as in run)

    Every configuration is checked before anything runs; a bad one raises ConfigError
    naming its position.
    """
    configs = list(configs)
    settings: list[Settings] = []
    problems = []
    for i, c in enumerate(configs, start=1):
        try:
            s = c if isinstance(c, Settings) else load(c)
            check_data(s)
            settings.append(s)
        except ConfigError as e:
            problems += [f"configuration {i} of {len(configs)}: {p}" for p in e.problems]
        except Exception as e:
            problems.append(f"configuration {i} of {len(configs)}: {e}")
    seen: dict[str, int] = {}
    for i, s in enumerate(settings, start=1):
        if s.output_dir in seen:
            problems.append(f"configurations {seen[s.output_dir]} and {i} both write to "
                            f"{s.output_dir}: give each its own [output] dir")
        seen.setdefault(s.output_dir, i)
    if problems:
        raise ConfigError(problems)
    if library is None:
        # Workers find the same library as this process would.
        library = os.environ.get("TARN_LIBRARY") or _library.load(None).path
    jobs = [s.to_dict() for s in settings]
    if not jobs:
        return []

    if executor is not None and _is_dask_client(executor):
        futures = [executor.submit(_run_job, job, library, pure=False) for job in jobs]
        return executor.gather(futures)

    own = executor is None
    if own:
        executor = concurrent.futures.ProcessPoolExecutor(
            max_workers=max_workers or min(len(jobs), os.cpu_count() or 1),
            mp_context=multiprocessing.get_context("spawn"), max_tasks_per_child=1)
    try:
        futures = [executor.submit(_run_job, job, library) for job in jobs]
        return [f.result() for f in futures]
    except BaseException:
        if own:
            executor.shutdown(wait=False, cancel_futures=True)
            own = False
        raise
    finally:
        if own:
            executor.shutdown(wait=True)
