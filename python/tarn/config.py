"""The run configuration: the sections and keys of a tarn.toml file, checked the way the
`tarn` program checks them, and turned into the library's setter calls.

Every key is one entry of `KEYS`: how its value is read and which setter receives it.  The
program's defaults for keys that are left out (the incidence method on, spline type 2, the
2.5 % and 97.5 % limits) are entries' `default`; any other key left out keeps the
library's own default because no setter is called.  The package's tests run the program
and this module on the same files and compare the settings the library logs, so the two
cannot drift apart: a key added to the program fails those tests until it is added here.

To add a key: one entry in KEYS (kind, setter, range, the program's default if it sets
one), the same in r/R/config.R, and a non-default value in
tests/testdata/settings/every_key.toml.  The setter is called with the value's Python type
(int, float or str), so a new setter needs nothing else.
"""
from __future__ import annotations

import copy
import math
import numbers
import os
import tomllib
from dataclasses import dataclass, field
from typing import Any, Callable

from .errors import ConfigError

# Capacities of the library's records (a value beyond them is refused here, as the
# program refuses it, because the library stores what it is given).
MAX_YEAR_SPAN = 49
MAX_INTERVALS = 21
SPLINE_ORDER = 4
MAX_SPLINES = 18
MAX_ITERATIONS = 100
MAX_BOOTSTRAP = 1000
MAX_BETA = 153
STAGES = 5
REESTIMATION_RUNS = 250
MAX_LONDON_DRAWS = 10_000_000
MAX_THREADS = 1024
# The library joins a folder and a file name in 260 characters.
PATH_LIMIT = 259
LONGEST_OUTPUT_NAME = len("/Result_main_ConfIntervals.csv")
LONGEST_INPUT_NAME = len("/HIV_CD4_LM_1_9.csv")


@dataclass(frozen=True)
class Key:
    """One configuration key.  `kind` selects the reader; `setter` receives the value (two
    setters for a year window); `default` is what the program sets when the key is
    absent (None: no setter call, the library's default stays)."""
    kind: str
    setter: Any = None
    lo: float | None = None
    hi: float | None = None
    why: str | None = None
    default: Any = None
    maxlen: int = 0
    choices: dict | None = None


def _int(lo, hi, setter, why=None, default=None):
    return Key("int", setter, lo, hi, why, default)


def _bool(setter, default=None):
    return Key("bool", setter, default=default)


def _real(lo, hi, setter, why=None, default=None):
    return Key("real", setter, lo, hi, why, default)


def _text(maxlen, setter):
    return Key("text", setter, maxlen=maxlen)


def _years(lo_setter, hi_setter):
    return Key("years", (lo_setter, hi_setter))


