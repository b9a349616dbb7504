"""The exceptions of the package."""


class TarnError(Exception):
    """Base class of everything the package raises on purpose."""


class ConfigError(TarnError, ValueError):
    """The configuration was rejected before anything ran.  `problems` lists each problem
    as "SOURCE: [section] key: what is wrong"; the message holds all of them."""

    def __init__(self, problems):
        self.problems = list(problems)
        n = len(self.problems)
        super().__init__(("\n".join(self.problems)) +
                         f"\n({n} problem{'s' if n != 1 else ''} in the configuration; nothing was run)")


class DataError(TarnError):
    """The input data cannot be used (the input folder or all its files are missing)."""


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
    incomplete or unreadable.  `out_dir` holds what the run wrote, `log_file` its log,
    `warnings` the library's warnings of the run."""

    def __init__(self, message, out_dir=None, log_file=None, warnings=()):
        super().__init__(message)
        self.out_dir = out_dir
        self.log_file = log_file
        self.warnings = list(warnings)


class RunManyError(TarnError):
    """Some configurations of run_many failed (the others ran to their end).  `results`
    holds, per configuration in order, its Result or the exception it ended with;
    `failures` maps the position (from 1) of each failed configuration to its exception."""

    def __init__(self, message, results=(), failures=None):
        super().__init__(message)
        self.results = list(results)
        self.failures = dict(failures or {})
