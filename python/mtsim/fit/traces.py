"""Targets of a fit measured from a trace file.

A condition of a targets file may give, instead of numbers, the trace file
of an experiment and the microscope that recorded it::

    conditions:
      - tubulin_uM: 10
        traces: experiment.csv                 # relative to the targets file
        observe: {frame_interval_s: 3, noise_um: 0.05, detect_um: 0.3}
        statistics: [growth_speed_um_per_min, catastrophe_per_min]   # optional

The file is analysed as ``mtsim-analyze`` analyses a trace file, with the
given frame interval and noise (:func:`mtsim.analysis.traces.analyze_traces`);
each statistic's value is the pooled one and its standard error the spread
of that pooled value over ``RESAMPLES`` resamples of the traces with
replacement (seeded, so reproducible; the gamma shape's from its interval).  Every simulated run of the fit is
then analysed through the same observation model (``mtsim-analyze
--observe``), so that the fit compares like with like.
"""

from __future__ import annotations

import math
import os
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..analysis.observe import Observation
from ..analysis.segment import GROWTH, SHORTENING
from ..analysis.traces import analyze_traces, trace_speed
from ..io.readers import FormatError

__all__ = ["TRACE_STATISTICS", "RESAMPLES", "trace_targets", "observation_from",
           "observe_args"]

RESAMPLES = 400
RESAMPLE_SEED = 20261230

#: statistic name -> its value in a pooled analysis
TRACE_STATISTICS = {
    "growth_speed_um_per_min": lambda a: a.growth_speed.mean,
    "shortening_speed_um_per_min": lambda a: a.shortening_speed.mean,
    "catastrophe_per_min": lambda a: None if a.catastrophe.rate is None
    else 60.0 * a.catastrophe.rate,
    "rescue_per_min": lambda a: None if a.rescue.rate is None else 60.0 * a.rescue.rate,
    "growth_lifetime_gamma_shape": lambda a: a.growth_lifetime_gamma.shape,
}

OBSERVE_KEYS = ("frame_interval_s", "noise_um", "detect_um")


def observation_from(key: str, given) -> Observation:
    """The ``observe:`` mapping of a condition; ValueError names the key."""
    if not isinstance(given, dict) or set(given) - set(OBSERVE_KEYS) or \
            "frame_interval_s" not in given or "noise_um" not in given:
        raise ValueError(f"{key}: expected {{frame_interval_s: S, noise_um: SD, "
                         f"detect_um: L}} (detect_um optional), not {given!r}")
    try:
        values = {k: float(v) for k, v in given.items()}
        return Observation(values["frame_interval_s"], values["noise_um"],
                           values.get("detect_um", 0.0))
    except (TypeError, ValueError) as exc:
        raise ValueError(f"{key}: {exc}") from None


def observe_args(obs: Observation) -> List[str]:
    """The ``mtsim-analyze`` options that analyse a simulated run as observed."""
    return ["--observe", f"{obs.frame_interval_s!r},{obs.noise_um!r},{obs.detect_um!r}"]


def _resampled(result, picks, name: str) -> Optional[float]:
    """A statistic of the traces ``picks`` (indices) of ``result`` pooled as
    the trace analysis pools them (speeds over their phases, frequencies as
    pooled counts over pooled time)."""
    if name in ("growth_speed_um_per_min", "shortening_speed_um_per_min"):
        kind = GROWTH if name.startswith("growth") else SHORTENING
        return trace_speed([p for i in picks for p in result.traces[i].phases],
                           [x for i in picks for x in result.interiors[i]], kind).mean
    analyses = [result.traces[i] for i in picks]
    rate = "catastrophe" if name == "catastrophe_per_min" else "rescue"
    exposure = sum(getattr(a, rate).exposure for a in analyses)
    return 60.0 * sum(getattr(a, rate).count for a in analyses) / exposure \
        if exposure > 0 else None


def trace_targets(path: str, obs: Observation, statistics: Optional[Sequence[str]] = None,
                  resamples: int = RESAMPLES) -> Dict[str, Tuple[float, float]]:
    """statistic -> (pooled value, standard error) of the trace file at
    ``path``.  Speeds' and frequencies' errors are the spread of the pooled
    value over ``resamples`` resamples of the traces with replacement; the
    gamma shape's comes from its profile-likelihood interval (its log's
    half-width over 1.96), as the fit treats every fitted estimate.  A
    statistic the file does not determine (no such phase, no event, or no
    spread) raises ValueError naming it; without ``statistics``, those the
    file determines are given."""
    names = list(statistics) if statistics is not None else list(TRACE_STATISTICS)
    for name in names:
        if name not in TRACE_STATISTICS:
            raise ValueError(f"unknown statistic {name!r}; the statistics are "
                             f"{', '.join(TRACE_STATISTICS)}")
    try:
        result = analyze_traces(path, frame_interval_s=obs.frame_interval_s,
                                noise_um=obs.noise_um)
    except FormatError as exc:
        raise ValueError(str(exc)) from None
    n = len(result.traces)
    if n < 2:
        raise ValueError(f"{path}: {n} trace(s); resampling the standard errors needs "
                         f"at least two")
    picks = np.random.default_rng(RESAMPLE_SEED).integers(0, n, size=(resamples, n))
    out = {}
    for name in names:
        value = TRACE_STATISTICS[name](result.pooled)
        if name == "growth_lifetime_gamma_shape":
            g = result.pooled.growth_lifetime_gamma
            ok = value is not None and g.shape_low and g.shape_high
            se = value * (math.log(g.shape_high) - math.log(g.shape_low)) / (2 * 1.959964) \
                if ok else math.nan
        else:
            xs = [_resampled(result, pick, name) for pick in picks]
            xs = np.array([x for x in xs if x is not None], dtype=float)
            se = float(np.std(xs, ddof=1)) if xs.size > 1 else math.nan
        if value is None or not math.isfinite(se) or not se > 0:
            if statistics is None:
                continue                # by default, the statistics the file determines
            raise ValueError(f"{path}: {name} is not determined by its traces (value "
                             f"{value}, standard error {se:g}); leave it out of statistics")
        out[name] = (float(value), se)
    if not out:
        raise ValueError(f"{path}: its traces determine none of the statistics")
    return out


def resolve(path: str, base_dir: Optional[str]) -> str:
    return path if os.path.isabs(path) or not base_dir else os.path.join(base_dir, path)
