"""Dynamic-instability statistics of an mtsim table (standard output or CSV).

Length: L = n_tub / tubulins_per_um (µm; 1625 tubulins per µm by default).
L(t) is split into growth, shortening and pause phases by
:func:`mtsim.analysis.segment.segment`; every setting is one :class:`Settings` record.

Reported figures, each with its interval (95 %) and method
-----------------------------------------------------------
* growth and shortening speed (µm/min, shortening as a positive speed): the
  core speed of each phase (the middle piece of a three-piece fit, which
  leaves out the transitions at its ends), weighted by the core's duration,
  with a Student t interval over phases (:func:`mtsim.analysis.stats.weighted_mean`),
  over the phases whose core is measured (``Phase.core_measured``: that
  moved at least 1 µm over at least 12 rows), or over all phases of the
  kind when none did;
* catastrophe frequency: growth -> shortening transitions (pauses between
  are passed over) per second of growth; rescue frequency: shortening ->
  growth transitions away from the seed per second of shortening; pooled
  counts over pooled exposure with exact Poisson intervals.  A shortening
  that reaches the seed is a complete depolymerisation: its last row lies
  within ``seed_distance`` of the seed, or, between two rows, the two
  speeds leave time to reach it (which only a coarse table needs);
* lifetimes of growth and of shortening (a phase cut by the record's end,
  or a shortening that reached the seed, is censored): Kaplan-Meier
  survival, the gamma law of growth lifetimes by maximum likelihood, the
  catastrophe hazard by growth age;
* time fractions, dynamicity (length grown plus length lost per minute) and
  the mean GTP cap during growth, as pooled ratios with percentile bootstrap
  intervals over growth-shortening cycles (inside [0, 1] for fractions);
* the catastrophe-triggered average of n_GTP, tip spread and length from
  -30 s to +10 s around each catastrophe, and the catastrophe hazard against
  the cap size (n_GTP at the catastrophe, exposure in growth by n_GTP).

Warnings (text report and ``warnings`` in ``--json``) say when the rows are
too coarse for the phases seen, when much time is spent near the seed (where
the frequencies depend on the segmentation), and when phases cut by the
record's start or end carry a large share of the time.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from ..io.readers import Table, read_table
from .segment import (DEFAULT_HYSTERESIS, DEFAULT_MIN_DURATION, DEFAULT_PAUSE_SPEED,
                      GROWTH, PAUSE, SHORTENING, Phase, segment)
from .stats import (GammaFit, Hazard, Mean, Rate, Ratio, Survival, age_exposure,
                    binned_hazard, gamma_fit, kaplan_meier, poisson_rate, ratio,
                    weighted_mean)

__all__ = ["AnalysisError", "Settings", "Analysis", "analyze_table", "usable_rows",
           "TUBULINS_PER_UM", "triggered_average", "kind_speed"]

TUBULINS_PER_UM = 1625.0
DEFAULT_SEED_DISTANCE = 0.2     # µm
NEAR_SEED_UM = 0.5              # "near the seed" for the warning
NEAR_SEED_SHARE = 0.2           # warn above this share of the time near the seed
COARSE_ROWS = 10                # warn when a median phase of a kind has fewer rows
COARSE_STEP = 1.0               # warn when the median step between rows exceeds this
                                # many hystereses
CUT_SHARE = 0.25                # warn when cut phases hold more of a kind's time
RUN_START_S = 1.0               # a record whose first row is later began after the run
TRIGGER_WINDOW = (-30.0, 10.0)  # s around each catastrophe
TRIGGER_STEP = 0.5              # s


class AnalysisError(ValueError):
    """The table cannot be analysed."""


@dataclass(frozen=True)
class Settings:
    """Every choice of the analysis, in one record."""

    tubulins_per_um: float = TUBULINS_PER_UM
    hysteresis: float = DEFAULT_HYSTERESIS      # µm: a reversal must exceed it
    seed_distance: float = DEFAULT_SEED_DISTANCE  # µm: "at the seed" within it
    min_duration: float = DEFAULT_MIN_DURATION  # s
    pause_speed: float = DEFAULT_PAUSE_SPEED    # µm/min

    def check(self) -> "Settings":
        if not (self.tubulins_per_um > 0 and math.isfinite(self.tubulins_per_um)):
            raise AnalysisError("tubulins per micrometre must be positive")
        for name in ("hysteresis", "seed_distance", "min_duration", "pause_speed"):
            value = getattr(self, name)
            if not (value >= 0 and math.isfinite(value)):
                raise AnalysisError(f"{name.replace('_', ' ')} must be a non-negative number")
        return self

    def as_dict(self) -> dict:
        return {"tubulins_per_um": self.tubulins_per_um, "hysteresis_um": self.hysteresis,
                "seed_distance_um": self.seed_distance,
                "min_duration_s": self.min_duration,
                "pause_speed_um_per_min": self.pause_speed}


@dataclass
class Analysis:
    path: Optional[str]
    settings: Settings
    rows: int
    rows_used: int
    stop: Optional[str]
    events: Optional[int]
    t_start: float
    t_end: float
    mean_length: Optional[float]
    final_length: Optional[float]
    max_length: Optional[float]
    phases: List[Phase]
    time_in: dict
    fractions: dict                   # kind -> Ratio
    dynamicity: Ratio                 # µm/min
    growth_speed: Mean
    shortening_speed: Mean
    catastrophe: Rate
    rescue: Rate
    complete_depolymerisations: int
    inferred_at_seed: int
    growth_lifetime: Optional[Survival]
    shortening_lifetime: Optional[Survival]
    growth_gamma: GammaFit
    hazard_by_age: Optional[Hazard]
    cap_in_growth: Ratio
    hazard_by_cap: Optional[Hazard]
    triggered: Optional[dict]
    growth_lifetimes: tuple = ((), ())    # (durations s, ended in a catastrophe)
    warnings: List[str] = field(default_factory=list)

    @property
    def span(self) -> float:
        return self.t_end - self.t_start

    def count(self, kind: str) -> int:
        return sum(p.kind == kind for p in self.phases)

    def as_dict(self) -> dict:
        def opt(x):
            return None if x is None else x.as_dict()
        return _clean({
            "input": self.path,
            "rows": self.rows,
            "rows_used": self.rows_used,
            "stop": self.stop,
            "events": self.events,
            "warnings": list(self.warnings),
            "parameters": self.settings.as_dict(),
            "time": {"start_s": self.t_start, "end_s": self.t_end, "span_s": self.span},
            "simulated_time_s": self.t_end,
            "length_um": {"mean": self.mean_length, "final": self.final_length,
                          "max": self.max_length},
            "phase_counts": {k: self.count(k) for k in (GROWTH, SHORTENING, PAUSE)},
            "time_s": dict(self.time_in),
            "time_fraction": {k: r.value for k, r in self.fractions.items()},
            "time_fraction_ci": {k: r.as_dict() for k, r in self.fractions.items()},
            "dynamicity_um_per_min": self.dynamicity.as_dict(),
            "growth_speed_um_per_min": self.growth_speed.as_dict(),
            "shortening_speed_um_per_min": self.shortening_speed.as_dict(),
            "catastrophe": self.catastrophe.as_dict(),
            "rescue": self.rescue.as_dict(),
            "complete_depolymerisations": self.complete_depolymerisations,
            "complete_depolymerisations_between_rows": self.inferred_at_seed,
            "growth_lifetime": opt(self.growth_lifetime),
            "shortening_lifetime": opt(self.shortening_lifetime),
            "growth_lifetime_gamma": self.growth_gamma.as_dict(),
            "growth_lifetimes": {"duration_s": list(self.growth_lifetimes[0]),
                                 "catastrophe": list(self.growth_lifetimes[1])},
            "catastrophe_hazard_by_age": opt(self.hazard_by_age),
            "cap": {"mean_n_gtp_in_growth": self.cap_in_growth.as_dict(),
                    "catastrophe_hazard_by_n_gtp": opt(self.hazard_by_cap),
                    "catastrophe_triggered": self.triggered},
            "phases": [p.as_dict() for p in self.phases],
        })

    def format_text(self, with_phases: bool = False) -> str:
        return _format_text(self, with_phases)


def _clean(obj):
    """Replace non-finite floats by None so that the result is valid JSON."""
    if isinstance(obj, dict):
        return {k: _clean(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [_clean(v) for v in obj]
    if isinstance(obj, (np.floating, float)):
        x = float(obj)
        return x if math.isfinite(x) else None
    if isinstance(obj, (np.integer, np.bool_)):
        return obj.item()
    return obj


def usable_rows(table: Table):
    """(time, rows, warnings) of the rows an analysis can use.

    Rows from the first overflowed time on are dropped, with a warning.
    """
    t = np.asarray(table["time"], dtype=np.float64)
    rows = table.rows
    notes = []
    bad = np.flatnonzero(~np.isfinite(t))
    if bad.size:
        k = int(bad[0])
        if k == 0:
            raise AnalysisError("the first row's time overflowed its field "
                                "(>= 9999.999995 s): no usable time; write the table "
                                "with MTSIM_TABLE for full precision")
        notes.append(f"time overflowed its field from row {k + 1} on "
                     f"(>= 9999.999995 s): analysed the first {k} of {len(t)} rows; "
                     f"MTSIM_TABLE writes a table with full-precision times")
        t, rows = t[:k], rows[:k]
    dec = np.flatnonzero(np.diff(t) < 0)
    if dec.size:
        raise AnalysisError(f"time decreases at row {int(dec[0]) + 2} of the table")
    return t, rows, notes


# ---------------------------------------------------------------------------
# Analysis
# ---------------------------------------------------------------------------

def _reaches_seed(p: Phase, t, L, s: Settings, v_shrink: float, v_grow: float):
    """(reached, only between rows): did shortening p reach the seed?

    Between p's last row j and the next row, the tube can have gone on
    shortening at v_shrink and regrown at v_grow (µm/s); the lowest length
    that leaves time for is L_j - v_shrink * tau with
    tau = (L_j + v_grow dt - L_{j+1}) / (v_shrink + v_grow)."""
    if p.l1 <= s.seed_distance:
        return True, False
    j = p.end
    if j + 1 >= len(t) or not (v_shrink > 0 and v_grow > 0):
        return False, False
    dt = t[j + 1] - t[j]
    tau = min(max((L[j] + v_grow * dt - L[j + 1]) / (v_shrink + v_grow), 0.0), dt)
    return bool(L[j] - v_shrink * tau <= s.seed_distance), True


def _episodes(phases: List[Phase], kind: str):
    """Runs of phases of ``kind`` with only pauses between them:
    (first index, last index) into ``phases``."""
    out, first, last = [], None, None
    for k, p in enumerate(phases):
        if p.kind == kind:
            first = k if first is None else first
            last = k
        elif p.kind != PAUSE and first is not None:
            out.append((first, last))
            first = None
    if first is not None:
        out.append((first, last))
    return out


def _interval_average(t, y, t0: float, t1: float) -> float:
    """Integral of the row values y (held from one row to the next) over
    [t0, t1], for the cap's time average."""
    i0 = max(int(np.searchsorted(t, t0, side="right")) - 1, 0)
    i1 = int(np.searchsorted(t, t1, side="left"))
    edges = np.clip(t[i0:i1 + 1], t0, t1)
    return float(np.sum(y[i0:i1] * np.diff(edges)))


