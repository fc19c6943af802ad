"""Piecewise-linear segmentation of a length record L(t) into phases.

The record is a sequence of rows (t_i, L_i), t in seconds, L in micrometres.
Every phase starts and ends on a row, consecutive phases share their
boundary row, and the phases cover the whole record.  Four steps:

1. Turning points, with hysteresis ``hysteresis`` (µm).  Walking along the
   record, the running maximum of a rise (minimum of a fall) becomes a
   turning point as soon as the length has moved back from it by more than
   ``hysteresis``.  Smaller reversals never end a rise or a fall.  This
   splits the record into alternately rising and falling legs.
2. Straight pieces.  Each leg is split top-down: while some row lies more
   than ``hysteresis`` away (vertically) from the chord joining the two ends
   of a piece, the piece is cut at the row farthest from it.  This finds
   changes of speed, such as a pause inside a rise.
3. Classification by speed v (µm/min), the least-squares slope of L(t)
   over the rows of a piece, boundary rows included: a piece with
   |v| < ``pause_speed`` is a pause; otherwise a piece of a rising leg is
   growth and one of a falling leg is shortening (a piece that runs against
   its leg is a pause).  Adjacent pieces of the same kind are joined; should
   the joined phase's own speed not fit its kind any more, it becomes a pause.
4. Minimum duration.  While some phase lasts less than ``min_duration``
   seconds (and there is more than one phase), the shortest such phase is
   absorbed into its longer neighbour; the joined phase takes the kind its
   own speed gives (step 3, its direction being the sign of L_end - L_start)
   and is joined in turn with neighbours of that kind, as in step 3, so that
   a short reversal inside a growth phase leaves a single growth phase.
   A shortening that ends within ``seed_distance`` of the seed is never
   absorbed, however short: a fast fall to the seed (1-2 s at 50 µm/min)
   is a catastrophe and a complete depolymerisation, not part of a growth.

5. Core speed.  A phase starts and ends in a transition: after the length
   maximum the tube first shortens slowly while its cap is lost (about
   -2 to -6 µm/min for a few seconds against -18 steady), and growth slows
   as the cap dwindles.  The slope of the whole phase mixes these in (-17 %
   on short shortenings).  So each phase of at least ``CORE_MIN_ROWS`` rows
   is fitted by three straight pieces, least squares, each piece free (not
   joined to its neighbours), the middle one spanning at least half of the
   rows and each end piece at most a quarter; the middle piece is the
   phase's core and its slope the core speed.  The ends take the
   transitions when there are any, and a phase without them loses only some
   precision.  Breaks are searched on a grid of at most ``CORE_GRID`` rows
   per phase with prefix sums, so a phase costs O(CORE_GRID^2) however long.
   A phase of fewer rows (``CORE_INTERIOR_ROWS`` to ``CORE_MIN_ROWS``, as
   microscope frames 2-5 s apart give) has as its core the rows between its
   first and last, leaving out the two end intervals, where a transition
   shorter than a frame lies; a phase of fewer rows still is its own core.
   A core is *measured* (``Phase.core_measured``) when the phase moved at
   least ``CORE_MIN_UM`` of its kind (1 µm growing, 1.5 µm shortening) over
   at least ``CORE_MIN_ROWS`` rows, so that the three-piece fit had the
   rows to find its transitions.  A fall starts with the cap's loss, 2-10 s
   at a few µm/min, 0.2-0.5 µm of the fall with a GDP bond of 12.5 kT (its
   10th and 90th percentiles), and an end piece holds at most a quarter of
   the rows, a quarter of the fall where rows come every few tubulins: so a
   shorter fall is mostly transition and its middle piece still holds part
   of it.  At 53 µm/min, falls under 1 µm have cores of 15-20 µm/min, falls
   of 1-1.5 µm 49 µm/min, of 1.5-2 µm 52.3 and longer ones 52.6-53.4
   (validation/reference_speeds.py); measured from 1 µm, the pooled
   shortening speed of that set was 2-2.4 % low over 24-48 one-hour runs,
   from 1.5 µm 1.0-1.1 %, and 2 µm leaves too few measured phases where
   tubes stay near the seed (8 µM tubulin).  Growth ends without so long a
   transition: its phases of 1-1.5 µm measure their speed as well as longer
   ones, and leaving them out (1.5 µm for growth too) moved the growth
   speed of tubes near the seed 0.3-1.2 % away from the cap's and made a
   fit to such tubes (docs/fit/gamma.yaml) seven times less precise.  A
   phase of a few frames 3 s apart has the transition in its first frames,
   which leaving out one interval at each end does not remove (-5 % on the
   slower set's shortening), hence the rows.

A phase's speed (for its kind) is the least-squares slope of all its rows,
which a boundary misplaced by a row or two hardly moves, unlike the chord.
"""

