"""One rule to pool replicate runs, for the sweep's summary, the fit's
validation, ``run_many(...).summary()`` and the accuracy study.

Each run is read once into :class:`RunFigures` (from an
:class:`~mtsim.analysis.result.Analysis`, or from its JSON record, the
``stats.json`` of a run folder); :func:`pool` pools a list of them:

* a speed: the mean of the runs' speeds weighted by each run's time in that
  phase (growth time for the growth speed), with a Student t interval over
  the runs (:func:`mtsim.analysis.stats.weighted_mean`).  A run's speed is
  itself a duration-weighted mean over its phases, so the pooled speed is
  what one run as long as all of them together would give: a run with one
  short growth phase does not weigh as much as a run with an hour of growth,
  and its scatter is larger (the interval's model: a run's variance falls as
  one over its phase time);
* a frequency (catastrophes, rescues): the pooled count over the pooled
  exposure (growth or shortening time), exact Poisson interval, so runs with
  0 or 1 events weigh by their time;
* a count (catastrophes, rescues, complete depolymerisations per run): the
  mean count per run, from the pooled count's exact interval;
* a share (time fractions, dynamicity, mean length, mean cap in growth): a
  ratio of sums over the runs' time, percentile bootstrap over the runs, so
  a fraction's interval stays inside [0, 1];
* the gamma law of growth lifetimes: one censored maximum-likelihood fit of
  all the runs' lifetimes.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

from ..io.notes import Note
from .result import Analysis
from .stats import GammaFit, Mean, Rate, Ratio, gamma_fit, poisson_rate, ratio, weighted_mean

__all__ = ["RunFigures", "Pooled", "pool", "pool_speed", "pool_rate", "pool_count",
           "pool_share", "summary_row", "SUMMARY_STATISTICS", "summary_columns"]


@dataclass(frozen=True)
class RunFigures:
    """What the pooling needs of one run's analysis."""

    stop_reason: Optional[str]
    sim_time_s: Optional[float]          # time of the last row
    span_s: Optional[float]              # last row's time minus the first's
    events: Optional[int]                # where the table tells it
    growth_speed: Optional[float]        # µm/min
    shortening_speed: Optional[float]    # µm/min
    growth_time_s: Optional[float]
    shortening_time_s: Optional[float]
    catastrophes: Optional[int]
    rescues: Optional[int]
    complete_depolymerisations: Optional[int]
    growth_fraction: Optional[float]
    shortening_fraction: Optional[float]
    pause_fraction: Optional[float]
    dynamicity: Optional[float]          # µm/min
    mean_length: Optional[float]         # µm
    mean_n_gtp_in_growth: Optional[float]
    # The speeds' phases and their scatter (sd of the phases' speeds), and
    # the run's own gamma shape of growth lifetimes with its interval:
    growth_speed_phases: Optional[int] = None
    growth_speed_sd: Optional[float] = None
    shortening_speed_phases: Optional[int] = None
    shortening_speed_sd: Optional[float] = None
    gamma_shape: Optional[float] = None
    gamma_shape_ci: Optional[Tuple[Optional[float], Optional[float]]] = None
    lifetimes: Tuple[Tuple[float, ...], Tuple[bool, ...]] = ((), ())
    warnings: Tuple[Note, ...] = field(default_factory=tuple)

    @property
    def warning_codes(self) -> set:
        return {w.code for w in self.warnings}

    def phase_time_s(self, phase: str) -> Optional[float]:
        """Time in ``growth`` or ``shortening``, the exposure of its frequency."""
        return {"growth": self.growth_time_s, "shortening": self.shortening_time_s}[phase]

    def speed(self, phase: str) -> Tuple[Optional[float], Optional[int], Optional[float]]:
        """(mean, phases, sd) of the speed of ``growth`` or ``shortening``."""
        if phase == "growth":
            return self.growth_speed, self.growth_speed_phases, self.growth_speed_sd
        return self.shortening_speed, self.shortening_speed_phases, self.shortening_speed_sd

    def transitions(self, phase: str) -> Optional[int]:
        """Catastrophes (the end of growth) or rescues (of shortening)."""
        return {"growth": self.catastrophes, "shortening": self.rescues}[phase]

    @property
    def catastrophe_per_s(self) -> Optional[float]:
        return _per(self.catastrophes, self.growth_time_s)

    @property
    def rescue_per_s(self) -> Optional[float]:
        return _per(self.rescues, self.shortening_time_s)

    @classmethod
    def from_analysis(cls, a: Analysis) -> "RunFigures":
        return cls.from_dict(a.to_dict())

    @classmethod
    def from_dict(cls, d: Mapping) -> "RunFigures":
        """From the JSON record of an analysis (``Analysis.to_dict()``,
        ``mtsim-analyze --json``, a run folder's stats.json)."""
        def get(*path):
            x = d
            for key in path:
                if not isinstance(x, Mapping) or key not in x:
                    return None
                x = x[key]
            return x

        def num(*path):
            x = get(*path)
            return None if x is None else float(x)

        def count(*path):
            x = get(*path)
            return None if x is None else int(x)
        life = get("growth_lifetimes") or {}
        return cls(
            stop_reason=get("stop_reason"), sim_time_s=num("time", "end_s"),
            span_s=num("time", "span_s"),
            events=d.get("events") if isinstance(d.get("events"), int) else None,
            growth_speed=num("growth_speed_um_per_min", "mean"),
            shortening_speed=num("shortening_speed_um_per_min", "mean"),
            growth_time_s=num("catastrophe", "exposure_s"),
            shortening_time_s=num("rescue", "exposure_s"),
            catastrophes=count("catastrophe", "count"), rescues=count("rescue", "count"),
            complete_depolymerisations=count("complete_depolymerisations"),
            growth_fraction=num("time_fraction", "growth"),
            shortening_fraction=num("time_fraction", "shortening"),
            pause_fraction=num("time_fraction", "pause"),
            dynamicity=num("dynamicity_um_per_min", "value"),
            mean_length=num("length_um", "mean"),
            mean_n_gtp_in_growth=num("cap", "mean_n_gtp_in_growth", "value"),
            growth_speed_phases=count("growth_speed_um_per_min", "n"),
            growth_speed_sd=num("growth_speed_um_per_min", "sd"),
            shortening_speed_phases=count("shortening_speed_um_per_min", "n"),
            shortening_speed_sd=num("shortening_speed_um_per_min", "sd"),
            gamma_shape=num("growth_lifetime_gamma", "shape"),
            gamma_shape_ci=_pair(get("growth_lifetime_gamma", "shape_ci")),
            lifetimes=(tuple(float(x) for x in life.get("duration_s") or ()),
                       tuple(bool(x) for x in life.get("catastrophe") or ())),
            warnings=tuple(Note.from_dict(w) for w in d.get("warnings") or ()))