def triggered_average(t, columns: dict, moments, window=TRIGGER_WINDOW,
                      step: float = TRIGGER_STEP) -> Optional[dict]:
    """Average of each column at lags ``tau`` around each moment, by linear
    interpolation between rows; a moment counts at a lag only where the
    record covers it.  Returns lags, means, standard errors and counts."""
    moments = np.asarray(moments, dtype=float)
    if moments.size == 0:
        return None
    tau = np.arange(window[0], window[1] + step / 2, step)
    at = moments[:, None] + tau[None, :]
    inside = (at >= t[0]) & (at <= t[-1])
    n = inside.sum(axis=0)
    out = {"lag_s": tau.tolist(), "catastrophes": int(moments.size), "n": n.tolist()}
    safe_n = np.maximum(n, 1)
    for name, y in columns.items():
        v = np.where(inside, np.interp(at, t, y), 0.0)
        mean = v.sum(axis=0) / safe_n
        var = (np.where(inside, v - mean[None, :], 0.0) ** 2).sum(axis=0) / np.maximum(n - 1, 1)
        out[name] = {"mean": np.where(n > 0, mean, np.nan).tolist(),
                     "se": np.where(n > 1, np.sqrt(var / safe_n), np.nan).tolist()}
    return out


def _quantile_edges(values, bins: int = 5) -> np.ndarray:
    q = np.unique(np.quantile(values, np.linspace(0, 1, bins + 1)))
    return np.concatenate([[0.0], q[1:-1], [np.inf]]) if len(q) > 2 else \
        np.array([0.0, np.inf])


