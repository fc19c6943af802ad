"""The targets of a fit: which parameters are free within which bounds, which
are fixed, and the measured statistics, with their standard errors, for one
or more experimental conditions.

    base:       {k_on: 5, g_lat: -7}                       # fixed
    fit:        {g_long_gtp: [7.5, 8.5], k_hydro: [0.2, 0.8]}
    conditions:
      - tubulin_uM: 10
        growth_speed_um_per_min: [2.27, 0.02]            # value, standard error
        catastrophe_per_min:     [0.194, 0.02]
        rescue_per_min:          null                    # not a target
    master_seed: 1

A condition may instead measure its targets from an experiment's trace file
(:mod:`mtsim.fit.traces`): ``traces: FILE`` (relative to the targets file),
``observe: {frame_interval_s: S, noise_um: SD, detect_um: L}`` and
optionally ``statistics: [...]`` (default: those of the five it determines).  Every simulated run is
then analysed through that observation model (``analyze_args`` gets
``--observe S,SD,L``), so the conditions that give traces share one
microscope, and a file cannot mix them with conditions of typed numbers.

Parameters take the sweep's names (:mod:`mtsim.runs.parameters`); those named
nowhere keep their default.  Bonds and couplings (kT) are fitted on a linear
scale, rates and concentrations on a log scale.  Further keys:

    tie:   {g_seam: g_lat}                       # g_seam = g_lat at every point
           {g_seam: {to: g_lat, offset: -1}}     # value = factor * other + offset
           {k_x: {to: k_on, factor: 2}}
    prior: {g_lat: [-7, 0.5]}                    # normal, mean and sd in g_lat's unit
    unproduced_chi2: 25                          # see below
    unreachable: stop                            # or continue: see below

A condition may give ``growth_lifetimes: FILE`` (relative to the targets
file): a CSV, ``#`` comment lines allowed, with a column
``time_to_catastrophe_s`` of observed growth lifetimes and optionally a
column ``tubulin_uM``, of which the rows equal to the condition's are used.
The tool computes from it the catastrophe frequency n / sum(t) with error
sqrt(n) / sum(t) and the gamma shape of the lifetimes by maximum likelihood
(location 0) with the error of ln(shape) from its profile interval; neither
may then be given as a number in the same condition.

A target the model does not produce at the validation point (no time in the
statistic's phase, or too few events for a gamma shape) is not dropped: it
adds ``unproduced_chi2`` (default 25, a miss of 5 errors) to the validation
chi2 and counts as a degree of freedom.  A target outside everything the
first design produces over the bounds, or produced at too few of its
points to be modelled, stops the fit (``unreachable: stop``) or, with
``unreachable: continue``, is warned, left out of the surrogate fit where
it cannot be modelled, and still counted in the validation.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Dict, List, Mapping, Optional, Tuple

import numpy as np

from ..io.config import ConfigFileError, load_yaml
from ..runs import parameters
from . import traces as trace_fit

if TYPE_CHECKING:
    from ..analysis.pooling import RunFigures

__all__ = ["TargetsError", "Statistic", "STATISTICS", "FreeParameter", "Condition",
           "Targets", "Tie", "Prior", "load_targets", "parse_targets", "lifetime_targets",
           "read_lifetimes", "SET_BY_THE_FIT", "UNPRODUCED_CHI2"]


class TargetsError(ValueError):
    """A targets file that cannot be fitted; the message starts with the key."""


@dataclass(frozen=True)
class Statistic:
    """A statistic of the analysis that a fit can match.

    kind "speed": a duration-weighted mean speed; its noise falls as one over
    the square root of the time spent in ``phase``.  kind "rate": ``count``
    events over ``phase`` time, a Poisson count.  kind "estimate": a fitted
    value with its own 95% interval (the gamma shape of growth lifetimes).
    """
    name: str
    kind: str            # "speed", "rate" or "estimate"
    phase: str           # the phase whose time is the exposure: "growth", "shortening"
    unit: str
    per_second: float    # the statistic's unit in per-second terms (1/60 for per min)


STATISTICS: Dict[str, Statistic] = {s.name: s for s in (
    Statistic("growth_speed_um_per_min", "speed", "growth", "µm/min", 1.0),
    Statistic("shortening_speed_um_per_min", "speed", "shortening", "µm/min", 1.0),
    Statistic("catastrophe_per_min", "rate", "growth", "/min", 1 / 60),
    Statistic("rescue_per_min", "rate", "shortening", "/min", 1 / 60),
    Statistic("growth_lifetime_gamma_shape", "estimate", "growth", "", 1.0),
)}

# Run control the fit chooses itself: the simulated time per point, no event
# limit, no trace.
SET_BY_THE_FIT = ("time_limit", "event_limit", "detail_output")
KNOWN = ("base", "fit", "conditions", "master_seed", "analyze_args", "tie", "prior",
         "unproduced_chi2", "unreachable")
UNREACHABLE = ("stop", "continue")
GROWTH_LIFETIMES = "growth_lifetimes"
LIFETIME_COLUMN = "time_to_catastrophe_s"
UNPRODUCED_CHI2 = 25.0


@dataclass(frozen=True)
class FreeParameter:
    name: str
    low: float
    high: float
    log: bool            # fitted as ln(value)

    @property
    def unit(self) -> str:
        return parameters.BY_NAME[self.name].unit

    def to_x(self, value: float) -> float:
        return math.log(value) if self.log else float(value)

    def from_x(self, x: float) -> float:
        return math.exp(x) if self.log else float(x)

    @property
    def x_bounds(self) -> Tuple[float, float]:
        return self.to_x(self.low), self.to_x(self.high)

    @property
    def x_label(self) -> str:
        return f"ln {self.name}" if self.log else self.name


@dataclass(frozen=True)
class Tie:
    """``name`` = factor * ``to`` + offset."""
    name: str
    to: str
    factor: float = 1.0
    offset: float = 0.0

    def value(self, other: float) -> float:
        return self.factor * other + self.offset


@dataclass(frozen=True)
class Prior:
    """A normal prior on a free parameter, mean and sd in the parameter's unit."""
    name: str
    mean: float
    sd: float


