"""The run configuration: a tarn.toml file or a dict of sections, read and checked by the
run layer, and the package's view of its keys.

The package holds no key of its own.  `KEYS` is the run layer's table, read when first
used: every section and key with its type, range (and the reason for it), default and a
line of help.  A configuration file is read by the layer (errors as FILE:LINE); a dict and
the keyword overrides of `run` are handed to it key by key, each value written as the TOML
text the same line of a file would hold, and the layer refuses what it refuses for a file,
with the same messages.  A key added to the layer's table is known here with no edit.
"""
from __future__ import annotations

import copy
import ctypes
import difflib
import math
import os
import tomllib
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

from . import _library, _toml
from .errors import ConfigError


def _text(b: bytes | None) -> str:
    return (b or b"").decode("utf-8", "replace")


def _c(text: str | os.PathLike | None) -> bytes | None:
    """A text for the C interface.  A NUL inside it would end the C string early, so it is
    kept: the layer sees what it would see in a file (and refuses it there)."""
    if text is None:
        return None
    return os.fspath(text).encode("utf-8", "surrogateescape")


def parse_value(text: str):
    """A TOML value text of the layer as a Python value; None for "" (not set)."""
    if not text:
        return None
    return tomllib.loads("v = " + text)["v"]


@dataclass(frozen=True)
class Key:
    """One configuration key of the run layer's table."""
    section: str
    name: str
    type: str            # "integer", "number", "string", "path", "window", "integer list", ...
    range: str           # e.g. "0..13"; "" when any value of the type is taken
    reason: str          # why the range is what it is
    default_text: str    # the value in force when the key is absent, as TOML; "" none
    help: str

    @property
    def default(self):
        """The default as a Python value (None: the library's own default stays)."""
        return parse_value(self.default_text)


class _KeyTable(Mapping):
    """Sections (in the order of the layer's table) to {key name: Key}; read from the run
    layer the first time it is used, so importing the package needs no library."""

    def __init__(self):
        self._sections: dict[str, dict[str, Key]] | None = None

    def _table(self) -> dict[str, dict[str, Key]]:
        if self._sections is None:
            self._sections = read_keys(_library.load())
        return self._sections

    def __getitem__(self, section):
        return self._table()[section]

    def __iter__(self):
        return iter(self._table())

    def __len__(self):
        return len(self._table())

    def __repr__(self):
        return "KEYS(" + ", ".join(f"[{s}]: {', '.join(k)}" for s, k in self._table().items()) + ")"


def read_keys(lib: _library.Library) -> dict[str, dict[str, Key]]:
    out: dict[str, dict[str, Key]] = {}
    entry = _library.TarnRunKey()
    for i in range(lib.run.tarnRunKeyCount()):
        if not lib.run.tarnRunKeyAt(i, ctypes.byref(entry)):
            break
        k = Key(*(_text(getattr(entry, f)) for f, _ in _library.TarnRunKey._fields_))
        out.setdefault(k.section, {})[k.name] = k
    return out


KEYS = _KeyTable()


# A whole-number float (2016.0, the package's own year column, a NumPy float) is handed
# over as the whole number it is, except to a key of type "number", which keeps it a float.


def _key_type(section: str, key: str) -> str | None:
    try:
        return KEYS[section][key].type
    except KeyError:
        return None


def _whole(v):
    """v with each float that holds a whole number as an int (lists and arrays element by
    element); anything else is left for the layer to judge."""
    if isinstance(v, float) or type(v).__module__ == "numpy" and hasattr(v, "is_integer"):
        f = float(v)
        return int(f) if math.isfinite(f) and f.is_integer() else v
    if isinstance(v, (list, tuple)) or type(v).__name__ == "ndarray":
        return [_whole(e) for e in (v.tolist() if hasattr(v, "tolist") else v)]
    return v