def kind_speed(phases: List[Phase], kind: str) -> Mean:
    """Pooled core speed of a kind, over its phases with measured cores
    (over all its phases when none has one)."""
    of_kind = [p for p in phases if p.kind == kind]
    used = [p for p in of_kind if p.core_measured] or of_kind
    sign = 1.0 if kind == GROWTH else -1.0
    return weighted_mean([sign * p.core_speed for p in used],
                         [p.core_duration for p in used])


def analyze_table(table, settings: Settings = Settings(),
                  cut_start: Optional[bool] = None) -> Analysis:
    """Analyse a :class:`~mtsim.io.readers.Table` (or the path of one).

    ``cut_start``: whether the record's first phase began before it (its
    lifetime censored); by default, when the first row comes later than
    ``RUN_START_S``."""
    if not isinstance(table, Table):
        table = read_table(table)
    s = settings.check()
    t, rows, notes = usable_rows(table)
    notes = list(table.warnings) + notes
    L = rows["n_tub"] / s.tubulins_per_um
    gtp = rows["n_gtp"].astype(float)
    events = table.total_events
    if len(t) >= 2 and t[-1] > t[0]:
        phases = segment(t, L, s.hysteresis, s.min_duration, s.pause_speed,
                         cut_start=bool(t[0] > RUN_START_S) if cut_start is None
                         else cut_start, seed_distance=s.seed_distance)
    else:
        phases = []
        notes.append("no phases: the table has fewer than two rows at distinct times")

    time_in = {k: float(sum(p.duration for p in phases if p.kind == k))
               for k in (GROWTH, SHORTENING, PAUSE)}
    grow = [p for p in phases if p.kind == GROWTH]
    growth_speed = kind_speed(phases, GROWTH)
    shortening_speed = kind_speed(phases, SHORTENING)
    v_grow = (growth_speed.mean or 0.0) / 60.0
    v_shrink = (shortening_speed.mean or 0.0) / 60.0

    # Transitions, over the phases that move (pauses are passed over).
    moving = [k for k, p in enumerate(phases) if p.kind != PAUSE]
    catastrophe_at, ended = [], {}     # phase index -> "catastrophe" / "rescue" / "seed"
    rescues = at_seed = between = 0
    for m, k in enumerate(moving):
        p = phases[k]
        following = phases[moving[m + 1]].kind if m + 1 < len(moving) else None
        if p.kind == GROWTH and following == SHORTENING:
            catastrophe_at.append(p.t1)
            ended[k] = "catastrophe"
        elif p.kind == SHORTENING:
            reached, inferred = _reaches_seed(p, t, L, s, v_shrink, v_grow)
            if reached:
                at_seed += 1
                between += inferred
                ended[k] = "seed"
            elif following == GROWTH:
                rescues += 1
                ended[k] = "rescue"

    # Lifetimes: growth (or shortening) time of each episode, observed when
    # it ended in a catastrophe (a rescue), censored otherwise.
    def lifetimes(kind, event):
        d, e = [], []
        for a, b in _episodes(phases, kind):
            d.append(sum(p.duration for p in phases[a:b + 1] if p.kind == kind))
            e.append(ended.get(b) == event and not phases[a].cut_start)
        return np.array(d), np.array(e, dtype=bool)

    gd, ge = lifetimes(GROWTH, "catastrophe")
    sd_, se_ = lifetimes(SHORTENING, "rescue")
    growth_km = kaplan_meier(gd, ge) if len(gd) else None
    shortening_km = kaplan_meier(sd_, se_) if len(sd_) else None
    gfit = gamma_fit(gd, ge)
    hazard_age = None
    if ge.sum() >= 2:
        edges = _quantile_edges(gd[ge])
        ex, ev = age_exposure(gd, ge, edges)
        hazard_age = binned_hazard(edges, ex, ev, "growth age (s)")

    # Cycles (from one growth episode's start to the next) for the ratios.
    starts = [a for a, _ in _episodes(phases, GROWTH)]
    bounds = sorted(set([0] + starts)) + [len(phases)]
    cyc = [phases[a:b] for a, b in zip(bounds[:-1], bounds[1:]) if b > a]

    def per_cycle(f):
        return [sum(f(p) for p in c) for c in cyc]
    whole = per_cycle(lambda p: p.duration)
    fractions = {k: ratio(per_cycle(lambda p, k=k: p.duration if p.kind == k else 0.0),
                          whole) for k in (GROWTH, SHORTENING, PAUSE)}
    dynamicity = ratio(per_cycle(lambda p: 60.0 * abs(p.l1 - p.l0)
                                 if p.kind != PAUSE else 0.0), whole)
    cap_in_growth = ratio(per_cycle(lambda p: _interval_average(t, gtp, p.t0, p.t1)
                                    if p.kind == GROWTH else 0.0),
                          per_cycle(lambda p: p.duration if p.kind == GROWTH else 0.0))

    # Catastrophe hazard against the cap size.
    hazard_cap = None
    if catastrophe_at and grow:
        in_growth = np.zeros(len(t) - 1, dtype=bool)
        for p in grow:
            in_growth[p.start:p.end] = True
        cap_rows = gtp[:-1][in_growth]
        dts = np.diff(t)[in_growth]
        cap_at = np.interp(catastrophe_at, t, gtp)
        edges = _quantile_edges(cap_rows)
        which = np.clip(np.searchsorted(edges, cap_rows, side="right") - 1, 0, len(edges) - 2)
        ex = np.bincount(which, weights=dts, minlength=len(edges) - 1)
        wc = np.clip(np.searchsorted(edges, cap_at, side="right") - 1, 0, len(edges) - 2)
        ev = np.bincount(wc, minlength=len(edges) - 1)
        hazard_cap = binned_hazard(edges, ex, ev, "n_GTP")
    triggered = triggered_average(t, {"n_gtp": gtp, "tip_spread": rows["tip_spread"],
                                      "length_um": L}, catastrophe_at) \
        if len(t) >= 2 else None

    notes += _warnings(phases, t, L, s, time_in, between)
    mean_length = float(np.sum((L[1:] + L[:-1]) * np.diff(t)) / 2.0 / (t[-1] - t[0])) \
        if len(t) >= 2 and t[-1] > t[0] else None
    return Analysis(
        path=table.path, settings=s, rows=len(table), rows_used=len(t), stop=table.stop,
        events=events,
        t_start=float(t[0]) if len(t) else 0.0, t_end=float(t[-1]) if len(t) else 0.0,
        mean_length=mean_length,
        final_length=float(L[-1]) if len(t) else None,
        max_length=float(L.max()) if len(t) else None, phases=phases, time_in=time_in,
        fractions=fractions, dynamicity=dynamicity,
        growth_speed=growth_speed, shortening_speed=shortening_speed,
        catastrophe=poisson_rate(len(catastrophe_at), time_in[GROWTH]),
        rescue=poisson_rate(rescues, time_in[SHORTENING]),
        complete_depolymerisations=at_seed, inferred_at_seed=between,
        growth_lifetime=growth_km, shortening_lifetime=shortening_km, growth_gamma=gfit,
        hazard_by_age=hazard_age, cap_in_growth=cap_in_growth, hazard_by_cap=hazard_cap,
        triggered=triggered, growth_lifetimes=(gd.tolist(), ge.tolist()), warnings=notes)


