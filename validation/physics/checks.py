"""The validation checks: limits in which the rate laws give the answer.

Each check runs the simulator with fixed seeds and returns Results; a quick
run uses fewer or shorter runs of the same kind.  Figures are drawn by
``figures.py`` from the data a check leaves in ``Context.data``.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Dict, List

import numpy as np

from . import simulate as sim
from . import theory
from .result import Result, chi_square

N_PF = theory.N_PF
K_ASSOC = 50.0                 # c1 * c2 = 5 /uM/s * 10 uM in the protofilament checks
TUBULIN_PER_UM = 1625.0     # tubulins per micrometre of tube
BOUND = 4.0                 # |z| above this fails a line


@dataclass
class Context:
    binary: Path
    quick: bool
    workers: int = 4
    data: Dict[str, dict] = field(default_factory=dict)
    notes: List[str] = field(default_factory=list)   # printed under the table

    def pick(self, quick, full):
        return quick if self.quick else full


def independent_constants(off_rate: float, k_hydro: float = 0.0) -> List[float]:
    """No lateral bonds: every top leaves at c1 exp(c3) = off_rate."""
    return [5.0, 10.0, math.log(off_rate / 5.0), math.log(off_rate / 5.0), 0.0, 0.0, 0.0, 0.0, k_hydro]


def _batch_se(values: np.ndarray, batches: int = 20) -> float:
    """Standard error of the mean of a correlated series, by batch means."""
    n = len(values) // batches * batches
    means = values[:n].reshape(batches, -1).mean(axis=1)
    return float(means.std(ddof=1) / math.sqrt(batches))


# ---------------------------------------------------------------------------
# 1. Independent protofilaments
# ---------------------------------------------------------------------------

def independent_protofilaments(ctx: Context) -> List[Result]:
    """Each protofilament is a birth-death walk on the seed: drift, diffusion, mean.

    Without lateral bonds and hydrolysis every top leaves at the same rate
    mu and every protofilament gains a layer at lambda, independently; the
    seed only blocks deaths at its own height.  Away from the seed
    M = n_tub - 13 (lambda - mu) t and M^2 - 13 (lambda + mu) t are
    martingales, so increments between table rows (rows fall at events, which
    are stopping times) have mean 13 (lambda - mu) dt and variance
    13 (lambda + mu) dt exactly.
    """
    mu = 20.0
    runs = ctx.pick(12, 120)
    horizon = 200.0
    skip = 5.0        # the seed is felt only in the first second or so
    base = sim.Run(independent_constants(mu), time_limit=horizon, out_time_step=1.0)
    tables = sim.parallel(lambda s: sim.table(replace(base, seed=s), ctx.binary),
                          [1000 + i for i in range(runs)], ctx.workers)
    dn, dt, last_t, last_n = [], [], [], []
    for t in tables:
        time = t["ticks"] / sim.TICKS_PER_SECOND
        keep = time >= skip
        dn.append(np.diff(t["n_tub"][keep]))
        dt.append(np.diff(time[keep]))
        last_t.append(time[-1])
        last_n.append(t["n_tub"][-1])
    dn, dt = np.concatenate(dn).astype(float), np.concatenate(dt)
    drift = N_PF * (K_ASSOC - mu)
    diffusion = N_PF * (K_ASSOC + mu)
    v = dn.sum() / dt.sum()
    dm = dn - drift * dt
    v_se = math.sqrt((dm ** 2).sum()) / dt.sum()
    var = (dm ** 2).sum() / dt.sum()
    var_se = float(np.std(dm ** 2, ddof=1) * math.sqrt(len(dm)) / dt.sum())

    # Mean height per protofilament at the last row (the first after 200 s).
    last_t, last_n = np.array(last_t), np.array(last_n)
    m = theory.protofilament_mean_height(K_ASSOC, mu, 2, np.concatenate([[horizon], last_t]))
    residual = last_n / N_PF - m[1:]
    mean_h = m[0] + residual.mean()
    mean_se = residual.std(ddof=1) / math.sqrt(runs)
    name = "1 independent protofilaments"
    return [
        Result(name, "drift of n_tub", drift, v, v_se, BOUND, "/s"),
        Result(name, "growth speed", drift / TUBULIN_PER_UM * 60, v / TUBULIN_PER_UM * 60,
               v_se / TUBULIN_PER_UM * 60, BOUND, "um/min"),
        Result(name, "variance of n_tub increments per s", diffusion, var, var_se, BOUND, "/s"),
        Result(name, "mean height at 200 s, master equation", m[0], mean_h, mean_se, BOUND, "layers"),
    ]


# ---------------------------------------------------------------------------
# 2. Below and at the critical concentration of independent protofilaments
# ---------------------------------------------------------------------------

class GridSampler:
    """n_tub at the grid times t0, t0 + step, ... from a table with every change."""

    def __init__(self, t0: float, step: float):
        self.next = int(round(t0 * sim.TICKS_PER_SECOND))
        self.step = int(round(step * sim.TICKS_PER_SECOND))
        self.samples: List[np.ndarray] = []
        self.last_n = None

    def __call__(self, rows):
        ticks, n = rows["ticks"], rows["n_tub"]
        if not len(ticks):
            return
        grid = np.arange(self.next, ticks[-1], self.step) if ticks[-1] > self.next else np.zeros(0, np.int64)
        if len(grid):
            # The state at g is the one after the last event at or before g.
            idx = np.searchsorted(ticks, grid, side="right") - 1
            values = np.where(idx >= 0, n[np.maximum(idx, 0)], self.last_n if self.last_n is not None else -1)
            self.samples.append(values)
            self.next = int(grid[-1] + self.step)
        self.last_n = n[-1]

    def values(self) -> np.ndarray:
        return np.concatenate(self.samples) if self.samples else np.zeros(0, np.int64)


def critical_independent(ctx: Context) -> List[Result]:
    """Stationary n_tub below the critical point; the mean height at it."""
    name = "2 critical point, independent"
    results = []

    # Below: off-rate 100 /s against 50 /s on; every event changes n_tub and,
    # with out_band 0, earns a row, so the table is the whole path.
    mu = 100.0
    runs, horizon = ctx.pick((4, 150.0), (8, 1250.0))
    t0, step = 10.0, 1.0

    def sample(seed):
        run = sim.Run(independent_constants(mu), time_limit=horizon, out_band=0, seed=seed)
        sampler = GridSampler(t0, step)
        sim.stream(run, ctx.binary, sampler)
        return sampler.values()

    n = np.concatenate(sim.parallel(sample, [2000 + i for i in range(runs)], ctx.workers))
    dist = theory.stationary_n_tub(K_ASSOC, mu)
    mean_se = _batch_se(n.astype(float))
    sq = (n - dist.mean()) ** 2
    results.append(Result(name, "stationary mean n_tub (mu = 100 /s)", dist.mean(), n.mean(), mean_se,
                          BOUND))
    results.append(Result(name, "stationary variance of n_tub", dist.var(), sq.mean(),
                          _batch_se(sq.astype(float)), BOUND))
    # Chi-square over the histogram, tail bins merged to an expectation >= 5.
    kmax = int(n.max()) + 1
    k = np.arange(kmax + 1)
    expected = dist.pmf(k) * len(n)
    expected[-1] += dist.sf(kmax) * len(n)
    observed = np.bincount(np.minimum(n, kmax), minlength=kmax + 1).astype(float)
    obs_b, exp_b = _merge_bins(observed, expected, 5.0)
    stat = float(((obs_b - exp_b) ** 2 / exp_b).sum())
    results.append(chi_square(name, f"histogram of n_tub, {len(n)} samples 1 s apart", stat,
                              len(obs_b) - 1, BOUND))
    ctx.data["stationary"] = {"k": k, "observed": observed, "pmf": dist.pmf(k), "samples": len(n)}

    # At the critical point: on = off = 50 /s; the seed reflects each walk.
    runs = ctx.pick(24, 240)
    horizon = 200.0
    # Rows every 0.01 s: the last row, the first after 200 s, is at most about
    # 0.01 s late, where the mean height rises by under 0.003 layers.
    base = sim.Run(independent_constants(K_ASSOC), time_limit=horizon, out_time_step=0.01)
    tables = sim.parallel(lambda s: sim.table(replace(base, seed=s), ctx.binary),
                          [3000 + i for i in range(runs)], ctx.workers)
    h = np.array([t["n_tub"][-1] / N_PF for t in tables])
    m = float(theory.protofilament_mean_height(K_ASSOC, K_ASSOC, 2, [horizon])[0])
    results.append(Result(name, "mean height at 200 s, on = off = 50 /s", m, h.mean(),
                          h.std(ddof=1) / math.sqrt(runs), BOUND, "layers"))
    return results


def _merge_bins(observed: np.ndarray, expected: np.ndarray, minimum: float):
    """Merge neighbouring bins from both ends until each expects >= minimum."""
    obs, exp = list(observed), list(expected)
    out_o, out_e, acc_o, acc_e = [], [], 0.0, 0.0
    for o, e in zip(obs, exp):
        acc_o += o
        acc_e += e
        if acc_e >= minimum:
            out_o.append(acc_o)
            out_e.append(acc_e)
            acc_o = acc_e = 0.0
    if acc_e > 0:
        out_o[-1] += acc_o
        out_e[-1] += acc_e
    return np.array(out_o), np.array(out_e)


# ---------------------------------------------------------------------------
# 3. Critical concentration with lateral bonds
# ---------------------------------------------------------------------------

class Occupancy:
    """Time spent at each n_tub after t0, from a table with a row per change."""

    def __init__(self, t0: float, size: int = 1 << 15):
        self.t0 = int(round(t0 * sim.TICKS_PER_SECOND))
        self.ticks = np.zeros(size)
        self.prev = None

    def __call__(self, rows):
        t, n = rows["ticks"], rows["n_tub"]
        if self.prev is not None:
            t = np.concatenate([[self.prev[0]], t])
            n = np.concatenate([[self.prev[1]], n])
        start, end = np.maximum(t[:-1], self.t0), np.maximum(t[1:], self.t0)
        # The last bin collects every longer tube (only sums over tails are used).
        np.add.at(self.ticks, np.minimum(n[:-1], len(self.ticks) - 1), (end - start).astype(float))
        self.prev = (t[-1], n[-1])


def critical_lateral(ctx: Context) -> List[Result]:
    """c* = exp(c3 + (12 c5 + c6) / 13) from the stationary length below it.

    Without hydrolysis and with c7 = c8 = 0 each rate is k_assoc = c1 c2 on and
    c1 exp(sum of the leaving subunit's bonds) off, so the chain is in
    detailed balance with the weight c2^n exp(-(sum of all bonds)).  Lifting
    a tube by one layer (a full layer slid in on the seed) is a one-to-one
    map that adds 13 subunits and, whatever the tip, 13
    longitudinal bonds, 12 lateral bonds and two seam half contacts: it
    multiplies the weight by (c2 / c*)^13.  Below c* the length has a
    stationary law, and since the lift is onto the tubes with every
    protofilament above the seed, P(n + 13) = (c2 / c*)^13 P(n) +
    P(n + 13, some protofilament at the seed).  The table has no heights, so
    R keeps that term; from n + 13 = 26 on it adds 0.0002 to R, a fiftieth of
    the full run's error (validation/critical-boundary measures it).  At c2 = c*
    a layer more costs nothing: net growth stops there, which is the
    critical concentration.  The check measures R = T(n >= 26) / T(n >= 13)
    at c2 = 0.95 c* and reports c* = c2 R^(-1/13).
    """
    name = "3 critical point, lateral bonds"
    results = []
    c3, c5, ratio, n0 = 8.0, -7.0, 0.95, 13
    # At 0.95 c* the length relaxes over a hundred seconds or more: the first
    # 1000 s (500 s in the quick run) of each run are dropped.
    runs, horizon, burn_in = ctx.pick((4, 2500.0, 500.0), (24, 9000.0, 1000.0))
    for c6 in (-7.0, -9.0, -5.0):
        c_star = theory.critical_concentration(c3, c5, c6)
        conc = ratio * c_star

        def occupancy(seed):
            run = sim.Run([5.0, conc, c3, c3, c5, c6, 0.0, 0.0, 0.0], time_limit=horizon,
                          out_band=0, seed=seed)
            occ = Occupancy(burn_in)
            sim.stream(run, ctx.binary, occ)
            return occ.ticks

        seeds = [4000 + 100 * int(-c6) + i for i in range(runs)]
        occ = np.array(sim.parallel(occupancy, seeds, ctx.workers))
        above, base = occ[:, n0 + N_PF:].sum(axis=1), occ[:, n0:].sum(axis=1)
        r = above.sum() / base.sum()
        r_se = np.std(above - r * base, ddof=1) * math.sqrt(runs) / base.sum()
        measured = conc * r ** (-1.0 / N_PF)
        se = measured * r_se / r / N_PF
        results.append(Result(name, f"c* (uM), c5 = -7, c6 = {c6:g}", c_star, measured, se, BOUND))
        if c6 == -7.0:
            ctx.data["critical"] = {"occupancy": occ, "ratio": ratio, "c_star": c_star}
    return results


# ---------------------------------------------------------------------------
# 4. The GTP cap
# ---------------------------------------------------------------------------

def pure_growth_constants(k_hydro: float) -> List[float]:
    """Association at 50 /s and no dissociation to speak of (5 e^-30 /s)."""
    return [5.0, 10.0, -30.0, -30.0, 0.0, 0.0, 0.0, 0.0, k_hydro]


def read_snapshots(path: Path):
    """Frames of fort.50: (heading tick times, ymax, codes (frames, 31, 13))."""
    data = path.read_bytes()
    frame = 23 + 31 * 157
    n = len(data) // frame
    heads, codes = [], []
    for f in range(n):
        chunk = data[f * frame:(f + 1) * frame]
        heads.append(chunk[:23])
        codes.append(np.frombuffer(chunk[23:], dtype=np.uint8).reshape(31, 157))
    if len(data) != n * frame:
        raise sim.SimulationError(f"{path}: incomplete snapshot")
    h = np.frombuffer(b"".join(heads), dtype=np.uint8).reshape(n, 23)
    c = np.stack(codes) if codes else np.zeros((0, 31, 157), np.uint8)
    states = c[:, :, 11:156:12].astype(np.int64) - 0x30     # the last digit of each field
    return sim._ticks(h, 0), sim._digits(h, 10, 22), states


def gtp_cap(ctx: Context) -> List[Result]:
    """Mean n_GTP and the GTP probability against depth in pure growth; the
    covered GTP of the default set in steady growth."""
    from scipy.special import hyp1f1
    name = "4 GTP cap"
    results = []
    horizon = 380.0            # 50 layers/s stays below the height limit of 19950
    runs = ctx.pick(6, 40)
    profiles = {}
    for k_hydro in (0.4, 2.0, 10.0):
        burn_in = 5.0 + 15.0 / k_hydro

        def one(seed):
            run = sim.Run(pure_growth_constants(k_hydro), time_limit=horizon, out_time_step=1.0,
                          detail_output=1, seed=seed)

            def read(directory, rows):
                return rows, read_snapshots(directory / "fort.50")
            return sim.with_detail(run, ctx.binary, read, trace=False)

        out = sim.parallel(one, [5000 + int(10 * k_hydro) * 100 + i for i in range(runs)], ctx.workers)
        mean, var = theory.cap_mean_gtp(K_ASSOC, k_hydro), N_PF * K_ASSOC / k_hydro
        means, sqs = [], []
        for rows, _ in out:
            keep = rows["ticks"] >= burn_in * sim.TICKS_PER_SECOND
            g = rows["n_gtp"][keep].astype(float)
            means.append(g.mean())
            sqs.append(((g - mean) ** 2).mean())
        means, sqs = np.array(means), np.array(sqs)
        results.append(Result(name, f"mean n_GTP, k_hydro = {k_hydro:g}", mean, means.mean(),
                              means.std(ddof=1) / math.sqrt(runs), BOUND))
        results.append(Result(name, f"variance of n_GTP (Poisson), k_hydro = {k_hydro:g}", var, sqs.mean(),
                              sqs.std(ddof=1) / math.sqrt(runs), BOUND))

        # Depth profile.  A snapshot shows the lattice at its threshold time
        # T (nothing happens between T and the event that writes it).  Given
        # m associations on a protofilament by T, their times are uniform on
        # [0, T], so the subunit d layers down, covered by the d-th latest,
        # was covered T * Beta(d, m - d + 1) ago and is GTP with probability
        # 1F1(d; m + 1; -k_hydro T) (-> (k_assoc / (k_assoc + k_hydro))^d).
        depth_obs, depth_exp, depth_n = np.zeros(31), np.zeros(31), np.zeros(31)
        sums = {"1-5": [0.0, 0.0, 0.0], "6-30": [0.0, 0.0, 0.0]}
        gdp_tops = 0
        for _, (ticks, ymax, states) in out:
            for f in range(len(ticks)):
                threshold = 100.0 + 10.0 * f
                if not 0 <= ticks[f] - threshold * sim.TICKS_PER_SECOND <= 1000:
                    raise sim.SimulationError(f"snapshot {f} at {ticks[f]} ticks, not just after {threshold} s")
                for x in range(N_PF):
                    column = states[f, :, x]            # row r is layer ymax - r
                    filled = np.flatnonzero(column > 0)
                    if not len(filled):
                        continue                        # its top lies below the 31 layers shown
                    top_row = filled[0]
                    h = ymax[f] - top_row
                    m = h - 5
                    d = np.arange(0, 31 - top_row)
                    gtp = column[top_row:] == 1
                    gdp_tops += int(not gtp[0])
                    p = hyp1f1(d[1:], m + 1, -k_hydro * threshold)
                    depth_obs[d] += gtp
                    depth_exp[d[1:]] += p
                    depth_n[d] += 1
                    for key, lo, hi in (("1-5", 1, 5), ("6-30", 6, 30)):
                        sel = (d[1:] >= lo) & (d[1:] <= hi)
                        if sel.any():
                            resid = gtp[1:][sel].sum() - p[sel].sum()
                            sums[key][0] += gtp[1:][sel].sum()
                            sums[key][1] += p[sel].sum()
                            sums[key][2] += resid ** 2
        results.append(Result(name, f"GTP tops, k_hydro = {k_hydro:g}", depth_n[0], depth_n[0] - gdp_tops,
                              0.0, BOUND, exact=True))
        for key, (obs, exp, ss) in sums.items():
            results.append(Result(name, f"GTP subunits at depth {key}, k_hydro = {k_hydro:g}", exp, obs,
                                  math.sqrt(ss), BOUND))
        profiles[k_hydro] = {"observed": depth_obs, "expected": depth_exp, "n": depth_n,
                             "formula": theory.cap_depth_profile(K_ASSOC, k_hydro, np.arange(31))}
    ctx.data["cap"] = profiles
    results.extend(default_cap(ctx))
    return results


def default_cap(ctx: Context) -> List[Result]:
    """Covered GTP of the default set in steady growth against the hydrolysis flux.

    n_GTP rises by one per association and falls by one per GTP-tubulin that
    leaves and per hydrolysis, and hydrolyses come at k_hydro times the
    covered GTP C, so over a window E[k_hydro * integral of C] = dn/dt T +
    (GDP-tubulin lost) - (change of n_GTP): the cap is (dn/dt)/k_hydro plus
    what the tip loses as GDP.  A table row per event gives every term; a
    window runs from 20 s to the first row 200 tubulins below the running
    maximum (a stopping time: the onset of a catastrophe), and only while
    every protofilament stands above the seed (n_tub >= 130), so that C =
    n_GTP - (13 - GDP tops).
    """
    k_hydro = 0.4
    runs, horizon = ctx.pick((2, 200.0), (16, 600.0))
    constants = [5.0, 10.0, 8.0, 11.5, -7.0, -7.0, 0.0, 0.0, k_hydro]

    def window(seed):
        rows = sim.table(sim.Run(constants, time_limit=horizon, out_event_step=1, seed=seed), ctx.binary)
        t, n, g, gdp = rows["ticks"], rows["n_tub"], rows["n_gtp"], rows["n_gdp_top"]
        start = np.searchsorted(t, 20 * sim.TICKS_PER_SECOND)
        stop = (n < np.maximum.accumulate(n) - 200) | (n < 130)
        stop[:start] = False
        end = int(np.argmax(stop)) if stop.any() else len(t) - 1
        if end <= start + 1:
            return None
        covered = (g - (N_PF - gdp)).astype(float)
        dt = np.diff(t[start:end + 1]).astype(float)
        integral = (covered[start:end] * dt).sum() / sim.TICKS_PER_SECOND
        dn, dg = np.diff(n[start:end + 1]), np.diff(g[start:end + 1])
        hydro = int(((dn == 0) & (dg == -1)).sum())
        gdp_lost = int(((dn == -1) & (dg == 0)).sum())
        length = (t[end] - t[start]) / sim.TICKS_PER_SECOND
        return integral, length, hydro, gdp_lost, int(n[end] - n[start]), int(g[end] - g[start])

    found = [w for w in sim.parallel(window, [6000 + i for i in range(runs)], ctx.workers) if w]
    integral, length, hydro, gdp_lost, dn, dg = (sum(w[i] for w in found) for i in range(6))
    measured = integral / length
    predicted = (dn + gdp_lost - dg) / (k_hydro * length)
    ctx.data["default_cap"] = {"windows": len(found), "seconds": length, "growth_per_s": dn / length,
                               "plain": dn / length / k_hydro, "gdp_lost": gdp_lost, "dn_gtp": dg,
                               "measured": measured}
    ctx.notes.append(f"4: default set, {len(found)} growth windows, {length:.0f} s in all: dn/dt = "
                     f"{dn / length:.1f} /s, so (dn/dt)/k_hydro = {dn / length / k_hydro:.1f}; GDP-tubulin "
                     f"lost {gdp_lost / length:.2f} /s, n_GTP changed by {dg}; measured cap {measured:.1f}")
    return [Result("4 GTP cap", "covered GTP, default set in growth, against (dn/dt + GDP lost - "
                   "dn_GTP/dt)/k_hydro", predicted, measured, math.sqrt(hydro) / (k_hydro * length), BOUND)]


# ---------------------------------------------------------------------------
# 5. Waiting times and the rate law of every event class
# ---------------------------------------------------------------------------

# Every class has events: weak lateral bonds, the couplings switched on, a
# hydrolysis fast enough (1000 /s) that a covered GTP seldom waits beside
# another (so the site of each hydrolysis can be told), and a weak bond on GTP
# so that a subunit often leaves before the one under it hydrolyses.
RATE_LAW_CONSTANTS = [5.0, 1.0, math.log(100.0), 0.0, -1.0, -1.5, 1.0, 1.0, 1000.0]
ENVIRONMENTS = [(1, 1), (2, 1), (3, 1), (1, 2), (2, 2), (1, 3), (2, 3)]


def dissociation_rates(c, heights: np.ndarray, below_gtp: np.ndarray):
    """Rate and (i, j, k) class of every top's dissociation; heights (n, 13)."""
    h = heights
    nf = np.zeros_like(h)
    nf[:, 1:] += h[:, :-1] >= h[:, 1:]      # left neighbour x - 1 as high
    nf[:, :-1] += h[:, 1:] >= h[:, :-1]     # right neighbour x + 1
    ns = np.zeros_like(h)
    # Protofilament 1 faces (13, y-1) and (13, y-2); 13 faces (1, y+1), (1, y+2).
    ns[:, 0] = np.where(h[:, 12] >= h[:, 0] - 1, 2, np.where(h[:, 12] >= h[:, 0] - 2, 1, 0))
    ns[:, 12] = np.where(h[:, 0] >= h[:, 12] + 2, 2, np.where(h[:, 0] >= h[:, 12] + 1, 1, 0))
    c1, c3, c4, c5, c6, c7, c8 = c[0], c[2], c[3], c[4], c[5], c[6], c[7]
    energy = (np.where(below_gtp, c3, c4) + nf * c5 + ns * c6 / 2.0 + (nf == 2) * c7
              + nf * ns * c8 / 2.0)
    rate = np.where(h >= 4, c1 * np.exp(energy), 0.0)
    return rate, np.where(below_gtp, 2, 1), nf + 1, ns + 1


def rate_law(ctx: Context) -> List[Result]:
    """E[R dt] = 1, E[(R dt)^2] = 2, and each class's count against its compensator.

    Between events the total rate R is constant, so R dt is exponential with
    mean 1 and second moment 2.  The count N_c(t) of events of class c minus
    the integral of its rate over the recorded state is a martingale with
    variance the integral itself, so z = (N - L) / sqrt(L) per class.
    """
    from .compensator import reconstruct
    name = "5 rate law"
    c = RATE_LAW_CONSTANTS
    runs, events = ctx.pick((1, 250_000), (8, 250_000))
    tick = 1.0 / sim.TICKS_PER_SECOND

    def one(seed):
        run = sim.Run(c, event_limit=events, out_event_step=1, detail_output=1, seed=seed)

        def read(directory, rows):
            parts = list(sim.read_trace_file(directory / "fort.55"))
            heights = np.concatenate([p["heights"] for p in parts])
            ticks = np.concatenate([p["ticks"] for p in parts])
            if len(ticks) != len(rows["ticks"]) or (ticks != rows["ticks"]).any():
                raise sim.SimulationError("trace and table disagree on the events")
            return ticks, heights, rows
        ticks, heights, rows = sim.with_detail(run, ctx.binary, read, snapshots=False)
        iv = reconstruct(heights, rows["n_tub"], rows["n_gtp"], rows["n_gdp_top"])
        m = len(ticks) - 2                      # interval k ends with event k + 1
        use = iv.known[:m]
        state = heights[1:m + 1][use]           # heights after event k
        dt = (ticks[1:m + 1] - ticks[:m])[use] * tick
        rate, ci, cj, ck = dissociation_rates(c, state, iv.below_gtp[:m][use])
        assoc = N_PF * c[0] * c[1]
        hydro = c[8] * iv.covered[:m][use]
        total = assoc + rate.sum(axis=1) + hydro
        change = (heights[2:m + 2] - heights[1:m + 1])[use]
        moved = change != 0
        is_assoc = (change > 0).any(axis=1)
        is_dissoc = (change < 0).any(axis=1)
        which = np.argmax(moved, axis=1)
        out = {"rdt": total * dt, "r2": total ** 2, "known": int(use.sum()), "intervals": m,
               "mismatches": iv.mismatches, "checked": iv.checked,
               "assoc": (is_assoc.sum(), (assoc * dt).sum()),
               "hydro": ((~moved.any(axis=1)).sum(), (hydro * dt).sum())}
        rows_i = np.arange(len(dt))
        fired = np.zeros_like(rate, dtype=bool)
        fired[rows_i[is_dissoc], which[is_dissoc]] = True
        for i in (1, 2):
            for j, k in ENVIRONMENTS:
                sel = (ci == i) & (cj == j) & (ck == k)
                out[(i, j, k)] = (int((fired & sel).sum()), float((rate * sel * dt[:, None]).sum()))
        return out

    found = sim.parallel(one, [7000 + i for i in range(runs)], ctx.workers)
    rdt = np.concatenate([f["rdt"] for f in found])
    r2 = np.concatenate([f["r2"] for f in found])
    # The table's 10-us times add rounding of variance 2 tick^2 / 12 to each dt.
    second = (rdt ** 2).mean() - r2.mean() * 2.0 * tick ** 2 / 12.0
    results = [
        Result(name, "state reconstruction: rows that disagree with the table",
               0, sum(f["mismatches"] for f in found), 0.0, BOUND, exact=True),
        Result(name, "E[R dt] between events", 1.0, rdt.mean(), rdt.std(ddof=1) / math.sqrt(len(rdt)), BOUND),
        Result(name, "E[(R dt)^2] between events", 2.0, second, (rdt ** 2).std(ddof=1) / math.sqrt(len(rdt)),
               BOUND),
    ]

    def total_of(key):
        return sum(f[key][0] for f in found), sum(f[key][1] for f in found)

    def line(label, count, compensator):
        results.append(Result(name, f"{label}: events against integrated rate", compensator, count,
                              math.sqrt(compensator), BOUND))

    line("association", *total_of("assoc"))
    line("hydrolysis", *total_of("hydro"))
    classes = {(i, j, k): total_of((i, j, k)) for i in (1, 2) for j, k in ENVIRONMENTS}
    for i, label in ((2, "GTP"), (1, "GDP")):
        line(f"dissociation, {label} below", sum(v[0] for key, v in classes.items() if key[0] == i),
             sum(v[1] for key, v in classes.items() if key[0] == i))
    for j, k in ENVIRONMENTS:
        line(f"dissociation, {j - 1} lateral + {k - 1} seam half contacts",
             sum(classes[(i, j, k)][0] for i in (1, 2)), sum(classes[(i, j, k)][1] for i in (1, 2)))
    populated = [(n, l) for n, l in classes.values() if l >= 5.0]
    stat = sum((n - l) ** 2 / l for n, l in populated)
    results.append(chi_square(name, f"dissociation in all {len(populated)} (nucleotide, lateral, seam) classes",
                              stat, len(populated), BOUND))
    known = sum(f["known"] for f in found) / sum(f["intervals"] for f in found)
    ctx.notes.append(f"5: {len(rdt)} intervals between events with every rate known "
                     f"({100 * known:.1f} % of them), {sum(f['checked'] for f in found)} table rows "
                     f"compared with the reconstruction")
    ctx.data["rate_law"] = {"known_fraction": known, "classes": classes, "events": len(rdt),
                            "checked": sum(f["checked"] for f in found)}
    return results
