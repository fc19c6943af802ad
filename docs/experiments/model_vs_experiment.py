#!/usr/bin/env python3
"""The model against measured catastrophe times (docs/model-vs-experiment.md).

Two parts, both through the package's own tools:

1. A fit (mtsim.fit) of the catastrophe frequency and the gamma shape of
   growth lifetimes at 7, 9, 10, 12 and 14 µM, computed by the fit from the
   lifetimes file, with the commonly quoted growth and shortening speeds as
   weaker targets (10 % errors); free: the lateral bond (the seam's tied to
   it), the two lateral couplings, both longitudinal bonds, k_on, k_hydro.
2. A map of what the model reaches: a Latin hypercube over the same bounds,
   every point simulated at 7 and 14 µM, with per point the slope
   d ln f_cat / d ln c between them and the gamma shape at 7 µM.

    docs/experiments/model_vs_experiment.py --budget reduced --cores 1
    docs/experiments/model_vs_experiment.py --budget full --cores 14

Writes results.json and summary.txt in --out (default
results/model-vs-experiment/BUDGET), the sweeps below it, and the figures
(misfit.png, reach.png) in --figures (default: --out).  A folder run again
reuses the sweeps it finds made.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "python"))

import numpy as np  # noqa: E402
from scipy.stats import qmc  # noqa: E402

from mtsim.analysis.stats import gamma_fit, garwood_interval  # noqa: E402
from mtsim.fit.core import PRIOR_CPU_PER_SIM_S, Fit, NoSurrogate  # noqa: E402
from mtsim.fit.engine import Executor, WorkflowError  # noqa: E402
from mtsim.fit.report import as_dict, cost_dict, format_text  # noqa: E402
from mtsim.fit.targets import TargetsError, lifetime_targets, parse_targets  # noqa: E402

DATA = os.path.normpath(os.path.join(REPO, "..", "shared", "experiments",
                                     "catastrophe_times_gardner2011.csv"))
CONCENTRATIONS = (7, 9, 10, 12, 14)
MAP_CONCENTRATIONS = (7, 14)
# Plus-end constants quoted for the video-microscopy study (data README):
# growth (8.9 c - 44) dimers/s, shortening 733 dimers/s, 1625 dimers per µm.
SPEED_ERROR = 0.10


def growth_speed(c: float) -> float:
    return (8.9 * c - 44.0) * 60.0 / 1625.0


SHORTENING_SPEED = 733.0 * 60.0 / 1625.0

# Bonds in kT (linear), k_on in /µM/s and k_hydro in /s (log scale).
BOUNDS = {
    "k_on": [2.0, 12.0],
    "g_long_gtp": [6.0, 10.0],
    "g_long_gdp": [9.5, 13.5],
    "g_lat": [-9.0, -5.0],
    "g_lat_lat": [-2.0, 2.0],
    "g_lat_seam": [-2.0, 2.0],
    "k_hydro": [0.05, 3.0],
}
LOG = {"k_on", "k_hydro"}

# Budgets: map points and simulated hours per map run; the fit's stages and
# simulated hours per condition and stage (None: what the targets ask for).
# The ci budget fits two of the parameters at two concentrations, to run the
# whole script in a minute or two; the others fit all of them.
ALL = tuple(BOUNDS)
# The follow-up: the map points with dynamic instability at 7 µM (at most
# follow_points), again at FOLLOW_CONCENTRATIONS with follow_replicates runs
# of follow_hours each (runs at 14 µM stop at the height limit within half
# an hour, so replicates, not longer runs, measure them).
FOLLOW_CONCENTRATIONS = (7, 10, 14)
BUDGETS = {
    "ci": {"map_points": 8, "map_hours": 0.2, "fit_stages": 1, "fit_hours": 2.0,
           "free": ("g_lat", "k_hydro"), "concentrations": (7, 14),
           "follow_points": 2, "follow_replicates": 1, "follow_hours": 0.1},
    "reduced": {"map_points": 120, "map_hours": 1.0, "fit_stages": 2, "fit_hours": 15.0,
                "free": ALL, "concentrations": CONCENTRATIONS,
                "follow_points": 12, "follow_replicates": 4, "follow_hours": 0.5},
    "full": {"map_points": 600, "map_hours": 4.0, "fit_stages": 4, "fit_hours": 250.0,
             "free": ALL, "concentrations": CONCENTRATIONS,
             "follow_points": 60, "follow_replicates": 12, "follow_hours": 0.5},
}


def targets_data(data: str, free=ALL, concentrations=CONCENTRATIONS) -> dict:
    conditions = []
    for c in concentrations:
        conditions.append({
            "tubulin_uM": c,
            "growth_lifetimes": data,
            "growth_speed_um_per_min": [growth_speed(c), SPEED_ERROR * growth_speed(c)],
            "shortening_speed_um_per_min": [SHORTENING_SPEED, SPEED_ERROR * SHORTENING_SPEED],
        })
    return {"fit": {k: BOUNDS[k] for k in free}, "tie": {"g_seam": "g_lat"},
            "conditions": conditions, "master_seed": 2011}


def data_summary(data: str) -> dict:
    out = {}
    for c in CONCENTRATIONS:
        t = lifetime_targets("data", data, c)
        out[c] = {k: list(v) for k, v in t.items()}
    f7, e7 = out[7]["catastrophe_per_min"]
    f14, e14 = out[14]["catastrophe_per_min"]
    slope = math.log(f14 / f7) / math.log(2)
    slope_se = math.sqrt((e7 / f7) ** 2 + (e14 / f14) ** 2) / math.log(2)
    return {"conditions": out, "slope_7_14": [slope, slope_se]}


# ---------------------------------------------------------------------------
# The map
# ---------------------------------------------------------------------------

_LAST = {}


def _progress(sweep: str, done: int, total: int, elapsed: float) -> None:
    if _LAST.get(sweep) == done:
        return
    _LAST[sweep] = done
    left = f", about {elapsed * (total - done) / done:.0f} s left" if done else ""
    print(f"{sweep}: {done} of {total} runs, {elapsed:.0f} s{left}", file=sys.stderr,
          flush=True)


def map_points(n: int, seed: int):
    names = list(BOUNDS)
    lo = np.array([math.log(BOUNDS[k][0]) if k in LOG else BOUNDS[k][0] for k in names])
    hi = np.array([math.log(BOUNDS[k][1]) if k in LOG else BOUNDS[k][1] for k in names])
    u = qmc.LatinHypercube(d=len(names), optimization="random-cd",
                           seed=np.random.default_rng(seed)).random(n)
    out = []
    for x in lo + u * (hi - lo):
        v = {k: (math.exp(xi) if k in LOG else float(xi)) for k, xi in zip(names, x)}
        v["g_seam"] = v["g_lat"]
        out.append(v)
    return out


def run_map(out: str, budget: dict, cores: int, mtsim) -> dict:
    points = map_points(budget["map_points"], 7)
    values = []
    for i, v in enumerate(points):
        for c in MAP_CONCENTRATIONS:
            values.append((f"p{i:03d}-c{c}", {**v, "tubulin_uM": float(c)}))
    ex = Executor(os.path.join(out, "map"), cores=cores, mtsim=mtsim, progress=_progress)
    problem = ex.check()
    if problem:
        raise SystemExit(f"model_vs_experiment: {problem}")
    runs, cost = ex.run("map", 77, values, 1, budget["map_hours"] * 3600,
                        PRIOR_CPU_PER_SIM_S)
    return {"rows": map_rows(points, {r.point: r for r in runs}),
            "cost": cost.as_dict(), "hours_per_run": budget["map_hours"]}


def map_rows(points, run_by_point) -> list:
    """Per map point: per concentration the catastrophe count, growth time,
    gamma shape, speeds and regime; the slope from 7 to 14 µM (or its upper
    limit when 14 µM had no catastrophe)."""
    rows = []
    for i, v in enumerate(points):
        row = {"values": v}
        for c in MAP_CONCENTRATIONS:
            run = run_by_point[f"p{i:03d}-c{c}"]
            if run.analysis_failed:
                # Refused for its length (mtsim-analyze --max-rows): its tube
                # stayed within 18 tubulins of the seed, a row at every change.
                seed = run.stats["analysis_failed"].get("code") == "too_many_rows"
                row[c] = {"count": 0, "growth_s": 0.0, "per_min": None, "gamma_shape": None,
                          "gamma_shape_ci": [None, None], "growth_speed": None,
                          "shortening_speed": None, "end_s": None, "mean_length_um": None,
                          "stop": None, "regime": "at the seed", "rows_refused": True} \
                    if seed else None
                continue
            f = run.figures
            exposure = f.growth_time_s or 0.0
            g = gamma_fit(*f.lifetimes)
            row[c] = {"count": f.catastrophes or 0, "growth_s": exposure,
                      "per_min": (60.0 * f.catastrophes / exposure) if exposure > 0 and
                      f.catastrophes is not None else None,
                      "gamma_shape": g.shape, "gamma_shape_ci": [g.shape_low, g.shape_high],
                      "growth_speed": f.growth_speed, "shortening_speed": f.shortening_speed,
                      "end_s": f.sim_time_s or 0.0, "mean_length_um": f.mean_length or 0.0,
                      "stop": f.stop_reason}
            row[c]["regime"] = regime(row[c])
        a, b = row.get(7), row.get(14)
        row["slope"] = None
        row["slope_limit"] = None
        if a and b and a["regime"] == "dynamic" and b["regime"] != "at the seed":
            f7 = a["count"] / a["growth_s"]
            if b["count"] > 0:
                row["slope"] = math.log(b["count"] / b["growth_s"] / f7) / math.log(2)
            else:                    # no catastrophe at 14 µM: an upper limit
                high = garwood_interval(0)[1] / b["growth_s"]
                row["slope_limit"] = math.log(high / f7) / math.log(2)
        rows.append(row)
    return rows


# A run whose tube stays within about a micrometre of the seed has
# "catastrophes" that are flickers at the seed, not dynamic instability.
SEED_LENGTH_UM = 1.0
MIN_CATASTROPHES = 3


def regime(run: dict) -> str:
    """"at the seed" (mean length under SEED_LENGTH_UM), "dynamic" (it grows
    and has at least MIN_CATASTROPHES catastrophes) or "growing" (it grows,
    with fewer catastrophes: persistent growth, mostly to the height limit)."""
    if run["mean_length_um"] < SEED_LENGTH_UM:
        return "at the seed"
    return "dynamic" if run["count"] >= MIN_CATASTROPHES else "growing"


def run_followup(out: str, m: dict, budget: dict, cores: int, mtsim) -> dict:
    """f_cat against concentration at the map points with dynamic instability
    at 7 µM, pooled over replicates: count over growth time, Garwood interval."""
    chosen = [i for i, r in enumerate(m["rows"]) if r.get(7) and r[7]["regime"] == "dynamic"]
    chosen = chosen[:budget["follow_points"]]
    if not chosen:
        return {"points": []}
    values = [(f"p{i:03d}-c{c}", {**m["rows"][i]["values"], "tubulin_uM": float(c)})
              for i in chosen for c in FOLLOW_CONCENTRATIONS]
    ex = Executor(os.path.join(out, "followup"), cores=cores, mtsim=mtsim, progress=_progress)
    runs, cost = ex.run("followup", 78, values, budget["follow_replicates"],
                        budget["follow_hours"] * 3600, PRIOR_CPU_PER_SIM_S)
    points = []
    for i in chosen:
        entry = {"map_point": i, "values": m["rows"][i]["values"], "by_uM": {}}
        for c in FOLLOW_CONCENTRATIONS:
            got = [r.figures for r in runs if r.point == f"p{i:03d}-c{c}" and
                   not r.analysis_failed]
            k = sum(f.catastrophes or 0 for f in got)
            t = sum(f.growth_time_s or 0.0 for f in got)
            lo, hi = garwood_interval(k)
            g = gamma_fit([d for f in got for d in f.lifetimes[0]],
                          [e for f in got for e in f.lifetimes[1]])
            heights = sum(f.stop_reason == "height_limit" for f in got)
            entry["by_uM"][c] = {
                "count": k, "growth_s": t, "runs": len(got), "height_limit_stops": heights,
                "per_min": 60 * k / t if t > 0 else None,
                "per_min_ci": [60 * lo / t, 60 * hi / t] if t > 0 else None,
                "gamma_shape": g.shape,
                "mean_length_um": float(np.mean([f.mean_length or 0.0 for f in got]))
                if got else None}
        points.append(entry)
    return {"points": points, "cost": cost.as_dict(), "replicates": budget["follow_replicates"],
            "hours_per_run": budget["follow_hours"]}


def summarise_followup(fu: dict) -> dict:
    out = {"points": len(fu["points"])}
    slopes = []
    for p in fu["points"]:
        a, b = p["by_uM"][7], p["by_uM"][14]
        if a["count"] and b["growth_s"] > 0:
            f14 = b["per_min"] if b["count"] else b["per_min_ci"][1]
            slopes.append((math.log(f14 / a["per_min"]) / math.log(2), b["count"] == 0))
    out["slope_7_14"] = [[round(v, 2), "upper limit" if lim else "measured"]
                         for v, lim in sorted(slopes)]
    out["f_cat_per_min_by_uM"] = [{c: (round(p["by_uM"][c]["per_min"], 4)
                                       if p["by_uM"][c]["per_min"] is not None else None)
                                   for c in FOLLOW_CONCENTRATIONS} for p in fu["points"]]
    out["growth_hours_at_14uM"] = [round(p["by_uM"][14]["growth_s"] / 3600, 2)
                                   for p in fu["points"]]
    return out


def summarise_map(m: dict, data: dict) -> dict:
    rows = m["rows"]
    ok = [r for r in rows if r.get(7) and r.get(14)]
    combos = {}
    for r in ok:
        key = f"7 µM {r[7]['regime']}, 14 µM {r[14]['regime']}"
        combos[key] = combos.get(key, 0) + 1
    dyn7 = [r for r in ok if r[7]["regime"] == "dynamic"]
    both = [r for r in ok if r["slope"] is not None]
    limits = [r for r in ok if r["slope_limit"] is not None]
    s_data, s_se = data["slope_7_14"]
    shapes = [r[7]["gamma_shape"] for r in dyn7 if r[7]["gamma_shape"] is not None]
    shapes14 = [r[14]["gamma_shape"] for r in ok if r[14]["regime"] == "dynamic"
                and r[14]["gamma_shape"] is not None]
    q = np.quantile
    return {
        "points": len(rows), "analysed_at_both": len(ok),
        "regimes": dict(sorted(combos.items(), key=lambda kv: -kv[1])),
        "dynamic_at_7uM": len(dyn7),
        "dynamic_at_7uM_f_cat_per_min_range": [min(r[7]["per_min"] for r in dyn7),
                                               max(r[7]["per_min"] for r in dyn7)] if dyn7 else None,
        "dynamic_at_both": sum(r[14]["regime"] == "dynamic" for r in dyn7),
        "slope_measured": len(both),
        "slope_values": sorted(round(r["slope"], 2) for r in both),
        "slope_upper_limits_5_50_95": [float(v) for v in q([r["slope_limit"] for r in limits],
                                                            [0.05, 0.5, 0.95])] if limits else None,
        "slope_largest_upper_limit": max((r["slope_limit"] for r in limits), default=None),
        "slope_within_2se_of_data": sum(abs(r["slope"] - s_data) < 2 * s_se for r in both),
        "gamma_shape_at_7uM_dynamic_5_50_95": [float(v) for v in q(shapes, [0.05, 0.5, 0.95])]
        if shapes else None,
        "gamma_shape_at_7uM_dynamic_in_2.4_to_3.4": sum(2.4 <= k <= 3.4 for k in shapes),
        "gamma_shape_at_14uM_dynamic_5_50_95": [float(v) for v in q(shapes14, [0.05, 0.5, 0.95])]
        if shapes14 else None,
    }


# ---------------------------------------------------------------------------
# The fit
# ---------------------------------------------------------------------------

def run_fit(out: str, data: str, budget: dict, cores: int, mtsim) -> dict:
    targets = parse_targets(targets_data(data, budget["free"], budget["concentrations"]))
    ex = Executor(os.path.join(out, "fit"), cores=cores, mtsim=mtsim, progress=_progress)
    # A target the model cannot reach is part of the answer: the fit goes on
    # to its best compromise and says so.
    fit = Fit(targets, ex, max_stages=budget["fit_stages"], max_hours=budget["fit_hours"],
              refuse_unreachable=False,  # as unreachable: continue
              say=lambda text: print(f"fit: {text}", file=sys.stderr, flush=True))
    t0 = time.monotonic()
    try:
        result = fit.run()
        fit.validate(result)
    except (TargetsError, NoSurrogate) as e:
        return {"status": "stopped", "reason": str(e),
                "warnings": [w.message for w in fit.warnings],
                "warning_codes": [w.code for w in fit.warnings],
                "cost": {"sweeps": [c.as_dict() for c in ex.costs]},
                "design": _design_rows(fit)}
    result.costs = list(ex.costs)
    result.wall_s = time.monotonic() - t0
    with open(os.path.join(out, "fit-summary.txt"), "w") as f:
        f.write(format_text(result))
    d = as_dict(result)
    d["design"] = _design_rows(fit)
    d["cost"] = cost_dict(result)
    return d


def _design_rows(fit) -> list:
    """Per design point of the fit: its parameters and per condition the
    catastrophe count, growth time and gamma shape (for the map)."""
    rows = []
    for p in fit.design:
        row = {"stage": p.stage, "values": p.values, "conditions": {}}
        for c, obs in p.observed.items():
            cat = obs.get("catastrophe_per_min")
            row["conditions"][int(fit.t.conditions[c].values["tubulin_uM"])] = {"per_min": cat[0] if cat else None,
                                    "count": cat[1] if cat else None,
                                    "gamma_shape": (obs.get("growth_lifetime_gamma_shape")
                                                    or [None])[0]}
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------
# Figures
# ---------------------------------------------------------------------------

def plot_misfit(fit: dict, data: dict, path: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    stats = [("catastrophe_per_min", "catastrophe frequency (/min)"),
             ("growth_lifetime_gamma_shape", "gamma shape of growth lifetimes"),
             ("growth_speed_um_per_min", "growth speed (µm/min)"),
             ("shortening_speed_um_per_min", "shortening speed (µm/min)")]
    fig, axes = plt.subplots(2, 2, figsize=(9, 6.5), constrained_layout=True)
    conds = fit.get("conditions") or []
    for ax, (s, label) in zip(axes.flat, stats):
        cs = [cond["values"]["tubulin_uM"] for cond in conds]
        t = [cond["statistics"][s]["target"] for cond in conds]
        e = [cond["statistics"][s]["error"] for cond in conds]
        ax.errorbar(np.array(cs) - 0.12, t, yerr=1.96 * np.array(e), fmt="o", color="k",
                    capsize=3, label="measured (95 %)")
        for c, cond in zip(cs, conds):
            st = cond["statistics"][s]
            v = st["validation"]
            if st.get("unproduced"):
                ax.plot([c + 0.12], [0.03], marker="x", color="tab:red", ms=9, mew=2,
                        transform=ax.get_xaxis_transform(), clip_on=False)
                continue
            if v.get("value") is None:
                continue
            lo, hi = v.get("low"), v.get("high")
            yerr = None if lo is None else [[v["value"] - lo], [hi - v["value"]]]
            ax.errorbar([c + 0.12], [v["value"]], yerr=yerr, fmt="s", color="tab:red",
                        capsize=3)
        ax.plot([], [], "s", color="tab:red", label="model at the fit (95 %)")
        ax.plot([], [], "x", color="tab:red", mew=2, label="not produced by the model")
        ax.set_xlabel("free tubulin (µM)")
        ax.set_ylabel(label)
        ax.set_xticks(CONCENTRATIONS)
        if s == "growth_speed_um_per_min":
            ax.set_ylim(bottom=0)
        else:                  # the model's values span decades here
            ax.set_yscale("log")
            ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
            ax.yaxis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
            ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.flat[0].legend(fontsize=8, loc="best")
    chi2 = fit.get("validation_chi2") or {}
    fig.suptitle("best fit against the data"
                 + (f": validation chi2 {chi2['chi2']:.0f} for {chi2['dof']} dof"
                    if chi2 else ""), fontsize=11)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_reach(m: dict, data: dict, fit: dict, path: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = [r for r in m["rows"] if r.get(7) and r.get(14)]
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11.5, 4.8), constrained_layout=True)
    slope, slope_se = data["slope_7_14"]
    shapes = [data["conditions"][c]["growth_lifetime_gamma_shape"][0] for c in CONCENTRATIONS]
    f7d = data["conditions"][7]["catastrophe_per_min"][0]
    f14d = data["conditions"][14]["catastrophe_per_min"][0]

    # Left: the slope from 7 to 14 µM against the gamma shape at 7 µM, for
    # the points with dynamic instability at 7 µM.
    dyn = [r for r in rows if r[7]["regime"] == "dynamic" and r[7]["gamma_shape"] is not None]
    got = [(r["slope"], r[7]["gamma_shape"]) for r in dyn if r["slope"] is not None]
    lim = [(r["slope_limit"], r[7]["gamma_shape"]) for r in dyn if r["slope_limit"] is not None]
    if got:
        a1.plot(*zip(*got), "o", color="tab:blue", ms=6, label="model: measured slope")
    if lim:
        a1.plot(*zip(*lim), marker=r"$\leftarrow$", ls="none", color="tab:blue", ms=14,
                label="model: no catastrophe at 14 µM\n(upper limit of the slope)")
    a1.add_patch(plt.Rectangle((slope - 2 * slope_se, min(shapes)), 4 * slope_se,
                               max(shapes) - min(shapes), color="tab:red", alpha=0.35,
                               label="data (slope ± 2 se, shapes 7-14 µM)"))
    a1.axhline(1, color="0.6", lw=0.8, ls=":")
    a1.set_xlabel("d ln f_cat / d ln c from 7 to 14 µM")
    a1.set_ylabel("gamma shape of growth lifetimes at 7 µM")
    xs = [x for x, _ in got + lim] + [slope]
    a1.set_xlim(min(xs) - 0.5, max(max(xs), 0.5) + 0.5)
    a1.legend(fontsize=8, loc="upper right")
    a1.set_title(f"points with dynamic instability at 7 µM ({len(dyn)} of {len(rows)})",
                 fontsize=10)

    # Right: the catastrophe frequency at 14 against 7 µM; a point with no
    # dynamic instability at one of them sits on that axis' floor.
    floor = 3e-3
    style = {"dynamic": ("o", "tab:blue"), "growing": ("v", "tab:green"),
             "at the seed": ("x", "0.5")}
    seen = set()
    for r in rows:
        a, b = r[7], r[14]
        if a["regime"] != "dynamic" and b["regime"] != "dynamic":
            continue
        x = a["per_min"] if a["regime"] == "dynamic" else floor
        y = b["per_min"] if b["regime"] == "dynamic" else floor
        kind = b["regime"] if a["regime"] == "dynamic" else a["regime"]
        which = "14" if a["regime"] == "dynamic" else "7"
        marker, colour = style[kind]
        label = None
        if (kind, which) not in seen and kind != "dynamic":
            label = f"{kind} at {which} µM"
        elif kind == "dynamic" and (kind, which) not in seen:
            label = "dynamic at both"
        seen.add((kind, which))
        a2.plot(x, y, marker, color=colour, ms=6, alpha=0.8, label=label, clip_on=False)
    line = np.logspace(math.log10(floor), 1.5, 50)
    for sl, ls in ((slope, "-"), (0.0, ":"), (-3.0, "--")):
        a2.plot(line, line * 2.0 ** sl, ls, color="k", lw=0.8, label=f"slope {sl:.2g}")
    a2.plot([f7d], [f14d], "*", color="tab:red", ms=15, label="data")
    a2.set_xscale("log")
    a2.set_yscale("log")
    a2.set_xlim(floor, 30)
    a2.set_ylim(floor, 30)
    a2.set_xlabel("catastrophe frequency at 7 µM (/min)")
    a2.set_ylabel("catastrophe frequency at 14 µM (/min)")
    a2.legend(fontsize=7, loc="upper left")
    a2.set_title(f"{len(rows)} Latin-hypercube points, {m['hours_per_run']:g} h per run",
                 fontsize=10)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_concentration(fu: dict, data: dict, fit: dict, path: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 4.8), constrained_layout=True)
    conds = fit.get("conditions") or []
    got = [(cond["values"]["tubulin_uM"], cond["statistics"]["catastrophe_per_min"]["validation"])
           for cond in conds if "catastrophe_per_min" in cond["statistics"]]
    got = [(c, v) for c, v in got if v.get("value") is not None]
    # A frequency of zero (none seen) is drawn on the floor, below every
    # frequency that was seen.
    seen = [e["per_min"] for p in fu["points"] for e in p["by_uM"].values()
            if e["per_min"]] + [x["value"] for _, x in got if x["value"]]
    floor = min([3e-3] + [v / 3 for v in seen])
    for k, p in enumerate(fu["points"]):
        cs, fs, lo, hi = [], [], [], []
        for c in FOLLOW_CONCENTRATIONS:
            e = p["by_uM"][c]
            if e["per_min"] is None:
                continue
            cs.append(c)
            fs.append(max(e["per_min"], floor))
            lo.append(max(e["per_min_ci"][0], floor))
            hi.append(max(e["per_min_ci"][1], floor))
        fs, lo, hi = map(np.array, (fs, lo, hi))
        ax.errorbar(np.array(cs) * (1 + 0.01 * (k - len(fu["points"]) / 2)), fs,
                    yerr=[fs - lo, hi - fs], fmt="o-", ms=4, lw=0.8, capsize=2, alpha=0.7,
                    color="tab:blue", label="model: map points with dynamic instability "
                                            "at 7 µM (95 %)" if k == 0 else None)
    cs = list(CONCENTRATIONS)
    f = [data["conditions"][c]["catastrophe_per_min"][0] for c in cs]
    e = [data["conditions"][c]["catastrophe_per_min"][1] for c in cs]
    ax.errorbar(cs, f, yerr=1.96 * np.array(e), fmt="*-", color="tab:red", ms=11, capsize=3,
                label="data (95 %)")
    if got:
        v = np.array([max(x["value"], floor) for _, x in got])
        lo = np.array([max(x["low"], floor) for _, x in got])
        hi = np.array([max(x["high"], floor) for _, x in got])
        ax.errorbar([c for c, _ in got], v, yerr=[v - lo, hi - v], fmt="s--", color="k",
                    ms=5, capsize=3, label="model at the best fit (95 %)")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xticks(CONCENTRATIONS)
    ax.set_xticklabels([str(c) for c in CONCENTRATIONS])
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_ylim(floor * 0.8, 10)
    ax.set_xlabel("free tubulin (µM)")
    ax.set_ylabel(f"catastrophe frequency (/min; none seen: at {floor:.2g})")
    ax.legend(fontsize=8, loc="lower left")
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---------------------------------------------------------------------------

def format_summary(res: dict) -> str:
    lines = []
    d = res["data"]
    lines.append("data (computed by mtsim.fit.targets from the lifetimes file):")
    for c in CONCENTRATIONS:
        f, fe = d["conditions"][c]["catastrophe_per_min"]
        k, ke = d["conditions"][c]["growth_lifetime_gamma_shape"]
        lines.append(f"  {c:>2} µM: catastrophe {f:.3f} ± {fe:.3f} /min, gamma shape "
                     f"{k:.2f} ± {ke:.2f}")
    lines.append(f"  slope d ln f / d ln c (7 to 14 µM): {d['slope_7_14'][0]:.2f} ± "
                 f"{d['slope_7_14'][1]:.2f}")
    s = res["map_summary"]
    lines.append(f"map: {s['points']} points x {len(MAP_CONCENTRATIONS)} concentrations, "
                 f"{res['map']['hours_per_run']:g} h per run")
    for k, v in s.items():
        lines.append(f"  {k}: {v}")
    fs = res["followup_summary"]
    lines.append(f"follow-up: {fs['points']} points x {len(FOLLOW_CONCENTRATIONS)} "
                 f"concentrations x {res['followup'].get('replicates')} runs of "
                 f"{res['followup'].get('hours_per_run')} h")
    for k, v in fs.items():
        lines.append(f"  {k}: {v}")
    fit = res["fit"]
    lines.append(f"fit: {fit.get('status')}")
    if fit.get("reason"):
        lines.append(f"  {fit['reason']}")
    for name, p in (fit.get("parameters") or {}).items():
        lines.append(f"  {name} = {p['value']:.4g} [{p['ci95'][0]:.4g}, {p['ci95'][1]:.4g}] "
                     f"{p['unit']}")
    chi2 = fit.get("validation_chi2")
    if chi2:
        lines.append(f"  validation chi2 {chi2['chi2']:.1f} for {chi2['dof']} dof, "
                     f"p = {chi2['p']}")
    for cond in fit.get("conditions") or []:
        parts = []
        for sname, st in cond["statistics"].items():
            v = st["validation"].get("value")
            parts.append(f"{sname} {st['target']:.3g}: "
                         + ("unproduced" if st.get("unproduced") else
                            f"{v:.3g}" if v is not None else "-"))
        lines.append(f"  {cond['label']}: " + "; ".join(parts))
    for w in fit.get("warnings") or []:
        lines.append(f"  warning: {w}")
    c = res["cost"]
    lines.append(f"cost: {c['simulated_h']:.0f} simulated hours, {c['simulation_cpu_s']:.0f} "
                 f"CPU-s of simulation, {c['wall_s']:.0f} s wall on {res['cores']} core(s)")
    return "\n".join(lines) + "\n"


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--budget", choices=sorted(BUDGETS), default="reduced")
    p.add_argument("--cores", type=int, default=1)
    p.add_argument("--out", help="output folder (default results/model-vs-experiment/BUDGET)")
    p.add_argument("--figures", help="folder of the figures (default: --out)")
    p.add_argument("--data", default=DATA, help="the lifetimes CSV (default %(default)s)")
    p.add_argument("--mtsim", help="the simulator (default $MTSIM_BIN or build/release/mtsim)")
    args = p.parse_args(argv)
    budget = BUDGETS[args.budget]
    out = os.path.abspath(args.out or os.path.join(REPO, "results", "model-vs-experiment",
                                                   args.budget))
    figures = os.path.abspath(args.figures or out)
    os.makedirs(out, exist_ok=True)
    os.makedirs(figures, exist_ok=True)
    t0 = time.monotonic()
    try:
        data = data_summary(args.data)
        m = run_map(out, budget, args.cores, args.mtsim)
        fit = run_fit(out, args.data, budget, args.cores, args.mtsim)
        fu = run_followup(out, m, budget, args.cores, args.mtsim)
    except (TargetsError, WorkflowError) as e:
        print(f"model_vs_experiment: error: {e}", file=sys.stderr)
        return 2
    sweeps = [m["cost"]] + list((fit.get("cost") or {}).get("sweeps") or []) + \
        ([fu["cost"]] if fu.get("cost") else [])
    res = {"budget": args.budget, "budget_settings": budget, "cores": args.cores,
           "data": data, "map": m, "map_summary": summarise_map(m, data), "fit": fit,
           "followup": fu, "followup_summary": summarise_followup(fu),
           "cost": {"simulated_h": sum(s["simulated_s"] for s in sweeps) / 3600,
                    "simulation_cpu_s": sum(s["simulation_cpu_s"] for s in sweeps),
                    "cpu_s": sum(s["cpu_s"] or 0.0 for s in sweeps),
                    "wall_s": time.monotonic() - t0}}
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(res, f, indent=1, default=float)
    text = format_summary(res)
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    if fit.get("conditions"):
        plot_misfit(fit, data, os.path.join(figures, "misfit.png"))
    plot_reach(m, data, fit, os.path.join(figures, "reach.png"))
    if fu["points"]:
        plot_concentration(fu, data, fit, os.path.join(figures, "concentration.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