def _warnings(phases, t, L, s: Settings, time_in: dict, between: int) -> List[str]:
    out = []
    for kind in (GROWTH, SHORTENING):
        rows = [p.end - p.start + 1 for p in phases if p.kind == kind]
        if rows and float(np.median(rows)) < COARSE_ROWS:
            out.append(f"rows too coarse: a median {kind} phase has "
                       f"{float(np.median(rows)):g} rows (fewer than {COARSE_ROWS}); its "
                       f"speed and the transitions are unreliable; write rows more often")
            continue
        # The distance travelled between rows: a turning point is placed only
        # to within a row, and a reversal within a step goes unseen.
        steps = np.concatenate([np.abs(np.diff(L[p.start:p.end + 1])) for p in phases
                                if p.kind == kind] or [np.zeros(0)])
        step = float(np.median(steps)) if steps.size else 0.0
        if step > COARSE_STEP * s.hysteresis:
            out.append(f"rows too coarse: in {kind} the length moves a median "
                       f"{step:.3g} um between rows, more than the hysteresis "
                       f"({s.hysteresis:.3g} um); its speed and the transitions are "
                       f"unreliable; write rows (take frames) more often")
    if between:
        out.append(f"{between} shortening(s) counted as reaching the seed between two rows "
                   f"(the speeds leave time for it): the rows are coarse")
    if len(t) >= 2 and t[-1] > t[0]:
        near = float(np.sum(np.diff(t)[(L[:-1] <= NEAR_SEED_UM)]) / (t[-1] - t[0]))
        if near > NEAR_SEED_SHARE:
            out.append(f"the tube spends {100 * near:.0f}% of the time within "
                       f"{NEAR_SEED_UM:g} um of the seed: there catastrophes and rescues "
                       f"are small excursions the hysteresis ({s.hysteresis:g} um) decides "
                       f"on, and the frequencies depend on the segmentation")
    for kind in (GROWTH, SHORTENING):
        cut = sum(p.duration for p in phases if p.kind == kind and (p.cut_start or p.cut_end))
        if time_in[kind] > 0 and cut / time_in[kind] > CUT_SHARE:
            out.append(f"{100 * cut / time_in[kind]:.0f}% of the {kind} time is in phases "
                       f"cut by the start or end of the record: their lifetimes are "
                       f"censored and their transitions unseen")
    return out