@dataclass(frozen=True)
class Condition:
    index: int
    values: Dict[str, float]                        # parameters set for this condition
    targets: Dict[str, Tuple[float, float]]         # statistic -> (value, standard error)
    lifetimes: Optional[str] = None                 # the growth_lifetimes file, if given

    @property
    def label(self) -> str:
        return ", ".join(f"{n}={parameters.format_value(n, v)}" for n, v in self.values.items()) \
            or f"condition {self.index}"


@dataclass
class Targets:
    free: List[FreeParameter]
    base: Dict[str, float]
    conditions: List[Condition]
    master_seed: int
    analyze_args: List[str] = field(default_factory=list)
    ties: List[Tie] = field(default_factory=list)
    priors: List[Prior] = field(default_factory=list)
    unproduced_chi2: float = UNPRODUCED_CHI2
    unreachable: str = "stop"

    @property
    def names(self) -> List[str]:
        return [p.name for p in self.free]

    def n_targets(self) -> int:
        return sum(len(c.targets) for c in self.conditions)

    def values(self, condition: Condition, free_values: Mapping[str, float]) -> Dict[str, float]:
        """The parameters of one simulation: base, the condition's, the free
        ones, and the tied ones from those."""
        out = {**self.base, **condition.values, **free_values}
        for tie in self.ties:
            out[tie.name] = tie.value(out.get(tie.to, parameters.DEFAULTS[tie.to]))
        return out


def _number(key: str, value) -> float:
    # YAML reads 1e-5 (no dot) as text.
    if isinstance(value, str):
        try:
            value = float(value)
        except ValueError:
            raise TargetsError(f"{key}: expected a number, not {value!r}") from None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise TargetsError(f"{key}: expected a finite number, not {value!r}")
    return value


def _parameter_value(key: str, name: str, value):
    if name in SET_BY_THE_FIT:
        raise TargetsError(f"{key}: {name} is chosen by the fit and cannot be set")
    try:
        return parameters.check(name, value)
    except parameters.ParameterError as e:
        raise TargetsError(f"{key}: {e}") from None


def _known_parameter(key: str, name) -> None:
    if name not in parameters.BY_NAME:
        raise TargetsError(f"{key}: unknown parameter; the parameters are "
                           f"{', '.join(parameters.BY_NAME)}")


