"""Figures of an mtsim run (matplotlib; the command draws with the Agg
backend, an import leaves the backend alone).

* length against time, with the growth, shortening and pause phases found by
  :mod:`mtsim.analysis.segment` shaded;
* the GTP tubulin count (n_GTP column) against time;
* with a snapshot file, the tip over time: each frame is 13 columns (the
  protofilaments side by side) by 31 layers, empty / GTP / GDP in three
  colours, frames left to right, so that the GTP cap can be followed.  Layers
  are counted from the top layer of each frame (``relative``) or in absolute
  lattice layers (``absolute``).  When there are more frames than fit, an
  evenly spaced subset is drawn and the title says so;
* growth-lifetime survival (Kaplan-Meier, with its interval) and the gamma
  law fitted to it;
* the catastrophe-triggered average of n_GTP (and tip spread) from -30 s to
  +10 s around each catastrophe.

Every plot function takes the axes to draw in, so figures can be composed.
"""

from __future__ import annotations

import math
import os
from typing import Optional

import matplotlib.pyplot as plt
import numpy as np
from matplotlib.colors import ListedColormap
from matplotlib.patches import Patch

from ..analysis.analyze import AnalysisError, Analysis, Settings, analyze_table, usable_rows
from ..io.readers import N_PROTOFILAMENTS, SNAPSHOT_LAYERS, Snapshots, Table
from ..analysis.segment import GROWTH, PAUSE, SHORTENING, segment

__all__ = ["plot_length", "plot_gtp", "plot_tip", "plot_survival", "plot_triggered",
           "plot_run", "image_format"]

PHASE_COLOURS = {GROWTH: "#b7e4b0", SHORTENING: "#f4b6b0", PAUSE: "#d9d9d9"}
TIP_COLOURS = ["#ffffff", "#e8731c", "#3a6fb0"]   # empty, GTP, GDP
OUTSIDE_COLOUR = "#a0a0a0"    # frame gaps and layers outside a frame
PIXELS_PER_COLUMN = 2
FORMATS = ("png", "svg", "pdf")
MAX_PIXELS = 1 << 26            # 64 megapixels: beyond, refuse instead of exhausting memory
MAX_DPI = 2400.0
MAX_INCHES = 200.0


def _length_data(table: Table, tubulins_per_um: float):
    t, rows, _ = usable_rows(table)
    return t, rows["n_tub"] / tubulins_per_um


def plot_length(ax, table: Table, settings: Settings = Settings()):
    """Length against time, phases shaded.  Returns the phases."""
    t, L = _length_data(table, settings.tubulins_per_um)
    phases = []
    if len(t) >= 2 and t[-1] > t[0]:
        phases = segment(t, L, settings.hysteresis, settings.min_duration,
                         settings.pause_speed, seed_distance=settings.seed_distance)
    for p in phases:
        ax.axvspan(p.t0, p.t1, color=PHASE_COLOURS[p.kind], lw=0, zorder=0)
    ax.plot(t, L, color="black", lw=0.8, zorder=2)
    ax.margins(x=0)
    ax.set_ylabel("length (µm)")
    ax.set_xlabel("time (s)")
    ax.set_ylim(bottom=min(0.0, float(L.min()) if len(L) else 0.0))
    ax.legend(handles=[Patch(color=PHASE_COLOURS[k], label=k)
                       for k in (GROWTH, SHORTENING, PAUSE)],
              loc="lower left", bbox_to_anchor=(0.0, 1.0), fontsize="small",
              frameon=False, ncol=3, borderaxespad=0.1)
    return phases


def plot_gtp(ax, table: Table):
    """GTP tubulin count (the cap) against time."""
    t = np.asarray(table["time"], dtype=float)
    keep = np.isfinite(t)
    ax.plot(t[keep], table["n_gtp"][keep], color=TIP_COLOURS[1], lw=0.8)
    ax.margins(x=0)
    ax.set_ylabel("GTP tubulins")
    ax.set_xlabel("time (s)")
    ax.set_ylim(bottom=0)


