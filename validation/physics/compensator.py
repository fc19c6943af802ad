"""Event-by-event reconstruction of the lattice from a trace and a table row per event.

The trace gives the heights before every event and the table (one row per
event) n_GTP and the GDP tops after it, so the type and protofilament of every
event are known.  What is not written is the site of a hydrolysis: the
reconstruction keeps every covered subunit whose nucleotide it cannot tell in
a group with a known number of GTP among them (a hydrolysis with several
candidates merges them into one group with one GTP less).  A group is
resolved when its count reaches 0 or its size, and a member is resolved when
it becomes a top: the GDP-top count then says what it holds.  The rates of an
interval between two events are known when no subunit under a top is in an
unresolved group; only such intervals enter the sums.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, List, Optional, Set, Tuple

import numpy as np

N_PF = 13
REGENERATION_BELOW = 18
REGENERATION_HOLD_OFF = 5


@dataclass
class Group:
    sites: Set[Tuple[int, int]]
    count: Optional[int]     # GTP among the sites; None: known only from the next row


@dataclass
class Intervals:
    """Per interval k (after event k, before event k + 1)."""

    known: np.ndarray          # bool: every rate of the interval is known
    below_gtp: np.ndarray      # (n, 13) bool: the subunit under each top holds GTP
    covered: np.ndarray        # covered GTP-tubulin (hydrolysable)
    mismatches: int = 0        # rows where the table disagrees with the reconstruction
    checked: int = 0           # rows compared


class Reconstruction:
    def __init__(self, heights0: np.ndarray):
        self.h = [0] + [int(v) for v in heights0]      # 1-based
        self.gtp: Dict[Tuple[int, int], bool] = {}     # known nucleotides of layers >= 4
        for x in range(1, N_PF + 1):
            for y in range(4, self.h[x] + 1):
                self.gtp[(x, y)] = True
        # Covered GTP-tubulin known to be GTP; groups of undetermined ones.
        self.sure: Set[Tuple[int, int]] = {(x, y) for x in range(1, N_PF + 1)
                                            for y in range(4, self.h[x])}
        self.group_of: Dict[Tuple[int, int], Group] = {}
        self.countdown = 0

    # -- helpers ---------------------------------------------------------
    def top_is_gdp(self, x: int) -> bool:
        h = self.h[x]
        return h >= 4 and not self.gtp[(x, h)]

    def gdp_tops(self) -> int:
        return sum(self.top_is_gdp(x) for x in range(1, N_PF + 1))

    def gtp_tops(self) -> int:
        return sum(self.h[x] >= 4 and self.gtp[(x, self.h[x])] for x in range(1, N_PF + 1))

    def groups(self) -> List[Group]:
        seen, out = set(), []
        for g in self.group_of.values():
            if id(g) not in seen:
                seen.add(id(g))
                out.append(g)
        return out

    def covered(self) -> Optional[int]:
        total = len(self.sure)
        for g in self.groups():
            if g.count is None:
                return None
            total += g.count
        return total

    def settle(self, g: Group) -> None:
        """Resolve a group whose count is 0 or its size."""
        if g.count is None or not g.sites:
            return
        if g.count == 0 or g.count == len(g.sites):
            for s in g.sites:
                del self.group_of[s]
                self.gtp[s] = g.count > 0
                if g.count > 0:
                    self.sure.add(s)
            g.sites = set()

    def reveal(self, site: Tuple[int, int], is_gtp: bool) -> None:
        """A member of a group became a top and showed its nucleotide."""
        g = self.group_of.pop(site)
        g.sites.discard(site)
        self.gtp[site] = is_gtp
        if is_gtp and g.count is not None:
            g.count -= 1
        self.settle(g)

    def rates_known(self) -> bool:
        if self.covered() is None:
            return False
        return not any((x, self.h[x] - 1) in self.group_of for x in range(1, N_PF + 1))

    def below_gtp(self) -> np.ndarray:
        out = np.zeros(N_PF, dtype=bool)
        for x in range(1, N_PF + 1):
            y = self.h[x] - 1
            out[x - 1] = True if y <= 3 else self.gtp.get((x, y), False)
        return out

    # -- events -------------------------------------------------------------
    def associate(self, x: int) -> None:
        h = self.h[x]
        if h >= 4 and self.gtp[(x, h)]:
            self.sure.add((x, h))
        self.h[x] = h + 1
        self.gtp[(x, h + 1)] = True

    def dissociate(self, x: int, gdp_tops_after: int) -> None:
        h = self.h[x]
        del self.gtp[(x, h)]
        self.h[x] = h - 1
        new_top = (x, h - 1)
        if h - 1 < 4:
            return
        if new_top in self.sure:
            self.sure.discard(new_top)
        elif new_top in self.group_of:
            others = sum(self.top_is_gdp(p) for p in range(1, N_PF + 1) if p != x)
            self.reveal(new_top, gdp_tops_after - others == 0)

    def hydrolyse(self) -> None:
        candidates = set(self.sure)
        live = [g for g in self.groups() if g.count is None or g.count > 0]
        for g in live:
            candidates |= g.sites
        if len(candidates) == 1 and not any(g.count is None for g in live):
            (site,) = candidates
            if site in self.sure:
                self.sure.discard(site)
                self.gtp[site] = False
            else:
                self.reveal(site, False)   # count 1 of 1: it was the GTP
                self.gtp[site] = False
            return
        counts = [g.count for g in live]
        count = None if None in counts else len(self.sure) + sum(counts) - 1
        merged = Group(sites=candidates, count=count)
        for s in candidates:
            self.group_of[s] = merged
            self.gtp.pop(s, None)
        self.sure = set()
        self.settle(merged)

    def regenerate(self) -> None:
        """GDP-tubulin at layers 4 and 5 becomes GTP again."""
        for x in range(1, N_PF + 1):
            for y in (4, 5):
                site = (x, y)
                if y > self.h[x]:
                    continue
                if site in self.group_of:
                    g = self.group_of.pop(site)
                    g.sites.discard(site)
                    g.count = None            # how many GTP it held is not known
                elif self.gtp[site]:
                    continue
                self.gtp[site] = True
                if y < self.h[x]:
                    self.sure.add(site)

    def resolve_count(self, covered_in_table: int) -> None:
        unknown = [g for g in self.groups() if g.count is None]
        if len(unknown) == 1:
            g = unknown[0]
            g.count = covered_in_table - len(self.sure) - sum(
                x.count for x in self.groups() if x is not g)
            self.settle(g)
        elif len(unknown) > 1:    # merge: one unknown count is solvable
            merged = Group(sites=set().union(*(g.sites for g in unknown)), count=None)
            for s in merged.sites:
                self.group_of[s] = merged
            self.resolve_count(covered_in_table)


def reconstruct(heights: np.ndarray, n_tub_after: np.ndarray, n_gtp_after: np.ndarray,
                gdp_tops_after: np.ndarray) -> Intervals:
    """Replay the events; heights[k] are the heights before event k."""
    events = len(heights)
    rec = Reconstruction(heights[0])
    known = np.zeros(events, dtype=bool)
    below = np.zeros((events, N_PF), dtype=bool)
    covered = np.zeros(events, dtype=np.int64)
    mismatches = checked = 0
    for k in range(events - 1):
        change = heights[k + 1] - heights[k]
        moved = np.flatnonzero(change)
        if len(moved) == 0:
            rec.hydrolyse()
        elif change[moved[0]] > 0:
            rec.associate(int(moved[0]) + 1)
        else:
            rec.dissociate(int(moved[0]) + 1, int(gdp_tops_after[k]))
        # The row of this event shows n_GTP before a regeneration it triggers.
        table_covered = int(n_gtp_after[k]) - rec.gtp_tops()
        if rec.covered() is None:
            rec.resolve_count(table_covered)
        c = rec.covered()
        if c is not None:
            checked += 1
            mismatches += (c != table_covered) or (rec.gdp_tops() != int(gdp_tops_after[k]))
        n = int(n_tub_after[k])
        if n < REGENERATION_BELOW and rec.countdown == 0:
            rec.countdown = REGENERATION_HOLD_OFF
            rec.regenerate()
        if rec.countdown > 0:
            rec.countdown -= 1
        known[k] = rec.rates_known()
        if known[k]:
            below[k] = rec.below_gtp()
            covered[k] = rec.covered()
    return Intervals(known=known, below_gtp=below, covered=covered, mismatches=mismatches,
                     checked=checked)
