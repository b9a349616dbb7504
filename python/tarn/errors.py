"""The exceptions of the package."""


class TarnError(Exception):
    """Base class of everything the package raises on purpose."""


class TarnWarning(UserWarning):
    """The library's warnings of a run (also in Result.warnings and the log)."""


class ConfigError(TarnError, ValueError):
    """The configuration was rejected before anything ran.  `problems` lists each problem
    as "SOURCE: [section] key: what is wrong"; the message holds all of them."""

    def __init__(self, problems, note=None):
        self.problems = list(problems)
        self.note = note
        n = len(self.problems)
        super().__init__(("\n".join(self.problems)) +
                         f"\n({n} problem{'s' if n != 1 else ''} in the configuration" +
                         (f", {note}" if note else "") + "; nothing was run)")

    def __reduce__(self):
        return (ConfigError, (self.problems, self.note))


class DataError(TarnError):
    """The data check refused the input data: the input folder or every input file is
    missing, or (without accept_warnings, or with strict) a file the library would read
    otherwise than it shows.  `lines` holds what the check printed, as (stream, text);
    `check` the DataCheck of `tarn.check(strict=True)`; for a run that was refused,
    `status` the library's outcome (nothing ran) and `exit_code` the program's exit code."""

    def __init__(self, message, lines=(), check=None, status=None, exit_code=None):
        super().__init__(message)
        self.lines = list(lines)
        self.check = check
        self.status = status
        self.exit_code = exit_code

    def __reduce__(self):
        return (DataError, (self.args[0], self.lines, self.check, self.status, self.exit_code))


class LibraryNotFound(TarnError, OSError):
    """libtarn could not be loaded; the message lists every place looked at."""


class ResultFileError(TarnError, ValueError):
    """A results file is cut short or malformed: a row with too few or too many values, a
    cell that is not a number, a missing year, no line end after its last row.  `path` is
    the file, `line` the line of the file and `column` the column's name (None when the
    fault is not in one line or one cell)."""

    def __init__(self, message, path=None, line=None, column=None):
        super().__init__(message)
        self.path = path
        self.line = line
        self.column = column


class RunError(TarnError):
    """The run ran but failed: a results file or the log could not be written completely,
    the library stopped the run, nothing was fitted, or the results files are missing,
    incomplete or unreadable.  The message is the run layer's one line on why.  `out_dir`
    holds what the run wrote (incomplete-run/ of the output folder, whose earlier results
    stay), `log_file` its log, `warnings` the library's warnings of the run, `status` the
    library's outcome (RunStatus), `exit_code` the program's exit code for it,
    `output_dir` the output folder and `lines` the run layer's lines for the user, as
    (stream, text)."""

    def __init__(self, message, out_dir=None, log_file=None, warnings=(), *, status=None,
                 exit_code=None, output_dir=None, lines=()):
        super().__init__(message)
        self.out_dir = out_dir
        self.log_file = log_file
        self.warnings = list(warnings)
        self.status = status
        self.exit_code = exit_code
        self.output_dir = output_dir
        self.lines = list(lines)

    def __reduce__(self):
        # Sent back from a worker process of run_many with everything it holds.
        return (_run_error, (self.args[0], self.out_dir, self.log_file, self.warnings, self.status,
                             self.exit_code, self.output_dir, self.lines))


def _run_error(message, out_dir, log_file, warnings, status, exit_code, output_dir, lines=()):
    return RunError(message, out_dir, log_file, warnings, status=status, exit_code=exit_code,
                    output_dir=output_dir, lines=lines)


class RunManyError(TarnError):
    """Some configurations of run_many failed (the others ran to their end).  `results`
    holds, per configuration in order, its Result or the exception it ended with;
    `failures` maps the position (from 1) of each failed configuration to its exception."""

    def __init__(self, message, results=(), failures=None):
        super().__init__(message)
        self.results = list(results)
        self.failures = dict(failures or {})
