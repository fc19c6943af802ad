"""A segmentation by the GTP cap, which only a simulation can give: the
reference that the length-based analysis is measured against.

The tube is capped while it holds GTP tubulin and uncapped once it has none:
with hysteresis on the table's n_GTP column, a row with n_GTP <= ``low``
makes it uncapped and one with n_GTP >= ``high`` capped again (between the
two the state holds).  Capped -> uncapped is a catastrophe;  uncapped ->
capped is a rescue when the tube is then farther than ``seed_distance``
from the seed, and the end of a complete depolymerisation otherwise (the
seed's regenerated layers bring GTP back).  None of this looks at the
length record, so it marks each transition independently of it.  A capped
episode shorter than ``min_episode`` seconds inside a shortening, away from
the seed, is a flicker, not a rescue (a few GTP subunits caught by the
shrinking end for half a second), and joins the uncapped episodes around it.

Core speeds: the least-squares slope of L(t) over an episode's rows at least
``trim`` of its duration (and ``min_trim`` seconds) from either end, pooled
over episodes weighted by the fitted span.  An uncapped episode is fitted
whole.  A capped one is fitted over its growth away from the seed: from its
last row within ``seed_distance`` of the seed to its length maximum (an
episode that never gets farther is left out), for two reasons:

* after the maximum the tube is already shortening while its last GTP
  subunits go, slowly at first: the catastrophe is under way and n_GTP
  reaches zero only at its end (2-4 s and 0.2-0.5 µm later with a GDP bond
  of 12.5 kT, the fast-shortening set);
* within ``seed_distance`` of the seed the tube is seconds old: its
  lattice still holds GTP subunits, and the seed's regenerated layers are
  GTP, so n_GTP stays above zero through the small falls a tube makes
  there, and the cap does not tell them from growth (with a 12.5 kT GDP
  bond, one capped episode in ten falls back 0.05 µm or more before it
  leaves the seed's neighbourhood; none does in the default set).

Both are a few seconds an episode, which the trim covers in episodes of
minutes but not in ones of tens of seconds.  ``capped_growth_speed`` is the
slope over whole capped episodes, for comparison.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional

import numpy as np

__all__ = ["CapEpisode", "CapReference", "cap_reference"]


@dataclass(frozen=True)
class CapEpisode:
    capped: bool
    start: int
    end: int
    t0: float
    t1: float


@dataclass
class CapReference:
    episodes: List[CapEpisode]
    catastrophes: int
    rescues: int
    complete_depolymerisations: int
    growth_speed: Optional[float]       # µm/min, growing away from the seed
    shortening_speed: Optional[float]   # µm/min, positive
    growth_time: float                  # s capped
    shortening_time: float              # s uncapped
    capped_growth_speed: Optional[float] = None   # µm/min, whole capped episodes
    growth_fit_time: float = 0.0        # s of capped time growing away from the seed

    def as_dict(self) -> dict:
        return {"catastrophes": self.catastrophes, "rescues": self.rescues,
                "complete_depolymerisations": self.complete_depolymerisations,
                "growth_speed_um_per_min": self.growth_speed,
                "shortening_speed_um_per_min": self.shortening_speed,
                "capped_time_s": self.growth_time, "uncapped_time_s": self.shortening_time,
                "capped_growth_speed_um_per_min": self.capped_growth_speed,
                "growing_away_from_seed_s": self.growth_fit_time}


def _episodes(t, gtp, low: int, high: int) -> List[CapEpisode]:
    out, state, start = [], None, 0
    for i, g in enumerate(gtp):
        new = False if g <= low else True if g >= high else state
        if new is None:
            new = True
        if state is not None and new != state:
            out.append(CapEpisode(state, start, i, float(t[start]), float(t[i])))
            start = i
        state = new
    if len(t):
        out.append(CapEpisode(bool(state), start, len(t) - 1, float(t[start]),
                              float(t[-1])))
    return out


def _join_flickers(eps: List[CapEpisode], L, min_episode: float,
                   seed_distance: float) -> List[CapEpisode]:
    out: List[CapEpisode] = []
    for e in eps:           # states alternate, so out[-2] has e's state
        f = out[-1] if out else None
        if len(out) >= 2 and f.capped and f.t1 - f.t0 < min_episode \
                and L[f.start] > seed_distance:
            out.pop()
            a = out.pop()
            e = CapEpisode(a.capped, a.start, e.end, a.t0, e.t1)
        out.append(e)
    return out


def _growth(t, L, e: CapEpisode, seed_distance: float) -> Optional[CapEpisode]:
    """The rows of capped episode e over which the tube grows away from the
    seed: from its last row within seed_distance of it up to its length
    maximum; None when it never gets farther."""
    top = e.start + int(np.argmax(L[e.start:e.end + 1]))
    if L[top] <= seed_distance:
        return None
    near = np.flatnonzero(L[e.start:top + 1] <= seed_distance)
    first = e.start + (int(near[-1]) if near.size else 0)
    return CapEpisode(True, first, top, float(t[first]), float(t[top])) \
        if top > first else None


def _core_slope(t, L, e: CapEpisode, trim: float, min_trim: float):
    """(slope µm/s, fitted span s) of an episode's core, or None."""
    margin = max(trim * (e.t1 - e.t0), min_trim)
    sel = slice(e.start, e.end + 1)
    ts, ls = t[sel], L[sel]
    keep = (ts >= e.t0 + margin) & (ts <= e.t1 - margin)
    if keep.sum() < 3:
        return None
    ts, ls = ts[keep], ls[keep]
    d = ts - ts.mean()
    ss = float(d @ d)
    return (float(d @ (ls - ls.mean())) / ss, float(ts[-1] - ts[0])) if ss > 0 else None


def cap_reference(t, L, gtp, low: int = 0, high: int = 10, seed_distance: float = 0.2,
                  min_episode: float = 2.0, trim: float = 0.1,
                  min_trim: float = 1.0) -> CapReference:
    """The cap segmentation of rows (t s, L µm, n_GTP) and what it counts."""
    t = np.asarray(t, dtype=float)
    L = np.asarray(L, dtype=float)
    eps = _join_flickers(_episodes(t, np.asarray(gtp), low, high), L, min_episode,
                         seed_distance)
    cats = resc = seed = 0
    for a, b in zip(eps, eps[1:]):
        if a.capped and not b.capped:
            cats += 1
        elif not a.capped and b.capped:
            reached = L[a.start:b.start + 1].min() <= seed_distance
            seed += reached
            resc += not reached

    def pooled(episodes):
        fits = [f for e in episodes for f in [_core_slope(t, L, e, trim, min_trim)] if f]
        span = sum(w for _, w in fits)
        return 60.0 * sum(v * w for v, w in fits) / span if span > 0 else None

    capped = [e for e in eps if e.capped]
    growing = [g for e in capped for g in [_growth(t, L, e, seed_distance)] if g]
    shrink = pooled([e for e in eps if not e.capped])
    return CapReference(eps, cats, resc, seed, pooled(growing),
                        None if shrink is None else -shrink,
                        sum(e.t1 - e.t0 for e in capped),
                        sum(e.t1 - e.t0 for e in eps if not e.capped),
                        capped_growth_speed=pooled(capped),
                        growth_fit_time=sum(g.t1 - g.t0 for g in growing))
