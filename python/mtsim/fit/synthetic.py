"""Targets measured on the simulator itself at known parameters, to check
that a fit recovers them: each condition is simulated ``replicates`` times
for ``hours`` in all, and each statistic pooled over the runs (frequencies:
count over exposure, error sqrt(count) / exposure; speeds: the phase-time
weighted mean, error sd / sqrt(runs)) becomes a target [value, error].
"""

from __future__ import annotations

from typing import Dict, Mapping, Sequence

from .core import pooled
from .engine import Executor
from .targets import STATISTICS

__all__ = ["synthetic_targets"]


def synthetic_targets(executor: Executor, truth: Mapping[str, float],
                      fit: Mapping[str, Sequence[float]], conditions: Sequence[Mapping],
                      statistics: Sequence[str], hours: float, replicates: int,
                      master_seed: int, base: Mapping[str, float] = None,
                      name: str = "truth") -> Dict:
    """A targets mapping (as load_targets reads it) whose statistics were
    simulated at ``truth`` (the free parameters' true values) and base."""
    base = dict(base or {})
    points = [(f"c{k}", {**base, **cond, **truth}) for k, cond in enumerate(conditions)]
    runs, _ = executor.run(name, master_seed, points, replicates, hours * 3600 / replicates,
                           1.4 / 3600)
    out_conditions = []
    for k, cond in enumerate(conditions):
        mine = [r for r in runs if r.point == f"c{k}"]
        entry = dict(cond)
        for s in statistics:
            v = pooled(STATISTICS[s], mine, 0.0, 1.0)
            if v.get("value") is None or v.get("se") is None:
                raise ValueError(f"condition {k}: the runs at the truth have no {s}")
            entry[s] = [float(f"{v['value']:.6g}"), float(f"{v['se']:.3g}")]
        out_conditions.append(entry)
    return {"base": base, "fit": {n: [float(a), float(b)] for n, (a, b) in fit.items()},
            "conditions": out_conditions, "master_seed": master_seed}