class Config:
    """A configuration handle of the run layer (TarnRunConfig), freed with the object."""

    def __init__(self, lib: _library.Library, source: str):
        self.lib = lib
        self.source = source
        self.named = False   # its problems are prefixed with the source (a dict)
        self.overrides: Mapping | None = None   # the keyword overrides set on it
        self.ptr = lib.run.tarnRunConfigNew()
        if not self.ptr:
            raise MemoryError("the run layer could not make a configuration")

    def __del__(self):
        ptr, self.ptr = getattr(self, "ptr", None), None
        if ptr:
            self.lib.run.tarnRunConfigFree(ptr)

    def errors(self) -> list[str]:
        r = self.lib.run
        return [_text(r.tarnRunConfigError(self.ptr, i)) for i in range(r.tarnRunConfigErrorCount(self.ptr))]

    def set(self, section: str, key: str, value) -> None:
        """Sets one key from a Python value, checked alone by the layer (the checks between
        keys wait for validate).  A refusal is left among the errors."""
        key_type = _key_type(section, key)
        if key_type is not None and key_type != "number":
            value = _whole(value)
        try:
            text = _toml.value(value)
        except _toml.TomlValueError as e:
            raise ConfigError([f"[{section}] {key}: {e}"]) from None
        self.lib.run.tarnRunConfigSet(self.ptr, _c(section), _c(key), _c(text))

    def validate(self) -> None:
        """Has the layer check the whole configuration, keys against each other."""
        self.lib.run.tarnRunConfigValidate(self.ptr)

    def value(self, section: str, key: str) -> str | None:
        v = self.lib.run.tarnRunConfigValue(self.ptr, _c(section), _c(key))
        return None if v is None else _text(v)

    def text(self) -> str:
        return _text(self.lib.run.tarnRunConfigText(self.ptr))

    def raise_errors(self) -> None:
        problems = self.errors()
        if self.named:
            # The layer names a value that was set by its key alone; the package says
            # which configuration it belongs to.
            problems = [p if p.startswith(self.source + ":") else f"{self.source}: {p}" for p in problems]
        if problems:
            note = None
            if self.overrides:
                # A problem found in the file may come from a key the caller replaced.
                note = "with the keyword overrides " + ", ".join(
                    f"{sec}={body!r}" for sec, body in self.overrides.items())
            raise ConfigError(problems, note=note)


@dataclass
class Settings:
    """A checked configuration: the run layer's text of it (what a run records beside its
    results), every key's value in force (defaults included; None where the library's own
    default stays), the resolved folders, and where it came from.  Plain data: it pickles,
    and a worker process reads it back to the same configuration."""
    source: str
    base_dir: str
    values: dict[str, dict[str, Any]]
    input_dir: str = ""
    output_dir: str = ""
    text: str = field(default="", repr=False)

    def get(self, section: str, key: str, default=None):
        """The value in force for a key, else `default`.  KeyError for a key the layer
        does not know."""
        if section not in KEYS or key not in KEYS[section]:
            raise KeyError(f"[{section}] {key}: not a configuration key")
        v = self.values.get(section, {}).get(key)
        return default if v is None else v

    @property
    def resumed(self) -> bool:
        """A resumed bootstrap or re-estimation series: no new main fit."""
        return bool(self.get("bootstrap", "first_run", 0) or self.get("reestimation", "first_run", 0))

    def to_dict(self) -> dict:
        """The configuration as a dict of sections with absolute folders: it reads back to
        these settings from any working directory."""
        d = copy.deepcopy(tomllib.loads(self.text)) if self.text else {}
        d.setdefault("data", {})["input_dir"] = self.input_dir
        d.setdefault("output", {})["dir"] = self.output_dir
        return d

    def toml(self) -> str:
        """The configuration in force as TOML text."""
        return self.text

    def config(self, lib: _library.Library | None = None) -> Config:
        """A run-layer handle of this configuration."""
        c = Config(lib or _library.load(), self.source)
        c.lib.run.tarnRunConfigLoadText(c.ptr, _c(self.text), _c(self.source), _c(self.base_dir))
        c.lib.run.tarnRunConfigSetFolders(c.ptr, _c(self.input_dir), _c(self.output_dir))
        c.raise_errors()
        return c


def _resolve(base: str, p: str) -> str:
    r = p if os.path.isabs(p) else os.path.join(base, p)
    return os.path.normpath(os.path.abspath(r))


def settings_of(c: Config, base_dir: str) -> Settings:
    """The Settings of a configuration the layer took."""
    values = {s: {k: parse_value(c.value(s, k) or "") for k in keys} for s, keys in KEYS.items()}
    input_dir = values.get("data", {}).get("input_dir") or "."
    output_dir = values.get("output", {}).get("dir") or "results"
    return Settings(source=c.source, base_dir=base_dir, values=values,
                    input_dir=_resolve(base_dir, input_dir), output_dir=_resolve(base_dir, output_dir),
                    text=c.text())


