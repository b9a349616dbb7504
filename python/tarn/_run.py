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
import stat
import sys
import threading

from . import _library
from .config import Settings, load
from .errors import DataError, ResultFileError, RunError, TarnError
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


def _is_zero(number: str) -> bool:
    try:
        return float(number) == 0
    except ValueError:
        return False


def _libc():
    try:
        return ctypes.CDLL(None)
    except OSError:
        return None


class _StdoutCapture:
    """Points file descriptor 1 at the log file for the library's echo, and back at the
    original standard output while Python code runs in a callback.  `failed` tells that a
    write to the log failed (a full disk): the log is then incomplete."""

    def __init__(self, path: str):
        self.path = path
        self.libc = _libc()
        self.c_stdout = None
        if self.libc is not None:
            try:
                self.c_stdout = ctypes.c_void_p.in_dll(self.libc, "stdout")
                for name in ("ferror", "clearerr"):
                    getattr(self.libc, name).argtypes = [ctypes.c_void_p]
            except (ValueError, AttributeError):
                self.c_stdout = None
        self.saved = self.log_fd = None
        self.failed = False

    def _flush_c(self):
        if self.libc is not None:
            self.libc.fflush(None)

    def _c_stdout_failed(self) -> bool:
        """Whether the C library's standard output met a write error since the last call."""
        if self.c_stdout is None or not self.c_stdout.value:
            return False
        failed = self.libc.ferror(self.c_stdout) != 0
        self.libc.clearerr(self.c_stdout)
        return failed

    def __enter__(self):
        self.log_fd = _open_new_file(self.path)
        for s in (sys.stdout, sys.stderr):
            try:
                s.flush()
            except Exception:
                pass
        self._flush_c()
        self._c_stdout_failed()   # an error of earlier output is not this log's
        try:
            self.saved = os.dup(1)
        except OSError:   # no standard output at all: the echo has nowhere else to go
            self.saved = None
        if self.saved is not None:
            os.dup2(self.log_fd, 1)
        return self

    def write(self, text: str):
        self._flush_c()
        try:
            data = text.encode("utf-8", "replace")
            while data:
                data = data[os.write(self.log_fd, data):]
        except OSError:
            self.failed = True

    def pause(self):
        self._flush_c()
        if self.saved is not None:
            self.failed = self._c_stdout_failed() or self.failed
            os.dup2(self.saved, 1)

    def resume(self):
        try:
            sys.stdout.flush()
        except Exception:
            pass
        if self.saved is not None:
            # What the callback wrote went to the terminal: its errors are not the log's.
            self._flush_c()
            self._c_stdout_failed()
            os.dup2(self.log_fd, 1)

    def __exit__(self, *exc):
        self.pause()
        if self.saved is not None:
            os.close(self.saved)
        os.close(self.log_fd)
        return False


def _open_new_file(path: str) -> int:
    """Opens `path` as a new, empty file for writing.  Whatever has the name is removed
    first and the open refuses to follow a link: a symbolic link named like the log (or a
    hard link to a file elsewhere) must not let the run overwrite a file outside the
    output folder."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as e:
        raise TarnError(f"cannot replace {path}: {e.strerror}") from None
    try:
        return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
    except OSError as e:
        raise TarnError(f"cannot create {path}: {e.strerror}") from None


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
        self.write_failed: list[str] = []   # results files the library could not write, as problems
        self.stopped: str | None = None     # the library's warning that stopped the run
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
                # An objective of exactly 0: no data point entered it, nothing converged.
                m = re.match(r"\.\.\. fit converged, goodness-of-fit\s+(\S+)", text)
                self.converged = not (m and _is_zero(m.group(1)))
            elif text.startswith("... fit did NOT converge"):
                self.failed_fits += 1
                self.converged = False
            m = re.match(r"### CHANGE KNOTS TO (\d+)", text)
            if m:
                self.knots = int(m.group(1))
        if text.startswith("### WARNING ###"):
            m = re.search(r": writing (\S+) failed", text)
            if m:
                self._write_failed(f"{m.group(1)} could not be written completely (is the disk full?)")
            if "the run is stopped" in text and self.stopped is None:
                self.stopped = text
        m = re.match(r"Cannot open (.*? for (?:writing|appending))", text)
        if m:
            self._write_failed(f"the library could not open a results file (cannot open {m.group(1)})")
        if _WARNING.match(text):
            self.warnings.append(text)
            log.warning("%s", text)
        elif _STEP.match(text):
            log.info("%s", text)
        else:
            log.debug("%s", text)

    def _write_failed(self, problem: str) -> None:
        if problem not in self.write_failed:
            self.write_failed.append(problem)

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

    Raises ConfigError (bad configuration), DataError (no input data), LibraryNotFound
    before anything runs; RunError once the library has wound down when the run failed (a
    file it could not write, a stopped run, no main results or nothing fitted, results
    files cut short); KeyboardInterrupt after a Ctrl-C once the library has wound down.  A
    run cancelled by on_progress returns its Result with cancelled = True.
    """
    settings = load(config, data_dir, out_dir, overrides)
    check_data(settings)
    lib = _library.load(library)
    return _run_settings(lib, settings, on_progress)


