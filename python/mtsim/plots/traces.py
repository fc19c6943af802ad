"""Figures of a trace file: each trace's life history and the pooled
growth-lifetime survival.

* one panel per trace (at most ``MAX_TRACES``; the title says when more
  were left out): the measured lengths, frames where the tube was not
  detected as ticks at the seed, and the phases the analysis found shaded;
* the growth-lifetime survival of all traces pooled (Kaplan-Meier with its
  interval) and the gamma law fitted to it.
"""

from __future__ import annotations

from typing import Optional

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from matplotlib.lines import Line2D
from matplotlib.patches import Patch

from ..analysis.analyze import AnalysisError, Analysis
from ..analysis.segment import GROWTH, PAUSE, SHORTENING
from ..analysis.traces import TraceAnalysis
from .run import PHASE_COLOURS, _check_size, image_format, plot_survival

__all__ = ["plot_trace", "plot_traces", "MAX_TRACES"]

MAX_TRACES = 24


def plot_trace(ax, name: str, t, L, analysis: Analysis):
    """One trace: measured lengths, undetected frames and phases."""
    t = np.asarray(t, dtype=float)
    L = np.asarray(L, dtype=float)
    for p in analysis.phases:
        ax.axvspan(p.t0, p.t1, color=PHASE_COLOURS[p.kind], lw=0, zorder=0)
    seen = np.isfinite(L)
    ax.plot(t[seen], L[seen], ".", color="black", ms=2.5, zorder=3)
    ax.plot(t, np.where(seen, L, 0.0), color="black", lw=0.5, alpha=0.6, zorder=2)
    if (~seen).any():
        ax.plot(t[~seen], np.zeros((~seen).sum()), "|", color="#7f7f7f", ms=4, zorder=3)
    ax.margins(x=0)
    ax.set_ylim(bottom=min(0.0, float(np.nanmin(L)) if seen.any() else 0.0))
    ax.set_ylabel("µm")
    ax.set_title(f"{name}: {analysis.catastrophe.count} catastrophes, "
                 f"{analysis.rescue.count} rescues", fontsize="small", loc="right")


def plot_traces(result: TraceAnalysis, traces: pd.DataFrame, output: str,
                width_in: float = 10.0, height_in: Optional[float] = None,
                dpi: float = 100.0) -> None:
    """Draw the trace file's figure and save it to ``output``."""
    fmt = image_format(output)
    if not result.traces:
        raise AnalysisError("the trace file has no traces to plot")
    shown = min(len(result.traces), MAX_TRACES)
    if height_in is None:
        height_in = 1.5 * shown + 3.2
    _check_size(width_in, height_in, dpi)
    fig = plt.figure(figsize=(width_in, height_in), dpi=dpi, layout="constrained")
    grid = fig.add_gridspec(shown + 1, 1, height_ratios=[1.0] * shown + [2.0])
    groups = dict(list(traces.groupby("trace", sort=False)))
    try:
        first = None
        for k in range(shown):
            name = result.names[k]
            g = groups[name]
            ax = fig.add_subplot(grid[k, 0], sharex=first)
            first = first or ax
            plot_trace(ax, name, g["time_s"], g["length_um"], result.traces[k])
            if k < shown - 1:
                ax.tick_params(labelbottom=False)
        ax.set_xlabel("time (s)")
        more = "" if shown == len(result.traces) else \
            f" (the first {shown} of {len(result.traces)} shown)"
        first.legend(handles=[Patch(color=PHASE_COLOURS[k], label=k)
                              for k in (GROWTH, SHORTENING, PAUSE)] +
                     [Line2D([], [], marker="|", color="#7f7f7f", ls="", label="not detected")],
                     loc="lower left", bbox_to_anchor=(0.0, 1.0), fontsize="small",
                     frameon=False, ncol=4, borderaxespad=0.1)
        fig.suptitle(f"{len(result.traces)} traces{more}", fontsize="medium")
        plot_survival(fig.add_subplot(grid[-1, 0]), result.pooled)
        fig.savefig(output, format=fmt, dpi=dpi)
    finally:
        plt.close(fig)
