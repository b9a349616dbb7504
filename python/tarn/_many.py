"""Several runs at once.  The library holds one run per process, so each configuration
runs in a worker process: fresh processes started here by default, or the workers of a
given executor or Dask cluster.

A worker that fails (an exception, or a process that dies: killed, out of memory) fails
its own configuration only; the others run to their end, and run_many then raises
RunManyError naming every configuration that failed and how, with the results of the
others."""
from __future__ import annotations

import multiprocessing
import multiprocessing.connection
import os
import signal
import time
from concurrent.futures.process import BrokenProcessPool

from . import _library
from .config import Settings, load
from .errors import ConfigError, RunManyError, TarnError
from ._run import check, run


# How long an interrupted run_many waits for its runs to wind down before it kills them.
WIND_DOWN_SECONDS = 60


def _run_job(settings: Settings, library: str | None):
    """Runs in the worker: the configuration arrives as Settings, with absolute folders."""
    return run(settings, library=library)


def _worker(conn, config: Settings, library: str | None) -> None:
    """The body of a worker process: one run, its Result or exception sent back."""
    try:
        message = ("result", _run_job(config, library))
    except BaseException as e:   # noqa: B036 - every end of the run is reported to the parent
        message = ("error", e)
    try:
        conn.send(message)
    except Exception as e:   # an exception or result that does not pickle
        conn.send(("error", TarnError(f"{type(message[1]).__name__}: {message[1]} "
                                      f"(it could not be sent back from the worker: {e})")))
    finally:
        conn.close()


def _is_dask_client(executor) -> bool:
    return type(executor).__module__.startswith("distributed") and hasattr(executor, "gather")


def _died(exitcode) -> TarnError:
    if exitcode is not None and exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = str(-exitcode)
        return TarnError(f"its worker process was killed by signal {name} before the run ended")
    return TarnError(f"its worker process ended (exit code {exitcode}) without a result")


def _in_processes(jobs, library, workers) -> list:
    """Runs every job in a fresh process of its own, at most `workers` at a time; returns
    per job its Result or the exception it ended with.  Each process is watched on its
    own, so one that dies is known to be that job's and the others go on."""
    ctx = multiprocessing.get_context("spawn")
    outcomes: list = [None] * len(jobs)
    waiting = list(range(len(jobs)))
    running: dict[int, tuple] = {}   # job -> (process, receiving end)
    try:
        while waiting or running:
            while waiting and len(running) < workers:
                i = waiting.pop(0)
                receive, send = ctx.Pipe(duplex=False)
                p = ctx.Process(target=_worker, args=(send, jobs[i], library),
                                name=f"tarn-run-{i + 1}")
                p.start()
                send.close()
                running[i] = (p, receive)
            multiprocessing.connection.wait(
                [r for _, r in running.values()] + [p.sentinel for p, _ in running.values()])
            for i, (p, receive) in list(running.items()):
                message = None
                try:
                    if receive.poll():
                        message = receive.recv()
                except (EOFError, OSError):
                    pass   # the process ended without (all of) its message
                except Exception as e:   # a message that cannot be unpickled here
                    message = ("error", TarnError(f"the worker's answer could not be read: {e}"))
                if message is None and p.exitcode is None:
                    continue
                p.join()
                receive.close()
                del running[i]
                outcomes[i] = message[1] if message is not None else _died(p.exitcode)
    finally:
        # Interrupted here (Ctrl-C): the runs still going are cancelled as a Ctrl-C cancels
        # a run (the library winds down and keeps what it wrote), and none is left behind.
        for p, _ in running.values():
            if p.exitcode is None:
                os.kill(p.pid, signal.SIGINT)
        deadline = time.monotonic() + WIND_DOWN_SECONDS
        for p, receive in running.values():
            p.join(max(0.0, deadline - time.monotonic()))
            if p.is_alive():
                p.kill()
                p.join()
            receive.close()
    return outcomes


def _from_futures(futures) -> list:
    outcomes = []
    for f in futures:
        try:
            outcomes.append(f.result())
        except BrokenProcessPool:
            outcomes.append(TarnError("a worker process of the executor's pool ended abruptly "
                                      "(killed?) and the pool broke: this configuration did not "
                                      "finish and may not have started"))
        except Exception as e:
            outcomes.append(e)
    return outcomes


def run_many(configs, executor=None, *, library=None, max_workers=None):
    """Runs several configurations and returns their Results in the same order.

    configs   paths to tarn.toml files or configuration dicts; each needs its own output
              folder ([output] dir)
    executor  None: a fresh worker process for every run, at most max_workers (default: one
              per processor) at a time (each run then starts from the same library state as
              `tarn run` does); a concurrent.futures executor; or a dask.distributed.Client,
              whose workers run the configurations (the folders must be reachable from the
              workers under the same paths)
    library   path of libtarn.so for the workers (else TARN_LIBRARY, ... as in run)

    Every configuration and its data are checked before anything runs; a bad one raises
    ConfigError naming its position, and so do two that write to the same folder (also under
    two names of it).  A configuration that fails when it runs (RunError, or a worker process that
    died) does not stop the others: once all have ended, RunManyError names each that
    failed, and holds every Result and exception in its `results`.
    """
    configs = list(configs)
    settings: list[Settings] = []
    positions: list[int] = []   # of each configuration in settings, from 1
    problems = []
    for i, c in enumerate(configs, start=1):
        try:
            s = load(c, library=library)[0]
            found = check(s, library=library)
            if found.errors:
                raise TarnError(f"the data check found {found.errors} error"
                                f"{'s' if found.errors != 1 else ''}:\n{found.text}")
            settings.append(s)
            positions.append(i)
        except ConfigError as e:
            problems += [f"configuration {i} of {len(configs)}: {p}" for p in e.problems]
        except Exception as e:
            problems.append(f"configuration {i} of {len(configs)}: {e}")
    # The same folder may have several names (a symbolic link, a link above it): what
    # counts is the folder the name leads to.
    seen: dict[str, int] = {}
    for k, s in enumerate(settings):
        real = os.path.realpath(s.output_dir)
        if real in seen:
            j = seen[real]
            same = f" (both {real})" if s.output_dir != settings[j].output_dir else ""
            problems.append(f"configurations {positions[j]} and {positions[k]} "
                            f"both write to {s.output_dir}{same}: give each its own [output] dir")
        seen.setdefault(real, k)
    if problems:
        raise ConfigError(problems)
    if library is None:
        # Workers find the same library as this process would.
        library = os.environ.get("TARN_LIBRARY") or _library.load(None).path
    jobs = settings
    if not jobs:
        return []

    if executor is None:
        outcomes = _in_processes(jobs, library, max_workers or min(len(jobs), os.cpu_count() or 1))
    elif _is_dask_client(executor):
        outcomes = _from_futures([executor.submit(_run_job, job, library, pure=False) for job in jobs])
    else:
        outcomes = _from_futures([executor.submit(_run_job, job, library) for job in jobs])

    failures = {i: o for i, o in enumerate(outcomes, start=1) if isinstance(o, BaseException)}
    if failures:
        n = len(jobs)
        lines = [f"configuration {i} of {n} ({settings[i - 1].source}, output folder "
                 f"{settings[i - 1].output_dir}): {type(e).__name__}: {e}" for i, e in failures.items()]
        raise RunManyError(f"{len(failures)} of {n} configurations failed (the others ran to their "
                           "end; .results holds every Result and exception):\n" + "\n".join(lines),
                           outcomes, failures)
    return outcomes