def parse_targets(data, folder: str = ".") -> Targets:
    """Check a parsed targets file; every problem is a TargetsError naming its
    key.  Files it names (lifetimes, traces) are read relative to ``folder``
    (the targets file's)."""
    if not isinstance(data, dict):
        raise TargetsError("targets: expected a mapping with fit, conditions and optionally "
                           "base, master_seed, analyze_args")
    for key in data:
        if key not in KNOWN:
            raise TargetsError(f"{key}: unknown key; the keys are {', '.join(KNOWN)}")

    base_given = data.get("base") or {}
    if not isinstance(base_given, dict):
        raise TargetsError("base: expected a mapping of parameter names to values")
    base = {}
    for name, value in base_given.items():
        _known_parameter(f"base.{name}", name)
        base[name] = _parameter_value(f"base.{name}", name, _number(f"base.{name}", value))

    fit_given = data.get("fit")
    if not isinstance(fit_given, dict) or not fit_given:
        raise TargetsError("fit: expected a mapping of at least one parameter name to "
                           "its bounds [low, high]")
    free = []
    for name, bounds in fit_given.items():
        key = f"fit.{name}"
        _known_parameter(key, name)
        if name not in parameters.MODEL:
            raise TargetsError(f"{key}: only model constants can be fitted "
                               f"({', '.join(parameters.MODEL)})")
        if name in base:
            raise TargetsError(f"{key}: also fixed in base")
        if not isinstance(bounds, list) or len(bounds) != 2:
            raise TargetsError(f"{key}: expected bounds [low, high], not {bounds!r}")
        low, high = (float(_number(key, b)) for b in bounds)
        if not low < high:
            raise TargetsError(f"{key}: empty bounds [{low:g}, {high:g}]; low must be below high")
        log = parameters.BY_NAME[name].unit != "kT"
        if log and low <= 0:
            raise TargetsError(f"{key}: a rate or concentration is fitted on a log scale; "
                               f"its bounds must be positive, not [{low:g}, {high:g}]")
        free.append(FreeParameter(name, low, high, log))

    conditions_given = data.get("conditions")
    if not isinstance(conditions_given, list) or not conditions_given:
        raise TargetsError("conditions: expected a list of at least one condition")
    conditions = []
    microscopes = {}                # condition index -> Observation, for trace conditions
    for k, entry in enumerate(conditions_given):
        where = f"conditions[{k}]"
        if not isinstance(entry, dict):
            raise TargetsError(f"{where}: expected a mapping of parameter values and statistics")
        values, targets, lifetimes = {}, {}, None
        if "traces" in entry or "observe" in entry or "statistics" in entry:
            entry = dict(entry)
            targets, microscopes[k] = _trace_condition(where, entry, folder)
        for name, value in entry.items():
            key = f"{where}.{name}"
            if name == GROWTH_LIFETIMES:
                if not isinstance(value, str) or not value:
                    raise TargetsError(f"{key}: expected the path of a CSV file")
                lifetimes = value
            elif name in STATISTICS:
                if value is None:
                    continue
                targets[name] = _target(key, STATISTICS[name], value)
            elif name in parameters.BY_NAME:
                if name in fit_given:
                    raise TargetsError(f"{key}: {name} is fitted and cannot be set per condition")
                values[name] = _parameter_value(key, name, _number(key, value))
            else:
                raise TargetsError(f"{key}: unknown key; a condition holds parameter values "
                                   f"({', '.join(parameters.BY_NAME)}) and statistics "
                                   f"({', '.join(STATISTICS)})")
        if lifetimes is not None:
            for name, target in lifetime_targets(f"{where}.{GROWTH_LIFETIMES}",
                                                 os.path.normpath(os.path.join(folder, lifetimes)),
                                                 values.get("tubulin_uM")).items():
                if name in targets:
                    raise TargetsError(f"{where}.{name}: also computed from "
                                       f"{GROWTH_LIFETIMES}; give one or the other")
                targets[name] = target
        if not targets:
            raise TargetsError(f"{where}: no statistic to fit; give at least one of "
                               f"{', '.join(STATISTICS)} as [value, standard error], or "
                               f"{GROWTH_LIFETIMES}")
        conditions.append(Condition(k, values, targets, lifetimes))
    labels = [tuple(sorted(c.values.items())) for c in conditions]
    for k, label in enumerate(labels):
        if label in labels[:k]:
            raise TargetsError(f"conditions[{k}]: the same parameters as conditions"
                               f"[{labels.index(label)}]; join their statistics into one")

    if microscopes:
        first = next(iter(microscopes))
        for k, c in enumerate(conditions):
            if k not in microscopes:
                raise TargetsError(f"conditions[{k}]: gives numbers while conditions[{first}] "
                                   f"gives traces; every simulated run is analysed as "
                                   f"observed, so give every condition as traces")
            if microscopes[k].as_dict() != microscopes[first].as_dict():
                raise TargetsError(f"conditions[{k}].observe: differs from conditions"
                                   f"[{first}].observe; the simulated runs are observed "
                                   f"by one microscope")
    master = data.get("master_seed", 1)
    if isinstance(master, bool) or not isinstance(master, int) or master < 0:
        raise TargetsError(f"master_seed: expected an integer >= 0, not {master!r}")
    analyze_args = data.get("analyze_args") or []
    if not isinstance(analyze_args, list) or \
            not all(isinstance(a, (str, int, float)) and not isinstance(a, bool) for a in analyze_args):
        raise TargetsError("analyze_args: expected a list of mtsim-analyze options")
    ties = _ties(data.get("tie"), fit_given, base, conditions_given)
    priors = _priors(data.get("prior"), free)
    unproduced = data.get("unproduced_chi2", UNPRODUCED_CHI2)
    if isinstance(unproduced, bool) or not isinstance(unproduced, (int, float)) or \
            not math.isfinite(unproduced) or unproduced <= 0:
        raise TargetsError(f"unproduced_chi2: expected a positive number, not {unproduced!r}")
    unreachable = data.get("unreachable", "stop")
    if unreachable not in UNREACHABLE:
        raise TargetsError(f"unreachable: expected one of {', '.join(UNREACHABLE)}, "
                           f"not {unreachable!r}")
    analyze_args = [str(a) for a in analyze_args]
    if microscopes:
        if "--observe" in analyze_args:
            raise TargetsError("analyze_args: --observe is set by the conditions' observe")
        analyze_args += trace_fit.observe_args(next(iter(microscopes.values())))
    return Targets(free, base, conditions, master, analyze_args,
                   ties, priors, float(unproduced), unreachable)