def _pair(x) -> Optional[Tuple[Optional[float], Optional[float]]]:
    if not isinstance(x, (list, tuple)) or len(x) != 2:
        return None
    return tuple(None if v is None else float(v) for v in x)


def _per(count, exposure) -> Optional[float]:
    return None if count is None or exposure is None or not exposure > 0 else count / exposure


def pool_speed(speeds: Sequence[Optional[float]], times: Sequence[Optional[float]]) -> Mean:
    """Runs' speeds weighted by their phase times (runs without either left out)."""
    have = [(float(v), float(w)) for v, w in zip(speeds, times)
            if v is not None and w is not None and w > 0]
    return weighted_mean([v for v, _ in have], [w for _, w in have])


def pool_rate(counts: Sequence[Optional[int]], exposures: Sequence[Optional[float]]) -> Rate:
    """Pooled count over pooled exposure (runs without either left out)."""
    have = [(int(c), float(e)) for c, e in zip(counts, exposures)
            if c is not None and e is not None]
    return poisson_rate(sum(c for c, _ in have), math.fsum(e for _, e in have))


def pool_count(counts: Sequence[Optional[int]]) -> Rate:
    """Mean count per run (the exposure is the number of runs)."""
    have = [int(c) for c in counts if c is not None]
    return poisson_rate(sum(have), float(len(have)))


def pool_share(values: Sequence[Optional[float]], spans: Sequence[Optional[float]]) -> Ratio:
    """Time-weighted ratio of sums, bootstrap over the runs."""
    have = [(float(v), float(s)) for v, s in zip(values, spans)
            if v is not None and s is not None]
    return ratio([v * s for v, s in have], [s for _, s in have])


@dataclass
class Pooled:
    """The pooled figures of a list of runs (see the module's rule)."""

    runs: int
    total_sim_time_s: Optional[float]
    total_events: Optional[int]
    warned: Dict[str, int]               # warning code -> runs that carry it
    growth_speed: Mean
    shortening_speed: Mean
    catastrophe: Rate                    # per second of growth
    rescue: Rate                         # per second of shortening
    catastrophes: Rate                   # per run
    rescues: Rate
    complete_depolymerisations: Rate
    fractions: Dict[str, Ratio]
    dynamicity: Ratio
    mean_length: Ratio
    mean_n_gtp_in_growth: Ratio
    growth_lifetime_gamma: GammaFit
    n: Dict[str, int]                    # statistic -> runs that entered it


