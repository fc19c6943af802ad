"""How much of check 3's tail ratio comes from tubes with a protofilament at the seed.

Lifting every protofilament by one layer maps the tubes of n tubulins one to
one onto the tubes of n + 13 whose protofilaments all stand above the seed,
and multiplies the weight by (c2 / c*)^13, so exactly

    P(n + 13) = (c2 / c*)^13 P(n) + P(n + 13, some protofilament at the seed).

Check 3 reads T(n >= 26) / T(n >= 13) from the table, which cannot tell the
last term apart.  This study reruns check 3's c6 = -7 case with the trace
(the 13 heights before every event) and measures that ratio with and without
the boundary term, and T(every protofilament above the seed) / T(all), which
is (c2 / c*)^13 with no boundary term at all, on several sets of seeds.
"""

from __future__ import annotations

import math
from pathlib import Path
from typing import List

import numpy as np

from . import simulate as sim
from . import theory

C3, C5, C6, RATIO = 8.0, -7.0, -7.0, 0.95     # check 3's first case
SIZE = 1 << 10


def occupancy(binary: Path, seed: int, horizon: float, burn_in: float) -> np.ndarray:
    """Time (ticks) after burn_in at each (every protofilament above the seed?, n_tub)."""
    conc = RATIO * theory.critical_concentration(C3, C5, C6)
    run = sim.Run([5.0, conc, C3, C3, C5, C6, 0.0, 0.0, 0.0], time_limit=horizon, out_band=0,
                  detail_output=1, seed=seed)
    occ = np.zeros((2, SIZE))
    t0 = int(round(burn_in * sim.TICKS_PER_SECOND))
    last = [None]

    def consume(rec):
        # A record shows the state before its event, so it holds since the previous event.
        t = rec["ticks"]
        start = np.concatenate([[t[0] if last[0] is None else last[0]], t[:-1]])
        above = (rec["heights"].min(axis=1) > 3).astype(int)     # layers 1-3 are the seed
        np.add.at(occ, (above, np.minimum(rec["n_tub"], SIZE - 1)),
                  (np.maximum(t, t0) - np.maximum(start, t0)).astype(float))
        last[0] = t[-1]

    sim.stream_trace(run, binary, consume)
    return occ


def _ratio(num: np.ndarray, den: np.ndarray):
    """Ratio of sums over runs and its delta-method standard error."""
    r = num.sum() / den.sum()
    return r, float(np.std(num - r * den, ddof=1) * math.sqrt(len(num)) / den.sum())


def report(occ: np.ndarray, label: str) -> List[str]:
    """Lines of the three estimates of (c2 / c*)^13 for runs ``occ`` (runs, 2, SIZE)."""
    pred = RATIO ** theory.N_PF
    tot = occ.sum(axis=1)
    lines = []
    for name, num, den in (
            ("T(n >= 26) / T(n >= 13), check 3", tot[:, 26:].sum(1), tot[:, 13:].sum(1)),
            ("the same, every protofilament above the seed at n >= 26",
             occ[:, 1, 26:].sum(1), tot[:, 13:].sum(1)),
            ("T(every protofilament above the seed) / T(all)", occ[:, 1].sum(1), tot.sum(1))):
        r, se = _ratio(num, den)
        lines.append(f"{label}: {name}: {r:.5f} +- {se:.5f} (z {(r - pred) / se:+.2f})")
    return lines


def main(binary: Path, bases, runs: int, horizon: float, burn_in: float, workers: int) -> str:
    out = [f"(c2 / c*)^13 = {RATIO ** theory.N_PF:.5f}; {runs} runs of {horizon:g} s per set, "
           f"the first {burn_in:g} s dropped"]
    sets = []
    for base in bases:
        seeds = [base + 100 * int(-C6) + i for i in range(runs)]
        occ = np.array(sim.parallel(lambda s: occupancy(binary, s, horizon, burn_in), seeds, workers))
        sets.append(occ)
        out += report(occ, f"seeds {seeds[0]}-{seeds[-1]}")
    pooled = np.concatenate(sets)
    out += report(pooled, f"all {len(pooled)} runs")
    tot = pooled.sum(axis=1)
    share = 1.0 - pooled[:, 1].sum(0) / np.maximum(tot.sum(0), 1.0)
    out.append("share of the time at n with a protofilament at the seed: " + ", ".join(
        f"n = {n}: {share[n]:.2g}" for n in (13, 20, 26, 29, 32, 35, 38)))
    return "\n".join(out)
