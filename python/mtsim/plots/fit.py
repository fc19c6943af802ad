"""Figures of a fit: targets against the fit per condition, the design
points over the bounds, and the pairwise uncertainty of the parameters.

Each function draws into a given figure (or a new one) and returns it; the
caller saves it.  Nothing here selects a matplotlib backend.
"""

from __future__ import annotations

import math

import numpy as np
from matplotlib.ticker import MaxNLocator
from scipy import stats as sps

from ..fit.core import FitResult
from ..fit.targets import STATISTICS

__all__ = ["plot_targets", "plot_design", "plot_uncertainty"]


def _figure(fig, nrow, ncol, size):
    import matplotlib.pyplot as plt
    if fig is None:
        fig = plt.figure(figsize=size)
    return fig, fig.subplots(nrow, ncol, squeeze=False)


def plot_targets(r: FitResult, fig=None):
    """Per statistic (columns): each condition's target +- its error, the
    surrogate at the fit +- its error, and the validation runs with their 95%
    interval; on top the values, below the same relative to the target (%).
    A target the validation did not produce is marked x at zero: 0 above,
    -100 % below (not at 0 %, which would read as a target met)."""
    stats = list(dict.fromkeys(s for c in r.targets.conditions for s in c.targets))
    fig, axes = _figure(fig, 2, len(stats), (3.6 * len(stats), 5.6))
    conds = r.targets.conditions
    for col, s in enumerate(stats):
        xs = [c.index for c in conds if s in c.targets]
        t = np.array([conds[i].targets[s][0] for i in xs])
        fitted = [i for i in xs if (i, s) in r.predicted]
        m = [r.predicted[(i, s)] for i in fitted]
        v = [r.validation.get((i, s), {}) for i in xs]
        for row, scale in ((0, None), (1, t)):
            ax = axes[row][col]

            def draw(x, y, lo, hi, fmt, colour, label):
                if scale is not None:
                    k = np.array([xs.index(int(round(i))) for i in x])
                    y, lo, hi = (100 * (np.asarray(a) / scale[k] - 1) for a in (y, lo, hi))
                ax.errorbar(x, y, yerr=[np.asarray(y) - lo, np.asarray(hi) - y], fmt=fmt,
                            color=colour, capsize=3, label=label)

            e = np.array([conds[i].targets[s][1] for i in xs])
            draw(np.array(xs) - 0.12, t, t - e, t + e, "o", "k", "target ± error")
            if fitted:
                mv = np.array([a for a, _ in m])
                ms = np.array([b for _, b in m])
                draw(np.array(fitted, float), mv, mv - ms, mv + ms, "s", "tab:blue",
                     "surrogate at the fit")
            missing = [i for i in xs if (i, s) in r.unproduced]
            if missing:
                ax.plot(np.array(missing) + 0.12, np.full(len(missing), 0.0 if row == 0 else -100.0),
                        "x", color="tab:red", ms=9, mew=2, clip_on=False,
                        label="not produced at the fit (at 0)")
            have = [(i, d) for i, d in zip(xs, v) if d.get("value") is not None]
            if have:
                vals = np.array([d["value"] for _, d in have])
                lo = np.array([d["low"] if d.get("low") is not None else d["value"] for _, d in have])
                hi = np.array([d["high"] if d.get("high") is not None else d["value"] for _, d in have])
                draw(np.array([i for i, _ in have]) + 0.12, vals, lo, hi, "D", "tab:red",
                     "validation, 95%")
            ax.set_xticks(xs)
            ax.set_xticklabels([conds[i].label.replace(", ", "\n") for i in xs], fontsize=8)
            ax.set_xlim(min(xs) - 0.5, max(xs) + 0.5)
            ax.grid(True, alpha=0.3)
            if row == 0:
                ax.set_title(f"{s} ({STATISTICS[s].unit})", fontsize=9)
            else:
                ax.axhline(0, color="k", lw=0.6)
                ax.set_ylabel("relative to the target (%)", fontsize=8)
    axes[0][0].legend(fontsize=7)
    fig.tight_layout()
    return fig


def _axis_label(p):
    return f"{p.name} ({p.unit})"


def _log_axis(axis, set_scale):
    from matplotlib import ticker
    set_scale("log")
    axis.set_major_formatter(ticker.FormatStrFormatter("%g"))
    axis.set_minor_formatter(ticker.FormatStrFormatter("%g"))


def plot_design(r: FitResult, fig=None):
    """Pairs of fitted parameters over their bounds: the design points of each
    stage and the best fit."""
    free = r.free
    d = len(free)
    n = max(1, d - 1)
    fig, axes = _figure(fig, n, n, (3.3 * n + 1.0, 3.0 * n + 0.4))
    stages = sorted({p.stage for p in r.design})
    colours = ["tab:gray", "tab:blue", "tab:green", "tab:purple", "tab:orange", "tab:brown"]
    best = r.values
    for i in range(n):
        for j in range(n):
            ax = axes[i][j]
            a, b = j, i + 1                       # x: parameter a, y: parameter b
            if d == 1:
                a, b = 0, None
            if b is not None and a >= b:
                ax.axis("off")
                continue
            for k in stages:
                pts = [p for p in r.design if p.stage == k]
                xa = [p.values[free[a].name] for p in pts]
                ya = [p.values[free[b].name] for p in pts] if b is not None else \
                    [k] * len(pts)
                ax.scatter(xa, ya, s=10, color=colours[(k - 1) % len(colours)],
                           label=f"stage {k} ({len(pts)})")
            ya = best[free[b].name] if b is not None else 0
            ax.scatter([best[free[a].name]], [ya], marker="*", s=160, color="tab:red",
                       edgecolor="k", zorder=5, label="best fit")
            ax.set_xlim(free[a].low, free[a].high)
            if free[a].log:
                _log_axis(ax.xaxis, ax.set_xscale)
            ax.set_xlabel(_axis_label(free[a]), fontsize=8)
            if b is not None:
                ax.set_ylim(free[b].low, free[b].high)
                if free[b].log:
                    _log_axis(ax.yaxis, ax.set_yscale)
                ax.set_ylabel(_axis_label(free[b]), fontsize=8)
            ax.tick_params(labelsize=7)
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="upper right", fontsize=7)
    fig.suptitle("design points over the bounds", fontsize=10)
    fig.tight_layout(rect=(0, 0, 0.85 if d > 2 else 0.78, 0.95))
    return fig