from __future__ import annotations

import functools
import heapq
from dataclasses import dataclass
from typing import List

import numpy as np

__all__ = ["Phase", "GROWTH", "SHORTENING", "PAUSE", "segment", "core_fit", "core_fits",
           "DEFAULT_HYSTERESIS", "DEFAULT_MIN_DURATION", "DEFAULT_PAUSE_SPEED"]

GROWTH = "growth"
SHORTENING = "shortening"
PAUSE = "pause"

DEFAULT_HYSTERESIS = 0.2      # µm
DEFAULT_MIN_DURATION = 2.0    # s
DEFAULT_PAUSE_SPEED = 0.5     # µm/min
CORE_MIN_ROWS = 12            # fewer rows: the core is the phase without its end rows
CORE_INTERIOR_ROWS = 5        # fewer rows still: the core is the whole phase
CORE_GRID = 96                # break rows tried per phase
CORE_CHUNK = 4096             # ranges whose residuals are computed at once
# µm a phase must move for its core to be measured: shorter ones are mostly
# transition (step 5)
CORE_MIN_UM = {"growth": 1.0, "shortening": 1.5, "pause": 1.0}


@dataclass(frozen=True)
class Phase:
    kind: str
    start: int          # index of the first row
    end: int            # index of the last row (shared with the next phase)
    t0: float
    t1: float
    l0: float           # µm
    l1: float           # µm
    speed: float        # µm/min, least-squares slope over the phase's rows
    core_speed: float   # µm/min, slope of the middle piece (step 5)
    core_t0: float
    core_t1: float
    cut_start: bool = False   # begins at the first row of a record that began earlier
    cut_end: bool = False     # ends at the last row of the record

    @property
    def duration(self) -> float:
        return self.t1 - self.t0

    @property
    def core_duration(self) -> float:
        return self.core_t1 - self.core_t0

    @property
    def core_measured(self) -> bool:
        """The phase moved far enough for its core to leave out its transitions."""
        return abs(self.l1 - self.l0) >= CORE_MIN_UM[self.kind] and \
            self.end - self.start + 1 >= CORE_MIN_ROWS

    def as_dict(self) -> dict:
        return {"kind": self.kind, "start_row": self.start, "end_row": self.end,
                "t_start_s": self.t0, "t_end_s": self.t1, "length_start_um": self.l0,
                "length_end_um": self.l1, "duration_s": self.duration,
                "speed_um_per_min": self.speed, "core_speed_um_per_min": self.core_speed,
                "core_t_start_s": self.core_t0, "core_t_end_s": self.core_t1,
                "cut_start": self.cut_start, "cut_end": self.cut_end}


def _first_spread(L: np.ndarray, tol: float) -> int:
    """First row i at which max(L[:i+1]) - min(L[:i+1]) exceeds tol, or -1."""
    spread = np.maximum.accumulate(L) - np.minimum.accumulate(L)
    hit = np.flatnonzero(spread > tol)
    return int(hit[0]) if hit.size else -1


def _first_reversal(L: np.ndarray, e: int, direction: int, tol: float) -> int:
    """First row i > e at which L has moved back by more than tol from the
    running extremum of L[e..i] (maximum when rising, minimum when falling),
    or -1.  Searched in windows that double, so a leg costs about its length."""
    n = len(L)
    width = 256
    while True:
        stop = min(n, e + width)
        piece = L[e:stop] if direction > 0 else -L[e:stop]
        back = np.maximum.accumulate(piece) - piece
        hit = np.flatnonzero(back > tol)
        if hit.size:
            return e + int(hit[0])
        if stop == n:
            return -1
        width *= 2