def _ties(given, fit_given, base, conditions_given) -> List[Tie]:
    if given is None:
        return []
    if not isinstance(given, dict):
        raise TargetsError("tie: expected a mapping such as {g_seam: g_lat}")
    set_per_condition = {n for c in conditions_given if isinstance(c, dict) for n in c}
    ties = []
    for name, entry in given.items():
        key = f"tie.{name}"
        _known_parameter(key, name)
        if name not in parameters.MODEL:
            raise TargetsError(f"{key}: only model constants can be tied")
        if name in fit_given or name in base or name in set_per_condition:
            raise TargetsError(f"{key}: a tied parameter takes its value from another; "
                               f"it cannot also be fitted, fixed in base or set per condition")
        factor, offset = 1.0, 0.0
        if isinstance(entry, dict):
            unknown = [k for k in entry if k not in ("to", "factor", "offset")]
            if unknown or "to" not in entry:
                raise TargetsError(f"{key}: expected a parameter name or "
                                   f"{{to: NAME, factor: F, offset: O}}")
            to = entry["to"]
            factor = float(_number(f"{key}.factor", entry.get("factor", 1.0)))
            offset = float(_number(f"{key}.offset", entry.get("offset", 0.0)))
        else:
            to = entry
        if not isinstance(to, str):
            raise TargetsError(f"{key}: expected the name of the parameter it is tied to")
        _known_parameter(f"{key}", to)
        if to in given:
            raise TargetsError(f"{key}: {to} is tied itself; tie both to the same parameter")
        if to == name:
            raise TargetsError(f"{key}: a parameter cannot be tied to itself")
        if (parameters.BY_NAME[name].unit == "kT") != (parameters.BY_NAME[to].unit == "kT"):
            raise TargetsError(f"{key}: {name} ({parameters.BY_NAME[name].unit}) and {to} "
                               f"({parameters.BY_NAME[to].unit}) are not of one kind")
        ties.append(Tie(name, to, factor, offset))
    return ties