def plot_uncertainty(r: FitResult, fig=None):
    """Pairs of fitted parameters around the fit, in fit coordinates (kT, or ln
    of a rate): the Laplace approximation's 68 % and 95 % ellipses of the pair
    (red) and of the pair with the other parameters held at the fit (grey),
    the surrogate chi2 on the same levels with the other parameters at the
    fit (blue, to compare with grey), and the design points in the window."""
    free = r.free
    d = len(free)
    if d < 2:
        return _uncertainty_1d(r, fig)
    n = d - 1
    fig, axes = _figure(fig, n, n, (3.4 * n + 0.6, 3.1 * n + 0.4))
    se = r.se_x
    levels = [sps.chi2.ppf(q, 2) for q in (0.6827, 0.9545)]
    chi2_min = r.chi2_surrogate
    rows = r.target_rows
    for i in range(n):
        for j in range(n):
            ax = axes[i][j]
            a, b = j, i + 1
            if a >= b:
                ax.axis("off")
                continue
            pair = np.ix_([a, b], [a, b])
            held = np.linalg.inv(r.precision[pair])
            t = np.linspace(0, 2 * math.pi, 200)
            for c, colour, lw in ((r.cov_x[pair], "tab:red", 1.2), (held, "0.45", 0.9)):
                w, v = np.linalg.eigh(c)
                for lev, style in zip(levels, ("-", "--")):
                    pts = v @ (np.sqrt(np.maximum(w, 0) * lev)[:, None] *
                               np.array([np.cos(t), np.sin(t)]))
                    ax.plot(r.x[a] + pts[0], r.x[b] + pts[1], style, color=colour, lw=lw)
            ha, hb = 4 * max(se[a], 1e-9), 4 * max(se[b], 1e-9)
            ga = np.linspace(r.x[a] - ha, r.x[a] + ha, 60)
            gb = np.linspace(r.x[b] - hb, r.x[b] + hb, 60)
            grid = np.tile(r.x, (ga.size * gb.size, 1))
            A, B = np.meshgrid(ga, gb)
            grid[:, a], grid[:, b] = A.ravel(), B.ravel()
            chi = np.zeros(len(grid))
            for cidx, s in rows:
                tval, e = r.targets.conditions[cidx].targets[s]
                chi += ((r.surrogates[(cidx, s)].value(grid) - tval) / e) ** 2
            rise = chi.reshape(A.shape) - chi2_min
            # A region wider than the window has no line in it.
            drawn = [(lev, style) for lev, style in zip(levels, ("-", "--"))
                     if rise.min() < lev < rise.max()]
            if drawn:
                ax.contour(A, B, rise, levels=[lev for lev, _ in drawn], colors="tab:blue",
                           linewidths=0.9, linestyles=[style for _, style in drawn])
            inside = [p for p in r.design if abs(p.x[a] - r.x[a]) <= ha and abs(p.x[b] - r.x[b]) <= hb]
            ax.scatter([p.x[a] for p in inside], [p.x[b] for p in inside], s=8, color="tab:gray")
            ax.plot([r.x[a]], [r.x[b]], "*", color="tab:red", ms=10, mec="k")
            ax.set_xlim(ga[0], ga[-1])
            ax.set_ylim(gb[0], gb[-1])
            ax.set_xlabel(free[a].x_label, fontsize=8)
            ax.set_ylabel(free[b].x_label, fontsize=8)
            ax.tick_params(labelsize=7)
            ax.xaxis.set_major_locator(MaxNLocator(5))      # long labels of narrow windows
    fig.suptitle("68 % (solid) and 95 % (dashed): Laplace, marginal (red) and others held "
                 "(grey); surrogate chi2, others held (blue)", fontsize=9)
    fig.tight_layout(rect=(0, 0, 1, 0.95))
    return fig


def _uncertainty_1d(r: FitResult, fig=None):
    fig, axes = _figure(fig, 1, 1, (4.5, 3.2))
    ax = axes[0][0]
    s = r.se_x[0]
    g = np.linspace(r.x[0] - 4 * s, r.x[0] + 4 * s, 200)
    chi = np.zeros(g.size)
    for cidx, st in r.target_rows:
        t, e = r.targets.conditions[cidx].targets[st]
        chi += ((r.surrogates[(cidx, st)].value(g[:, None]) - t) / e) ** 2
    ax.plot(g, chi - r.chi2_surrogate, color="tab:blue", label="surrogate chi2 - min")
    ax.plot(g, ((g - r.x[0]) / s) ** 2, "--", color="tab:red", label="Laplace")
    ax.set_xlabel(r.free[0].x_label)
    ax.set_ylim(0, 16)
    ax.legend(fontsize=7)
    fig.tight_layout()
    return fig
