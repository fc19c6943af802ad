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
BUDGETS = {
    "ci": {"map_points": 8, "map_hours": 0.2, "fit_stages": 1, "fit_hours": 2.0,
           "free": ("g_lat", "k_hydro"), "concentrations": (7, 14)},
    "reduced": {"map_points": 120, "map_hours": 1.0, "fit_stages": 2, "fit_hours": 15.0,
                "free": ALL, "concentrations": CONCENTRATIONS},
    "full": {"map_points": 700, "map_hours": 4.0, "fit_stages": 4, "fit_hours": 400.0,
             "free": ALL, "concentrations": CONCENTRATIONS},
}
DATA_SLOPE_SHAPE = None   # filled from the data at run time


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
    by = {r.point: r for r in runs}
    rows = []
    for i, v in enumerate(points):
        row = {"values": v}
        for c in MAP_CONCENTRATIONS:
            r = by[f"p{i:03d}-c{c}"]
            s = r.stats
            if "analysis_failed" in s:
                row[c] = None
                continue
            cat = s.get("catastrophe") or {}
            exposure = float((s.get("time_s") or {}).get("growth") or 0.0)
            life = s.get("growth_lifetimes") or {}
            g = gamma_fit(life.get("duration_s", []), life.get("catastrophe", []))
            growth = (s.get("growth_speed_um_per_min") or {}).get("mean")
            short = (s.get("shortening_speed_um_per_min") or {}).get("mean")
            row[c] = {"count": int(cat.get("count") or 0), "growth_s": exposure,
                      "per_min": (60.0 * cat["count"] / exposure) if exposure > 0 and
                      cat.get("count") is not None else None,
                      "gamma_shape": g.shape, "gamma_shape_ci": [g.shape_low, g.shape_high],
                      "growth_speed": growth, "shortening_speed": short,
                      "end_s": float((s.get("time") or {}).get("end_s") or 0.0),
                      "stop": s.get("stop")}
        a, b = row.get(7), row.get(14)
        row["slope"] = None
        row["slope_limit"] = None
        if a and b and a["count"] > 0 and a["growth_s"] > 0 and b["growth_s"] > 0:
            f7 = a["count"] / a["growth_s"]
            if b["count"] > 0:
                row["slope"] = math.log(b["count"] / b["growth_s"] / f7) / math.log(2)
            else:                    # no catastrophe at 14 µM: an upper limit
                high = garwood_interval(0)[1] / b["growth_s"]
                row["slope_limit"] = math.log(high / f7) / math.log(2)
        rows.append(row)
    return {"rows": rows, "cost": cost.as_dict(), "hours_per_run": budget["map_hours"]}


