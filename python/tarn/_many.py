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
import logging
import os
import signal
import time
import warnings
from concurrent.futures.process import BrokenProcessPool

from . import _library, _progress
from .config import Settings, load
from .errors import ConfigError, RunManyError, TarnError, TarnWarning
from .result import Result
from ._run import _warn, check, run

log = logging.getLogger("tarn")


# How long an interrupted run_many waits for its runs to wind down (a cancelled run stops
# within a fraction of a second and keeps its finished bootstrap runs) before it kills them.
WIND_DOWN_SECONDS = 5
# How often a run on a Dask worker asks whether run_many was interrupted.
DASK_POLL_SECONDS = 0.25


def _run_job(settings: Settings, library: str | None, threads: int | None = None,
             stop_event: str | None = None):
    """Runs in the worker: the configuration arrives as Settings, with absolute folders.
    With `stop_event` (a Dask Event's name) the run is cancelled once the event is set.
    The library's warnings travel back in the Result (the parent shows them)."""
    on_progress = None
    if stop_event is not None:
        from distributed import Event
        event = Event(stop_event)
        last = [0.0]

        def on_progress(_run, _total, _stage):
            now = time.monotonic()
            if now - last[0] < DASK_POLL_SECONDS:
                return False
            last[0] = now
            return event.is_set()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", TarnWarning)
        return run(settings, library=library, threads=threads, on_progress=on_progress, progress=False)


def _worker(conn, config: Settings, library: str | None, threads: int | None) -> None:
    """The body of a worker process: one run, its Result or exception sent back.  The
    process starts with SIGINT blocked (see _in_processes): from here on Ctrl-C is a
    KeyboardInterrupt, and during the run the cancellation of the run."""
    try:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        conn.send(("started", None))
        message = ("result", _run_job(config, library, threads))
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


def _in_processes(jobs, library, workers, threads, done) -> list:
    """Runs every job in a fresh process of its own, at most `workers` at a time; returns
    per job its Result or the exception it ended with, and calls done(i, outcome) as each
    ends.  Each process is watched on its own, so one that dies is known to be that job's
    and the others go on.

    A process starts with SIGINT blocked, so a Ctrl-C while it imports the package is held
    until it can be a clean cancellation.  Interrupted here (Ctrl-C, a notebook's stop, a
    SIGINT to this process alone), the runs still going are cancelled as a Ctrl-C cancels a
    run (the library winds down and keeps what it wrote, a bootstrap series resumable),
    processes that had not begun their run are ended, and none is left behind."""
    ctx = multiprocessing.get_context("spawn")
    outcomes: list = [None] * len(jobs)
    waiting = list(range(len(jobs)))
    running: dict[int, list] = {}   # job -> [process, receiving end, started]
    try:
        while waiting or running:
            while waiting and len(running) < workers:
                i = waiting.pop(0)
                receive, send = ctx.Pipe(duplex=False)
                p = ctx.Process(target=_worker, args=(send, jobs[i], library, threads),
                                name=f"tarn-run-{i + 1}")
                old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
                try:
                    p.start()
                finally:
                    signal.pthread_sigmask(signal.SIG_SETMASK, old)
                send.close()
                running[i] = [p, receive, False]
            multiprocessing.connection.wait(
                [r for _, r, _ in running.values()] + [p.sentinel for p, _, _ in running.values()])
            for i, entry in list(running.items()):
                p, receive, _ = entry
                message = None
                try:
                    while receive.poll():
                        message = receive.recv()
                        if message[0] != "started":
                            break
                        entry[2] = True
                        message = None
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
                done(i, outcomes[i])
    except KeyboardInterrupt:
        n = len(running)
        _stop(running)
        running = {}
        raise KeyboardInterrupt(f"run_many interrupted: {n} run{'s' if n != 1 else ''} cancelled "
                                f"({sum(o is not None for o in outcomes)} of {len(jobs)} had ended); "
                                "a cancelled bootstrap series keeps its finished runs in its output "
                                "folder and continues with [bootstrap] first_run") from None
    finally:
        _stop(running)
    return outcomes


def _stop(running: dict) -> None:
    """Cancels the runs still going and ends the processes that had not begun theirs; kills
    what has not wound down after WIND_DOWN_SECONDS."""
    for p, _, started in running.values():
        if p.exitcode is None:
            try:
                os.kill(p.pid, signal.SIGINT) if started else p.kill()
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + WIND_DOWN_SECONDS
    for p, receive, _ in running.values():
        p.join(max(0.0, deadline - time.monotonic()))
        if p.is_alive():
            p.kill()
            p.join()
        receive.close()
    running.clear()


def _outcome(f):
    try:
        return f.result()
    except BrokenProcessPool:
        return TarnError("a worker process of the executor's pool ended abruptly (killed?) and the "
                         "pool broke: this configuration did not finish and may not have started")
    except Exception as e:
        return e


def _from_futures(futures, done, stop=None) -> list:
    """The outcomes of futures in their order, done(i, outcome) as each ends.  Interrupted,
    the futures not begun are cancelled and stop() ends the runs going."""
    from concurrent.futures import FIRST_COMPLETED, wait
    outcomes: list = [None] * len(futures)
    index = {f: i for i, f in enumerate(futures)}
    pending = set(futures)
    try:
        while pending:
            finished, pending = wait(pending, return_when=FIRST_COMPLETED)
            for f in sorted(finished, key=index.get):
                outcomes[index[f]] = _outcome(f)
                done(index[f], outcomes[index[f]])
    except KeyboardInterrupt:
        for f in pending:
            f.cancel()
        if stop is not None:
            stop()
        raise KeyboardInterrupt(f"run_many interrupted: {len(pending)} of {len(futures)} runs had not "
                                "ended; they were cancelled") from None
    return outcomes