# ---------------------------------------------------------------------------
# Text report
# ---------------------------------------------------------------------------

def _g(x, digits=4) -> str:
    if x is None or (isinstance(x, float) and not math.isfinite(x)):
        return "-"
    return f"{x:.{digits}g}"


def _ci(low, high) -> str:
    return "-" if low is None or high is None else f"[{_g(low)}, {_g(high)}]"


def _speed_line(label: str, m: Mean) -> str:
    return f"  {label:<20}{_g(m.mean):>10}{_g(m.sd):>10}  {_ci(m.low, m.high):<22}{m.n:>6}"


def _rate_line(label: str, r: Rate) -> str:
    per_min = None if r.rate is None else 60.0 * r.rate
    return (f"  {label:<20}{r.count:>6}{r.exposure:>12.2f}{_g(r.rate):>11}"
            f"{_g(per_min):>10}  {_ci(r.low, r.high)}")


def _ratio_line(label: str, r: Ratio) -> str:
    return f"  {label:<20}{_g(r.value):>10}  {_ci(r.low, r.high):<22}{r.units:>6}"


def _format_text(a: Analysis, with_phases: bool) -> str:
    s = a.settings
    g = a.growth_gamma
    km = a.growth_lifetime
    out = [
        f"mtsim analysis of {a.path}",
        f"  rows                {a.rows_used} used of {a.rows}"
        f"   stop: {a.stop if a.stop else 'none (run did not finish)'}",
        f"  simulated time      {a.t_end:.2f} s  (rows from {a.t_start:.5f} s, "
        f"span {a.span:.2f} s)" + ("" if a.events is None else f", {a.events} events"),
        f"  segmentation        hysteresis {s.hysteresis:g} um, seed distance "
        f"{s.seed_distance:g} um, min duration {s.min_duration:g} s, pause below "
        f"{s.pause_speed:g} um/min, {s.tubulins_per_um:g} tubulins/um",
        f"  length (um)         mean {_g(a.mean_length)}, final {_g(a.final_length)}, "
        f"max {_g(a.max_length)}",
        f"  phases              {len(a.phases)}: {a.count(GROWTH)} growth, "
        f"{a.count(SHORTENING)} shortening, {a.count(PAUSE)} pause",
        "",
        f"  {'speed (um/min)':<20}{'mean':>10}{'sd':>10}  {'95% CI':<22}{'phases':>6}",
        _speed_line("growth", a.growth_speed),
        _speed_line("shortening", a.shortening_speed),
        "",
        f"  {'transitions':<20}{'count':>6}{'time (s)':>12}{'per s':>11}{'per min':>10}"
        f"  95% CI (per s)",
        _rate_line("catastrophe", a.catastrophe),
        _rate_line("rescue", a.rescue),
        f"  {'to the seed':<20}{a.complete_depolymerisations:>6}"
        f"   (shortenings that reached within {s.seed_distance:g} um of the seed)",
        "",
        f"  {'share of time':<20}{'value':>10}  {'95% CI':<22}{'cycles':>6}",
        _ratio_line("growth", a.fractions[GROWTH]),
        _ratio_line("shortening", a.fractions[SHORTENING]),
        _ratio_line("pause", a.fractions[PAUSE]),
        _ratio_line("dynamicity um/min", a.dynamicity),
        _ratio_line("n_GTP in growth", a.cap_in_growth),
        "",
        f"  growth lifetime     {km.events if km else 0} ended in a catastrophe, "
        f"{km.censored if km else 0} censored; Kaplan-Meier median "
        f"{_g(km.median if km else None)} s",
        f"  gamma fit           shape {_g(g.shape)} {_ci(g.shape_low, g.shape_high)}, "
        f"rate {_g(g.rate)} {_ci(g.rate_low, g.rate_high)} per s, mean {_g(g.mean)} s",
    ]
    if a.hazard_by_age is not None:
        h = a.hazard_by_age
        cells = [f"{_g(lo, 3)}-{_g(hi, 3)} s: {_g(r.rate, 3)}"
                 for lo, hi, r in zip(h.edges[:-1], h.edges[1:], h.rates)]
        out.append("  hazard by age /s    " + ", ".join(cells))
    if a.hazard_by_cap is not None:
        h = a.hazard_by_cap
        cells = [f"{_g(lo, 3)}-{_g(hi, 3)}: {_g(r.rate, 3)}"
                 for lo, hi, r in zip(h.edges[:-1], h.edges[1:], h.rates)]
        out.append("  hazard by n_GTP /s  " + ", ".join(cells))
    if a.triggered is not None:
        tr = a.triggered
        lags = np.asarray(tr["lag_s"])
        picks = [int(np.argmin(np.abs(lags - x))) for x in (-30, -10, -5, 0, 5, 10)]
        cells = [f"{lags[i]:+g} s: {_g(tr['n_gtp']['mean'][i], 3)}" for i in picks]
        out.append(f"  n_GTP at catastrophe {', '.join(cells)} ({tr['catastrophes']} "
                   f"catastrophes)")
    if a.warnings:
        out += [""] + [f"  warning: {w}" for w in a.warnings]
    if with_phases:
        out += ["", f"  {'phase':<12}{'start (s)':>11}{'end (s)':>11}{'dur (s)':>10}"
                    f"{'L0 (um)':>10}{'L1 (um)':>10}{'um/min':>10}{'core':>10}"]
        for p in a.phases:
            out.append(f"  {p.kind:<12}{p.t0:>11.2f}{p.t1:>11.2f}{p.duration:>10.2f}"
                       f"{p.l0:>10.3f}{p.l1:>10.3f}{p.speed:>10.2f}{p.core_speed:>10.2f}")
    return "\n".join(out) + "\n"
