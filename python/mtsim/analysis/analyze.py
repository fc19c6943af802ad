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
  moved at least 1 µm growing or 1.5 µm shortening, over at least 12
  rows), or over all phases of the kind when none did;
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

Warnings (text report and ``warnings`` in ``--json``), each with a stable
code (:data:`mtsim.analysis.result.WARNING_CODES`), say when the rows are too
coarse for the phases seen (``coarse_rows``; ``coarse_steps`` when the length
moves more than the hysteresis between rows; ``seed_between_rows``), when much
time is spent near the seed, where the frequencies depend on the
segmentation (``near_seed``), and when phases cut by the record's start or
end carry a large share of the time (``cut_phases``).

The result types are in :mod:`mtsim.analysis.result`, the text report in
:mod:`mtsim.analysis.report`.
"""

from __future__ import annotations

from typing import List, Optional

import numpy as np

from ..io.notes import Note
from ..io.readers import Table, read_table
from .result import DEFAULT_SEED_DISTANCE, TUBULINS_PER_UM, Analysis, AnalysisError, Settings
from .segment import GROWTH, PAUSE, SHORTENING, Phase, segment
from .stats import (Mean, age_exposure, binned_hazard, gamma_fit, kaplan_meier, poisson_rate,
                    ratio, ratios, weighted_mean)

__all__ = ["AnalysisError", "Settings", "Analysis", "analyze_table", "usable_rows",
           "TUBULINS_PER_UM", "DEFAULT_SEED_DISTANCE", "triggered_average", "kind_speed"]

NEAR_SEED_UM = 0.5              # "near the seed" for the warning
NEAR_SEED_SHARE = 0.2           # warn above this share of the time near the seed
COARSE_ROWS = 10                # warn when a median phase of a kind has fewer rows
COARSE_STEP = 1.0               # warn when the median step between rows exceeds this
                                # many hystereses
CUT_SHARE = 0.25                # warn when cut phases hold more of a kind's time
RUN_START_S = 1.0               # a record whose first row is later began after the run
TRIGGER_WINDOW = (-30.0, 10.0)  # s around each catastrophe
TRIGGER_STEP = 0.5              # s


def usable_rows(table: Table):
    """(time, table, warnings) of the rows an analysis can use.

    Rows from the first overflowed time on are dropped, with a warning.
    """
    t = table["time"].to_numpy(dtype=np.float64)
    notes = []
    bad = np.flatnonzero(~np.isfinite(t))
    if bad.size:
        k = int(bad[0])
        if k == 0:
            raise AnalysisError("the first row's time overflowed its field "
                                "(>= 9999.999995 s): no usable time; write the table "
                                "with MTSIM_TABLE for full precision")
        notes.append(Note("time_overflow",
                          f"time overflowed its field from row {k + 1} on "
                          f"(>= 9999.999995 s): analysed the first {k} of {len(t)} rows; "
                          f"MTSIM_TABLE writes a table with full-precision times"))
        t, table = t[:k], table.iloc[:k]
    dec = np.flatnonzero(np.diff(t) < 0)
    if dec.size:
        raise AnalysisError(f"time decreases at row {int(dec[0]) + 2} of the table")
    return t, table, notes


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
    i0 = max(int(t.searchsorted(t0, side="right")) - 1, 0)
    i1 = int(t.searchsorted(t1, side="left"))
    edges = np.minimum(np.maximum(t[i0:i1 + 1], t0), t1)    # np.clip, without its wrappers
    return float(np.add.reduce(y[i0:i1] * (edges[1:] - edges[:-1])))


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


class _Record:
    """The columns of the usable rows, as arrays."""

    def __init__(self, t, table: Table, s: Settings):
        self.t = t
        self.L = table["n_tub"].to_numpy() / s.tubulins_per_um
        self.gtp = table["n_gtp"].to_numpy().astype(float)
        self.tip_spread = table["tip_spread"].to_numpy(dtype=np.float64)

    @property
    def moves(self) -> bool:
        return len(self.t) >= 2 and self.t[-1] > self.t[0]


def _speeds(phases: List[Phase]):
    """Core-duration-weighted growth and shortening speeds (µm/min)."""
    return kind_speed(phases, GROWTH), kind_speed(phases, SHORTENING)


def _transitions(phases: List[Phase], r: _Record, s: Settings, v_shrink: float,
                 v_grow: float):
    """Over the phases that move (pauses are passed over): the catastrophe
    times, how each phase that ended in a transition ended (phase index ->
    "catastrophe", "rescue" or "seed"), the rescues, the shortenings that
    reached the seed and, of them, those seen only between two rows."""
    moving = [k for k, p in enumerate(phases) if p.kind != PAUSE]
    catastrophe_at, ended = [], {}
    rescues = at_seed = between = 0
    for m, k in enumerate(moving):
        p = phases[k]
        following = phases[moving[m + 1]].kind if m + 1 < len(moving) else None
        if p.kind == GROWTH and following == SHORTENING:
            catastrophe_at.append(p.t1)
            ended[k] = "catastrophe"
        elif p.kind == SHORTENING:
            reached, inferred = _reaches_seed(p, r.t, r.L, s, v_shrink, v_grow)
            if reached:
                at_seed += 1
                between += inferred
                ended[k] = "seed"
            elif following == GROWTH:
                rescues += 1
                ended[k] = "rescue"
    return catastrophe_at, ended, rescues, at_seed, between


def _lifetimes(phases: List[Phase], ended: dict, kind: str, event: str):
    """Time in ``kind`` of each episode, and whether it ended in ``event``
    (a catastrophe, a rescue); censored otherwise or when cut at the start."""
    d, e = [], []
    for a, b in _episodes(phases, kind):
        d.append(sum(p.duration for p in phases[a:b + 1] if p.kind == kind))
        e.append(ended.get(b) == event and not phases[a].cut_start)
    return np.array(d), np.array(e, dtype=bool)


def _hazard_by_age(gd, ge):
    if ge.sum() < 2:
        return None
    edges = _quantile_edges(gd[ge])
    ex, ev = age_exposure(gd, ge, edges)
    return binned_hazard(edges, ex, ev, "growth age (s)")


def _cycle_ratios(phases: List[Phase], r: _Record):
    """Time fractions, dynamicity and the mean cap in growth, pooled over
    cycles (from one growth episode's start to the next)."""
    starts = [a for a, _ in _episodes(phases, GROWTH)]
    bounds = sorted(set([0] + starts)) + [len(phases)]
    cyc = [phases[a:b] for a, b in zip(bounds[:-1], bounds[1:]) if b > a]

    def per_cycle(f):
        return [sum(f(p) for p in c) for c in cyc]
    whole = per_cycle(lambda p: p.duration)
    kinds = (GROWTH, SHORTENING, PAUSE)
    *shares, dynamicity = ratios(
        [per_cycle(lambda p, k=k: p.duration if p.kind == k else 0.0) for k in kinds]
        + [per_cycle(lambda p: 60.0 * abs(p.l1 - p.l0) if p.kind != PAUSE else 0.0)], whole)
    fractions = dict(zip(kinds, shares))
    cap_in_growth = ratio(per_cycle(lambda p: _interval_average(r.t, r.gtp, p.t0, p.t1)
                                    if p.kind == GROWTH else 0.0),
                          per_cycle(lambda p: p.duration if p.kind == GROWTH else 0.0))
    return fractions, dynamicity, cap_in_growth


def _hazard_by_cap(phases: List[Phase], r: _Record, catastrophe_at):
    """Catastrophes per second of growth in bins of n_GTP."""
    grow = [p for p in phases if p.kind == GROWTH]
    if not (catastrophe_at and grow):
        return None
    in_growth = np.zeros(len(r.t) - 1, dtype=bool)
    for p in grow:
        in_growth[p.start:p.end] = True
    cap_rows = r.gtp[:-1][in_growth]
    dts = np.diff(r.t)[in_growth]
    cap_at = np.interp(catastrophe_at, r.t, r.gtp)
    edges = _quantile_edges(cap_rows)
    which = np.clip(np.searchsorted(edges, cap_rows, side="right") - 1, 0, len(edges) - 2)
    ex = np.bincount(which, weights=dts, minlength=len(edges) - 1)
    wc = np.clip(np.searchsorted(edges, cap_at, side="right") - 1, 0, len(edges) - 2)
    ev = np.bincount(wc, minlength=len(edges) - 1)
    return binned_hazard(edges, ex, ev, "n_GTP")


def _mean_length(r: _Record) -> Optional[float]:
    if not r.moves:
        return None
    t, L = r.t, r.L
    return float(np.sum((L[1:] + L[:-1]) * np.diff(t)) / 2.0 / (t[-1] - t[0]))


def analyze_table(table, settings: Settings = Settings(),
                  cut_start: Optional[bool] = None) -> Analysis:
    """Analyse a :class:`~mtsim.io.readers.Table` (or the path of one).

    ``cut_start``: whether the record's first phase began before it (its
    lifetime censored); by default, when the first row comes later than
    ``RUN_START_S``."""
    if not isinstance(table, Table):
        table = read_table(table)
    s = settings.check()
    t, used, notes = usable_rows(table)
    notes = list(table.warnings) + notes
    r = _Record(t, used, s)
    if r.moves:
        phases = segment(t, r.L, s.hysteresis, s.min_duration, s.pause_speed,
                         cut_start=bool(t[0] > RUN_START_S) if cut_start is None
                         else cut_start, seed_distance=s.seed_distance)
    else:
        phases = []
        notes.append(Note("no_phases",
                          "no phases: the table has fewer than two rows at distinct times"))

    time_in = {k: float(sum(p.duration for p in phases if p.kind == k))
               for k in (GROWTH, SHORTENING, PAUSE)}
    growth_speed, shortening_speed = _speeds(phases)
    catastrophe_at, ended, rescues, at_seed, between = _transitions(
        phases, r, s, (shortening_speed.mean or 0.0) / 60.0,
        (growth_speed.mean or 0.0) / 60.0)
    gd, ge = _lifetimes(phases, ended, GROWTH, "catastrophe")
    sd, se = _lifetimes(phases, ended, SHORTENING, "rescue")
    fractions, dynamicity, cap_in_growth = _cycle_ratios(phases, r)
    triggered = triggered_average(t, {"n_gtp": r.gtp, "tip_spread": r.tip_spread,
                                      "length_um": r.L}, catastrophe_at) \
        if len(t) >= 2 else None
    notes += _warnings(phases, r, s, time_in, between)
    n = len(t)
    return Analysis(
        path=table.path, settings=s, rows=len(table), rows_used=n,
        stop_reason=table.stop_reason, stop_message=table.stop_message,
        events=table.total_events,
        t_start=float(t[0]) if n else 0.0, t_end=float(t[-1]) if n else 0.0,
        mean_length=_mean_length(r),
        final_length=float(r.L[-1]) if n else None,
        max_length=float(r.L.max()) if n else None, phases=phases, time_in=time_in,
        fractions=fractions, dynamicity=dynamicity,
        growth_speed=growth_speed, shortening_speed=shortening_speed,
        catastrophe=poisson_rate(len(catastrophe_at), time_in[GROWTH]),
        rescue=poisson_rate(rescues, time_in[SHORTENING]),
        complete_depolymerisations=at_seed, inferred_at_seed=between,
        growth_lifetime=kaplan_meier(gd, ge) if len(gd) else None,
        shortening_lifetime=kaplan_meier(sd, se) if len(sd) else None,
        growth_lifetime_gamma=gamma_fit(gd, ge), hazard_by_age=_hazard_by_age(gd, ge),
        cap_in_growth=cap_in_growth, hazard_by_cap=_hazard_by_cap(phases, r, catastrophe_at),
        triggered=triggered, growth_lifetimes=(gd.tolist(), ge.tolist()), warnings=notes)


def _warnings(phases, r: _Record, s: Settings, time_in: dict, between: int) -> List[Note]:
    out = []
    for kind in (GROWTH, SHORTENING):
        rows = [p.end - p.start + 1 for p in phases if p.kind == kind]
        if rows and float(np.median(rows)) < COARSE_ROWS:
            out.append(Note("coarse_rows",
                            f"rows too coarse: a median {kind} phase has "
                            f"{float(np.median(rows)):g} rows (fewer than {COARSE_ROWS}); "
                            f"its speed and the transitions are unreliable; write rows "
                            f"more often"))
            continue
        # The distance travelled between rows: a turning point is placed only
        # to within a row, and a reversal within a step goes unseen.
        inside = np.zeros(max(len(r.L) - 1, 0), dtype=bool)
        for p in phases:
            if p.kind == kind:
                inside[p.start:p.end] = True
        steps = np.abs(np.diff(r.L))[inside]
        step = float(np.median(steps)) if steps.size else 0.0
        if step > COARSE_STEP * s.hysteresis:
            out.append(Note("coarse_steps",
                            f"rows too coarse: in {kind} the length moves a median "
                            f"{step:.3g} um between rows, more than the hysteresis "
                            f"({s.hysteresis:.3g} um); its speed and the transitions are "
                            f"unreliable; write rows (take frames) more often"))
    if between:
        out.append(Note("seed_between_rows",
                        f"{between} shortening(s) counted as reaching the seed between two "
                        f"rows (the speeds leave time for it): the rows are coarse"))
    if r.moves:
        t, L = r.t, r.L
        near = float(np.sum(np.diff(t)[(L[:-1] <= NEAR_SEED_UM)]) / (t[-1] - t[0]))
        if near > NEAR_SEED_SHARE:
            out.append(Note("near_seed",
                            f"the tube spends {100 * near:.0f}% of the time within "
                            f"{NEAR_SEED_UM:g} um of the seed: there catastrophes and "
                            f"rescues are small excursions the hysteresis "
                            f"({s.hysteresis:g} um) decides on, and the frequencies depend "
                            f"on the segmentation"))
    for kind in (GROWTH, SHORTENING):
        cut = sum(p.duration for p in phases if p.kind == kind and (p.cut_start or p.cut_end))
        if time_in[kind] > 0 and cut / time_in[kind] > CUT_SHARE:
            out.append(Note("cut_phases",
                            f"{100 * cut / time_in[kind]:.0f}% of the {kind} time is in "
                            f"phases cut by the start or end of the record: their lifetimes "
                            f"are censored and their transitions unseen"))
    return out
