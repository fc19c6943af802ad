"""Figures of the validation document, drawn from the data the checks keep."""

from __future__ import annotations

from pathlib import Path

import numpy as np


def stationary_histogram(data: dict, ax=None):
    """Stationary n_tub of independent protofilaments against the negative binomial."""
    import matplotlib.pyplot as plt
    ax = ax or plt.gca()
    k, obs, pmf, n = data["k"], data["observed"], data["pmf"], data["samples"]
    shown = k <= max(40, int(np.flatnonzero(obs)[-1]))
    err = np.sqrt(n * pmf * (1 - pmf))
    ax.bar(k[shown], obs[shown], width=0.8, color="0.75", label=f"measured ({n} samples)")
    ax.errorbar(k[shown], (n * pmf)[shown], yerr=err[shown], fmt="o", ms=3, color="C3",
                label="negative binomial (13, 1/2), ±1 SD")
    ax.set_xlabel("n_tub (tubulins above the seed)")
    ax.set_ylabel("samples")
    ax.set_title("13 protofilaments, on 50 /s, off 100 /s, no lateral bonds")
    ax.legend()
    return ax


def cap_profile(data: dict, ax=None):
    """GTP probability against depth below the top in pure growth."""
    import matplotlib.pyplot as plt
    ax = ax or plt.gca()
    for colour, (k_hydro, d) in zip(("C0", "C1", "C2"), sorted(data.items())):
        n = d["n"]
        use = n > 0
        depth = np.arange(len(n))[use]
        frac = d["observed"][use] / n[use]
        exact = np.where(depth == 0, 1.0, d["expected"][use] / np.maximum(n[use], 1))
        err = np.sqrt(exact * (1 - exact) / n[use])
        ax.errorbar(depth, frac, yerr=err, fmt="o", ms=3, color=colour,
                    label=f"k_hydro = {k_hydro:g} /s: measured ±1 SE")
        ax.plot(depth, d["formula"][use], "-", color=colour, lw=1,
                label=f"k_hydro = {k_hydro:g} /s: (k_assoc / (k_assoc + k_hydro))^d")
    ax.set_yscale("log")
    ax.set_xlabel("depth d below the protofilament's top (layers)")
    ax.set_ylabel("P(GTP)")
    ax.set_title("GTP cap in pure growth, k_assoc = 50 /s")
    ax.legend(fontsize=7)
    return ax


def critical_tail(data: dict, ax=None):
    """T(n + 13) / T(n) of the stationary length below c*, against (c/c*)^13.

    The error bars are standard errors from the spread over runs (delta
    method); neighbouring points are strongly correlated, since one long
    excursion of the length feeds many of them.
    """
    import matplotlib.pyplot as plt
    ax = ax or plt.gca()
    occ = data["occupancy"]                     # (runs, n_tub bins)
    runs = occ.shape[0]
    n = np.arange(0, 60)
    a, b = occ[:, n + 13], occ[:, n]
    ok = b.sum(axis=0) > 0
    ratio = a.sum(axis=0)[ok] / b.sum(axis=0)[ok]
    se = (np.std(a[:, ok] - ratio * b[:, ok], axis=0, ddof=1) * np.sqrt(runs)
          / b.sum(axis=0)[ok])
    ax.errorbar(n[ok], ratio, yerr=se, fmt="o", ms=3, lw=0.8, label="measured T(n + 13) / T(n), ±1 SE")
    ax.axhline(data["ratio"] ** 13, color="C3", label="(c2 / c*)^13, detailed balance")
    ax.axvline(13, color="0.6", ls=":", lw=1)
    ax.text(12, ax.get_ylim()[1], "a protofilament may stand\nat the seed  ", ha="right", va="top",
            fontsize=8, color="0.4")
    ax.set_xlabel("n_tub")
    ax.set_ylabel("ratio of time spent")
    ax.set_title(f"lateral bonds, c2 = {data['ratio']:g} c*, {runs} runs, "
                 f"{occ.sum() / 1e5:.0f} s of simulated time")
    ax.legend(loc="upper right")
    return ax


def draw(data: dict, directory: Path) -> None:
    """Write every figure for which the checks left data."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    directory.mkdir(parents=True, exist_ok=True)
    for key, function, name in (("stationary", stationary_histogram, "validation_stationary.png"),
                                ("cap", cap_profile, "validation_cap.png"),
                                ("critical", critical_tail, "validation_critical.png")):
        if key not in data:
            continue
        fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=110)
        function(data[key], ax=ax)
        fig.tight_layout()
        fig.savefig(directory / name)
        plt.close(fig)
