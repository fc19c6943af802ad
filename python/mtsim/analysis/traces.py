"""Dynamic-instability statistics of a trace file (many microscope traces).

Each trace is analysed as a run is (:func:`mtsim.analysis.analyze.analyze_table`:
the same segmentation, speeds, transitions and lifetimes) and the traces
are pooled: counts over pooled exposure, speeds over the pooled phases,
lifetimes over the pooled growth episodes, time shares and dynamicity as
ratios with a bootstrap over traces.  A trace has no GTP cap, so the cap's
figures are absent (null).

Undetected frames
    An undetected frame (empty length) is a tube shorter than the detection
    limit: it is analysed at length 0, at the seed.  A shortening that ends
    in one is a complete depolymerisation; a growth that starts from one
    started at the seed.  A trace whose first frame shows a tube away from
    the seed began in the middle of a phase, whose lifetime is censored.

Thresholds from the frame interval and the noise
    Frames 2-5 s apart with 30-100 nm of localisation noise need other
    thresholds than the simulator's rows (1 s or 31 nm apart, no noise):

    * hysteresis = max(0.2 µm, 4 * sqrt(2) * noise): a reversal between two
      frames of a steady phase differs by noise * sqrt(2) in standard
      deviation, and at 4 of those a false turning point comes about once
      in 30 000 frame pairs (about once a day of 3 s frames);
    * minimum duration = max(2 s, 1.5 frame intervals): a phase spans at
      least two frame intervals, so one noisy frame never makes a phase
      (a fall to the seed is kept however short, as in every analysis).

    The noise is given (``--noise-um``) or measured from the traces: the
    second differences of consecutive frames are 6 * noise^2 in variance
    where the length moves steadily, and their median absolute deviation
    (scaled to a standard deviation, so turning points do not weigh)
    measures it; it includes the tube's own length fluctuation between
    frames, which a threshold must clear as well.  The frame interval is
    given or the median time between consecutive frames.

Speeds from the frames inside a phase
    A phase's first and last frames straddle its turning points; near a
    turning point the frame that noise made the extremum may lie a frame or
    two from the true one, and the cap is lost over the first 2-4 s of a
    fall, about a frame, at a few µm/min.  A phase's core
    (:mod:`mtsim.analysis.segment`, step 5) leaves these out only when it is
    measured (1 µm growing or 1.5 µm shortening, over 12 frames).  Where no
    phase of a kind in the file has a measured core, its speed is pooled
    from the phases with at least
    ``INTERIOR_MIN_FRAMES`` interior frames: the detected frames strictly
    between the phase's first and last, up to its first undetected frame (a
    fall to the seed ends in one, and its frames before it lie on the
    fall), whose lengths lie more than the hysteresis inside the range of
    the phase's two end lengths (an undetected end at the seed), so that
    the frames still at the top of a fall, within the segmentation's
    resolution of its turning point, do not count.  Each such phase gives
    the least-squares slope of its interior frames, weighted by their time
    span.  Where no phase has two, the frames do not measure the speed and
    it is not given (``speed_not_measured``): the slope of whole phases of
    a few frames mixes in the turning points and the cap's loss (a third of
    the speed of falls of 53 µm/min at 3 s frames), and a figure that far
    off would pool beside the measured speeds of other traces or runs.  A
    file with measured cores keeps the run analysis's rule.

Lifetimes
    Growth and shortening lifetimes are pooled over the traces' episodes
    (Kaplan-Meier; the gamma law of the growth lifetimes), each episode
    censored as in its trace's own analysis.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace
from typing import List, Optional

import numpy as np
import pandas as pd

from ..io.notes import Note
from ..io.readers import TABLE_DTYPE, Table
from ..io.traces import read_traces
from .analyze import _hazard_by_age, _lifetimes, _transitions, analyze_table, kind_speed
from .pooling import RunFigures, pool
from .result import Analysis, Settings, _clean
from .report import interval_text, number_text
from .segment import GROWTH, PAUSE, SHORTENING
from .stats import Mean, Ratio, kaplan_meier, weighted_mean

__all__ = ["TraceAnalysis", "analyze_traces", "measure_noise", "median_frame_interval",
           "trace_settings", "trace_table", "trace_speed", "interior_speed",
           "HYSTERESIS_NOISE_SDS", "INTERIOR_MIN_FRAMES", "TRACE_WARNING_CODES"]

#: The codes of the trace analysis's own warnings, beside each trace's run
#: analysis codes (:data:`mtsim.analysis.result.WARNING_CODES`), which the
#: pooled warnings keep: one line per code, counting the traces that had it.
TRACE_WARNING_CODES = {
    "no_traces": "the trace file holds no trace",
    "speed_not_measured": "no growth or shortening phase has a measured core or two "
                          "interior frames: its speed is not given",
}

HYSTERESIS_NOISE_SDS = 4.0      # a reversal must exceed this many sds of a frame difference
MIN_DURATION_FRAMES = 1.5       # a phase spans at least two frame intervals
INTERIOR_MIN_FRAMES = 2         # interior frames a phase needs for an interior speed


def median_frame_interval(traces: pd.DataFrame) -> Optional[float]:
    """Median time between consecutive frames of a trace, over all traces."""
    steps = [np.diff(g["time_s"].to_numpy()) for _, g in traces.groupby("trace", sort=False)]
    steps = np.concatenate(steps) if steps else np.zeros(0)
    return float(np.median(steps)) if steps.size else None


def measure_noise(traces: pd.DataFrame) -> Optional[float]:
    """Noise (µm) from the second differences of consecutive detected
    frames: 1.4826 * MAD / sqrt(6), pooled over the traces."""
    d2 = []
    for _, g in traces.groupby("trace", sort=False):
        L = g["length_um"].to_numpy()
        seen = np.isfinite(L)
        run = seen[:-2] & seen[1:-1] & seen[2:]
        d = L[2:] - 2 * L[1:-1] + L[:-2]
        d2.append(d[run])
    d2 = np.concatenate(d2) if d2 else np.zeros(0)
    if d2.size < 3:
        return None
    mad = float(np.median(np.abs(d2 - np.median(d2))))
    return 1.4826 * mad / math.sqrt(6.0)


def trace_settings(frame_interval_s: Optional[float], noise_um: Optional[float],
                   base: Settings = Settings()) -> Settings:
    """The analysis settings for frames ``frame_interval_s`` apart with
    ``noise_um`` of noise: ``base`` with the hysteresis and the minimum
    duration raised to what the frames and the noise need (never lowered)."""
    h, m = base.hysteresis, base.min_duration
    if noise_um is not None:
        h = max(h, HYSTERESIS_NOISE_SDS * math.sqrt(2.0) * noise_um)
    if frame_interval_s is not None:
        m = max(m, MIN_DURATION_FRAMES * frame_interval_s)
    return replace(base, hysteresis=h, min_duration=m)


def trace_table(name: str, t, L, tubulins_per_um: float) -> Table:
    """One trace as a table the run analysis reads: n_tub the length in
    tubulins (not rounded), undetected frames at the seed, no cap."""
    t = np.asarray(t, dtype=np.float64)
    L = np.asarray(L, dtype=np.float64)
    dtype = np.dtype([(n, np.float64) if n in ("n_tub", "n_gtp") else (n, TABLE_DTYPE[n])
                      for n in TABLE_DTYPE.names])
    rows = np.zeros(len(t), dtype=dtype)
    rows["time"] = t
    rows["n_tub"] = np.where(np.isfinite(L), L, 0.0) * tubulins_per_um
    rows["n_gtp"] = np.nan
    rows["tip_spread"] = np.nan
    return Table.from_rows(rows, path=name)


@dataclass(frozen=True)
class Interior:
    """The interior frames of a phase: their least-squares speed (µm/min)
    and their time span (s)."""

    speed: float
    duration: float


def interior_speed(t, L, start: int, end: int, hysteresis: float) -> Optional[Interior]:
    """The interior figures of the phase over frames start..end of a trace
    (t [s], L [µm], NaN where not detected), or None when it has fewer than
    ``INTERIOR_MIN_FRAMES`` interior frames (see the module's text)."""
    inside = np.arange(start + 1, end)
    seen = np.isfinite(L[inside])
    if not seen.all():
        inside = inside[:int(np.argmin(seen))]      # up to the first undetected frame
    ends = np.nan_to_num(L[[start, end]], nan=0.0)  # an undetected end is at the seed
    x = L[inside]
    inside = inside[(x > ends.min() + hysteresis) & (x < ends.max() - hysteresis)]
    if len(inside) < INTERIOR_MIN_FRAMES:
        return None
    ts, ls = t[inside], L[inside]
    dt = ts - ts.mean()
    return Interior(60.0 * float(dt @ (ls - ls.mean())) / float(dt @ dt),
                    float(ts[-1] - ts[0]))


def trace_speed(phases, interiors, kind: str) -> Mean:
    """The speed of a kind over the phases of one or more traces, with each
    phase's :class:`Interior` (or None) beside it: the measured cores where
    there are any, else the interior speeds, else none (n = 0; the
    module's text)."""
    if any(p.kind == kind and p.core_measured for p in phases):
        return kind_speed(phases, kind)
    inner = [x for p, x in zip(phases, interiors) if p.kind == kind and x is not None]
    sign = 1.0 if kind == GROWTH else -1.0
    return weighted_mean([sign * x.speed for x in inner], [x.duration for x in inner])


@dataclass
class TraceAnalysis:
    """The pooled analysis of a trace file and each trace's own."""

    path: Optional[str]
    settings: Settings
    frame_interval_s: Optional[float]
    noise_um: Optional[float]
    noise_measured: bool
    names: List[str]
    traces: List[Analysis]
    pooled: Analysis
    warnings: List[Note] = field(default_factory=list)
    #: per trace, each phase's interior frames (:func:`interior_speed`) or None
    interiors: List[List[Optional[Interior]]] = field(default_factory=list)
    #: per trace, (durations s, ended in a rescue) of its shortening episodes
    shortening_lifetimes: List[tuple] = field(default_factory=list)

    @property
    def warning_codes(self) -> set:
        return {w.code for w in self.warnings}

    def to_dict(self) -> dict:
        """The JSON record of ``mtsim-analyze --json`` for a trace file: the
        pooled analysis's, its observation, and each trace's own record."""
        out = self.pooled.to_dict()
        out["input"] = self.path
        out["warnings"] = [w.to_dict() for w in self.warnings]
        out["observation"] = _clean({"frame_interval_s": self.frame_interval_s,
                                     "noise_um": self.noise_um,
                                     "noise_measured": self.noise_measured})
        out["traces"] = [dict(trace=name, **a.to_dict())
                         for name, a in zip(self.names, self.traces)]
        return out

    def format_text(self, with_phases: bool = False) -> str:
        return _format_text(self, with_phases)


class _Frames:
    """A trace's frames as the run analysis reads them (:func:`trace_table`):
    t, and L through n_tub, the undetected frames at the seed."""

    def __init__(self, t, L, tubulins_per_um: float):
        self.t = t
        self.L = np.where(np.isfinite(L), L, 0.0) * tubulins_per_um / tubulins_per_um


def _analyze_one(name, t, L, s: Settings):
    """(the trace's analysis, its phases' interior figures, its shortening
    lifetimes)."""
    first_seen = bool(np.isfinite(L[0]) and L[0] > s.seed_distance) if len(L) else False
    a = analyze_table(trace_table(name, t, L, s.tubulins_per_um), s, cut_start=first_seen)
    a.cap_in_growth = Ratio(None, None, None, 0)
    a.hazard_by_cap = None
    a.triggered = None
    a.warnings = [w for w in a.warnings if w.code != "no_stop"]   # a trace has no stop
    # The shortening episodes as the run analysis ended them, with the
    # speeds it inferred falls to the seed with.
    _, ended, _, _, _ = _transitions(a.phases, _Frames(t, L, s.tubulins_per_um), s,
                                     (a.shortening_speed.mean or 0.0) / 60.0,
                                     (a.growth_speed.mean or 0.0) / 60.0)
    sd, se = _lifetimes(a.phases, ended, SHORTENING, "rescue")
    interiors = [interior_speed(t, L, p.start, p.end, s.hysteresis) for p in a.phases]
    a.growth_speed = trace_speed(a.phases, interiors, GROWTH)
    a.shortening_speed = trace_speed(a.phases, interiors, SHORTENING)
    return a, interiors, (sd.tolist(), se.tolist())


def _pool(path, analyses: List[Analysis], interiors, shortening_lifetimes,
          s: Settings) -> Analysis:
    """One analysis of all traces: each trace is a run of the one pooling
    rule (:mod:`mtsim.analysis.pooling`: counts over pooled exposure, shares
    and dynamicity as time-weighted ratios bootstrapped over traces, one
    gamma fit of all lifetimes); phases, lifetimes and speeds pooled over
    the phases of all traces."""
    figures = pool([RunFigures.from_analysis(a) for a in analyses])
    phases = [p for a in analyses for p in a.phases]
    spans = [a.span for a in analyses]
    time_in = {k: float(sum(a.time_in[k] for a in analyses))
               for k in (GROWTH, SHORTENING, PAUSE)}
    gd = np.array([d for a in analyses for d in a.growth_lifetimes[0]], dtype=float)
    ge = np.array([e for a in analyses for e in a.growth_lifetimes[1]], dtype=bool)
    sd = np.array([d for x in shortening_lifetimes for d in x[0]], dtype=float)
    se = np.array([e for x in shortening_lifetimes for e in x[1]], dtype=bool)
    inner = [x for xs in interiors for x in xs]
    return Analysis(
        path=path, settings=s, rows=sum(a.rows for a in analyses),
        rows_used=sum(a.rows_used for a in analyses), stop_reason=None,
        stop_message=None, events=None, t_start=0.0, t_end=float(sum(spans)),
        mean_length=figures.mean_length.value, final_length=None,
        max_length=max((a.max_length for a in analyses if a.max_length is not None),
                       default=None),
        phases=phases, time_in=time_in,
        fractions={k: figures.fractions[k] for k in (GROWTH, SHORTENING, PAUSE)},
        dynamicity=figures.dynamicity,
        # Speeds from the pooled phases, not the traces' speeds weighted by
        # phase time as runs pool: a trace holds a few phases, often none
        # with a measured core (Phase.core_measured), and the choice of the
        # measured cores (interior frames only when none is) is made over
        # all traces, so a short trace's transition-dominated phases do not
        # count beside the measured cores of the others.
        growth_speed=trace_speed(phases, inner, GROWTH),
        shortening_speed=trace_speed(phases, inner, SHORTENING),
        catastrophe=figures.catastrophe, rescue=figures.rescue,
        complete_depolymerisations=sum(a.complete_depolymerisations for a in analyses),
        inferred_at_seed=sum(a.inferred_at_seed for a in analyses),
        growth_lifetime=kaplan_meier(gd, ge) if len(gd) else None,
        shortening_lifetime=kaplan_meier(sd, se) if len(sd) else None,
        growth_lifetime_gamma=figures.growth_lifetime_gamma,
        hazard_by_age=_hazard_by_age(gd, ge),
        cap_in_growth=Ratio(None, None, None, 0), hazard_by_cap=None, triggered=None,
        growth_lifetimes=(gd.tolist(), ge.tolist()), warnings=[])


def _collapse(notes, traces: int) -> List[Note]:
    """One warning per code: the first trace's message, and in how many
    traces a warning of that code came."""
    kinds = {}
    for name, w in notes:
        kinds.setdefault(w.code, []).append((name, w))
    out = []
    for code, seen in kinds.items():
        names = list(dict.fromkeys(name for name, _ in seen))
        name, w = seen[0]
        out.append(Note(code, f"trace {name}: {w.message}" if len(names) == 1 else
                        f"in {len(names)} of {traces} traces, e.g. trace {name}: "
                        f"{w.message}"))
    return out


def analyze_traces(traces, settings: Settings = Settings(),
                   frame_interval_s: Optional[float] = None,
                   noise_um: Optional[float] = None) -> TraceAnalysis:
    """Analyse a trace DataFrame (:func:`mtsim.io.traces.read_traces`) or
    the path of a trace file.  The frame interval and the noise are measured
    from the traces unless given; they set the thresholds
    (:func:`trace_settings`)."""
    if not isinstance(traces, pd.DataFrame):
        traces = read_traces(traces)
    path = traces.attrs.get("path")
    settings.check()
    frame = frame_interval_s if frame_interval_s is not None else \
        median_frame_interval(traces)
    measured = noise_um is None
    noise = measure_noise(traces) if measured else noise_um
    s = trace_settings(frame, noise, settings).check()
    names, analyses, interiors, lifetimes, notes = [], [], [], [], []
    for name, g in traces.groupby("trace", sort=False):
        t = g["time_s"].to_numpy(dtype=float)
        L = g["length_um"].to_numpy(dtype=float)
        a, inner, life = _analyze_one(str(name), t, L, s)
        names.append(str(name))
        analyses.append(a)
        interiors.append(inner)
        lifetimes.append(life)
        notes += [(str(name), w) for w in a.warnings]
    notes = _collapse(notes, len(analyses))
    if not analyses:
        notes.append(Note("no_traces", "no traces in the file"))
    pooled = _pool(path, analyses, interiors, lifetimes, s)
    for kind, speed in ((GROWTH, pooled.growth_speed), (SHORTENING, pooled.shortening_speed)):
        if speed.n == 0 and pooled.count(kind):
            notes.append(Note("speed_not_measured",
                              f"no {kind} phase has a measured core or two frames inside it "
                              f"(more than the hysteresis from its ends): the frames are too "
                              f"coarse for its {kind} speed, which is not given"))
    pooled.warnings = notes
    return TraceAnalysis(path, s, frame, noise, measured, names, analyses, pooled, notes,
                         interiors, lifetimes)


def _format_text(r: TraceAnalysis, with_phases: bool) -> str:
    a, s = r.pooled, r.settings
    g, km, skm = a.growth_lifetime_gamma, a.growth_lifetime, a.shortening_lifetime
    noise = "not measurable (too few frames)" if r.noise_um is None else \
        f"{number_text(r.noise_um, 3)} um" + (" (measured)" if r.noise_measured else "")
    out = [
        f"mtsim analysis of the trace file {r.path}",
        f"  traces              {len(r.traces)}, {a.rows} frames, "
        f"{a.span:.1f} s observed in all",
        f"  frames              every {number_text(r.frame_interval_s, 3)} s, noise {noise}",
        f"  segmentation        hysteresis {s.hysteresis:.3g} um, seed distance "
        f"{s.seed_distance:g} um, min duration {s.min_duration:.3g} s, pause below "
        f"{s.pause_speed:g} um/min",
        f"  phases              {len(a.phases)}: {a.count(GROWTH)} growth, "
        f"{a.count(SHORTENING)} shortening, {a.count(PAUSE)} pause",
        "",
        f"  {'speed (um/min)':<20}{'mean':>10}{'sd':>10}  {'95% CI':<22}{'phases':>6}",
    ]
    for label, m in (("growth", a.growth_speed), ("shortening", a.shortening_speed)):
        out.append(f"  {label:<20}{number_text(m.mean):>10}{number_text(m.sd):>10}  "
                   f"{interval_text(m.low, m.high):<22}{m.n:>6}")
    out += ["", f"  {'transitions':<20}{'count':>6}{'time (s)':>12}{'per s':>11}"
                f"{'per min':>10}  95% CI (per s)"]
    for label, rt in (("catastrophe", a.catastrophe), ("rescue", a.rescue)):
        per_min = None if rt.rate is None else 60.0 * rt.rate
        out.append(f"  {label:<20}{rt.count:>6}{rt.exposure:>12.2f}{number_text(rt.rate):>11}"
                   f"{number_text(per_min):>10}  {interval_text(rt.low, rt.high)}")
    out.append(f"  {'to the seed':<20}{a.complete_depolymerisations:>6}")
    out += ["", f"  {'share of time':<20}{'value':>10}  {'95% CI':<22}{'traces':>6}"]
    for label, q in (("growth", a.fractions[GROWTH]), ("shortening", a.fractions[SHORTENING]),
                     ("pause", a.fractions[PAUSE]), ("dynamicity um/min", a.dynamicity)):
        out.append(f"  {label:<20}{number_text(q.value):>10}  {interval_text(q.low, q.high):<22}{q.units:>6}")
    out += ["", f"  growth lifetime     {km.events if km else 0} ended in a catastrophe, "
                f"{km.censored if km else 0} censored; Kaplan-Meier median "
                f"{number_text(km.median if km else None)} s",
            f"  shortening lifetime {skm.events if skm else 0} ended in a rescue, "
            f"{skm.censored if skm else 0} censored; Kaplan-Meier median "
            f"{number_text(skm.median if skm else None)} s",
            f"  gamma fit           shape {number_text(g.shape)} {interval_text(g.shape_low, g.shape_high)}, "
            f"rate {number_text(g.rate)} {interval_text(g.rate_low, g.rate_high)} per s, mean {number_text(g.mean)} s"]
    if with_phases:
        out += ["", f"  {'trace':<12}{'phase':<12}{'start (s)':>11}{'end (s)':>11}"
                    f"{'L0 (um)':>10}{'L1 (um)':>10}{'core':>10}"]
        for name, t in zip(r.names, r.traces):
            for p in t.phases:
                out.append(f"  {name:<12}{p.kind:<12}{p.t0:>11.2f}{p.t1:>11.2f}"
                           f"{p.l0:>10.3f}{p.l1:>10.3f}{p.core_speed:>10.2f}")
    if r.warnings:
        out += [""] + [f"  warning: {w.message}" for w in r.warnings]
    return "\n".join(out) + "\n"