# Sections and keys in the order of the program's configuration reader.
KEYS: dict[str, dict[str, Key]] = {
    "period": {
        "first_year": _int(1000, 3000, "tarnSetMinYear"),
        "last_year": _int(1000, 3000, "tarnSetMaxYear"),
    },
    "data": {
        "input_dir": Key("path", "tarnSetModelInputDataPath", default="."),
        "country": _text(4, "tarnSetModelCountry"),
        "population_group": _int(0, 8, "tarnSetModelType", "the library knows population groups 0 to 8"),
        "model_version": _text(5, "tarnSetModelVersion"),
        "list_separator": _text(9, "tarnSetListSeparator"),
        "decimal_separator": _text(9, "tarnSetDecimalSeparator"),
    },
    "fit_windows": {
        "hiv": _years("tarnSetFitPosMinYear", "tarnSetFitPosMaxYear"),
        "cd4": _years("tarnSetFitPosCD4MinYear", "tarnSetFitPosCD4MaxYear"),
        "hiv_aids": _years("tarnSetFitAIDSPosMinYear", "tarnSetFitAIDSPosMaxYear"),
        "aids": _years("tarnSetFitAIDSMinYear", "tarnSetFitAIDSMaxYear"),
    },
    "fit": {
        "distribution": Key("choice", "tarnSetModelFitDist",
                            choices={"poisson": 1, "negative_binomial": 2}),
        "dispersion": _real(1e-6, 1e300, "tarnSetRDisp", "the dispersion must be positive"),
        "max_iterations": _int(1, MAX_ITERATIONS, "tarnSetNIterMax",
                               "the fit keeps the objective of at most 100 iterations"),
        "random_start": _bool("tarnSetStartRandom"),
        "solver": Key("choice", "tarnSetSolver", choices={"default": 0, "fast": 1}),
        "strategy": Key("choice", "tarnSetFitStrategy", default=1,
                        choices={"standard": 0, "robust": 1}),
    },
    "incidence": {
        "enabled": _bool("tarnSetModelDoIncidenceMethod", default=True),
        "knots": _int(0, MAX_SPLINES - SPLINE_ORDER, "tarnSetModelNoKnots",
                      "knots + 4 spline weights, and the library holds at most 18"),
        # The library's default type 0 evaluates no incidence curve at all.
        "spline_type": _int(0, 3, "tarnSetSplineType", default=2),
        "first_weight_zero": _bool("tarnSetStartIncZero"),
        "last_weight_fixed": _bool("tarnSetMaxIncCorr"),
        "auto_fix_leading": _bool("tarnSetAutoThetaFix"),
        "start_weight_reset": Key("weights", "tarnSetModelTheta"),
    },
    "diagnosis_rates": {
        "intervals": _int(1, MAX_INTERVALS, "tarnSetModelNoTime",
                          "the time grid holds at most 21 periods"),
        "breakpoints": Key("breakpoints", "tarnSetModelTc"),
        "matrix": Key("matrix", "tarnSetModelDelta"),
        "delta4_factor": _real(0.0, 1e6, "tarnSetDelta4Fac", "a rate cannot be negative"),
    },
    "progression": {
        "preset": _int(1, 4, "tarnSetModelCD4Rate", "the library has presets 1 to 4"),
    },
    "bootstrap": {
        "enabled": _bool("tarnSetModelDoBS"),
        "runs": _int(1, MAX_BOOTSTRAP, "tarnSetModelNoBootstrap", "the library stores at most 1000 runs"),
        "first_run": _int(0, None, "tarnSetModelNoRunBS", "a run number of the series (0 = start afresh)"),
        "ci_lower": _real(0.0, 1.0, "tarnSetCILowerBoundPerc", "a fraction such as 0.025", default=0.025),
        "ci_upper": _real(0.0, 1.0, "tarnSetCIUpperBoundPerc", "a fraction such as 0.975", default=0.975),
        "seed": _int(-2147483647, 2147483647, "tarnSetRandomSeed",
                     "a 32-bit seed (0 = a seed from the time of day)"),
        "scheme": Key("choice", "tarnSetBootstrapScheme",
                      choices={"auto": 0, "independent": 1, "shared": 2}),
    },
    "reestimation": {
        "enabled": _bool("tarnSetModelDoLHS"),
        "first_run": _int(0, REESTIMATION_RUNS, "tarnSetModelNoRunLHS",
                          "the library makes 250 re-estimation runs"),
    },
    "london": {
        "enabled": _bool("tarnSetModelDoLondonMethod"),
        "aids_data": _bool("tarnSetModelDoLondonType1Method"),
        "symptom_data": _bool("tarnSetModelDoLondonType2Method"),
        "data_type": _int(1, 2, "tarnSetLMType"),
        "rate_weight": _real(0.0, 1e6, "tarnSetLMRateW"),
        "draws": _int(1, MAX_LONDON_DRAWS, "tarnSetLMNoBootstrap", "at least one draw; at most ten million"),
        "years": _years("tarnSetFitLMMinYear", "tarnSetFitLMMaxYear"),
    },
    "output": {
        "dir": Key("path", "tarnSetModelOutputResultsPath", default="results"),
    },
    "run": {
        "threads": _int(0, MAX_THREADS, "tarnSetThreads", "0 = every core", default=0),
    },
}

# The program hands over the data settings first, then the model period, then the rest.
APPLY_ORDER = ["data", "period"] + [s for s in KEYS if s not in ("data", "period")]

# The library's defaults that other checks depend on.
DEFAULT_FIRST_YEAR = 1980
DEFAULT_KNOTS = 4
DEFAULT_INTERVALS = 6
DEFAULT_BOOTSTRAP_RUNS = 200


def _type_name(v) -> str:
    if isinstance(v, str):
        return "a text"
    if isinstance(v, bool):
        return "true/false"
    if isinstance(v, numbers.Integral):
        return "a whole number"
    if isinstance(v, numbers.Real):
        return "a decimal number"
    if isinstance(v, (list, tuple)):
        return "a list"
    if isinstance(v, dict):
        return "a table"
    return "a date or time" if hasattr(v, "isoformat") else type(v).__name__


