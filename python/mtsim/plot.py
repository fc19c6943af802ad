"""Figures of an mtsim run (matplotlib, Agg backend).

* length against time, with the growth, shortening and pause phases found by
  :mod:`mtsim.segment` shaded;
* the GTP tubulin count (n_GTP column) against time;
* with a snapshot file, the tip over time: each frame is 13 columns (the
  protofilaments side by side) by 31 layers, empty / GTP / GDP in three
  colours, frames left to right, so that the GTP cap can be followed.  Layers
  are counted from the top layer of each frame (``relative``) or in absolute
  lattice layers (``absolute``).  When there are more frames than fit, an
  evenly spaced subset is drawn and the title says so.
"""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
from typing import Optional

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402

from .analyze import (TUBULINS_PER_UM, AnalysisError, add_segmentation_options,  # noqa: E402
                      usable_rows)
from .readers import (N_PROTOFILAMENTS, SNAPSHOT_LAYERS, FormatError, Snapshots,  # noqa: E402
                      Table, read_snapshots, read_table)
from .segment import (DEFAULT_MIN_DURATION, DEFAULT_PAUSE_SPEED,  # noqa: E402
                      DEFAULT_TOLERANCE, GROWTH, PAUSE, SHORTENING, segment)

__all__ = ["plot_length", "plot_gtp", "plot_tip", "plot_run", "main"]

PHASE_COLOURS = {GROWTH: "#b7e4b0", SHORTENING: "#f4b6b0", PAUSE: "#d9d9d9"}
TIP_COLOURS = ["#ffffff", "#e8731c", "#3a6fb0"]   # empty, GTP, GDP
OUTSIDE_COLOUR = "#a0a0a0"    # frame gaps and layers outside a frame
PIXELS_PER_COLUMN = 2
FORMATS = ("png", "svg", "pdf")


def _length_data(table: Table, tubulins_per_um: float):
    t, n, _ = usable_rows(table)
    return t, n / tubulins_per_um


def plot_length(ax, table: Table, tubulins_per_um: float = TUBULINS_PER_UM,
                tolerance: float = DEFAULT_TOLERANCE,
                min_duration: float = DEFAULT_MIN_DURATION,
                pause_speed: float = DEFAULT_PAUSE_SPEED):
    """Length against time, phases shaded.  Returns the phases."""
    t, L = _length_data(table, tubulins_per_um)
    phases = []
    if len(t) >= 2 and t[-1] > t[0]:
        phases = segment(t, L, tolerance, min_duration, pause_speed)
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
    """GTP tubulin count against time."""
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


def plot_run(table: Table, output: str, snapshots: Optional[Snapshots] = None,
             width_in: float = 10.0, height_in: Optional[float] = None,
             dpi: float = 100.0, layers: str = "relative",
             tubulins_per_um: float = TUBULINS_PER_UM,
             tolerance: float = DEFAULT_TOLERANCE,
             min_duration: float = DEFAULT_MIN_DURATION,
             pause_speed: float = DEFAULT_PAUSE_SPEED) -> None:
    """Draw the run's figure and save it to ``output`` (format from its suffix)."""
    fmt = _format_of(output)
    if len(_length_data(table, tubulins_per_um)[0]) == 0:
        raise AnalysisError("the table has no rows to plot")
    panels = 3 if snapshots is not None else 2
    if height_in is None:
        height_in = 2.6 * panels + 0.6
    ratios = [1.4, 1.0] + ([1.6] if snapshots is not None else [])
    fig, axes = plt.subplots(panels, 1, figsize=(width_in, height_in), dpi=dpi,
                             gridspec_kw={"height_ratios": ratios}, layout="constrained")
    try:
        phases = plot_length(axes[0], table, tubulins_per_um, tolerance, min_duration,
                             pause_speed)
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


def _format_of(output: str) -> str:
    ext = os.path.splitext(output)[1].lower().lstrip(".")
    if ext not in FORMATS:
        raise ValueError(f"cannot tell the image format of {output!r}: "
                         f"use a name ending in {', '.join('.' + f for f in FORMATS)}")
    return ext


def _size(text: str):
    m = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not m or int(m.group(1)) == 0 or int(m.group(2)) == 0:
        raise argparse.ArgumentTypeError(f"expected WxH in pixels, e.g. 1200x900: {text!r}")
    return int(m.group(1)), int(m.group(2))


def _inches(text: str) -> float:
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not (x > 0 and math.isfinite(x)):
        raise argparse.ArgumentTypeError(f"must be positive: {text!r}")
    return x


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="mtsim-plot",
        description="Plot an mtsim run: length with its phases shaded, the GTP "
                    "tubulin count and, with --snapshots, the tip lattice over time.",
        epilog="Exit status: 0 on success, 2 for bad options or an unreadable, "
               "malformed or unusable input.")
    p.add_argument("table", metavar="TABLE", help="standard output of mtsim")
    p.add_argument("--snapshots", metavar="FORT50", help="snapshot file (fort.50)")
    p.add_argument("-o", "--output", required=True, metavar="OUT",
                   help="image to write: .png, .svg or .pdf")
    p.add_argument("--size", type=_size, metavar="WxH",
                   help="image size in pixels (at --dpi)")
    p.add_argument("--width-in", type=_inches, metavar="IN",
                   help="width in inches (default 10)")
    p.add_argument("--height-in", type=_inches, metavar="IN",
                   help="height in inches (default from the number of panels)")
    p.add_argument("--dpi", type=_inches, default=100.0, help="dots per inch (default 100)")
    p.add_argument("--layers", choices=("relative", "absolute"), default="relative",
                   help="tip image layers counted from each frame's top layer, or "
                        "absolute (default relative)")
    add_segmentation_options(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.size and (args.width_in or args.height_in):
        parser.error("--size cannot be combined with --width-in/--height-in")
    try:
        _format_of(args.output)
    except ValueError as exc:
        parser.error(str(exc))
    if args.size:
        width_in, height_in = args.size[0] / args.dpi, args.size[1] / args.dpi
    else:
        width_in, height_in = args.width_in or 10.0, args.height_in
    try:
        table = read_table(args.table)
        snaps = read_snapshots(args.snapshots) if args.snapshots else None
        plot_run(table, args.output, snaps, width_in, height_in, args.dpi, args.layers,
                 args.tubulins_per_um, args.tolerance, args.min_duration,
                 args.pause_speed)
    except (FormatError, AnalysisError) as exc:
        print(f"{parser.prog}: error: {exc}", file=sys.stderr)
        return 2
    except OSError as exc:
        print(f"{parser.prog}: error: cannot write {args.output}: {exc.strerror or exc}",
              file=sys.stderr)
        return 2
    for w in table.warnings + (snaps.warnings if snaps else []):
        print(f"{parser.prog}: warning: {w}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
