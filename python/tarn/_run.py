"""One run through the run layer: the configuration handed over, the layer's run
(tarnRunExecute: the data check, staging in a work folder, the library's run, the atomic
move of its results, the report) and its outcome as a Result or an exception.

The layer talks through three callbacks.  Every message of the library reaches
`_on_message` with the bootstrap run it belongs to and the runs of the series; it feeds
Python logging (logger "tarn", one record per line) and the caller's `on_progress`.  Lines
meant for the user (what the program prints) reach `_on_text`.  Between messages the layer
asks `_cancel_pending`, which answers 1 once cancellation was asked for (Ctrl-C,
`on_progress` returning True, or an exception in `on_progress`).  The library then
finishes its remaining steps without fitting and the layer keeps what the run wrote in
incomplete-run/ of the output folder, leaving the earlier complete results in place; only
after it has returned does `run` raise.

What the run ended with is the layer's outcome (TarnRunOutcome): its exit code, the
library's status, where the results are and, for a failed run, one line saying why.
"""
from __future__ import annotations

import ctypes
import logging
import os
import re
import signal
import sys
import threading
import warnings
from dataclasses import dataclass, field

from . import _library, _progress
from .config import Config, Settings, load
from .errors import ConfigError, DataError, ResultFileError, RunError, TarnError, TarnWarning
from .result import FitStatistics, Result, RunStatus

log = logging.getLogger("tarn")

# Exit codes of a run (docs/cli.md); the layer's outcome carries them.
EXIT_OK = 0
EXIT_CONFIG = 2
EXIT_DATA = 3
EXIT_CANCELLED = 130

# The library marks each of its warnings with this; it counts them the same way.
WARNING_MARK = "### WARNING ###"


class Progress(int):
    """The bootstrap run a message belongs to (0: the main fit, before the series), as an
    int, with `total`, the runs of the series (0: no bootstrap)."""

    total: int

    def __new__(cls, run: int, total: int):
        p = super().__new__(cls, run)
        p.total = total
        return p

    @property
    def run(self) -> int:
        return int(self)

    def __repr__(self) -> str:
        return f"Progress(run={int(self)}, total={self.total})"


@dataclass
class Outcome:
    """TarnRunOutcome as Python data."""
    exit_code: int
    status: RunStatus
    committed: bool
    output_dir: str
    kept_dir: str
    failure: str

    @classmethod
    def from_c(cls, o: _library.TarnRunOutcome) -> "Outcome":
        def text(b: bytes) -> str:
            return b.decode("utf-8", "replace")
        return cls(o.exit_code, RunStatus.from_c(o.status), bool(o.committed), text(o.output_dir),
                   text(o.kept_dir), text(o.failure))


@dataclass
class DataCheck:
    """What the data check found: `errors` (the run cannot start) and `warnings` (the
    library would read a value otherwise than shown), each the number the layer counted;
    `lines` every line it printed, as (stream, text) with stream 1 the report and 2 the
    problems; `exit_code` what `tarn check` exits with."""
    errors: int
    warnings: int
    exit_code: int
    lines: list[tuple[int, str]] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        return self.exit_code == EXIT_OK

    @property
    def text(self) -> str:
        return "\n".join(t for _, t in self.lines)


def _flush_stdout() -> None:
    try:
        sys.stdout.flush()
    except Exception:   # noqa: BLE001 - a closed or replaced sys.stdout
        pass


# The layer's line for each bootstrap run ("[00:01:02] bootstrap 7 of 200, about ... left"):
# the first goes to the log at INFO, the others at DEBUG (the bar shows them).
_BOOTSTRAP_LINE = re.compile(r"^\[[0-9:]+\] bootstrap ([0-9]+) of [0-9]+")