# What the library writes into the output folder besides the results files.
RESUME_FILE = "Resume_BS.txt"


def _prepare_output(s: Settings) -> str:
    """Creates the output folder and clears it for the run.  The library opens its files by
    name and follows links: for a new run the names are removed first (a link, not what it
    points to), and a resumed series, whose files the library extends, is refused when one
    of them is a link."""
    out = s.output_dir
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise TarnError(f"cannot create the output folder {out}: {e.strerror}") from None
    for name in ALL_FILES + [RESUME_FILE]:
        path = os.path.join(out, name)
        if not s.resumed:
            # Files of an earlier run in the same folder would be taken for this run's.
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                raise TarnError(f"cannot remove {path} of an earlier run: {e.strerror}") from None
            continue
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            continue
        why = None
        if stat.S_ISLNK(st.st_mode):
            why = "is a symbolic link"
        elif not stat.S_ISREG(st.st_mode):
            why = "is not a regular file"
        elif st.st_nlink > 1:
            why = "has other hard links"
        if why:
            raise TarnError(f"{path} {why}: the resumed series would write through it to "
                            "another file than the output folder's; nothing was run")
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
    cancelled = session.cancelled or session.cancel
    problems = _failures(s, session, capture, cancelled)

    def failed(what):
        return RunError(f"the run failed: {what}.\n  What it wrote is in {s.output_dir}; its "
                        f"messages are in {log_path}", s.output_dir, log_path, session.warnings)

    if problems:
        raise failed("; ".join(problems))
    try:
        result = Result.read(s.output_dir, settings=s, warnings=session.warnings,
                             cancelled=cancelled, log_file=log_path,
                             library_version=lib.version, converged=session.converged,
                             failed_fits=session.failed_fits, knots=session.knots)
    except ResultFileError as e:
        raise failed(str(e)) from e
    if not cancelled and s.get("incidence", "enabled") and not s.resumed:
        points = result.fit.observations
        if points is not None and points <= 0:
            raise failed("nothing was fitted: no data point entered the deviance (fit windows, "
                         "data files and spline_type; see tarn check)")
    return result


def _failures(s: Settings, session: _Session, capture: _StdoutCapture, cancelled: bool) -> list[str]:
    """Why what the run left is not a result, as the `tarn` program judges it: a file the
    library could not write whole, an incomplete log, a stopped run, a main fit that wrote
    nothing (that nothing was fitted shows in Param_BS.csv, once read).  A cancelled run
    keeps what it wrote: only write failures count for it."""
    problems = list(session.write_failed)
    if capture.failed:
        problems.append(f"the log {capture.path} could not be written completely (is the disk full?)")
    if cancelled:
        return problems
    if session.stopped:
        problems.append(f"the library stopped the run ({session.stopped})")
    if s.get("incidence", "enabled"):
        main = os.path.join(s.output_dir, "Result_main.csv")
        params = os.path.join(s.output_dir, "Param_BS.csv")
        if not os.path.isfile(main):
            problems.append("the run ended without writing Result_main.csv")
        elif not s.resumed and not os.path.isfile(params):
            problems.append("the run ended without writing Param_BS.csv")
    return problems
