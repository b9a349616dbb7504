"""One run of the library: apply a configuration, run, wind down, read what was written.

The library talks through two callbacks.  Every message reaches `_on_message`, which feeds
Python logging (logger "tarn", one record per line) and the caller's `on_progress`; before
each message the library asks `_cancel_pending`, which answers 1 once cancellation was
asked for (Ctrl-C, `on_progress` returning True, or an exception in `on_progress`).  The
library then finishes its remaining steps without fitting; only after it has returned and
its state is released does `run` raise.

The library also echoes every message, and prints listings, on the process's standard
output.  During a run that output goes to tarn.log in the output folder (as with the
`tarn` program); Python code called back from the library sees the usual standard output.
"""
from __future__ import annotations

import ctypes
import logging
import os
import re
import signal
import sys
import threading

from . import _library
from .config import Settings, load
from .errors import DataError, TarnError
from .result import ALL_FILES, Result

log = logging.getLogger("tarn")

INPUT_FILES = ("HIV.csv", "HIV_CD4_1.csv", "HIV_CD4_2.csv", "HIV_CD4_3.csv", "HIV_CD4_4.csv",
               "HIVAIDS.csv", "AIDS.csv", "Inf.csv", "Dead.csv", "Dead_Und.csv", "Emig.csv")

CANCEL_NOTICE = "Run cancellation pending"

# Lines that say something went wrong: logged as warnings and kept in Result.warnings.
_WARNING = re.compile(r"^(### WARNING ###|Cannot open|Output results directory cannot be created|"
                      r"allocation failure|\.\.\. fit did NOT converge|Too many|NMAX exceeded|"
                      r"Root must be bracketed|Maximum number of iterations exceeded|"
                      r"powell exceeding|odeint:)")
# The steps of a run, logged at INFO; everything else is DEBUG.
_STEP = re.compile(r"^(Processing model|Running London method|London method model run|"
                   r"Incidence method population data imported|Incidence model initialized|"
                   r"\.\.\. initial fit|\.\.\. automated search|\.\.\. fit converged|### CHANGE KNOTS|"
                   r"\.\.\. estimating overdispersion|estimating parameters|Run cancellation pending|"
                   r"Done!|bootstrap runs are not available)")


def _libc():
    try:
        return ctypes.CDLL(None)
    except OSError:
        return None


class _StdoutCapture:
    """Points file descriptor 1 at the log file for the library's echo, and back at the
    original standard output while Python code runs in a callback."""

    def __init__(self, path: str):
        self.path = path
        self.libc = _libc()
        self.saved = self.log_fd = None

    def _flush_c(self):
        if self.libc is not None:
            self.libc.fflush(None)

    def __enter__(self):
        self.log_fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
        for s in (sys.stdout, sys.stderr):
            try:
                s.flush()
            except Exception:
                pass
        self._flush_c()
        try:
            self.saved = os.dup(1)
        except OSError:   # no standard output at all: the echo has nowhere else to go
            self.saved = None
        if self.saved is not None:
            os.dup2(self.log_fd, 1)
        return self

    def write(self, text: str):
        self._flush_c()
        os.write(self.log_fd, text.encode("utf-8", "replace"))

    def pause(self):
        self._flush_c()
        if self.saved is not None:
            os.dup2(self.saved, 1)

    def resume(self):
        try:
            sys.stdout.flush()
        except Exception:
            pass
        if self.saved is not None:
            os.dup2(self.log_fd, 1)

    def __exit__(self, *exc):
        self.pause()
        if self.saved is not None:
            os.close(self.saved)
        os.close(self.log_fd)
        return False


class _Session:
    """The callbacks of one run and what they saw."""

    def __init__(self, on_progress, capture: _StdoutCapture | None):
        self.on_progress = on_progress
        self.capture = capture
        self.cancel = False          # asked for: the next query answers 1
        self.interrupted = False     # Ctrl-C
        self.error: BaseException | None = None
        self.cancelled = False       # the library reported it
        self.warnings: list[str] = []
        self.converged = None
        self.failed_fits = 0
        self.knots = None
        self.main_done = False
        self.pending = ""
        # Kept referenced for as long as the library may call them.
        self.c_progress = _library.ProgressProvider(self._on_message)
        self.c_cancel = _library.CancellationPending(self._cancel_pending)

    def _cancel_pending(self) -> int:
        return 1 if self.cancel else 0

    def _on_message(self, progress: int, text: bytes) -> None:
        msg = (text or b"").decode("utf-8", "replace")
        if self.capture and msg.startswith(CANCEL_NOTICE):
            # The library forwards this notice without echoing it: keep it in the log too.
            self.capture.write(msg)
        if self.capture:
            self.capture.pause()
        try:
            self._lines(msg)
            if self.on_progress is not None and self.error is None:
                try:
                    if self.on_progress(progress, msg):
                        self.cancel = True
                except BaseException as e:   # noqa: B036 - re-raised once the library is done
                    self.error = e
                    self.cancel = True
        finally:
            if self.capture:
                self.capture.resume()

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
        if text == CANCEL_NOTICE:
            self.cancelled = True
        # The main fit comes first; bootstrap and re-estimation refits follow it.
        if text.startswith("estimating parameters"):
            self.main_done = True
        if not self.main_done:
            if text.startswith("... fit converged"):
                self.converged = True
            elif text.startswith("... fit did NOT converge"):
                self.failed_fits += 1
                self.converged = False
            m = re.match(r"### CHANGE KNOTS TO (\d+)", text)
            if m:
                self.knots = int(m.group(1))
        if _WARNING.match(text):
            self.warnings.append(text)
            log.warning("%s", text)
        elif _STEP.match(text):
            log.info("%s", text)
        else:
            log.debug("%s", text)

    def on_sigint(self, signum, frame):
        if not self.interrupted:
            os.write(2, b"\ntarn: cancelling - the run winds down and keeps what it has written\n")
        self.interrupted = True
        self.cancel = True