class _Session:
    """The callbacks of one call into the layer and what they saw."""

    def __init__(self, on_progress=None, progress=None):
        # on_progress(run, total, stage) is told of steps; on_progress(progress, message)
        # of every message.
        self.reporter = None
        if _progress.wants_steps(on_progress) or progress is not False:
            self.reporter = _progress.Reporter(progress if progress is not None else None,
                                               on_progress if _progress.wants_steps(on_progress) else None)
            if _progress.wants_steps(on_progress):
                on_progress = None
        self.on_progress = on_progress
        self.cancel = False          # asked for: the next query answers 1
        self.interrupted = False     # Ctrl-C
        self.error: BaseException | None = None
        self.warnings: list[str] = []
        self.lines: list[tuple[int, str]] = []   # the layer's lines for the user
        self.pending = ""
        # Kept referenced for as long as the layer may call them.
        self.c_text = _library.TarnRunTextFn(self._on_text)
        self.c_message = _library.TarnRunMessageFn(self._on_message)
        self.c_cancel = _library.TarnRunCancelFn(self._cancel_pending)

    def _cancel_pending(self, _data) -> int:
        return 1 if self.cancel else 0

    def _on_text(self, _data, stream: int, text: bytes) -> None:
        for line in (text or b"").decode("utf-8", "replace").splitlines():
            if line.strip():
                self.lines.append((stream, line))
                m = _BOOTSTRAP_LINE.match(line) if stream == 1 else None
                level = logging.WARNING if stream == 2 else \
                    logging.DEBUG if m and m.group(1) != "1" else logging.INFO
                log.log(level, "%s", line)

    def _on_message(self, _data, run: int, total: int, text: bytes) -> None:
        msg = (text or b"").decode("utf-8", "replace")
        self._lines(msg)
        if self.reporter is not None and self.error is None:
            self._call(lambda: self.reporter.message(run, total))
        if self.on_progress is not None and self.error is None:
            self._call(lambda: self.on_progress(Progress(run, total), msg))

    def _call(self, f) -> None:
        """Calls the caller's code: a true answer cancels the run, an exception is kept
        and raised once the layer is done.  The layer gives the caller's code its own
        standard output while it runs: what it printed leaves Python's buffer before the
        log is back."""
        try:
            try:
                stop = f()
            finally:
                _flush_stdout()
            if stop:
                self.cancel = True
        except BaseException as e:   # noqa: B036 - re-raised once the layer is done
            self.error = e
            self.cancel = True

    def finish(self, status) -> None:
        if self.reporter is None:
            return
        if self.error is None and not self.interrupted:
            self._call(lambda: self.reporter.finish(status.bootstrap_done, status.bootstrap_planned))
        self.reporter.close()

    def _lines(self, msg: str) -> None:
        self.pending += msg
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            self._line(line.rstrip())

    def flush(self) -> None:
        if self.pending.strip():
            self._line(self.pending.rstrip())
        self.pending = ""

    def _line(self, line: str) -> None:
        text = line.strip()
        if not text:
            return
        if text.startswith(WARNING_MARK):
            self.warnings.append(text)
            log.warning("%s", text)
        else:
            log.debug("%s", text)

    def on_sigint(self, signum, frame):
        if not self.interrupted:
            os.write(2, b"\ntarn: cancelling - the run winds down and keeps what it has written\n")
        self.interrupted = True
        self.cancel = True


class _Holding:
    """The library's one run per process: the lock, a refusal of a run started from inside
    a run's callback, and Ctrl-C turned into a cancellation while the layer works."""

    def __init__(self, lib: _library.Library, session: _Session):
        self.lib = lib
        self.session = session
        self.main_thread = threading.current_thread() is threading.main_thread()
        self.old_handler = None

    def __enter__(self):
        if self.lib.owner == threading.get_ident():
            # Called back from inside a run: waiting for the lock would never end.
            raise TarnError("tarn.run was called during a run (from its on_progress): the "
                            "library holds one run per process")
        self.lib.lock.acquire()
        self.lib.owner = threading.get_ident()
        if self.main_thread:
            self.old_handler = signal.signal(signal.SIGINT, self.session.on_sigint)
        return self

    def __exit__(self, *exc):
        self.lib.owner = None
        if self.main_thread:
            signal.signal(signal.SIGINT, self.old_handler)
        self.lib.lock.release()
        self.session.flush()
        return False


def run(config, data_dir=None, out_dir=None, *, on_progress=None, progress: bool | None = None,
        library=None, strict=False, accept_warnings=False, threads=None, report=True,
        **overrides) -> Result:
    """Runs the model once and returns its Result.

    config       path to a tarn.toml, a dict with its sections and keys, or Settings
    data_dir     input folder (replaces [data] input_dir); out_dir: output folder
                 (replaces [output] dir); both relative to the current folder
    on_progress  called as on_progress(run, total, stage) at each step: stage "main fit"
                 (run 0), "bootstrap" (run: the bootstrap runs finished of total) and
                 "done" once at the end.  A function of two parameters is called as
                 on_progress(progress, message) with every message of the library instead
                 (progress: the bootstrap run the message belongs to, 0 the main fit, an int
                 whose .total is the runs of the series).  Return True to cancel the run.
    progress     a bar of the bootstrap series (tqdm when installed, else a line on
                 standard error each tenth of the way): None shows it in a terminal or a
                 notebook only, True always, False never
    library      path of libtarn.so (else TARN_LIBRARY, the installed library, the
                 project's build folder); its run layer libtarn_run.so is taken from the
                 same folder, or from TARN_RUN_LIBRARY
    strict       any warning of the data check refuses the run
    accept_warnings  run on data-check warnings that would otherwise refuse it
    threads      threads of the fit (None: the configuration's [run] threads)
    report       write report.html beside the results
    overrides    sections to merge into the configuration, e.g. fit={"max_iterations": 50}

    Raises ConfigError (bad configuration), DataError (the data check refused the run),
    LibraryNotFound before anything runs; RunError once the library has wound down when the
    run failed; KeyboardInterrupt after a Ctrl-C once the library has wound down.  A run
    cancelled by on_progress returns its Result with cancelled = True; the output folder
    keeps the results of the last complete run.
    """
    lib = _library.load(library)
    settings, c = load(config, data_dir, out_dir, overrides, library=lib)
    return execute(lib, settings, c, on_progress=on_progress, progress=progress, strict=strict,
                   accept_warnings=accept_warnings, threads=threads, report=report)


