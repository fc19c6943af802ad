"""The observation model: a simulated table as a microscope records it.

A microscope sees the length of a tube at frames a fixed interval apart,
each with a localisation error, and does not see a tube within some
distance of its seed.  :func:`observe` turns tables into a trace file's
DataFrame (:mod:`mtsim.io.traces`) by that model:

1. Frames.  Trace i (the i-th table) draws its first frame uniformly in
   ``[t0, t0 + frame_interval)``, t0 the table's first row, and has a frame
   every ``frame_interval`` seconds after it up to the table's last row.
   The microscope's clock has no relation to the simulation's events, so
   the phase is random.
2. True length at a frame: linear interpolation between the two table rows
   around it (L = n_tub / tubulins_per_um).  Rows are at most 1 s or 50
   tubulins (31 nm) apart with the default row rules, far finer than a
   frame; between rows the length is known only within that band.
3. Detection: a frame whose true length is under ``detect_um`` has an
   empty length (not detected).
4. Noise: every detected length gets an independent Gaussian error of
   standard deviation ``noise_um``.  A measured length may come out below
   ``detect_um`` (or below zero): it is kept as measured.

Random stream: trace i draws from ``numpy.random.default_rng(SeedSequence([seed, i]))``,
first the frame phase (one uniform), then one standard normal per frame
(detected or not, so that detection does not shift the stream).  A trace's
frames therefore depend only on the seed, its index and its table, not on
how many tables are observed together.
"""

from __future__ import annotations

import math
import os
from typing import Optional, Sequence

import numpy as np
import pandas as pd

from ..io.readers import Table, read_table

__all__ = ["Observation", "observe", "observe_record"]

TUBULINS_PER_UM = 1625.0


class Observation:
    """The microscope's settings: frame interval (s), localisation noise
    (standard deviation, µm) and detection limit (µm)."""

    __slots__ = ("frame_interval_s", "noise_um", "detect_um")

    def __init__(self, frame_interval_s: float, noise_um: float = 0.0,
                 detect_um: float = 0.0):
        if not (frame_interval_s > 0 and math.isfinite(frame_interval_s)):
            raise ValueError(f"frame interval must be a positive number of seconds: "
                             f"{frame_interval_s!r}")
        for name, x in (("noise", noise_um), ("detection limit", detect_um)):
            if not (x >= 0 and math.isfinite(x)):
                raise ValueError(f"{name} must be a non-negative number of micrometres: "
                                 f"{x!r}")
        self.frame_interval_s = float(frame_interval_s)
        self.noise_um = float(noise_um)
        self.detect_um = float(detect_um)

    def as_dict(self) -> dict:
        return {"frame_interval_s": self.frame_interval_s, "noise_um": self.noise_um,
                "detect_um": self.detect_um}

    def __repr__(self) -> str:
        return (f"Observation(frame_interval_s={self.frame_interval_s:g}, "
                f"noise_um={self.noise_um:g}, detect_um={self.detect_um:g})")


def observe_record(t, L, obs: Observation, rng: np.random.Generator):
    """(frame times, measured lengths with NaN where not detected) of one
    record (t [s], L [µm]), by steps 1-4 with the generator ``rng``."""
    t = np.asarray(t, dtype=np.float64)
    L = np.asarray(L, dtype=np.float64)
    if len(t) == 0:
        return np.zeros(0), np.zeros(0)
    dt = obs.frame_interval_s
    first = t[0] + rng.uniform(0.0, dt)
    n = int(math.floor((t[-1] - first) / dt)) + 1 if t[-1] >= first else 0
    frames = first + dt * np.arange(n)
    true = np.interp(frames, t, L)
    noise = rng.standard_normal(n) * obs.noise_um
    measured = np.where(true < obs.detect_um, np.nan, true + noise)
    return frames, measured


def _names(tables) -> list:
    """Trace names: each table's file name without its extension, made unique."""
    names, seen = [], {}
    for k, table in enumerate(tables):
        path = getattr(table, "path", None)
        base = os.path.splitext(os.path.basename(path))[0] if path and path != "-" else ""
        base = (base or f"trace{k + 1}").replace(",", "_")
        seen[base] = seen.get(base, 0) + 1
        names.append(base)
    counts = {}
    out = []
    for base in names:
        if seen[base] > 1:
            counts[base] = counts.get(base, 0) + 1
            out.append(f"{base}.{counts[base]}")
        else:
            out.append(base)
    return out


def observe(tables: Sequence, frame_interval_s: float, noise_um: float = 0.0,
            detect_um: float = 0.0, seed: int = 0,
            tubulins_per_um: float = TUBULINS_PER_UM,
            names: Optional[Sequence[str]] = None) -> pd.DataFrame:
    """Trace DataFrame (columns trace, time_s, length_um) of ``tables``
    (:class:`~mtsim.io.readers.Table` objects or paths) as a microscope
    records them; deterministic for a seed (see the module's text)."""
    obs = Observation(frame_interval_s, noise_um, detect_um)
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or seed < 0:
        raise ValueError(f"seed must be a non-negative integer: {seed!r}")
    tables = [t if isinstance(t, Table) else read_table(t) for t in tables]
    names = list(names) if names is not None else _names(tables)
    if len(names) != len(tables):
        raise ValueError("one name per table")
    parts = []
    for i, (table, name) in enumerate(zip(tables, names)):
        t = np.asarray(table["time"], dtype=np.float64)
        ok = np.isfinite(t)
        if not ok.all():          # a printed table's overflowed times end it
            cut = int(np.flatnonzero(~ok)[0])
            t = t[:cut]
        L = np.asarray(table["n_tub"].iloc[:len(t)], dtype=np.float64) / tubulins_per_um
        rng = np.random.default_rng(np.random.SeedSequence([int(seed), i]))
        frames, measured = observe_record(t, L, obs, rng)
        parts.append(pd.DataFrame({"trace": [str(name)] * len(frames), "time_s": frames,
                                   "length_um": measured}))
    df = pd.concat(parts, ignore_index=True) if parts else \
        pd.DataFrame({"trace": [], "time_s": [], "length_um": []})
    df.attrs["observation"] = obs.as_dict()
    df.attrs["seed"] = int(seed)
    return df
