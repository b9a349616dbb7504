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