def _turning_points(L: np.ndarray, tol: float) -> List[int]:
    """Indices of the turning points (first and last row included).

    A leg's turning point is its extremum (the first row that reaches it),
    and the row that moved back by more than tol from it opens the next leg,
    as its running extremum so far."""
    n = len(L)
    points = [0]
    i = _first_spread(L, tol)
    if i >= 0:
        # The first leg starts at the first row and runs towards the
        # extremum reached last (row i is the new maximum or minimum).
        hi, lo = int(np.argmax(L[:i + 1])), int(np.argmin(L[:i + 1]))
        direction, e = (1, hi) if hi > lo else (-1, lo)
        while True:
            i = _first_reversal(L, e, direction, tol)
            if i < 0:
                break
            leg = L[e:i]
            points.append(e + int(leg.argmax() if direction > 0 else leg.argmin()))
            direction, e = -direction, i
    if points[-1] != n - 1:
        points.append(n - 1)
    return points


def _split(t: np.ndarray, L: np.ndarray, a: int, b: int, tol: float, out: List[int]):
    """Append to ``out`` the cut rows strictly between a and b (in order)."""
    stack = [(a, b)]
    cuts = []
    while stack:
        i, j = stack.pop()
        if j - i < 2:
            continue
        ts, ls = t[i + 1:j], L[i + 1:j]
        dt = t[j] - t[i]
        chord = L[i] + (L[j] - L[i]) * ((ts - t[i]) / dt if dt > 0 else 0.0)
        dev = np.abs(ls - chord)
        k = int(dev.argmax())
        if dev[k] > tol:
            m = i + 1 + k
            cuts.append(m)
            stack.append((i, m))
            stack.append((m, j))
    out.extend(sorted(cuts))


def _speed(t: np.ndarray, L: np.ndarray, i: int, j: int) -> float:
    """Least-squares slope of rows i..j, in µm/min."""
    ts, ls = t[i:j + 1], L[i:j + 1]
    m = j + 1 - i
    # np.add.reduce(x) / m is x.mean() without its wrapper (the same sum);
    # x.dot(y) is x @ y, the same BLAS dot, in half the time.
    dt = ts - np.add.reduce(ts) / m
    ss = float(dt.dot(dt))
    return 60.0 * float(dt.dot(ls - np.add.reduce(ls) / m)) / ss if ss > 0 else 0.0


def _sse(D: np.ndarray) -> np.ndarray:
    """Residual sum of squares of the least-squares line over each range of
    rows whose sums of (1, t, L, tt, LL, tL) are the rows of D."""
    m, st, sl, stt, sll, stl = D
    vtt = stt - st * st / m
    vtl = stl - st * sl / m
    vll = sll - sl * sl / m
    with np.errstate(invalid="ignore", divide="ignore"):
        return vll - np.where(vtt > 0, vtl * vtl / np.where(vtt > 0, vtt, 1.0), 0.0)


def _breaks(first: int, last: int, count: int) -> np.ndarray:
    """``count`` rows evenly from first to last (count >= 2), rounded down,
    each once: np.unique(np.linspace(first, last, count).astype(int)), with
    linspace's own arithmetic (its values to the bit) and without its
    wrappers, which cost more than the rest of a phase's grid."""
    x = np.arange(count) * ((last - first) / (count - 1)) + first
    x[-1] = last
    x = x.astype(int)
    return x[np.concatenate(([True], x[1:] != x[:-1]))]


