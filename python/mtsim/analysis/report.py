"""The text report of a phase analysis (``mtsim-analyze`` without ``--json``)."""

from __future__ import annotations

import math

import numpy as np

from .result import Analysis
from .segment import GROWTH, PAUSE, SHORTENING
from .stats import Mean, Rate, Ratio

__all__ = ["format_text", "number_text", "interval_text"]



def number_text(x, digits=4) -> str:
    if x is None or (isinstance(x, float) and not math.isfinite(x)):
        return "-"
    return f"{x:.{digits}g}"


def interval_text(low, high) -> str:
    return "-" if low is None or high is None else f"[{number_text(low)}, {number_text(high)}]"


def _speed_line(label: str, m: Mean) -> str:
    return f"  {label:<20}{number_text(m.mean):>10}{number_text(m.sd):>10}  {interval_text(m.low, m.high):<22}{m.n:>6}"


def _rate_line(label: str, r: Rate) -> str:
    per_min = None if r.rate is None else 60.0 * r.rate
    return (f"  {label:<20}{r.count:>6}{r.exposure:>12.2f}{number_text(r.rate):>11}"
            f"{number_text(per_min):>10}  {interval_text(r.low, r.high)}")


def _ratio_line(label: str, r: Ratio) -> str:
    return f"  {label:<20}{number_text(r.value):>10}  {interval_text(r.low, r.high):<22}{r.units:>6}"


def format_text(a: Analysis, with_phases: bool = False) -> str:
    """The text report of ``mtsim-analyze`` (``--phases``: every phase too)."""
    s = a.settings
    g = a.growth_lifetime_gamma
    km = a.growth_lifetime
    out = [
        f"mtsim analysis of {a.path}",
        f"  rows                {a.rows_used} used of {a.rows}"
        f"   stop: {a.stop_message if a.stop_message else 'none (run did not finish)'}",
        f"  simulated time      {a.t_end:.2f} s  (rows from {a.t_start:.5f} s, "
        f"span {a.span:.2f} s)" + ("" if a.events is None else f", {a.events} events"),
        f"  segmentation        hysteresis {s.hysteresis:g} um, seed distance "
        f"{s.seed_distance:g} um, min duration {s.min_duration:g} s, pause below "
        f"{s.pause_speed:g} um/min, {s.tubulins_per_um:g} tubulins/um",
        f"  length (um)         mean {number_text(a.mean_length)}, final {number_text(a.final_length)}, "
        f"max {number_text(a.max_length)}",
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
        f"{number_text(km.median if km else None)} s",
        f"  gamma fit           shape {number_text(g.shape)} {interval_text(g.shape_low, g.shape_high)}, "
        f"rate {number_text(g.rate)} {interval_text(g.rate_low, g.rate_high)} per s, mean {number_text(g.mean)} s",
    ]
    if a.hazard_by_age is not None:
        h = a.hazard_by_age
        cells = [f"{number_text(lo, 3)}-{number_text(hi, 3)} s: {number_text(r.rate, 3)}"
                 for lo, hi, r in zip(h.edges[:-1], h.edges[1:], h.rates)]
        out.append("  hazard by age /s    " + ", ".join(cells))
    if a.hazard_by_cap is not None:
        h = a.hazard_by_cap
        cells = [f"{number_text(lo, 3)}-{number_text(hi, 3)}: {number_text(r.rate, 3)}"
                 for lo, hi, r in zip(h.edges[:-1], h.edges[1:], h.rates)]
        out.append("  hazard by n_GTP /s  " + ", ".join(cells))
    if a.triggered is not None:
        tr = a.triggered
        lags = np.asarray(tr["lag_s"])
        picks = [int(np.argmin(np.abs(lags - x))) for x in (-30, -10, -5, 0, 5, 10)]
        cells = [f"{lags[i]:+g} s: {number_text(tr['n_gtp']['mean'][i], 3)}" for i in picks]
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