def _is_int(v) -> bool:
    return isinstance(v, numbers.Integral) and not isinstance(v, bool)


def _is_number(v) -> bool:
    return isinstance(v, numbers.Real) and not isinstance(v, bool)


def _num(v) -> str:
    return f"{v:g}" if isinstance(v, float) else str(v)


def _is_seq(v) -> bool:
    return isinstance(v, (list, tuple)) or type(v).__name__ == "ndarray"


@dataclass
class Settings:
    """A checked configuration: the values of the keys that were given (normalised: a
    distribution as its number, a window as a pair of floats), the resolved folders, and
    where it came from."""
    source: str
    base_dir: str
    values: dict[str, dict[str, Any]]
    input_dir: str = ""
    output_dir: str = ""

    def get(self, section: str, key: str, default=None):
        """The value in force: the given one, else the program's default, else `default`."""
        v = self.values.get(section, {}).get(key)
        if v is not None:
            return v
        d = KEYS[section][key].default
        return d if d is not None else default

    @property
    def resumed(self) -> bool:
        """A resumed bootstrap or re-estimation series: no new main fit."""
        return bool(self.get("bootstrap", "first_run", 0) or self.get("reestimation", "first_run", 0))

    def to_dict(self) -> dict:
        """A configuration dict with absolute folders that reads back to these settings
        from any working directory (what worker processes are sent)."""
        d = copy.deepcopy(self.values)
        d.setdefault("data", {})["input_dir"] = self.input_dir
        d.setdefault("output", {})["dir"] = self.output_dir
        for key, value in list(d.get("fit", {}).items()):
            spec = KEYS["fit"].get(key)
            if spec is not None and spec.kind == "choice":
                names = {v: k for k, v in spec.choices.items()}
                d["fit"][key] = names[value]
        if "diagnosis_rates" in d and "breakpoints" in d["diagnosis_rates"]:
            d["diagnosis_rates"]["breakpoints"] = [
                {"year": y, "range": [lo, hi], "sample": bool(s)}
                for (y, s, lo, hi) in d["diagnosis_rates"]["breakpoints"]]
        for sec in d.values():
            for k, v in list(sec.items()):
                if isinstance(v, tuple):
                    sec[k] = list(v)
        return d

    def calls(self) -> list[tuple[str, tuple]]:
        """The setter calls that apply this configuration, in the program's order."""
        return setter_calls(self)


def path_text(p: str) -> str:
    """The text the library is given for a folder: absolute, or relative to the current
    folder when that is shorter (the library keeps at most 254 characters)."""
    try:
        rel = os.path.relpath(p)
    except ValueError:
        return p
    if rel and len(rel) < len(p) and len(p) > 200:
        return rel
    return p


def _resolve(base: str, p: str) -> str:
    r = p if os.path.isabs(p) else os.path.join(base, p)
    return os.path.normpath(os.path.abspath(r))


class _Reader:
    def __init__(self, source: str):
        self.source = source
        self.problems: list[str] = []

    def error(self, what: str) -> None:
        self.problems.append(f"{self.source}: {what}")

    def read(self, section: str, key: str, spec: Key, v):
        """The normalised value, or None after reporting a problem."""
        where = f"[{section}] {key}"
        kind = spec.kind
        if kind == "int":
            if not _is_int(v):
                return self.error(f"{where}: must be a whole number, not {_type_name(v)}")
            v = int(v)
            if (spec.lo is not None and v < spec.lo) or (spec.hi is not None and v > spec.hi):
                return self._outside(where, v, spec)
            return v
        if kind == "bool":
            if not isinstance(v, bool) and type(v).__name__ != "bool_":
                return self.error(f"{where}: must be true or false, not {_type_name(v)}")
            return bool(v)
        if kind == "real":
            x = self._number(v, where)
            if x is None:
                return None
            if x < spec.lo or x > spec.hi:
                return self._outside(where, x, spec)
            return x
        if kind in ("text", "path"):
            if kind == "path" and isinstance(v, os.PathLike):
                v = os.fspath(v)
            if not isinstance(v, str):
                return self.error(f"{where}: must be a text in quotes, not {_type_name(v)}")
            if "\0" in v:
                # The library's C strings would end there: a path would name another folder
                # than the one checked (or climb out with a ".." after it).
                return self.error(f"{where}: contains a NUL character (\\u0000)")
            limit = spec.maxlen or 4096
            if len(v) > limit:
                return self.error(f"{where} = \"{v}\" is longer than {limit} characters")
            return v
        if kind == "choice":
            if isinstance(v, str) and v in spec.choices:
                return spec.choices[v]
            names = " or ".join(f'"{c}"' for c in spec.choices)
            return self.error(f"{where}: must be {names}")
        if kind == "years":
            if not _is_seq(v) or len(v) != 2:
                return self.error(f"{where}: must be a pair of years [first, last], e.g. [1996, 2015]")
            lo = self._number(v[0], f"{where} first year")
            hi = self._number(v[1], f"{where} last year")
            return None if lo is None or hi is None else (lo, hi)
        # Lists whose checks need other keys are read in _cross_checks.
        return v

    def _number(self, v, where):
        if _is_number(v):
            x = float(v)
            if math.isfinite(x):
                return x
            return self.error(f"{where}: must be a finite number")
        return self.error(f"{where}: must be a number, not {_type_name(v)}")

    def _outside(self, where, v, spec):
        hi = spec.hi if spec.hi is not None else "..."
        text = f"{where} = {_num(v)} is outside {_num(spec.lo)}..{_num(hi)}"
        if spec.why:
            text += f": {spec.why}"
        self.error(text)