@functools.lru_cache(maxsize=1024)
def _core_breaks(n: int):
    """The breaks tried in a phase of n rows: a, the first row of the middle
    piece, and b, one past its last."""
    quarter = n // 4
    a = _breaks(2, quarter, min(CORE_GRID // 2, quarter - 1))
    b = _breaks(n - quarter, n - 2, min(CORE_GRID // 2, quarter - 1))
    a.flags.writeable = b.flags.writeable = False
    return a, b


def core_fits(t: np.ndarray, L: np.ndarray, ranges) -> list:
    """For each phase (i, j) of ``ranges`` (rows i..j of t, L): (first row,
    last row), counted from i, of the middle piece of the best three-piece fit
    (step 5), or None when it has too few rows.

    The pieces of all phases are fitted together; each phase keeps
    its own prefix sums (of its rows relative to its first row) and its
    first minimum over its pairs of breaks, so its result is that of fitting
    it alone."""
    out = [None] * len(ranges)
    fit = [k for k, (i, j) in enumerate(ranges) if j - i + 1 >= CORE_MIN_ROWS]
    if not fit:
        return out
    first = np.array([ranges[k][0] for k in fit])
    n = np.array([ranges[k][1] for k in fit]) - first + 1
    # Phase p's rows are columns at[p]..at[p + 1]-1 of X, its prefix sums
    # columns zero[p] (a zero) to zero[p] + n[p] of S.
    at = np.concatenate([[0], np.cumsum(n)])
    zero = at[:-1] + np.arange(len(fit))
    rows = np.arange(at[-1]) - np.repeat(at[:-1] - first, n)
    tc = t[rows] - np.repeat(t[first], n)
    lc = L[rows] - np.repeat(L[first], n)
    X = np.stack((np.ones(at[-1]), tc, lc, tc * tc, lc * lc, tc * lc))
    S = np.zeros((6, at[-1] + len(fit)))
    for p in range(len(fit)):
        X[:, at[p]:at[p + 1]].cumsum(axis=1, out=S[:, zero[p] + 1:zero[p] + 1 + n[p]])
    # Phases with as many breaks of each kind go together: for each group,
    # the ranges of the left piece of each a, the middle piece of each pair
    # (a-major) and the right piece of each b, phase by phase.  The end pieces
    # depend on one break each: fitted once per break.
    breaks = [_core_breaks(int(m)) for m in n]
    groups = {}
    for p, (a, b) in enumerate(breaks):
        groups.setdefault((len(a), len(b)), []).append(p)
    size = sum(len(members) * (na + 1) * (nb + 1) - len(members)
               for (na, nb), members in groups.items())
    D = np.empty((6, size))
    o = 0
    for (na, nb), members in groups.items():
        g, z = len(members), zero[members]
        SA = S[:, np.stack([breaks[p][0] for p in members]) + z[:, None]]     # (6, g, na)
        SB = S[:, np.stack([breaks[p][1] for p in members]) + z[:, None]]     # (6, g, nb)
        for piece, k in ((SA - S[:, z][:, :, None], g * na),
                         (SB[:, :, None, :] - SA[:, :, :, None], g * na * nb),
                         (S[:, z + n[members]][:, :, None] - SB, g * nb)):
            D[:, o:o + k] = piece.reshape(6, k)
            o += k
    # In chunks whose temporaries stay in the cache.
    sse = np.concatenate([_sse(D[:, c:c + CORE_CHUNK]) for c in range(0, size, CORE_CHUNK)])
    o = 0
    for (na, nb), members in groups.items():
        g = len(members)
        left = sse[o:o + g * na].reshape(g, na, 1)
        middle = sse[o + g * na:o + g * na * (nb + 1)].reshape(g, na, nb)
        right = sse[o + g * na * (nb + 1):o + g * (na * (nb + 1) + nb)].reshape(g, 1, nb)
        o += g * (na * (nb + 1) + nb)
        best = (left + middle + right).reshape(g, na * nb).argmin(axis=1)
        for p, k in zip(members, best.tolist()):
            ka, kb = divmod(k, nb)
            out[fit[p]] = (int(breaks[p][0][ka]), int(breaks[p][1][kb]) - 1)
    return out


def core_fit(t: np.ndarray, L: np.ndarray):
    """(first row, last row) of the middle piece of the best three-piece fit of
    rows (t, L) (step 5), or None when there are too few rows."""
    return core_fits(np.asarray(t), np.asarray(L), [(0, len(t) - 1)])[0]


class _Slopes:
    """Least-squares slopes of row ranges in O(1) for long ranges.

    Prefix sums lose precision on short ranges far from the first row, so
    ranges of up to ``DIRECT`` rows are fitted directly.
    """

    DIRECT = 2048

    def __init__(self, t: np.ndarray, L: np.ndarray):
        self.t, self.L = t, L
        self.fitted = {}
        tc, lc = t - t[0], L - L[0]
        zero = np.zeros(1)
        self.st = np.concatenate([zero, np.cumsum(tc)])
        self.sl = np.concatenate([zero, np.cumsum(lc)])
        self.stt = np.concatenate([zero, np.cumsum(tc * tc)])
        self.stl = np.concatenate([zero, np.cumsum(tc * lc)])

    def direct(self, i: int, j: int) -> float:
        """_speed(t, L, i, j), each range fitted once (joined phases are
        fitted again as they grow, and the final phases at the end)."""
        v = self.fitted.get((i, j))
        if v is None:
            v = self.fitted[(i, j)] = _speed(self.t, self.L, i, j)
        return v

    def speed(self, i: int, j: int) -> float:
        m = j - i + 1
        if m <= self.DIRECT:
            return self.direct(i, j)
        st = self.st[j + 1] - self.st[i]
        sl = self.sl[j + 1] - self.sl[i]
        den = m * (self.stt[j + 1] - self.stt[i]) - st * st
        num = m * (self.stl[j + 1] - self.stl[i]) - st * sl
        return 60.0 * num / den if den > 0 else 0.0

    def kind(self, i: int, j: int, pause_speed: float) -> str:
        """Kind of rows i..j; its direction is the sign of L[j] - L[i]."""
        v = self.speed(i, j)
        direction = 1 if self.L[j] >= self.L[i] else -1
        if abs(v) < pause_speed or v * direction <= 0:
            return PAUSE
        return GROWTH if v > 0 else SHORTENING


class _Phases:
    """Doubly linked list of phases over row ranges, for steps 3 and 4."""

    def __init__(self, t, fit: _Slopes, bounds: List[int], kinds: List[str],
                 pause_speed: float):
        n = len(kinds)
        self.t, self.fit, self.pause_speed = t, fit, pause_speed
        self.start, self.end, self.kind = bounds[:-1], bounds[1:], list(kinds)
        self.prev = list(range(-1, n - 1))
        self.next = list(range(1, n + 1))
        self.next[-1] = -1
        self.version = [0] * n      # -1 once merged into its predecessor
        self.alive = n

    def duration(self, k: int) -> float:
        return self.t[self.end[k]] - self.t[self.start[k]]

    def merge(self, a: int, b: int) -> None:
        """Append phase b (which follows a) to a."""
        self.end[a] = self.end[b]
        self.next[a] = self.next[b]
        if self.next[b] != -1:
            self.prev[self.next[b]] = a
        self.version[b] = -1
        self.alive -= 1

    def settle(self, k: int) -> int:
        """Join k with neighbours of its kind; returns the phase that holds k.

        A joined growth or shortening phase whose own speed no longer has
        that kind (|v| below the pause speed, or the wrong sign) becomes a
        pause and is joined in turn with neighbouring pauses.
        """
        prev, nxt, kind = self.prev, self.next, self.kind
        while True:
            joined = False
            while prev[k] != -1 and kind[prev[k]] == kind[k]:
                p = prev[k]
                self.merge(p, k)
                k, joined = p, True
            while nxt[k] != -1 and kind[nxt[k]] == kind[k]:
                self.merge(k, nxt[k])
                joined = True
            if not joined or kind[k] == PAUSE:
                return k
            v = self.fit.speed(self.start[k], self.end[k])
            if abs(v) < self.pause_speed or (v > 0) != (kind[k] == GROWTH):
                kind[k] = PAUSE
            else:
                return k

    def to_seed(self, k: int, seed_distance) -> bool:
        return (seed_distance is not None and self.kind[k] == SHORTENING
                and self.fit.L[self.end[k]] <= seed_distance)

    def absorb_short(self, min_duration: float, seed_distance=None) -> None:
        """Step 4, shortest phase first (a heap with lazy deletion); a fall
        to the seed stays."""
        heap = [(self.duration(k), self.start[k], k, 0)
                for k in range(len(self.kind))
                if self.version[k] >= 0 and not self.to_seed(k, seed_distance)]
        heapq.heapify(heap)
        while heap and self.alive > 1:
            d, _, k, v = heapq.heappop(heap)
            if v != self.version[k]:
                continue            # merged away or changed since it was queued
            if d >= min_duration:
                break
            p, q = self.prev[k], self.next[k]
            if p != -1 and self.to_seed(p, seed_distance):
                p = -1              # joined to it, a fall would lose its end at the seed
            if p == -1 and q == -1:
                continue
            if q == -1 or (p != -1 and self.duration(p) >= self.duration(q)):
                self.merge(p, k)
                k = p
            else:
                self.merge(k, q)
            self.kind[k] = self.fit.kind(self.start[k], self.end[k], self.pause_speed)
            k = self.settle(k)
            self.version[k] += 1
            if self.to_seed(k, seed_distance):
                continue
            heapq.heappush(heap, (self.duration(k), self.start[k], k, self.version[k]))

    def ranges(self):
        k = 0
        while k != -1:
            yield self.kind[k], self.start[k], self.end[k]
            k = self.next[k]


def segment(t, L, hysteresis: float = DEFAULT_HYSTERESIS,
            min_duration: float = DEFAULT_MIN_DURATION,
            pause_speed: float = DEFAULT_PAUSE_SPEED,
            cut_start: bool = False, seed_distance=None) -> List[Phase]:
    """Split the record (t [s], L [µm]) into growth, shortening and pause phases.

    ``cut_start``: the record began after the run did, so its first phase
    started earlier (its lifetime is censored on the left).  ``seed_distance``
    (µm, or None): a shortening that ends this close to the seed is kept
    whatever its duration (step 4)."""
    t = np.asarray(t, dtype=np.float64)
    L = np.asarray(L, dtype=np.float64)
    if t.ndim != 1 or t.shape != L.shape:
        raise ValueError("t and L must be 1-D arrays of the same length")
    if not (np.isfinite(t).all() and np.isfinite(L).all()):
        raise ValueError("t and L must be finite")
    if np.any(np.diff(t) < 0):
        raise ValueError("times must not decrease")
    if hysteresis < 0 or min_duration < 0 or pause_speed < 0:
        raise ValueError("hysteresis, min_duration and pause_speed must be >= 0")
    if len(t) < 2 or t[-1] <= t[0]:
        return []
    fit = _Slopes(t, L)

    # Steps 1-3.
    turns = _turning_points(L, hysteresis)
    bounds, kinds = [0], []
    for a, b in zip(turns[:-1], turns[1:]):
        direction = 1 if L[b] >= L[a] else -1
        cuts: List[int] = []
        _split(t, L, a, b, hysteresis, cuts)
        for i, j in zip([a] + cuts, cuts + [b]):
            v = fit.speed(i, j)
            if abs(v) < pause_speed or v * direction <= 0:
                kinds.append(PAUSE)
            else:
                kinds.append(GROWTH if v > 0 else SHORTENING)
            bounds.append(j)
    phases = _Phases(t, fit, bounds, kinds, pause_speed)
    for k in range(len(kinds)):
        if phases.version[k] >= 0:
            phases.settle(k)

    # Step 4.
    phases.absorb_short(min_duration, seed_distance)

    out = []
    last = len(t) - 1
    ranges = list(phases.ranges())
    cores = core_fits(t, L, [(i, j) for _, i, j in ranges])
    for (kind, i, j), core in zip(ranges, cores):
        speed = fit.direct(i, j)
        if core is None and j - i + 1 >= CORE_INTERIOR_ROWS:
            core = (1, j - i - 1)
        a, b = (i, j) if core is None else (i + core[0], i + core[1])
        out.append(Phase(kind, i, j, float(t[i]), float(t[j]), float(L[i]), float(L[j]),
                         speed, speed if core is None else fit.direct(a, b),
                         float(t[a]), float(t[b]), cut_start=(i == 0 and cut_start),
                         cut_end=(j == last)))
    return out