def _priors(given, free: List[FreeParameter]) -> List[Prior]:
    if given is None:
        return []
    if not isinstance(given, dict):
        raise TargetsError("prior: expected a mapping such as {g_lat: [-7, 0.5]}")
    names = {f.name for f in free}
    priors = []
    for name, entry in given.items():
        key = f"prior.{name}"
        if name not in names:
            raise TargetsError(f"{key}: only a fitted parameter has a prior; the fitted ones "
                               f"are {', '.join(sorted(names))}")
        if not isinstance(entry, list) or len(entry) != 2:
            raise TargetsError(f"{key}: expected [mean, sd] in the parameter's unit")
        mean, sd = (float(_number(key, v)) for v in entry)
        if not sd > 0:
            raise TargetsError(f"{key}: the sd must be positive, not {sd:g}")
        priors.append(Prior(name, mean, sd))
    return priors


def read_lifetimes(key: str, path: str, tubulin_uM: Optional[float] = None) -> np.ndarray:
    """The growth lifetimes (s) of a lifetimes file, those of ``tubulin_uM``
    where the file has that column."""
    import csv

    try:
        with open(path, newline="") as f:
            rows = [r for r in csv.reader(line for line in f
                                          if line.strip() and not line.lstrip().startswith("#"))]
    except OSError as e:
        raise TargetsError(f"{key}: cannot read {path} ({e.strerror})") from None
    except (UnicodeDecodeError, csv.Error) as e:
        raise TargetsError(f"{key}: {path} is not a CSV table ({e})") from None
    head = [h.strip() for h in rows[0]] if rows else []
    if LIFETIME_COLUMN not in head:
        raise TargetsError(f"{key}: {path} has no column {LIFETIME_COLUMN}")
    at, conc = head.index(LIFETIME_COLUMN), head.index("tubulin_uM") if "tubulin_uM" in head \
        else None
    if conc is not None and tubulin_uM is None:
        raise TargetsError(f"{key}: {path} has lifetimes per tubulin_uM; give the "
                           f"condition's tubulin_uM")
    t = []
    for n, row in enumerate(rows[1:], start=2):
        try:
            if conc is not None and float(row[conc]) != tubulin_uM:
                continue
            value = float(row[at])
        except (ValueError, IndexError):
            raise TargetsError(f"{key}: {path}, data row {n}: not a number where "
                               f"{LIFETIME_COLUMN} (and tubulin_uM) should be") from None
        if not (math.isfinite(value) and value > 0):
            raise TargetsError(f"{key}: {path}, data row {n}: a lifetime must be a positive "
                               f"number, not {row[at]!r}")
        t.append(value)
    if not t:
        raise TargetsError(f"{key}: {path} has no lifetimes"
                           + (f" at tubulin_uM {tubulin_uM:g}" if tubulin_uM is not None else ""))
    return np.array(t)


def lifetime_targets(key: str, path: str, tubulin_uM: Optional[float] = None
                     ) -> Dict[str, Tuple[float, float]]:
    """The catastrophe frequency (n / sum t, error sqrt(n) / sum t, per min)
    and the gamma shape (maximum likelihood, location 0; its error from the
    95% profile interval of ln(shape)) of a lifetimes file."""
    from ..analysis.stats import gamma_fit

    t = read_lifetimes(key, path, tubulin_uM)
    total_min = float(t.sum()) / 60.0
    out = {"catastrophe_per_min": (t.size / total_min, math.sqrt(t.size) / total_min)}
    g = gamma_fit(t, np.ones(t.size, dtype=bool))
    if g.shape is None or g.shape_low is None or g.shape_high is None:
        raise TargetsError(f"{key}: the gamma shape of {path}'s {t.size} lifetimes has no "
                           f"estimate ({g.detail or g.reason})")
    out["growth_lifetime_gamma_shape"] = (
        g.shape, g.shape * (math.log(g.shape_high) - math.log(g.shape_low)) / (2 * 1.959964))
    return out