def _read_weights(rd: _Reader, v, n_splines: int):
    if not _is_seq(v):
        rd.error("[incidence] start_weight_reset: must be a list of weight numbers")
        return []
    out = []
    for e in v:
        if not _is_int(e) or not 1 <= e <= n_splines:
            rd.error(f"[incidence] start_weight_reset: entries must be weight numbers 1..{n_splines} (knots + 4)")
            continue
        out.append(int(e))
    return out


def _read_breakpoints(rd: _Reader, v):
    """Breakpoints as (year, sample, lo, hi); a plain year is fixed."""
    where = "[diagnosis_rates] breakpoints"
    if not _is_seq(v):
        rd.error(f"{where}: must be a list of years, e.g. [1980, 1995, 2005]")
        return []
    out = []
    for i, e in enumerate(v):
        ew = f"{where} entry {i + 1}"
        if isinstance(e, dict):
            for k in e:
                if k not in ("year", "range", "sample"):
                    rd.error(f"{ew}: unknown key '{k}' (known: year, range, sample)")
            if "year" not in e:
                rd.error(f"{ew}: needs a year, e.g. {{year = 1995, range = [1993, 1997]}}")
                continue
            year = rd._number(e["year"], f"{ew} year")
            if year is None:
                continue
            lo = hi = year
            sample = 0
            if "range" in e:
                r = e["range"]
                if not _is_seq(r) or len(r) != 2:
                    rd.error(f"{ew} range: must be a pair [lowest, highest]")
                    continue
                lo = rd._number(r[0], f"{ew} range")
                hi = rd._number(r[1], f"{ew} range")
                if lo is None or hi is None:
                    continue
                if lo > year or hi < year:
                    rd.error(f"{ew}: the range must contain the year")
                    continue
                sample = 1
            if "sample" in e:
                if not isinstance(e["sample"], bool):
                    rd.error(f"{ew} sample: must be true or false")
                    continue
                sample = 1 if e["sample"] else 0
        else:
            year = rd._number(e, ew)
            if year is None:
                continue
            lo = hi = year
            sample = 0
        if out and year < out[-1][0]:
            rd.error(f"{ew}: the period starts must not decrease")
            continue
        out.append((year, sample, lo, hi))
    return out


def _read_matrix(rd: _Reader, v, cols: int):
    where = "[diagnosis_rates] matrix"
    if not _is_seq(v):
        rd.error(f"{where}: must be a list of rows, one per stage")
        return None
    if len(v) > STAGES:
        rd.error(f"{where}: has {len(v)} rows; at most 5 (CD4 categories 1 to 4, then AIDS)")
        return None
    rows, used = [], set()
    problems_before = len(rd.problems)
    for s, row in enumerate(v):
        rw = f"{where} row {s + 1}"
        if not _is_seq(row):
            rd.error(f"{rw}: must be a list of parameter numbers")
        elif len(row) != cols:
            rd.error(f"{rw}: has {len(row)} entries but intervals = {cols} (one entry per period)")
        else:
            for j, e in enumerate(row):
                ew = f"{rw} entry {j + 1}"
                if not _is_int(e):
                    rd.error(f"{ew}: must be a whole number, not {_type_name(e)}")
                elif not 0 <= e <= MAX_BETA:
                    rd.error(f"{ew} = {e} is outside 0..153 (the library holds 153 rate parameters)")
                elif e > 0:
                    used.add(int(e))
            rows.append([int(e) if _is_int(e) else 0 for e in row])
    ok = len(rd.problems) == problems_before
    # The fit vector holds parameters 1..n in order: a number left out would leave a
    # parameter that is counted but never estimated.
    for expect, b in enumerate(sorted(used), start=1):
        if ok and b != expect:
            rd.error(f"{where}: parameter numbers must run 1, 2, 3, ... without gaps; {expect} is missing")
            ok = False
            break
    return rows if ok else None


