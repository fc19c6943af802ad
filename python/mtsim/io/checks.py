"""Row checks of a run's table: what the simulation cannot have written.

Time and the event count never go back.  Each event adds or removes one
subunit, or hydrolyses one, so between two rows n_tub and n_gtp change by
at most the number of events between them (where the CSV table counts
them); the one exception is the seed's regeneration after a row with fewer
than 18 tubulins, which turns up to two layers (26 subunits) back to GTP
without an event.  0 <= n_gtp <= n_tub, and every value is finite (a time or spread of
asterisks in the printed table is an overflow, read as NaN, and is allowed).

A broken row is a :class:`FormatError` naming its line; leniently, it is
dropped with a warning (a :class:`~mtsim.io.notes.Note`) of its code, and the rows after it are
compared with the last row kept.
"""

from __future__ import annotations

from typing import List, Optional, Tuple

import numpy as np

from .notes import Note

__all__ = ["ROW_CODES", "check_rows"]

SHORT_TUBE = 18                 # below this n_tub, a row is followed by a regeneration
REGENERATED = 2 * 13            # subunits of the two layers it can turn to GTP

#: Code of each kind of broken row (the start of its warning).
ROW_CODES = {
    "not_finite": "a value is not finite",
    "time_back": "time goes back",
    "events_back": "the event count goes back",
    "n_tub_range": "n_tub is negative",
    "n_gtp_range": "n_gtp is outside 0..n_tub",
    "n_tub_jump": "n_tub changes by more than the events since the last row",
    "n_gtp_jump": "n_gtp changes by more than the events since the last row",
}


def _own(rows, i: int, full_precision: bool) -> Optional[Tuple[str, str]]:
    """What is wrong with row i on its own, or None."""
    r = rows[i]
    if full_precision and not (np.isfinite(r["time"]) and np.isfinite(r["tip_spread"])):
        return "not_finite", f"time {r['time']!r}, tip_spread {r['tip_spread']!r}"
    if r["n_tub"] < 0:
        return "n_tub_range", f"n_tub = {r['n_tub']}"
    if not 0 <= r["n_gtp"] <= r["n_tub"]:
        return "n_gtp_range", f"n_gtp = {r['n_gtp']} with n_tub = {r['n_tub']}"
    return None


def _step(rows, events, k: int, i: int) -> Optional[Tuple[str, str]]:
    """What is wrong with row i after the kept row k, or None."""
    a, b = rows[k], rows[i]
    if b["time"] < a["time"]:               # False where either is NaN (overflow)
        return "time_back", f"{b['time']!r} s after {a['time']!r} s"
    if events is None:
        return None
    de = int(events[i]) - int(events[k])
    if de < 0:
        return "events_back", f"event {int(events[i])} after event {int(events[k])}"
    d = int(b["n_tub"]) - int(a["n_tub"])
    if abs(d) > de:
        return "n_tub_jump", f"n_tub changes by {d} in {de} events"
    d = int(b["n_gtp"]) - int(a["n_gtp"])
    if not -de <= d <= de + _regenerated(rows, k, i):
        return "n_gtp_jump", f"n_gtp changes by {d} in {de} events"
    return None


def _regenerated(rows, k: int, i: int):
    """The most GTP subunits the seed's regenerations can add between rows k and i."""
    return REGENERATED * (rows["n_tub"][k:i] < SHORT_TUBE).sum()


def _all_good(rows, events, full_precision: bool) -> bool:
    """The vectorised check of every row at once (the common case)."""
    n_tub, n_gtp = rows["n_tub"], rows["n_gtp"]
    if (n_tub < 0).any() or (n_gtp < 0).any() or (n_gtp > n_tub).any():
        return False
    if full_precision and not (np.isfinite(rows["time"]).all()
                               and np.isfinite(rows["tip_spread"]).all()):
        return False
    t = rows["time"]
    with np.errstate(invalid="ignore"):
        if (t[1:] < t[:-1]).any():
            return False
    if events is not None:
        de = np.diff(events.astype(np.int64))
        dg = np.diff(n_gtp)
        if (de < 0).any() or (np.abs(np.diff(n_tub)) > de).any() or (dg < -de).any() \
                or (dg > de + REGENERATED * (n_tub[:-1] < SHORT_TUBE)).any():
            return False
    return True


def check_rows(path, rows: np.ndarray, events: Optional[np.ndarray], first_lineno: int,
               full_precision: bool, lenient: bool = False
               ) -> Tuple[np.ndarray, Optional[np.ndarray], List[str]]:
    """(rows, events, warnings) of a table's rows checked; row j is on line
    ``first_lineno + j``.  Raises FormatError for the first broken row, or
    with ``lenient`` drops each broken row with a warning."""
    if len(rows) == 0 or _all_good(rows, events, full_precision):
        return rows, events, []
    from .readers import FormatError

    keep = np.zeros(len(rows), dtype=bool)
    warnings: List[Note] = []
    last = None
    for i in range(len(rows)):
        problem = _own(rows, i, full_precision)
        if problem is None and last is not None:
            problem = _step(rows, events, last, i)
        if problem is None:
            keep[i] = True
            last = i
            continue
        code, detail = problem
        lineno = first_lineno + i
        if not lenient:
            raise FormatError(path, lineno, f"{ROW_CODES[code]} ({detail}); "
                                            "--lenient drops such rows")
        warnings.append(Note(code, f"line {lineno}: {ROW_CODES[code]} ({detail}); row dropped"))
    return rows[keep], None if events is None else events[keep], warnings