def _trace_condition(where: str, entry: dict, base_dir: Optional[str]):
    """(targets, observation) of a condition that gives traces; removes its
    traces, observe and statistics keys from ``entry``."""
    path = entry.pop("traces", None)
    given = entry.pop("observe", None)
    chosen = entry.pop("statistics", None)
    if not isinstance(path, str) or not path:
        raise TargetsError(f"{where}.traces: expected the path of a trace file")
    if given is None:
        raise TargetsError(f"{where}.observe: a condition with traces says how they were "
                           f"recorded: {{frame_interval_s: S, noise_um: SD, detect_um: L}}")
    try:
        obs = trace_fit.observation_from(f"{where}.observe", given)
    except ValueError as e:
        raise TargetsError(str(e)) from None
    if chosen is not None and (not isinstance(chosen, list) or not chosen or
                               not all(isinstance(x, str) for x in chosen)):
        raise TargetsError(f"{where}.statistics: expected a list of statistics "
                           f"({', '.join(trace_fit.TRACE_STATISTICS)})")
    for name in entry:
        if name in STATISTICS:
            raise TargetsError(f"{where}.{name}: a condition with traces measures its "
                               f"statistics from them; choose them with statistics: [...]")
    try:
        targets = trace_fit.trace_targets(trace_fit.resolve(path, base_dir), obs, chosen)
    except ValueError as e:
        raise TargetsError(f"{where}.traces: {e}") from None
    return targets, obs


def _target(key: str, stat: Statistic, value) -> Tuple[float, float]:
    if not isinstance(value, list) or len(value) != 2:
        raise TargetsError(f"{key}: expected [value, standard error] (or null), not {value!r}")
    v, se = (float(_number(key, x)) for x in value)
    if not se > 0:
        raise TargetsError(f"{key}: the standard error must be positive, not {se:g}")
    if stat.kind != "rate" and not v > 0:
        raise TargetsError(f"{key}: {stat.name} must be positive, not {v:g}")
    if v < 0:
        raise TargetsError(f"{key}: a frequency cannot be negative ({v:g})")
    return v, se


def load_targets(path: str) -> Targets:
    """Read and check a targets file (YAML)."""
    try:
        data = load_yaml(path)
    except ConfigFileError as e:
        raise TargetsError(str(e)) from None
    return parse_targets(data, os.path.dirname(os.path.abspath(path)))


def observation(stat: Statistic, run: RunFigures) -> Optional[Tuple[float, float, float]]:
    """(value, count or weight, exposure in s) of a statistic in one run's
    analysis; for a rate the count is the number of events, for a speed the
    weight is its phase time, for an estimate one over the variance of its
    logarithm (from its interval).  None when the run has no such value."""
    exposure = run.phase_time_s(stat.phase)
    if not exposure:
        return None
    if stat.kind == "rate":
        count = run.transitions(stat.phase)
        if count is None:
            return None
        return count / (exposure * stat.per_second), float(count), float(exposure)
    if stat.kind == "estimate":
        var = _estimate_log_variance(run)
        return None if var is None else (run.gamma_shape, 1.0 / var, float(exposure))
    mean = run.speed(stat.phase)[0]
    if mean is None or not mean > 0:
        return None
    return mean, float(exposure), float(exposure)


def _estimate_log_variance(run: RunFigures) -> Optional[float]:
    value, ci = run.gamma_shape, run.gamma_shape_ci
    if not value or not ci or None in ci or not 0 < ci[0] < value < ci[1]:
        return None
    return ((math.log(ci[1]) - math.log(ci[0])) / (2 * 1.959964)) ** 2


def log_noise(stat: Statistic, run: RunFigures) -> Optional[float]:
    """The variance of ln(statistic) of one run times its phase time, for a
    speed from the run's own scatter of phase speeds, (sd / mean)^2 / phases,
    for an estimate from its interval.  None for a rate (Poisson: 1 / count)
    and where the run does not tell."""
    exposure = run.phase_time_s(stat.phase)
    if stat.kind == "rate" or not exposure:
        return None
    if stat.kind == "estimate":
        var = _estimate_log_variance(run)
        return None if var is None else var * exposure
    mean, n, sd = run.speed(stat.phase)
    if not n or n < 2 or sd is None or not mean:
        return None
    return (sd / mean) ** 2 / n * exposure