def summarise_map(m: dict, data: dict) -> dict:
    rows = m["rows"]
    shapes_ok = [r for r in rows if r.get(7) and r[7]["gamma_shape"] is not None and
                 r[7]["count"] >= 10]
    both = [r for r in rows if r["slope"] is not None]
    limits = [r for r in rows if r["slope_limit"] is not None]
    dyn7 = [r for r in rows if r.get(7) and r[7]["count"] >= 10]
    in_range_f7 = [r for r in dyn7 if 0.09 <= r[7]["per_min"] <= 0.37]
    s_data = data["slope_7_14"][0]
    near_slope = [r for r in both if abs(r["slope"] - s_data) < 0.5 and r[7]["count"] >= 10]
    near_shape = [r for r in shapes_ok if 2.0 <= r[7]["gamma_shape"] <= 4.0]
    near_both = [r for r in near_slope if r in near_shape]
    q = np.quantile
    return {
        "points": len(rows),
        "with_10_catastrophes_at_7uM": len(dyn7),
        "f7_within_2x_of_data": len(in_range_f7),
        "slope_measured": len(both), "slope_upper_limit_only": len(limits),
        "slope_quantiles_5_50_95": [float(v) for v in q([r["slope"] for r in both],
                                                          [0.05, 0.5, 0.95])] if both else None,
        "slope_max": max((r["slope"] for r in both), default=None),
        "shape7_quantiles_5_50_95": [float(v) for v in q([r[7]["gamma_shape"] for r in shapes_ok],
                                                           [0.05, 0.5, 0.95])] if shapes_ok else None,
        "shape7_max": max((r[7]["gamma_shape"] for r in shapes_ok), default=None),
        "slope_within_0.5_of_data": len(near_slope),
        "shape7_in_2_to_4": len(near_shape),
        "both": len(near_both),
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
        return {"status": "stopped", "reason": str(e), "warnings": list(fit.warnings),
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
                ax.plot([c + 0.12], [0], marker="x", color="tab:red", ms=9, mew=2)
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
        ax.set_ylim(bottom=0)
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

    rows = m["rows"]
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(11, 4.8), constrained_layout=True)
    slope, slope_se = data["slope_7_14"]
    shapes = [data["conditions"][c]["growth_lifetime_gamma_shape"][0] for c in CONCENTRATIONS]
    f7d = data["conditions"][7]["catastrophe_per_min"][0]
    f14d = data["conditions"][14]["catastrophe_per_min"][0]

    # Left: the slope against the gamma shape at 7 µM.
    pts = [(r["slope"], r[7]["gamma_shape"], r[7]["count"]) for r in rows
           if r["slope"] is not None and r[7]["gamma_shape"] is not None]
    lim = [(r["slope_limit"], r[7]["gamma_shape"]) for r in rows
           if r["slope_limit"] is not None and r[7]["gamma_shape"] is not None]
    if pts:
        x, y, k = map(np.array, zip(*pts))
        sc = a1.scatter(x, y, c=np.log10(k), cmap="viridis", s=18, vmin=0, vmax=3)
        fig.colorbar(sc, ax=a1, label="log10 catastrophes at 7 µM in the run")
    if lim:
        x, y = map(np.array, zip(*lim))
        a1.scatter(x, y, marker=r"$\leftarrow$", color="0.5", s=50,
                   label="no catastrophe at 14 µM (upper limit)")
    a1.add_patch(plt.Rectangle((slope - 2 * slope_se, min(shapes)), 4 * slope_se,
                               max(shapes) - min(shapes), color="tab:red", alpha=0.3,
                               label="data"))
    a1.axvline(0, color="0.7", lw=0.8)
    a1.set_xlabel("d ln f_cat / d ln c, from 7 to 14 µM")
    a1.set_ylabel("gamma shape of growth lifetimes at 7 µM")
    a1.set_yscale("log")
    a1.legend(fontsize=8, loc="upper left")
    a1.set_title(f"{len(rows)} points of a Latin hypercube, {m['hours_per_run']:g} h runs",
                 fontsize=10)

    # Right: f_cat at 14 against at 7 µM.
    floor = 1e-3
    for r in rows:
        a, b = r.get(7), r.get(14)
        if not a or not b or a["per_min"] is None or a["count"] == 0:
            continue
        y = b["per_min"] if b["count"] > 0 else floor
        a2.plot(a["per_min"], max(y, floor), "v" if b["count"] == 0 else "o",
                color="0.5" if b["count"] == 0 else "tab:blue", ms=4, alpha=0.7)
    xs = np.logspace(-3, 1.5, 50)
    for s, style in ((slope, "-"), (0.0, ":"), (-2.0, "--"), (-5.0, "-.")):
        a2.plot(xs, xs * 2.0 ** s, style, color="k", lw=0.8, label=f"slope {s:.2g}")
    a2.plot([f7d], [f14d], "*", color="tab:red", ms=14, label="data")
    design = fit.get("design") or []
    fx = [(p["conditions"].get(7, {}).get("per_min"), p["conditions"].get(14, {}).get("per_min"))
          for p in design]
    fx = [(a, b) for a, b in fx if a and b is not None]
    if fx:
        a2.plot([a for a, _ in fx], [max(b, floor) for _, b in fx], ".", color="tab:orange",
                ms=3, alpha=0.6, label="fit's design points")
    a2.set_xscale("log")
    a2.set_yscale("log")
    a2.set_xlim(1e-3, 30)
    a2.set_ylim(floor * 0.7, 30)
    a2.set_xlabel("catastrophe frequency at 7 µM (/min)")
    a2.set_ylabel("catastrophe frequency at 14 µM (/min); ▼ none seen")
    a2.legend(fontsize=8, loc="lower right")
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
    except (TargetsError, WorkflowError) as e:
        print(f"model_vs_experiment: error: {e}", file=sys.stderr)
        return 2
    sweeps = [m["cost"]] + list((fit.get("cost") or {}).get("sweeps") or [])
    res = {"budget": args.budget, "budget_settings": budget, "cores": args.cores,
           "data": data, "map": m, "map_summary": summarise_map(m, data), "fit": fit,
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
    return 0


if __name__ == "__main__":
    sys.exit(main())
