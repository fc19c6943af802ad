"""What a phase analysis of one table gives: :class:`Settings` (every choice
of the analysis) and :class:`Analysis` (every figure, each with its interval
and method, and the warnings with their codes).

``Analysis.to_dict()`` is the JSON that ``mtsim-analyze --json`` prints.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional

import numpy as np

from ..io.notes import Note
from .segment import (DEFAULT_HYSTERESIS, DEFAULT_MIN_DURATION, DEFAULT_PAUSE_SPEED,
                      GROWTH, PAUSE, SHORTENING, Phase)
from .stats import GammaFit, Hazard, Mean, Rate, Ratio, Survival

__all__ = ["AnalysisError", "Settings", "Analysis", "TUBULINS_PER_UM",
           "DEFAULT_SEED_DISTANCE", "WARNING_CODES"]

#: Tubulins per micrometre of microtubule: 13 protofilaments of 8 nm dimers.
TUBULINS_PER_UM = 1625.0
DEFAULT_SEED_DISTANCE = 0.2     # µm

#: The codes of the analysis's own warnings (a table's reader adds its own:
#: ``incomplete_line``, ``no_stop``, ``unknown_stop``, ``field_overflow``).
WARNING_CODES = {
    "time_overflow": "rows from the first time written as asterisks on are left out",
    "no_phases": "fewer than two rows at distinct times",
    "coarse_rows": "a median growth or shortening phase has too few rows",
    "coarse_steps": "the length of a growth or shortening moves a median of more than "
                    "the hysteresis between rows",
    "seed_between_rows": "shortenings counted as reaching the seed between two rows",
    "near_seed": "much of the time is spent near the seed",
    "cut_phases": "phases cut by the record's start or end hold much of a kind's time",
}


class AnalysisError(ValueError):
    """The table cannot be analysed."""


@dataclass(frozen=True)
class Settings:
    """Every choice of the analysis, in one record."""

    tubulins_per_um: float = TUBULINS_PER_UM
    hysteresis: float = DEFAULT_HYSTERESIS      # µm: a reversal must exceed it
    seed_distance: float = DEFAULT_SEED_DISTANCE  # µm: "at the seed" within it
    min_duration: float = DEFAULT_MIN_DURATION  # s
    pause_speed: float = DEFAULT_PAUSE_SPEED    # µm/min

    def check(self) -> "Settings":
        if not (self.tubulins_per_um > 0 and math.isfinite(self.tubulins_per_um)):
            raise AnalysisError("tubulins per micrometre must be positive")
        for name in ("hysteresis", "seed_distance", "min_duration", "pause_speed"):
            value = getattr(self, name)
            if not (value >= 0 and math.isfinite(value)):
                raise AnalysisError(f"{name.replace('_', ' ')} must be a non-negative number")
        return self

    def as_dict(self) -> dict:
        return {"tubulins_per_um": self.tubulins_per_um, "hysteresis_um": self.hysteresis,
                "seed_distance_um": self.seed_distance,
                "min_duration_s": self.min_duration,
                "pause_speed_um_per_min": self.pause_speed}


@dataclass
class Analysis:
    """The phase analysis of one table.

    Record: ``path``, ``settings``, ``rows`` (of the table), ``rows_used``,
    ``stop_reason`` and ``stop_message`` (as on the table), ``events`` (the
    events executed, where the CSV table tells it), ``t_start``, ``t_end``
    (s), ``mean_length``, ``final_length``, ``max_length`` (µm).

    Phases: ``phases`` (:class:`~mtsim.analysis.segment.Phase`, in order),
    ``time_in`` (kind -> seconds).

    Figures, each with its interval: ``growth_speed``, ``shortening_speed``
    (:class:`~mtsim.analysis.stats.Mean`, µm/min, ``.mean``, ``.low``,
    ``.high``); ``catastrophe``, ``rescue`` (:class:`~mtsim.analysis.stats.Rate`,
    ``.count``, ``.exposure`` s, ``.per_s``, ``.per_min``);
    ``complete_depolymerisations`` and ``inferred_at_seed`` (of them, those
    seen only between two rows); ``fractions`` (kind ->
    :class:`~mtsim.analysis.stats.Ratio`), ``dynamicity`` (µm/min),
    ``cap_in_growth`` (mean n_GTP in growth); ``growth_lifetime`` and
    ``shortening_lifetime`` (Kaplan-Meier, or None), ``growth_lifetime_gamma``
    (:class:`~mtsim.analysis.stats.GammaFit`, ``.shape``, ``.rate``, ``.mean``),
    ``growth_lifetimes`` (durations in s, and whether each ended in a
    catastrophe), ``hazard_by_age``, ``hazard_by_cap`` (or None),
    ``triggered`` (the catastrophe-triggered averages, or None).

    ``warnings``: a list of :class:`~mtsim.io.notes.Note`, the table's and
    the analysis's (codes in :data:`WARNING_CODES`).
    """

    path: Optional[str]
    settings: Settings
    rows: int
    rows_used: int
    stop_reason: Optional[str]
    stop_message: Optional[str]
    events: Optional[int]
    t_start: float
    t_end: float
    mean_length: Optional[float]
    final_length: Optional[float]
    max_length: Optional[float]
    phases: List[Phase]
    time_in: Dict[str, float]
    fractions: Dict[str, Ratio]
    dynamicity: Ratio
    growth_speed: Mean
    shortening_speed: Mean
    catastrophe: Rate
    rescue: Rate
    complete_depolymerisations: int
    inferred_at_seed: int
    growth_lifetime: Optional[Survival]
    shortening_lifetime: Optional[Survival]
    growth_lifetime_gamma: GammaFit
    hazard_by_age: Optional[Hazard]
    cap_in_growth: Ratio
    hazard_by_cap: Optional[Hazard]
    triggered: Optional[dict]
    growth_lifetimes: tuple = ((), ())    # (durations s, ended in a catastrophe)
    warnings: List[Note] = field(default_factory=list)

    @property
    def span(self) -> float:
        return self.t_end - self.t_start

    @property
    def warning_codes(self) -> set:
        return {w.code for w in self.warnings}

    def count(self, kind: str) -> int:
        return sum(p.kind == kind for p in self.phases)

    def to_dict(self) -> dict:
        """The JSON record of ``mtsim-analyze --json`` (non-finite numbers as None)."""
        def opt(x):
            return None if x is None else x.as_dict()
        return _clean({
            "input": self.path,
            "rows": self.rows,
            "rows_used": self.rows_used,
            "stop_reason": self.stop_reason,
            "stop_message": self.stop_message,
            "events": self.events,
            "warnings": [w.to_dict() for w in self.warnings],
            "parameters": self.settings.as_dict(),
            "time": {"start_s": self.t_start, "end_s": self.t_end, "span_s": self.span},
            "simulated_time_s": self.t_end,
            "length_um": {"mean": self.mean_length, "final": self.final_length,
                          "max": self.max_length},
            "phase_counts": {k: self.count(k) for k in (GROWTH, SHORTENING, PAUSE)},
            "time_s": dict(self.time_in),
            "time_fraction": {k: r.value for k, r in self.fractions.items()},
            "time_fraction_ci": {k: r.as_dict() for k, r in self.fractions.items()},
            "dynamicity_um_per_min": self.dynamicity.as_dict(),
            "growth_speed_um_per_min": self.growth_speed.as_dict(),
            "shortening_speed_um_per_min": self.shortening_speed.as_dict(),
            "catastrophe": self.catastrophe.as_dict(),
            "rescue": self.rescue.as_dict(),
            "complete_depolymerisations": self.complete_depolymerisations,
            "complete_depolymerisations_between_rows": self.inferred_at_seed,
            "growth_lifetime": opt(self.growth_lifetime),
            "shortening_lifetime": opt(self.shortening_lifetime),
            "growth_lifetime_gamma": self.growth_lifetime_gamma.as_dict(),
            "growth_lifetimes": {"duration_s": list(self.growth_lifetimes[0]),
                                 "catastrophe": list(self.growth_lifetimes[1])},
            "catastrophe_hazard_by_age": opt(self.hazard_by_age),
            "cap": {"mean_n_gtp_in_growth": self.cap_in_growth.as_dict(),
                    "catastrophe_hazard_by_n_gtp": opt(self.hazard_by_cap),
                    "catastrophe_triggered": self.triggered},
            "phases": [p.as_dict() for p in self.phases],
        })

    def format_text(self, with_phases: bool = False) -> str:
        """The text report of ``mtsim-analyze``."""
        from .report import format_text
        return format_text(self, with_phases)


def _clean(obj):
    """Replace non-finite floats by None so that the result is valid JSON."""
    if isinstance(obj, dict):
        return {k: _clean(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [_clean(v) for v in obj]
    if isinstance(obj, (np.floating, float)):
        x = float(obj)
        return x if math.isfinite(x) else None
    if isinstance(obj, (np.integer, np.bool_)):
        return obj.item()
    return obj