def execute(lib: _library.Library, settings: Settings, c: Config, *, on_progress=None, progress=None,
            strict=False, accept_warnings=False, threads=None, report=True) -> Result:
    session = _Session(on_progress, progress)
    opts = _library.TarnRunOptions()
    lib.run.tarnRunOptionsInit(ctypes.byref(opts))
    opts.strict = 1 if strict else 0
    opts.accept_warnings = 1 if accept_warnings else 0
    if threads is not None:
        opts.threads = int(threads)
    opts.no_report = 0 if report else 1
    opts.on_text = session.c_text
    opts.on_message = session.c_message
    opts.cancelled = session.c_cancel
    out = _library.TarnRunOutcome()
    try:
        with _Holding(lib, session):
            lib.run.tarnRunExecute(c.ptr, ctypes.byref(opts), ctypes.byref(out))
        outcome = Outcome.from_c(out)
        session.finish(outcome.status)
    finally:
        if session.reporter is not None:
            session.reporter.close()
    if session.error is not None:
        raise session.error
    out_dir = outcome.output_dir or settings.output_dir
    if session.interrupted:
        raise KeyboardInterrupt(f"tarn run cancelled; the results of the last complete run in "
                                f"{out_dir} are kept" +
                                (f", what this one wrote is in {outcome.kept_dir}" if outcome.kept_dir else ""))
    cancelled = outcome.status.cancelled or outcome.exit_code == EXIT_CANCELLED or session.cancel
    if outcome.exit_code == EXIT_CONFIG:
        raise ConfigError(c.errors() or [outcome.failure])
    if outcome.exit_code == EXIT_DATA:
        raise DataError(outcome.failure or _problems(session), lines=session.lines,
                        status=outcome.status, exit_code=outcome.exit_code)
    if outcome.exit_code != EXIT_OK and not cancelled:
        raise _failed(outcome, out_dir, session, outcome.failure)
    # A cancelled run's files are what it had written when it stopped: kept apart from the
    # output folder, whose complete results of an earlier run stay.
    where = outcome.kept_dir if cancelled else out_dir
    try:
        if cancelled and not where:
            result = Result(out_dir=out_dir, settings=settings)
            result.fit = FitStatistics.from_run(None, outcome.status)
        else:
            result = Result.read(where, settings=settings, status=outcome.status)
    except ResultFileError as e:
        raise _failed(outcome, out_dir, session, str(e)) from e
    result.out_dir = out_dir
    result.kept_dir = outcome.kept_dir or None
    result.warnings = session.warnings
    result.cancelled = cancelled
    result.library_version = lib.version
    result.status = outcome.status
    result.exit_code = outcome.exit_code
    result.committed = outcome.committed
    result.lines = list(session.lines)
    log.info("results in %s", where or out_dir)
    if result.warnings:
        _warn(result.warnings, out_dir)
    return result


def _warn(lines: list[str], where: str, stacklevel: int = 4) -> None:
    """The library's warnings of a run as one Python warning (they are also in the log,
    and each in result.warnings), so a notebook or script shows them without logging."""
    n = len(lines)
    first = lines[0].replace(WARNING_MARK, "").lstrip(": ").strip()
    warnings.warn(TarnWarning(f"the library reported {n} warning{'s' if n != 1 else ''} for {where}: "
                              f"{first}" + (" (and more: see result.warnings)" if n > 1 else "")),
                  stacklevel=stacklevel)


def _problems(session: _Session) -> str:
    """The lines the layer wrote about problems (its standard error), as one text."""
    return "\n".join(t for stream, t in session.lines if stream == 2)


def _failed(outcome: Outcome, out_dir: str, session: _Session, why: str) -> RunError:
    where = outcome.kept_dir or out_dir
    log_file = os.path.join(where, "tarn.log")
    return RunError(f"the run failed: {why or 'exit code ' + str(outcome.exit_code)}.\n  What it "
                    f"wrote is in {where}; its messages are in {log_file}",
                    where, log_file if os.path.isfile(log_file) else None, session.warnings,
                    status=outcome.status, exit_code=outcome.exit_code, output_dir=out_dir,
                    lines=session.lines)


def check(config, data_dir=None, out_dir=None, *, strict=False, library=None, **overrides) -> DataCheck:
    """Checks a configuration's data files as `tarn check` does, without running: returns
    a DataCheck with the errors and warnings found.  With strict=True a warning refuses
    the data as an error does: DataError, holding the DataCheck as `.check`."""
    lib = _library.load(library)
    _, c = load(config, data_dir, out_dir, overrides, library=lib)
    session = _Session(progress=False)
    res = _library.TarnRunCheck()
    with _Holding(lib, session):
        lib.run.tarnRunCheckData(c.ptr, 1 if strict else 0, session.c_text, None, ctypes.byref(res))
    found = DataCheck(res.errors, res.warnings, res.exit_code, session.lines)
    if strict and not found.ok:
        raise DataError(f"the data check refused the data ({found.errors} errors, {found.warnings} "
                        f"warnings):\n{found.text}", lines=found.lines, check=found)
    return found