def _from_dask(client, jobs, library, threads, done) -> list:
    """The jobs on a Dask cluster.  Its workers cannot be interrupted from here, so each run
    asks a Dask Event whether run_many was interrupted, and cancels itself once it is set.
    The futures are watched by polling, so an interrupt is taken at once."""
    import uuid
    from distributed import Event
    name = f"tarn-run-many-{uuid.uuid4().hex}"
    event = Event(name, client=client)
    futures = [client.submit(_run_job, job, library, threads, name, pure=False) for job in jobs]
    outcomes: list = [None] * len(futures)
    pending = list(range(len(futures)))
    try:
        while pending:
            for i in [i for i in pending if futures[i].done()]:
                pending.remove(i)
                outcomes[i] = _outcome(futures[i])
                done(i, outcomes[i])
            time.sleep(0.05)
    except KeyboardInterrupt:
        event.set()
        left = [futures[i] for i in pending]
        # Each run winds down at its next question (one not begun at its first), and ends
        # with what it had written.
        deadline = time.monotonic() + WIND_DOWN_SECONDS
        while time.monotonic() < deadline and not all(f.done() for f in left):
            time.sleep(0.05)
        client.cancel(left)
        raise KeyboardInterrupt(f"run_many interrupted: {len(left)} of {len(jobs)} runs on the Dask "
                                "cluster were cancelled; a cancelled bootstrap series keeps its "
                                "finished runs in its output folder and continues with [bootstrap] "
                                "first_run") from None
    finally:
        try:
            event.clear()
        except Exception:   # noqa: BLE001 - the cluster may be going away
            pass
    return outcomes


def run_many(configs, executor=None, *, library=None, max_workers: int | None = None,
             threads: int | None = None, progress: bool | None = None,
             on_progress=None) -> list[Result]:
    """Runs several configurations and returns their Results in the same order.

    configs   paths to tarn.toml files or configuration dicts; each needs its own output
              folder ([output] dir)
    executor  None: a fresh worker process for every run, at most max_workers (default: one
              per processor) at a time (each run then starts from the same library state as
              `tarn run` does); a concurrent.futures executor; or a dask.distributed.Client,
              whose workers run the configurations (the folders must be reachable from the
              workers under the same paths)
    library   path of libtarn.so for the workers (else TARN_LIBRARY, ... as in run)
    threads   threads of each run's fit: None gives each the cores of this machine shared
              among the runs at the same time (cores // workers, at least 1); 0 keeps
              each configuration's [run] threads
    progress  a bar of the configurations finished (see run): None shows it in a terminal
              or a notebook only
    on_progress  called as on_progress(finished, total, "configurations") as each ends

    As each run ends, the library's warnings of it are logged (logger "tarn") with the
    configuration's position, and shown as one Python warning.  An interrupt (Ctrl-C, a
    notebook's stop, SIGINT to this process) cancels every run still going - worker
    processes and Dask tasks alike - and raises one KeyboardInterrupt; a cancelled
    bootstrap series keeps its finished runs, and continues with [bootstrap] first_run.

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

    n = len(jobs)
    workers = max_workers or min(n, os.cpu_count() or 1)
    if executor is not None:
        workers = min(n, _executor_workers(executor) or workers)
    if threads is None:
        threads = max(1, (os.cpu_count() or 1) // max(1, workers))
    elif threads == 0:
        threads = None
    reporter = _progress.Reporter(progress, on_progress, desc="tarn runs", unit="configuration")
    finished = [0]

    def done(i, outcome):
        if isinstance(outcome, Result) and outcome.warnings:
            for w in outcome.warnings:
                log.warning("configuration %d of %d (%s): %s", i + 1, n, settings[i].output_dir, w)
            _warn(outcome.warnings, f"configuration {i + 1} of {n} ({settings[i].output_dir})",
                  stacklevel=5)
        finished[0] += 1
        reporter.step(finished[0], n, _progress.MANY)

    try:
        reporter.step(0, n, _progress.MANY)
        if executor is None:
            outcomes = _in_processes(jobs, library, workers, threads, done)
        elif _is_dask_client(executor):
            outcomes = _from_dask(executor, jobs, library, threads, done)
        else:
            outcomes = _from_futures([executor.submit(_run_job, job, library, threads) for job in jobs],
                                     done)
    finally:
        reporter.close()

    failures = {i: o for i, o in enumerate(outcomes, start=1) if isinstance(o, BaseException)}
    if failures:
        lines = [f"configuration {positions[i - 1]} of {len(configs)} ({settings[i - 1].source}, output folder "
                 f"{settings[i - 1].output_dir}): {type(e).__name__}: {e}" for i, e in failures.items()]
        raise RunManyError(f"{len(failures)} of {n} configurations failed (the others ran to their "
                           "end; .results holds every Result and exception):\n" + "\n".join(lines),
                           outcomes, failures)
    return outcomes


def _executor_workers(executor) -> int | None:
    """How many runs an executor or Dask cluster runs at the same time, when it says."""
    if _is_dask_client(executor):
        try:
            return sum(w.get("nthreads", 1) for w in executor.scheduler_info()["workers"].values()) or None
        except Exception:   # noqa: BLE001 - a cluster that does not say
            return None
    return getattr(executor, "_max_workers", None)
