"""Python values written as TOML values, the way the run layer takes one key at a time.

The run layer checks a key's value as the same line of a tarn.toml would be checked, so a
value from Python is handed over as the text that line would hold: `50`, `0.025`,
`"NL"`, `[1985, 2015]`, `[{year = 1995, range = [1993, 1997]}]`.  Writing it is the
package's only part in reading a configuration; whether the value is right for the key is
the layer's to say.

Floats are written with repr, the shortest text that reads back as the same double, so a
value given from Python is the value the library is given.
"""
from __future__ import annotations

import datetime
import math
import numbers
import os
import re

_BARE_KEY = re.compile(r"[A-Za-z0-9_-]+\Z")

# The escapes TOML's basic strings know; every other control character (and DEL, which
# TOML does not allow unescaped either) is written as \\uXXXX.
_ESCAPES = {"\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r", '"': '\\"', "\\": "\\\\"}


class TomlValueError(ValueError):
    """A Python value that has no TOML form (None, an object, a lone surrogate)."""


def string(text: str) -> str:
    """A TOML basic string holding exactly `text`."""
    out = ['"']
    for ch in text:
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\u{ord(ch):04X}")
        elif 0xD800 <= ord(ch) <= 0xDFFF:
            # Not a character: UTF-8 has no encoding for half of a surrogate pair.
            raise TomlValueError(f"the text {text!r} holds a lone surrogate (U+{ord(ch):04X})")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def _key(name) -> str:
    if not isinstance(name, str):
        raise TomlValueError(f"a table key must be a text, not {type(name).__name__} {name!r}")
    return name if _BARE_KEY.match(name) else string(name)


def _float(x: float) -> str:
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = repr(float(x))
    # repr writes 1e+16 and 1e-07, which TOML reads as floats; a whole number such as
    # 3.0 keeps its ".0", so it stays a float and is not read as an integer.
    return text


def _is_sequence(v) -> bool:
    return isinstance(v, (list, tuple)) or type(v).__name__ == "ndarray"


def value(v) -> str:
    """The TOML text of `v`: bool, whole number, float, text, path, date or time, a list
    or tuple (or numpy array) of those, or a dict as an inline table."""
    # bool before int: True is an int in Python, and numpy's bool_ is neither.
    if isinstance(v, bool) or type(v).__name__ == "bool_":
        return "true" if v else "false"
    if isinstance(v, numbers.Integral):
        return str(int(v))
    if isinstance(v, numbers.Real):
        return _float(float(v))
    if isinstance(v, str):
        return string(v)
    if isinstance(v, os.PathLike):
        p = os.fspath(v)
        return string(p if isinstance(p, str) else os.fsdecode(p))
    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, dict):
        return "{" + ", ".join(f"{_key(k)} = {value(e)}" for k, e in v.items()) + "}"
    if _is_sequence(v):
        return "[" + ", ".join(value(e) for e in (v.tolist() if hasattr(v, "tolist") else v)) + "]"
    if v is None:
        raise TomlValueError("None has no TOML form (leave the key out instead)")
    raise TomlValueError(f"{type(v).__name__} {v!r} has no TOML form")