def parse(config: dict, source: str = "<dict>", base_dir: str | None = None) -> Settings:
    """Checks a configuration given as sections of keys and returns its settings.  Raises
    ConfigError with every problem found."""
    base = os.path.abspath(base_dir if base_dir is not None else os.getcwd())
    rd = _Reader(source)
    values: dict[str, dict[str, Any]] = {}
    if not isinstance(config, dict):
        raise ConfigError([f"{source}: a configuration is a dict of sections, not {_type_name(config)}"])
    sections = ", ".join(KEYS)
    for name, body in config.items():
        if name not in KEYS:
            kind = f"section [{name}]" if isinstance(body, dict) else f"key '{name}'"
            rd.error(f"unknown {kind} (sections: {sections})")
            continue
        if not isinstance(body, dict):
            rd.error(f"[{name}] must be a table (a section)")
            continue
        known = KEYS[name]
        sec = values.setdefault(name, {})
        for key, v in body.items():
            if key not in known:
                rd.error(f"[{name}] {key}: unknown key (known in [{name}]: {', '.join(known)})")
                continue
            if v is None:
                continue
            got = rd.read(name, key, known[key], v)
            if got is not None:
                sec[key] = got
    s = Settings(source=source, base_dir=base, values=values)
    _cross_checks(rd, s, config)
    if rd.problems:
        raise ConfigError(rd.problems)
    return s


def _cross_checks(rd: _Reader, s: Settings, raw: dict) -> None:
    v = s.values
    period = v.get("period", {})
    raw_period = raw.get("period") if isinstance(raw.get("period"), dict) else {}
    if "last_year" not in period and raw_period.get("last_year") is None:
        rd.error("[period] last_year is required (the end of the model period)")
    if "last_year" in period:
        first = period.get("first_year", DEFAULT_FIRST_YEAR)
        span = period["last_year"] - first
        if not 1 <= span <= MAX_YEAR_SPAN:
            rd.error(f"[period] last_year = {period['last_year']} with first_year = {first} spans {span} "
                     "years; the model period must span 1..49 years")
            del period["last_year"]

    inc = v.get("incidence", {})
    if "start_weight_reset" in inc:
        inc["start_weight_reset"] = _read_weights(rd, inc["start_weight_reset"],
                                                  inc.get("knots", DEFAULT_KNOTS) + SPLINE_ORDER)

    dr = v.get("diagnosis_rates", {})
    intervals = dr.get("intervals", DEFAULT_INTERVALS)
    if "breakpoints" in dr:
        bp = _read_breakpoints(rd, dr["breakpoints"])
        dr["breakpoints"] = bp
        if bp and len(bp) != intervals:
            rd.error(f"[diagnosis_rates] breakpoints: has {len(bp)} start years but intervals = "
                     f"{intervals} (one start year per period)")
    if "matrix" in dr:
        m = _read_matrix(rd, dr["matrix"], intervals)
        if m is None:
            del dr["matrix"]
        else:
            dr["matrix"] = m

    bs = v.get("bootstrap", {})
    runs = bs.get("runs", DEFAULT_BOOTSTRAP_RUNS)
    if bs.get("first_run", 0) > runs:
        rd.error(f"[bootstrap] first_run = {bs['first_run']} is outside 0..{runs}: "
                 "a run number of the series (0 = start afresh)")
    if s.get("bootstrap", "ci_lower") >= s.get("bootstrap", "ci_upper"):
        rd.error("[bootstrap] ci_lower must be below ci_upper")

    s.input_dir = _resolve(s.base_dir, s.get("data", "input_dir"))
    s.output_dir = _resolve(s.base_dir, s.get("output", "dir"))
    check_paths(rd, s)