def plot_tip(ax, snaps: Snapshots, layers: str = "relative",
             max_frames: Optional[int] = None):
    """Image of the tip lattice over the snapshot frames.

    At most ``max_frames`` frames are drawn (default: as many as the axes
    show at two pixels per protofilament).
    """
    if layers not in ("relative", "absolute"):
        raise ValueError("layers must be 'relative' or 'absolute'")
    nf = len(snaps)
    if nf == 0:
        ax.text(0.5, 0.5, "no snapshot frames", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return
    if max_frames is None:
        width_px = ax.get_window_extent().width
        max_frames = int(width_px // (PIXELS_PER_COLUMN * (N_PROTOFILAMENTS + 1)))
    step = max(1, math.ceil(nf / max(1, max_frames)))
    idx = np.arange(0, nf, step)
    codes = snaps.codes[idx].astype(float)             # (F, 31, 13)
    gap = 1                                            # blank column between frames
    width = N_PROTOFILAMENTS + gap
    if layers == "relative":
        top, bottom = 0, -(SNAPSHOT_LAYERS - 1)
        image = np.full((SNAPSHOT_LAYERS, len(idx) * width), np.nan)
        for f in range(len(idx)):
            image[:, f * width:f * width + N_PROTOFILAMENTS] = codes[f]
        ylabel = "layer below the top layer"
    else:
        ymax = snaps.ymax[idx]
        top, bottom = int(ymax.max()), int(ymax.min()) - (SNAPSHOT_LAYERS - 1)
        image = np.full((top - bottom + 1, len(idx) * width), np.nan)
        for f in range(len(idx)):
            r0 = top - int(ymax[f])
            image[r0:r0 + SNAPSHOT_LAYERS, f * width:f * width + N_PROTOFILAMENTS] = codes[f]
        ylabel = "layer"
    cmap = ListedColormap(TIP_COLOURS)
    cmap.set_bad(OUTSIDE_COLOUR)
    ax.imshow(np.ma.masked_invalid(image), cmap=cmap, vmin=-0.5, vmax=2.5,
              interpolation="nearest", aspect="auto",
              extent=(0, len(idx) * width, bottom - 0.5, top + 0.5))
    nticks = min(len(idx), 8)
    tick_frames = np.unique(np.linspace(0, len(idx) - 1, nticks).round().astype(int))
    ax.set_xticks(tick_frames * width + N_PROTOFILAMENTS / 2)
    ax.set_xticklabels([f"{snaps.times[idx[f]]:.4g}" for f in tick_frames])
    ax.set_xlabel("snapshot time (s), 13 protofilaments per frame")
    ax.set_ylabel(ylabel)
    title = f"tip lattice, {nf} frame{'s' if nf != 1 else ''}"
    if step > 1:
        title += f", 1 in {step} shown"
    ax.set_title(title, fontsize="medium")
    ax.legend(handles=[Patch(facecolor=c, edgecolor="0.5", label=k)
                       for c, k in zip(TIP_COLOURS, ("empty", "GTP", "GDP"))],
              loc="lower left", bbox_to_anchor=(1.0, 0.0), fontsize="small",
              frameon=False)


def plot_survival(ax, analysis: Analysis):
    """Growth-lifetime survival (Kaplan-Meier step, its interval shaded) with
    the fitted gamma law."""
    km, g = analysis.growth_lifetime, analysis.growth_gamma
    if km is None or km.events == 0:
        ax.text(0.5, 0.5, "no completed growth phase", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return
    t = np.concatenate([[0.0], km.time])
    ax.step(t, np.concatenate([[1.0], km.survival]), where="post", color="black", lw=1,
            label=f"Kaplan-Meier ({km.events} catastrophes, {km.censored} censored)")
    ax.fill_between(t, np.concatenate([[1.0], km.low]), np.concatenate([[1.0], km.high]),
                    step="post", color="0.8", lw=0, label="95% interval")
    if g.shape is not None:
        x = np.linspace(0.0, float(km.time[-1]) * 1.1, 300)
        ci = "" if g.shape_low is None or g.shape_high is None else \
            f" [{g.shape_low:.2g}, {g.shape_high:.2g}]"
        ax.plot(x, g.survival(x), color="#c0392b", lw=1.2,
                label=f"gamma: shape {g.shape:.2g}{ci}, mean {g.mean:.3g} s")
    ax.set_xlabel("growth lifetime (s)")
    ax.set_ylabel("still growing")
    ax.set_ylim(0, 1.02)
    ax.set_xlim(left=0)
    ax.legend(fontsize="small", frameon=False)


def plot_triggered(ax, analysis: Analysis):
    """n_GTP (and tip spread, right axis) averaged around every catastrophe."""
    tr = analysis.triggered
    if tr is None:
        ax.text(0.5, 0.5, "no catastrophe", ha="center", va="center", transform=ax.transAxes)
        ax.set_axis_off()
        return
    lag = np.asarray(tr["lag_s"])
    for name, colour, axis in (("n_gtp", TIP_COLOURS[1], ax), ("tip_spread", "0.3", None)):
        if axis is None:
            axis = ax.twinx()
            axis.set_ylabel("tip spread", color=colour)
        mean = np.asarray(tr[name]["mean"], dtype=float)
        se = np.asarray(tr[name]["se"], dtype=float)
        axis.plot(lag, mean, color=colour, lw=1.2)
        axis.fill_between(lag, mean - 1.96 * se, mean + 1.96 * se, color=colour, alpha=0.25,
                          lw=0)
    ax.axvline(0.0, color="black", lw=0.6, ls=":")
    ax.set_xlabel("time from catastrophe (length maximum), s")
    ax.set_ylabel("GTP tubulins", color=TIP_COLOURS[1])
    ax.set_title(f"catastrophe-triggered average of {tr['catastrophes']} catastrophes "
                 f"(95% band)", fontsize="medium")


def plot_run(table: Table, output: str, snapshots: Optional[Snapshots] = None,
             width_in: float = 10.0, height_in: Optional[float] = None,
             dpi: float = 100.0, layers: str = "relative",
             settings: Settings = Settings(), statistics: bool = False) -> None:
    """Draw the run's figure and save it to ``output`` (format from its suffix).

    ``statistics`` adds the growth-lifetime survival and the
    catastrophe-triggered cap average below the record."""
    fmt = image_format(output)
    if len(_length_data(table, settings.tubulins_per_um)[0]) == 0:
        raise AnalysisError("the table has no rows to plot")
    ratios = [1.4, 1.0] + ([1.6] if snapshots is not None else []) + \
        ([1.3] if statistics else [])
    panels = len(ratios)
    if height_in is None:
        height_in = 2.6 * panels + 0.6
    _check_size(width_in, height_in, dpi)
    fig = plt.figure(figsize=(width_in, height_in), dpi=dpi, layout="constrained")
    grid = fig.add_gridspec(panels, 2 if statistics else 1, height_ratios=ratios)
    axes = [fig.add_subplot(grid[k, :]) for k in range(panels - statistics)]
    try:
        if statistics:
            analysis = analyze_table(table, settings)
            plot_survival(fig.add_subplot(grid[-1, 0]), analysis)
            plot_triggered(fig.add_subplot(grid[-1, 1]), analysis)
        phases = plot_length(axes[0], table, settings)
        where = os.path.abspath(table.path)
        name = os.path.join(os.path.basename(os.path.dirname(where)), os.path.basename(where))
        plural = "" if len(phases) == 1 else "s"
        axes[0].set_title(f"{name}: {len(phases)} phase{plural}", fontsize="medium",
                          loc="right")
        plot_gtp(axes[1], table)
        axes[1].sharex(axes[0])
        if snapshots is not None:
            plot_tip(axes[2], snapshots, layers)
        fig.savefig(output, format=fmt, dpi=dpi)
    finally:
        plt.close(fig)


def _check_size(width_in: float, height_in: float, dpi: float) -> None:
    if not (0 < dpi <= MAX_DPI):
        raise ValueError(f"dpi {dpi:g} is out of range (at most {MAX_DPI:g})")
    for name, x in (("width", width_in), ("height", height_in)):
        if not (0 < x <= MAX_INCHES):
            raise ValueError(f"{name} {x:g} in is out of range (at most {MAX_INCHES:g} in)")
    pixels = width_in * dpi * height_in * dpi
    if pixels > MAX_PIXELS:
        raise ValueError(f"image of {width_in * dpi:.0f}x{height_in * dpi:.0f} pixels is "
                         f"too large (at most {MAX_PIXELS} pixels)")


def image_format(output: str) -> str:
    ext = os.path.splitext(output)[1].lower().lstrip(".")
    if ext not in FORMATS:
        raise ValueError(f"cannot tell the image format of {output!r}: "
                         f"use a name ending in {', '.join('.' + f for f in FORMATS)}")
    return ext
