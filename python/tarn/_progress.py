"""Progress as people expect it: a bar for a bootstrap series and for run_many (tqdm when it
is installed, in a terminal or a notebook; else a plain line every tenth of the way on
standard error), and the caller's on_progress(run, total, stage) once per step.

By default the bar shows only where someone watches: a terminal (standard error is one)
or a notebook kernel.  A script whose standard error goes to a file stays quiet; the
library's own messages go to the logger "tarn" (its per-iteration lines at DEBUG)."""
from __future__ import annotations

import inspect
import sys
import time

# The stages on_progress is told about.
MAIN_FIT = "main fit"
BOOTSTRAP = "bootstrap"
DONE = "done"
MANY = "configurations"   # run_many: configurations finished of all


def watched() -> bool:
    """Someone sees standard error: a terminal, or a notebook kernel's output."""
    if "ipykernel" in sys.modules:
        return True
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def wants_steps(on_progress) -> bool:
    """on_progress takes (run, total, stage): three positional parameters.  One of two,
    (progress, message), gets every message of the library as it comes."""
    if on_progress is None:
        return False
    try:
        params = list(inspect.signature(on_progress).parameters.values())
    except (TypeError, ValueError):
        return False
    positional = [p for p in params if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    return len(positional) >= 3 or any(p.kind is p.VAR_POSITIONAL for p in params)


def _clock(seconds: float) -> str:
    s = int(max(0, seconds))
    return f"{s // 3600:02d}:{s % 3600 // 60:02d}:{s % 60:02d}"


class Plain:
    """The fallback bar: one line on standard error at each tenth of the way, with the time
    left at the pace so far."""

    def __init__(self, total: int, desc: str):
        self.total, self.desc = total, desc
        self.n = 0
        self.start = time.monotonic()
        self.shown = -1

    def update(self, k: int) -> None:
        self.n += k
        tenth = self.n * 10 // max(self.total, 1)
        if tenth == self.shown:
            return
        self.shown = tenth
        spent = time.monotonic() - self.start
        left = spent / self.n * (self.total - self.n) if self.n else 0
        try:
            sys.stderr.write(f"{self.desc}: {self.n} of {self.total} ({100 * self.n // max(self.total, 1)} %)"
                             + (f", about {_clock(left)} left" if self.n < self.total else "") + "\n")
            sys.stderr.flush()
        except (AttributeError, ValueError, OSError):
            pass

    def close(self) -> None:
        pass


def bar(total: int, desc: str, unit: str):
    try:
        # A notebook's widget bar needs ipywidgets; without it tqdm.auto would warn and
        # fall back to the text bar, which is what this takes then.
        import importlib.util
        if "ipykernel" in sys.modules and importlib.util.find_spec("ipywidgets") is not None:
            from tqdm.auto import tqdm
        else:
            from tqdm import tqdm
    except ImportError:
        return Plain(total, desc)
    return tqdm(total=total, desc=desc, unit=unit, leave=True, dynamic_ncols=True)


class Reporter:
    """Turns the library's messages (each with the bootstrap run it belongs to and the
    runs of the series) into steps: the bar and on_progress(run, total, stage), where run
    is the runs finished of total."""

    def __init__(self, show: bool | None, on_step=None, desc: str = "tarn bootstrap", unit: str = "run"):
        self.show = watched() if show is None else bool(show)
        self.on_step = on_step
        self.desc, self.unit = desc, unit
        self.bar = None
        self.last: tuple[int, int, str] | None = None

    def step(self, done: int, total: int, stage: str):
        """Reports a step once; returns what on_progress returned."""
        now = (done, total, stage)
        if now == self.last:
            return None
        self.last = now
        if self.show and total > 0 and stage != MAIN_FIT:
            if self.bar is None:
                self.bar = bar(total, self.desc, self.unit)
                self.bar_n = 0
            if done > self.bar_n:
                self.bar.update(done - self.bar_n)
                self.bar_n = done
        if self.on_step is not None:
            return self.on_step(done, total, stage)
        return None

    def message(self, run: int, total: int):
        """A message of bootstrap run `run` (0: the main fit) of `total`."""
        if run <= 0:
            # The library's closing messages (the files, the limits) belong to no run: the
            # series does not go back to the main fit.
            if self.last is not None and self.last[2] != MAIN_FIT:
                return None
            return self.step(0, total, MAIN_FIT)
        return self.step(run - 1, total, BOOTSTRAP)

    def finish(self, done: int, total: int):
        try:
            return self.step(done, total, DONE)
        finally:
            self.close()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
            self.bar = None
