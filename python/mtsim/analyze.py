"""Dynamic-instability statistics from an mtsim standard-output table.

Length: L = n_tub / tubulins_per_um (µm; 1625 tubulins per µm by default).
L(t) is split into growth, shortening and pause phases by
:func:`mtsim.segment.segment` (turning points with a hysteresis tolerance in
µm, top-down straight-line splitting, a pause-speed threshold and a minimum
phase duration; see that module).

Reported figures
----------------
* growth and shortening speed (µm/min, shortening given as a positive
  speed): the mean over phases weighted by phase duration (equal to total
  length change over total time of that kind), the weighted standard
  deviation across phases sd (Bessel-corrected), and the Student t 95%
  interval mean +- t(n-1) sd / sqrt(n) over the n phases; the weighting
  treats a phase speed as scattering about the mean with a variance
  inversely proportional to the phase duration (see
  :func:`mtsim.stats.weighted_mean`);
* catastrophe frequency: growth -> shortening transitions (pauses in between
  are passed over) per second of growth time;
* rescue frequency: shortening -> growth transitions (pauses passed over)
  whose shortening ended above the seed, i.e. at L > tolerance, per second
  of shortening time.  A shortening that ends within the tolerance of the
  seed (L <= tolerance) is a complete depolymerisation, counted separately;
* both frequencies with exact Poisson (Garwood) 95% intervals; a phase cut
  by the end of the record adds its time but no transition;
* time fractions of growth, shortening and pause, the time-weighted mean
  length (trapezoidal rule over the rows) and the simulated time.

Overflowed times: a time field of asterisks (t >= 9999.999995 s) cannot be
recovered.  The analysis uses the rows before the first such row and says
so in its warnings; it refuses a table whose first row already overflowed.
"""

from __future__ import annotations

import argparse
import json
import math
import sys
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from .readers import FormatError, Table, read_table
from .segment import (DEFAULT_MIN_DURATION, DEFAULT_PAUSE_SPEED, DEFAULT_TOLERANCE,
                      GROWTH, PAUSE, SHORTENING, Phase, segment)
from .stats import Mean, Rate, poisson_rate, weighted_mean

__all__ = ["AnalysisError", "Analysis", "analyze_table", "usable_rows", "main",
           "TUBULINS_PER_UM"]

TUBULINS_PER_UM = 1625.0


class AnalysisError(ValueError):
    """The table cannot be analysed."""