def check_paths(rd: _Reader, s: Settings) -> None:
    if len(path_text(s.input_dir)) + LONGEST_INPUT_NAME > PATH_LIMIT:
        rd.error(f"[data] input_dir: the folder path {s.input_dir} is too long "
                 "(the library joins paths of at most 259 characters)")
    if len(path_text(s.output_dir)) + LONGEST_OUTPUT_NAME > PATH_LIMIT:
        rd.error(f"[output] dir: the folder path {s.output_dir} is too long "
                 "(the library joins paths of at most 259 characters)")


def setter_calls(s: Settings) -> list[tuple[str, tuple]]:
    calls: list[tuple[str, tuple]] = [
        ("tarnSetModelInputDataPath", (path_text(s.input_dir),)),
        ("tarnSetModelOutputResultsPath", (path_text(s.output_dir),)),
    ]
    for section in APPLY_ORDER:
        for key, spec in KEYS[section].items():
            if spec.kind == "path":
                continue
            value = s.get(section, key)
            if value is None:
                continue
            if spec.kind == "years":
                calls += [(spec.setter[0], (value[0],)), (spec.setter[1], (value[1],))]
            elif spec.kind == "weights":
                calls += [(spec.setter, (i, 1)) for i in value]
            elif spec.kind == "breakpoints":
                calls += [(spec.setter, (j + 1, smp, y, lo, hi))
                          for j, (y, smp, lo, hi) in enumerate(value)]
            elif spec.kind == "matrix":
                calls += [(spec.setter, (si + 1, j + 1, b))
                          for si, row in enumerate(value) for j, b in enumerate(row)]
            elif spec.kind == "bool":
                calls.append((spec.setter, (1 if value else 0,)))
            elif spec.kind == "real":
                calls.append((spec.setter, (float(value),)))
            else:
                calls.append((spec.setter, (value,)))
    return calls


def load_config(config, data_dir=None, out_dir=None, **overrides) -> Settings:
    """Reads and checks a configuration without running it (see run for the arguments)."""
    return load(config, data_dir, out_dir, overrides)


def load(config, data_dir=None, out_dir=None, overrides: dict | None = None) -> Settings:
    """Reads a configuration: a path to a TOML file (relative paths in it are taken from
    the file's folder) or a dict of sections (relative paths from the current folder).
    `overrides` are sections whose keys replace the configuration's; `data_dir` and
    `out_dir` replace the input and output folders (relative to the current folder).
    Settings are taken as they are, or as their dict when something is to be replaced."""
    if isinstance(config, Settings):
        if data_dir is None and out_dir is None and not overrides:
            return config
        config = config.to_dict()
    if isinstance(config, (str, os.PathLike)):
        path = os.fspath(config)
        source = path
        if os.path.isdir(path):
            hint = ""
            if os.path.isfile(os.path.join(path, "tarn.toml")):
                hint = f" (did you mean {os.path.join(path, 'tarn.toml')}?)"
            raise ConfigError([f"{path}: is a folder, not a configuration file{hint}"])
        try:
            with open(path, "rb") as f:
                raw = tomllib.load(f)
        except FileNotFoundError:
            raise ConfigError([f"{path}: no such configuration file"]) from None
        except OSError as e:
            raise ConfigError([f"{path}: cannot open the configuration file ({e.strerror})"]) from None
        except tomllib.TOMLDecodeError as e:
            raise ConfigError([f"{path}: not valid TOML: {e}"]) from None
        base = os.path.dirname(os.path.abspath(path))
    elif isinstance(config, dict):
        raw = copy.deepcopy(config)
        source = "<dict>"
        base = os.getcwd()
    else:
        raise ConfigError([f"a configuration is a path to a tarn.toml file or a dict of sections, "
                           f"not {type(config).__name__}"])
    for section, body in (overrides or {}).items():
        if not isinstance(body, dict):
            raise ConfigError([f"{source}: the override {section}= must be a dict of keys of [{section}]"])
        if isinstance(raw.get(section), dict):
            raw[section].update(body)
        else:
            raw[section] = dict(body)
    if data_dir is not None:
        raw.setdefault("data", {})
        if isinstance(raw["data"], dict):
            raw["data"]["input_dir"] = os.path.abspath(os.fspath(data_dir))
    if out_dir is not None:
        raw.setdefault("output", {})
        if isinstance(raw["output"], dict):
            raw["output"]["dir"] = os.path.abspath(os.fspath(out_dir))
    return parse(raw, source, base)