def pool(runs: Sequence[RunFigures]) -> Pooled:
    runs = list(runs)
    times = [r.sim_time_s for r in runs if r.sim_time_s is not None]
    events = [r.events for r in runs]
    warned: Dict[str, int] = {}
    for r in runs:
        for code in r.warning_codes:
            warned[code] = warned.get(code, 0) + 1
    spans = [r.span_s for r in runs]
    n = {}

    def counted(name, values, *others):
        n[name] = sum(v is not None and all(o[i] is not None for o in others)
                      for i, v in enumerate(values))

    g = [r.growth_speed for r in runs]
    s = [r.shortening_speed for r in runs]
    gt = [r.growth_time_s for r in runs]
    st = [r.shortening_time_s for r in runs]
    cats = [r.catastrophes for r in runs]
    res = [r.rescues for r in runs]
    out = Pooled(
        runs=len(runs), total_sim_time_s=math.fsum(times) if times else None,
        total_events=sum(events) if runs and None not in events else None, warned=warned,
        growth_speed=pool_speed(g, gt), shortening_speed=pool_speed(s, st),
        catastrophe=pool_rate(cats, gt), rescue=pool_rate(res, st),
        catastrophes=pool_count(cats), rescues=pool_count(res),
        complete_depolymerisations=pool_count([r.complete_depolymerisations for r in runs]),
        fractions={k: pool_share([getattr(r, f"{k}_fraction") for r in runs], spans)
                   for k in ("growth", "shortening", "pause")},
        dynamicity=pool_share([r.dynamicity for r in runs], spans),
        mean_length=pool_share([r.mean_length for r in runs], spans),
        mean_n_gtp_in_growth=pool_share([r.mean_n_gtp_in_growth for r in runs], spans),
        growth_lifetime_gamma=gamma_fit([x for r in runs for x in r.lifetimes[0]],
                                        [x for r in runs for x in r.lifetimes[1]]),
        n=n)
    counted("catastrophe_per_s", cats, gt)
    counted("rescue_per_s", res, st)
    return out


def _mean(m: Mean):
    return m.mean, m.low, m.high, m.n


def _rate(r: Rate):
    return r.rate, r.low, r.high


def _share(r: Ratio):
    return r.value, r.low, r.high, r.units


#: The summary's pooled statistics: column stem, and (value, low, high, runs)
#: of it from a Pooled.
SUMMARY_STATISTICS = (
    ("growth_speed_um_per_min", lambda p: _mean(p.growth_speed)),
    ("shortening_speed_um_per_min", lambda p: _mean(p.shortening_speed)),
    ("catastrophe_per_s", lambda p: _rate(p.catastrophe) + (p.n["catastrophe_per_s"],)),
    ("rescue_per_s", lambda p: _rate(p.rescue) + (p.n["rescue_per_s"],)),
    ("growth_fraction", lambda p: _share(p.fractions["growth"])),
    ("shortening_fraction", lambda p: _share(p.fractions["shortening"])),
    ("pause_fraction", lambda p: _share(p.fractions["pause"])),
    ("dynamicity_um_per_min", lambda p: _share(p.dynamicity)),
    ("mean_length_um", lambda p: _share(p.mean_length)),
    ("mean_n_gtp_in_growth", lambda p: _share(p.mean_n_gtp_in_growth)),
    ("catastrophes", lambda p: _count(p.catastrophes)),
    ("rescues", lambda p: _count(p.rescues)),
    ("complete_depolymerisations", lambda p: _count(p.complete_depolymerisations)),
)


def _count(r: Rate):
    n = int(round(r.exposure))
    return (None, None, None, 0) if n == 0 else (r.rate, r.low, r.high, n)


#: Warning codes counted in the summary (runs_<code>_warning).
SUMMARY_WARNINGS = ("near_seed", "coarse_rows")


def summary_columns() -> List[str]:
    """The pooled columns of a summary row, in order."""
    cols = ["runs", "total_sim_time_s", "total_events"]
    cols += [f"runs_{c}_warning" for c in SUMMARY_WARNINGS]
    for c, _ in SUMMARY_STATISTICS:
        cols += [f"{c}_mean", f"{c}_ci_low", f"{c}_ci_high", f"{c}_n"]
    cols += ["growth_lifetime_gamma_shape", "growth_lifetime_gamma_shape_ci_low",
             "growth_lifetime_gamma_shape_ci_high", "growth_lifetime_gamma_rate_per_s"]
    return cols


def summary_row(runs: Sequence[RunFigures]) -> Dict[str, object]:
    """The pooled columns of one summary row (the sweep's summary.csv for a
    point, ``run_many(...).summary()`` for a parameter set)."""
    p = pool(runs)
    row: Dict[str, object] = {"runs": p.runs, "total_sim_time_s": p.total_sim_time_s,
                              "total_events": p.total_events}
    for code in SUMMARY_WARNINGS:
        row[f"runs_{code}_warning"] = p.warned.get(code, 0)
    for column, get in SUMMARY_STATISTICS:
        value, low, high, n = get(p)
        row[f"{column}_mean"] = value
        row[f"{column}_ci_low"] = low
        row[f"{column}_ci_high"] = high
        row[f"{column}_n"] = n
    g = p.growth_lifetime_gamma
    row["growth_lifetime_gamma_shape"] = g.shape
    row["growth_lifetime_gamma_shape_ci_low"] = g.shape_low
    row["growth_lifetime_gamma_shape_ci_high"] = g.shape_high
    row["growth_lifetime_gamma_rate_per_s"] = g.rate
    return row