@dataclass
class Analysis:
    path: Optional[str]
    rows: int
    rows_used: int
    stop: Optional[str]
    tubulins_per_um: float
    tolerance: float
    min_duration: float
    pause_speed: float
    t_start: float
    t_end: float
    mean_length: float
    final_length: float
    max_length: float
    phases: List[Phase]
    time_in: dict
    growth_speed: Mean
    shortening_speed: Mean
    catastrophe: Rate
    rescue: Rate
    complete_depolymerisations: int
    warnings: List[str] = field(default_factory=list)

    @property
    def span(self) -> float:
        return self.t_end - self.t_start

    @property
    def fractions(self) -> dict:
        total = self.span
        return {k: (v / total if total > 0 else None) for k, v in self.time_in.items()}

    def count(self, kind: str) -> int:
        return sum(p.kind == kind for p in self.phases)

    def as_dict(self) -> dict:
        return _clean({
            "input": self.path,
            "rows": self.rows,
            "rows_used": self.rows_used,
            "stop": self.stop,
            "warnings": list(self.warnings),
            "parameters": {"tubulins_per_um": self.tubulins_per_um,
                           "tolerance_um": self.tolerance,
                           "min_duration_s": self.min_duration,
                           "pause_speed_um_per_min": self.pause_speed},
            "time": {"start_s": self.t_start, "end_s": self.t_end, "span_s": self.span},
            "length_um": {"mean": self.mean_length, "final": self.final_length,
                          "max": self.max_length},
            "phase_counts": {k: self.count(k) for k in (GROWTH, SHORTENING, PAUSE)},
            "time_s": dict(self.time_in),
            "time_fraction": self.fractions,
            "growth_speed_um_per_min": self.growth_speed.as_dict(),
            "shortening_speed_um_per_min": self.shortening_speed.as_dict(),
            "catastrophe": self.catastrophe.as_dict(),
            "rescue": self.rescue.as_dict(),
            "complete_depolymerisations": self.complete_depolymerisations,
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
    if isinstance(obj, np.integer):
        return int(obj)
    return obj


def usable_rows(table: Table):
    """(time, n_tub, warnings) of the rows an analysis can use.

    Rows from the first overflowed time on are dropped, with a warning.
    """
    t = np.asarray(table["time"], dtype=np.float64)
    n = np.asarray(table["n_tub"], dtype=np.float64)
    notes = []
    bad = np.flatnonzero(~np.isfinite(t))
    if bad.size:
        k = int(bad[0])
        if k == 0:
            raise AnalysisError("the first row's time overflowed its field "
                                "(>= 9999.999995 s): no usable time")
        notes.append(f"time overflowed its field from row {k + 1} on "
                     f"(>= 9999.999995 s): analysed the first {k} of {len(t)} rows")
        t, n = t[:k], n[:k]
    dec = np.flatnonzero(np.diff(t) < 0)
    if dec.size:
        raise AnalysisError(f"time decreases at row {int(dec[0]) + 2} of the table")
    return t, n, notes


def analyze_table(table, tubulins_per_um: float = TUBULINS_PER_UM,
                  tolerance: float = DEFAULT_TOLERANCE,
                  min_duration: float = DEFAULT_MIN_DURATION,
                  pause_speed: float = DEFAULT_PAUSE_SPEED) -> Analysis:
    """Analyse a :class:`~mtsim.readers.Table` (or the path of one)."""
    if not isinstance(table, Table):
        table = read_table(table)
    if not tubulins_per_um > 0:
        raise AnalysisError("tubulins per micrometre must be positive")
    for name, value in (("tolerance", tolerance), ("minimum duration", min_duration),
                        ("pause speed", pause_speed)):
        if not (value >= 0 and math.isfinite(value)):
            raise AnalysisError(f"{name} must be a non-negative number")
    t, n, notes = usable_rows(table)
    notes = list(table.warnings) + notes
    if len(t) == 0:
        raise AnalysisError("the table has no rows to analyse")
    if len(t) == 1:
        raise AnalysisError("the table has only one usable row: not enough to analyse")
    if t[-1] <= t[0]:
        raise AnalysisError("all usable rows are at the same time: nothing to analyse")
    L = n / tubulins_per_um
    phases = segment(t, L, tolerance, min_duration, pause_speed)

    time_in = {k: float(sum(p.duration for p in phases if p.kind == k))
               for k in (GROWTH, SHORTENING, PAUSE)}
    grow = [p for p in phases if p.kind == GROWTH]
    shrink = [p for p in phases if p.kind == SHORTENING]
    growth_speed = weighted_mean([p.speed for p in grow], [p.duration for p in grow])
    shortening_speed = weighted_mean([-p.speed for p in shrink],
                                     [p.duration for p in shrink])

    catastrophes = rescues = depolymerisations = 0
    moving = [p for p in phases if p.kind != PAUSE]
    for k, p in enumerate(moving):
        following = moving[k + 1].kind if k + 1 < len(moving) else None
        if p.kind == GROWTH and following == SHORTENING:
            catastrophes += 1
        elif p.kind == SHORTENING:
            if p.l1 <= tolerance:
                depolymerisations += 1
            elif following == GROWTH:
                rescues += 1

    mean_length = float(np.sum((L[1:] + L[:-1]) * np.diff(t)) / 2.0 / (t[-1] - t[0]))
    return Analysis(
        path=table.path, rows=len(table), rows_used=len(t), stop=table.stop,
        tubulins_per_um=float(tubulins_per_um), tolerance=float(tolerance),
        min_duration=float(min_duration), pause_speed=float(pause_speed),
        t_start=float(t[0]), t_end=float(t[-1]), mean_length=mean_length,
        final_length=float(L[-1]), max_length=float(L.max()), phases=phases,
        time_in=time_in, growth_speed=growth_speed, shortening_speed=shortening_speed,
        catastrophe=poisson_rate(catastrophes, time_in[GROWTH]),
        rescue=poisson_rate(rescues, time_in[SHORTENING]),
        complete_depolymerisations=depolymerisations, warnings=notes)


# ---------------------------------------------------------------------------
# Text report
# ---------------------------------------------------------------------------

def _g(x, digits=4) -> str:
    if x is None or (isinstance(x, float) and not math.isfinite(x)):
        return "-"
    return f"{x:.{digits}g}"


def _speed_line(label: str, m: Mean) -> str:
    ci = "-" if m.low is None else f"[{_g(m.low)}, {_g(m.high)}]"
    return f"  {label:<20}{_g(m.mean):>10}{_g(m.sd):>10}  {ci:<22}{m.n:>6}"


def _rate_line(label: str, r: Rate) -> str:
    ci = "-" if r.low is None else f"[{_g(r.low)}, {_g(r.high)}]"
    per_min = None if r.rate is None else 60.0 * r.rate
    return (f"  {label:<20}{r.count:>6}{r.exposure:>12.2f}{_g(r.rate):>11}"
            f"{_g(per_min):>10}  {ci}")


def _format_text(a: Analysis, with_phases: bool) -> str:
    fr = a.fractions
    out = [
        f"mtsim analysis of {a.path}",
        f"  rows                {a.rows_used} used of {a.rows}"
        f"   stop: {a.stop if a.stop else 'none (run did not finish)'}",
        f"  simulated time      {a.t_end:.2f} s  (rows from {a.t_start:.5f} s, "
        f"span {a.span:.2f} s)",
        f"  segmentation        tolerance {a.tolerance:g} um, min duration "
        f"{a.min_duration:g} s, pause below {a.pause_speed:g} um/min, "
        f"{a.tubulins_per_um:g} tubulins/um",
        f"  length (um)         mean {a.mean_length:.3f}, final {a.final_length:.3f}, "
        f"max {a.max_length:.3f}",
        f"  phases              {len(a.phases)}: {a.count(GROWTH)} growth, "
        f"{a.count(SHORTENING)} shortening, {a.count(PAUSE)} pause",
        f"  time fraction       growth {_g(fr[GROWTH], 3)}, shortening "
        f"{_g(fr[SHORTENING], 3)}, pause {_g(fr[PAUSE], 3)}",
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
        f"   (shortenings that ended within {a.tolerance:g} um of the seed)",
    ]
    if with_phases:
        out += ["", f"  {'phase':<12}{'start (s)':>11}{'end (s)':>11}{'dur (s)':>10}"
                    f"{'L0 (um)':>10}{'L1 (um)':>10}{'um/min':>10}"]
        for p in a.phases:
            out.append(f"  {p.kind:<12}{p.t0:>11.2f}{p.t1:>11.2f}{p.duration:>10.2f}"
                       f"{p.l0:>10.3f}{p.l1:>10.3f}{p.speed:>10.2f}")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------

def _nonneg(text: str) -> float:
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not (x >= 0 and math.isfinite(x)):
        raise argparse.ArgumentTypeError(f"must be a non-negative number: {text!r}")
    return x


def _positive(text: str) -> float:
    x = _nonneg(text)
    if x == 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text!r}")
    return x


def add_segmentation_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--tubulins-per-um", type=_positive, default=TUBULINS_PER_UM,
                   metavar="N", help="tubulins per micrometre of microtubule "
                                     "(default %(default)g)")
    p.add_argument("--tolerance", type=_nonneg, default=DEFAULT_TOLERANCE, metavar="UM",
                   help="length tolerance in um: a reversal must exceed it to end a "
                        "phase, and a shortening ending within it of the seed is a "
                        "complete depolymerisation (default %(default)g)")
    p.add_argument("--min-duration", type=_nonneg, default=DEFAULT_MIN_DURATION,
                   metavar="S", help="shortest phase kept, in seconds; shorter ones "
                                     "are absorbed by a neighbour (default %(default)g)")
    p.add_argument("--pause-speed", type=_nonneg, default=DEFAULT_PAUSE_SPEED,
                   metavar="UM_PER_MIN", help="phases slower than this are pauses "
                                              "(default %(default)g)")


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="mtsim-analyze",
        description="Growth and shortening speeds, catastrophe and rescue frequencies "
                    "from the standard-output table of an mtsim run.",
        epilog="Exit status: 0 on success, 2 for bad options or an unreadable, "
               "malformed or unusable table.")
    p.add_argument("table", metavar="TABLE", help="standard output of mtsim")
    add_segmentation_options(p)
    p.add_argument("--json", action="store_true", help="print JSON instead of a table")
    p.add_argument("--phases", action="store_true",
                   help="also list every phase in the text report")
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        result = analyze_table(args.table, args.tubulins_per_um, args.tolerance,
                               args.min_duration, args.pause_speed)
    except (FormatError, AnalysisError) as exc:
        print(f"{parser.prog}: error: {exc}", file=sys.stderr)
        return 2
    if args.json:
        json.dump(result.as_dict(), sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        sys.stdout.write(result.format_text(with_phases=args.phases))
    for w in result.warnings:
        print(f"{parser.prog}: warning: {w}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
