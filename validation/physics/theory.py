"""What the rate laws predict exactly, in the limits the checks use.

Every number here follows from the rates of the model:

* association of GTP-tubulin at the next free site of a protofilament, at
  k_assoc = c1 * c2;
* dissociation of a top subunit above the three seed layers, at
  c1 * exp(c_long) * exp(c5)^n_lat * sqrt(exp(c6))^n_seam (c7 = c8 = 0), where
  c_long is c3 when the subunit below holds GTP and c4 when it holds GDP;
* hydrolysis of a covered GTP-tubulin above the seed, at k_hydro = c9.
"""

from __future__ import annotations

import math

import numpy as np
from scipy import sparse, stats
from scipy.sparse.linalg import expm_multiply

N_PF = 13


def birth_death_generator(birth: float, death: float, size: int) -> sparse.csc_matrix:
    """Transpose generator of one protofilament's height above the seed.

    State k = 0 .. size-1 is the number of layers above the seed; the seed
    never dissociates, so state 0 has no death.  The top state only reflects
    (``size`` is chosen so that it is never reached in the time asked).
    """
    k = np.arange(size)
    up = np.full(size, float(birth))
    up[-1] = 0.0
    down = np.where(k > 0, float(death), 0.0)
    out = -(up + down)
    # Column j holds the rates out of state j: dp/dt = A p.
    return sparse.diags([up[:-1], out, down[1:]], [-1, 0, 1], format="csc")


def protofilament_mean_height(birth: float, death: float, start: int,
                              times) -> np.ndarray:
    """E[layers above the seed](t) of one protofilament, from its master equation.

    The walk starts ``start`` layers above the seed.  Since the seed blocks
    only the deaths at height 0, d E[h]/dt = birth - death (1 - P0(t)), so
    E[h](t) = start + (birth - death) t + death * integral of P0; the integral
    is the last component of the exponential of the generator extended by one
    accumulating state.  The state space is cut where a walk could not come
    back to the seed within t (above a drift, a return from m layers up has
    probability (death / birth)^m); the cut is exact to far below 1e-12.
    """
    times = np.atleast_1d(np.asarray(times, dtype=float))
    horizon = times.copy()
    if birth > death:
        # From t_sat on the walk without the seed would be more than 12
        # standard deviations above it (start + v t >= 12 sqrt((b + d) t)),
        # so P0 no longer contributes.
        v, s2 = birth - death, birth + death
        t_sat = ((6.0 * math.sqrt(s2) + math.sqrt(36.0 * s2 + v * start)) / v) ** 2
        horizon = np.minimum(times, t_sat)
    t_max = float(horizon.max())
    size = int(start + max(birth - death, 0.0) * t_max + 12.0 * math.sqrt((birth + death) * t_max)) + 20
    a = birth_death_generator(birth, death, size)
    e0 = sparse.csr_matrix(([1.0], ([0], [0])), shape=(1, size))
    b = sparse.bmat([[a, None], [e0, sparse.csr_matrix((1, 1))]], format="csc")
    p0 = np.zeros(size + 1)
    p0[start] = 1.0
    occupancy = np.array([expm_multiply(b * t, p0)[-1] for t in horizon])
    return start + (birth - death) * times + death * occupancy


def stationary_n_tub(birth: float, death: float) -> stats.rv_discrete:
    """Stationary n_tub of 13 independent protofilaments below the critical point.

    Each height above the seed is geometric, P(k) = (1 - r) r^k with r =
    birth/death; the sum of 13 of them is negative binomial.
    """
    r = birth / death
    return stats.nbinom(N_PF, 1.0 - r)


def critical_concentration(c3: float, c5: float, c6: float) -> float:
    """Tubulin concentration of zero net growth (no hydrolysis, c7 = c8 = 0).

    A full layer of 13 subunits adds 13 longitudinal bonds, 12 full lateral
    bonds and two seam half contacts, whatever the shape of the tip; with
    additive bonds the rates satisfy detailed balance with the weight
    c2^n * exp(-(sum of bonds)), so one layer more multiplies the weight by
    (c2 / c*)^13 with c* = exp(c3 + (12 c5 + c6) / 13) (c1 cancels).
    """
    return math.exp(c3 + (12.0 * c5 + c6) / N_PF)


def cap_mean_gtp(k_assoc: float, k_hydro: float) -> float:
    """Mean n_GTP of a tube in pure growth.

    Each protofilament's top is GTP; every association covers the top below
    it, and a covered GTP-tubulin waits an exponential time of rate k_hydro:
    covered GTP per protofilament is an M/M/infinity queue with mean
    k_assoc / k_hydro (and Poisson distributed).
    """
    return N_PF * (1.0 + k_assoc / k_hydro)


def cap_depth_profile(k_assoc: float, k_hydro: float, depths: np.ndarray) -> np.ndarray:
    """P(GTP at depth d below the top) = (k_assoc / (k_assoc + k_hydro))^d.

    The subunit d layers down was covered when the d-th latest association
    of its protofilament arrived, a Gamma(d, k_assoc) time ago.
    """
    q = k_assoc / (k_assoc + k_hydro)
    return q ** np.asarray(depths, dtype=float)