def _arguments() -> list[str]:
    """The keyword arguments of run besides the sections: a misspelt one arrives as an
    override, and is suggested."""
    import inspect
    from . import _run
    return [n for n, p in inspect.signature(_run.run).parameters.items()
            if p.kind is not inspect.Parameter.VAR_KEYWORD and n != "config"]


def _not_a_section(section: str, body, what: str, source: str) -> str:
    if what == "the override":
        if section in _arguments():
            return (f"the keyword argument {section}= is an argument of tarn.run, not of this function "
                    "(nor a section of the configuration)")
        near = difflib.get_close_matches(section, _arguments(), n=1)
        near_section = difflib.get_close_matches(section, list(KEYS), n=1)
        hint = f" (did you mean {near[0]}=?)" if near else \
            f" (did you mean the section {near_section[0]}=?)" if near_section else ""
        if section not in KEYS:
            return (f"the keyword argument {section}= is neither an argument nor a section of the "
                    f"configuration (sections: {', '.join(KEYS)}){hint}")
        return (f"the keyword argument {section}= is the section [{section}]: it takes a dict of "
                f"its keys, not {type(body).__name__}")
    return f"{source}: {what} {section}= must be a dict of the keys of [{section}], not {type(body).__name__}"


def _set_sections(c: Config, sections: Mapping, what: str) -> None:
    """Sets every key of a dict of sections, one after the other, each checked alone by the
    layer; keys that are only right together (intervals, breakpoints, matrix) are checked
    together when the whole is validated.  None leaves a key as it is."""
    for section, body in sections.items():
        if not isinstance(body, Mapping):
            raise ConfigError([_not_a_section(str(section), body, what, c.source)])
    for section, body in sections.items():
        for key, value in body.items():
            if value is not None:
                try:
                    c.set(str(section), str(key), value)
                except ConfigError as e:
                    # A value of a dict configuration is named by it; an override by its keyword.
                    where = f"{c.source}: " if what == "the section" else "the keyword override "
                    raise ConfigError([where + p for p in e.problems]) from None


def load_config(config, data_dir=None, out_dir=None, *, library=None, **overrides) -> Settings:
    """Reads and checks a configuration without running it (see run for the arguments)."""
    return load(config, data_dir, out_dir, overrides, library=library)[0]


def load(config, data_dir=None, out_dir=None, overrides: dict | None = None, *,
         library=None) -> tuple[Settings, Config]:
    """Reads a configuration: a path to a TOML file (relative paths in it are taken from
    the file's folder), a dict of sections (relative paths from the current folder) or
    Settings.  `overrides` are sections whose keys replace the configuration's; `data_dir`
    and `out_dir` replace the input and output folders (relative to the current folder).
    Returns the Settings and the layer's handle; raises ConfigError with every problem."""
    lib = library if isinstance(library, _library.Library) else _library.load(library)
    if isinstance(config, Settings):
        c = config.config(lib)
        base = config.base_dir
    elif isinstance(config, (str, os.PathLike)):
        path = os.fspath(config)
        if os.path.isdir(path):
            hint = ""
            if os.path.isfile(os.path.join(path, "tarn.toml")):
                hint = f" (did you mean {os.path.join(path, 'tarn.toml')}?)"
            raise ConfigError([f"{path}: is a folder, not a configuration file{hint}"])
        c = Config(lib, path)
        lib.run.tarnRunConfigLoadFile(c.ptr, _c(path))
        base = os.path.dirname(os.path.abspath(path))
    elif isinstance(config, Mapping):
        # A fresh handle, built key by key: relative paths from the current folder.
        c = Config(lib, "<dict>")
        c.named = True
        base = os.getcwd()
        _set_sections(c, config, "the section")
    else:
        raise ConfigError([f"a configuration is a path to a tarn.toml file, a dict of sections "
                           f"or Settings, not {type(config).__name__}"])
    if overrides:
        _set_sections(c, overrides, "the override")
        c.overrides = overrides
    if data_dir is not None or out_dir is not None:
        lib.run.tarnRunConfigSetFolders(c.ptr, _c(None if data_dir is None else os.path.abspath(data_dir)),
                                        _c(None if out_dir is None else os.path.abspath(out_dir)))
    c.validate()
    c.raise_errors()
    return settings_of(c, base), c