def check_data(s: Settings) -> None:
    """The checks of the `tarn` program that stop a run before it starts."""
    if not os.path.isdir(s.input_dir):
        raise DataError(f"input folder {s.input_dir} does not exist ([data] input_dir)")
    if s.get("incidence", "enabled") and \
            not any(os.path.isfile(os.path.join(s.input_dir, f)) for f in INPUT_FILES):
        raise DataError(f"none of the input files (HIV.csv, HIV_CD4_1.csv, ...) is in {s.input_dir}")


def run(config, data_dir=None, out_dir=None, *, on_progress=None, library=None, **overrides) -> Result:
    """Runs the model once and returns its Result.

    config       path to a tarn.toml, or a dict with its sections and keys
    data_dir     input folder (replaces [data] input_dir); out_dir: output folder
                 (replaces [output] dir); both relative to the current folder
    on_progress  called as on_progress(progress, message) with every message of the library
                 (progress: 0, or the bootstrap run number); return True to cancel the run
    library      path of libtarn.so (else TARN_LIBRARY, the installed library, the
                 project's build folder)
    overrides    sections to merge into the configuration, e.g. fit={"max_iterations": 50}

    Raises ConfigError (bad configuration), DataError (no input data), LibraryNotFound;
    KeyboardInterrupt after a Ctrl-C once the library has wound down.  A run cancelled by
    on_progress returns its Result with cancelled = True.
    """
    settings = load(config, data_dir, out_dir, overrides)
    check_data(settings)
    lib = _library.load(library)
    return _run_settings(lib, settings, on_progress)


def _prepare_output(s: Settings) -> str:
    out = s.output_dir
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise TarnError(f"cannot create the output folder {out}: {e.strerror}") from None
    if not s.resumed:
        # Files of an earlier run in the same folder would be taken for this run's.
        for name in ALL_FILES:
            try:
                os.remove(os.path.join(out, name))
            except FileNotFoundError:
                pass
    return os.path.join(out, "tarn.log")


def _run_settings(lib: _library.Library, s: Settings, on_progress) -> Result:
    calls = s.calls()
    lib.check(calls)
    if lib.owner == threading.get_ident():
        # Called back from inside a run: waiting for the lock would never end.
        raise TarnError("tarn.run was called during a run (from its on_progress): the library "
                        "holds one run per process")
    log_path = _prepare_output(s)
    with lib.lock:
        lib.owner = threading.get_ident()
        capture = _StdoutCapture(log_path)
        session = _Session(on_progress, capture)
        main_thread = threading.current_thread() is threading.main_thread()
        old_handler = None
        if main_thread:
            old_handler = signal.signal(signal.SIGINT, session.on_sigint)
        h = lib.handle
        try:
            with capture:
                h.registerProgressProvider(session.c_progress)
                h.registerCancellationPending(session.c_cancel)
                try:
                    h.InitializeModelRun()
                    for name, args in calls:
                        lib.call(name, args)
                    h.ProcessModelRun()
                finally:
                    h.FinalizeModelRun()
                    h.unRegisterProgressProvider()
                    h.unRegisterCancellationPending()
        finally:
            lib.owner = None
            if main_thread:
                signal.signal(signal.SIGINT, old_handler)
        session.flush()
    log.info("results in %s", s.output_dir)
    if session.error is not None:
        raise session.error
    if session.interrupted:
        raise KeyboardInterrupt(f"tarn run cancelled; what was written is in {s.output_dir}")
    return Result.read(s.output_dir, settings=s, warnings=session.warnings,
                       cancelled=session.cancelled or session.cancel, log_file=log_path,
                       library_version=lib.version, converged=session.converged,
                       failed_fits=session.failed_fits,
                       knots=session.knots)
