"""A fit's results as text, as JSON and as a CSV of its design."""

from __future__ import annotations

import csv
import io
import math
from typing import List

from .core import FitResult

__all__ = ["as_dict", "format_text", "design_csv"]

METHOD = ("staged Latin-hypercube designs over a shrinking box; quadratic surrogates of "
          "ln(statistic) per condition (speeds: least squares weighted by phase time; "
          "frequencies: Poisson regression of counts on exposure); uncertainty: Laplace "
          "approximation of the surrogate likelihood with the Gauss-Newton Hessian, the "
          "bounds as a uniform prior")


def _f(x):
    if x is None:
        return None
    x = float(x)
    return x if math.isfinite(x) else None


def as_dict(r: FitResult) -> dict:
    se, ci = r.standard_errors(), r.intervals()
    sv, vt = r.singular()
    chi2 = r.validation_chi2()
    conditions = []
    for c in r.targets.conditions:
        stats = {}
        for s, (t, e) in c.targets.items():
            m, msd = r.predicted.get((c.index, s), (None, None))
            stats[s] = {"target": t, "error": e, "surrogate": m, "surrogate_sd": msd,
                        "validation": {k: _f(v) if isinstance(v, float) else v
                                       for k, v in r.validation.get((c.index, s), {}).items()},
                        "unproduced": r.unproduced.get((c.index, s)),
                        "surrogate_check": r.surrogate_check.get((c.index, s))}
        conditions.append({"index": c.index, "label": c.label, "values": c.values,
                           "statistics": stats, "chi2": r.condition_chi2(c.index)})
    return {
        "status": "converged" if r.converged else "not converged",
        "notes": r.notes,
        "warnings": [w.message for w in r.warnings],
        "warning_codes": r.codes,
        "method": METHOD,
        "ties": [{"parameter": t.name, "to": t.to, "factor": t.factor, "offset": t.offset}
                 for t in r.targets.ties],
        "priors": {p.name: {"mean": p.mean, "sd": p.sd} for p in r.targets.priors},
        "unproduced_chi2": r.targets.unproduced_chi2,
        "height_limit_stops": r.height_stops,
        "intervals_widened_by_surrogate_check": r.cov_x_surrogate is not None,
        "master_seed": r.targets.master_seed,
        "parameters": {p.name: {"value": r.values[p.name], "se": se[p.name],
                                "ci95": list(ci[p.name]), "unit": p.unit,
                                "scale": "log" if p.log else "linear",
                                "bounds": [p.low, p.high]} for p in r.free},
        "fit_coordinates": [p.x_label for p in r.free],
        "correlation": r.correlation.tolist(),
        "covariance_x": r.cov_x.tolist(),
        "identifiability": {"singular_values": sv.tolist(),
                            "directions": vt.tolist(),
                            "rows": [f"conditions[{c}].{s}" for c, s in r.target_rows]},
        "chi2_surrogate": r.chi2_surrogate,
        "validation_chi2": None if chi2 is None else
        {"chi2": chi2[0], "dof": chi2[1], "p": chi2[2]},
        "conditions": conditions,
        "stages": [{"stage": s.index, "points": s.points, "time_per_run_s": s.time_s,
                    "box_low": s.box.low.tolist(), "box_high": s.box.high.tolist(),
                    "best_x": None if s.best_x is None else s.best_x.tolist(),
                    "chi2": s.chi2, "sweep": f"stage{s.index}",
                    "master_seed": 1000 * r.targets.master_seed + s.index}
                   for s in r.stages],
        "cost": cost_dict(r),
    }


def cost_dict(r: FitResult) -> dict:
    costs = r.costs
    sim = math.fsum(c.simulation_cpu_s for c in costs)
    ana = math.fsum(c.analysis_cpu_s for c in costs)
    local = all(c.cpu_s is not None for c in costs) and costs
    total = math.fsum(c.cpu_s for c in costs) if local else None
    wall = math.fsum(c.wall_s for c in costs)
    cores = costs[0].cores if costs else None
    # cpu_s counts this invocation's processes only: its overheads are those
    # of the simulations and analyses it ran itself.
    resumed_sim = math.fsum(c.resumed_cpu_s for c in costs)
    fresh_sim = sim - resumed_sim
    fresh_ana = ana - math.fsum(c.resumed_analysis_cpu_s for c in costs)
    return {
        "sweeps": [c.as_dict() for c in costs],
        "simulation_cpu_s": sim, "analysis_cpu_s": ana, "cpu_s": total,
        "resumed_simulation_cpu_s": resumed_sim,
        "resumed_analysis_cpu_s": ana - fresh_ana,
        "sweeps_wall_s": wall, "wall_s": r.wall_s, "cores": cores,
        "simulated_s": math.fsum(c.simulated_s for c in costs),
        "runs": sum(c.runs for c in costs), "jobs": sum(c.jobs for c in costs),
        "overhead": (total - fresh_sim) / fresh_sim
        if total is not None and fresh_sim > 0 else None,
        "workflow_overhead": (total - fresh_sim - fresh_ana) / fresh_sim
        if total is not None and fresh_sim > 0 else None,
        "utilisation": total / (wall * cores) if total is not None and cores and wall > 0 else None,
    }


def format_text(r: FitResult) -> str:
    out = io.StringIO()
    w = out.write
    w(f"mtsim-fit: {'converged' if r.converged else 'DID NOT CONVERGE'} after "
      f"{len(r.stages)} stage(s), {len(r.design)} design points\n")
    for n in r.notes:
        w(f"  not converged: {n}\n")
    w(f"method: {METHOD}\n\n")
    se, ci = r.standard_errors(), r.intervals()
    w(f"{'parameter':<14}{'value':>12}{'error':>12}  {'95% interval':<26}{'unit':<8}bounds\n")
    for p in r.free:
        lo, hi = ci[p.name]
        w(f"{p.name:<14}{r.values[p.name]:>12.5g}{se[p.name]:>12.3g}  "
          f"[{lo:.5g}, {hi:.5g}]".ljust(66) + f"{p.unit:<8}[{p.low:g}, {p.high:g}]\n")
    if len(r.free) > 1:
        w("\ncorrelation\n")
        names = [p.name for p in r.free]
        w(" " * 14 + "".join(f"{n[:11]:>12}" for n in names) + "\n")
        for n, row in zip(names, r.correlation):
            w(f"{n:<14}" + "".join(f"{v:>12.3f}" for v in row) + "\n")
    sv, vt = r.singular()
    w("\nidentifiability: singular values of the weighted sensitivities "
      f"(per unit of {', '.join(p.x_label for p in r.free)})\n  ")
    w("  ".join(f"{s:.3g}" for s in sv) + "\n")
    for c in r.targets.conditions:
        ch = r.condition_chi2(c.index)
        w(f"\n{c.label}: surrogate chi2 {ch['surrogate']:.2f} at the fit"
          + (f" (its own best over the bounds {ch['own_best']:.2f})"
             if ch["own_best"] is not None else "")
          + (f", validation chi2 {ch['validation']:.2f}" if ch["validation"] is not None else "")
          + "\n")
        w(f"  {'statistic':<30}{'target':>16}{'surrogate':>12}{'validation':>12}"
          f"  {'95% interval':<24}{'pull':>6}\n")
        for s, (t, e) in c.targets.items():
            m, _ = r.predicted.get((c.index, s), (None, None))
            v = r.validation.get((c.index, s), {})
            val = v.get("value")
            interval = f"[{v['low']:.4g}, {v['high']:.4g}]" if v.get("low") is not None else ""
            pull = f"{v['pull']:+.2f}" if v.get("pull") is not None else ""
            if (c.index, s) in r.unproduced:
                val_text, interval = "unproduced", f"chi2 {r.targets.unproduced_chi2:g}"
            else:
                val_text = f"{val:.4g}" if val is not None else "-"
            w(f"  {s:<30}{f'{t:.4g} ± {e:.2g}':>16}"
              f"{(f'{m:.4g}' if m is not None else 'not fitted'):>12}"
              f"{val_text:>12}  {interval:<24}{pull:>6}\n")
            if (c.index, s) in r.unproduced:
                w(f"    not produced at the fit: {r.unproduced[(c.index, s)]}; the surrogate's "
                  f"value is an extrapolation\n")
            chk = r.surrogate_check.get((c.index, s))
            if chk is not None and abs(chk["z"]) > 2:
                w(f"    the surrogate misses the validation by {chk['z']:+.1f} of their "
                  f"combined error\n")
    chi2 = r.validation_chi2()
    if chi2 is not None:
        n_un = len(r.unproduced)
        w(f"\nvalidation: every target counted ({len(r.validation)}"
          + (f", of which {n_un} unproduced at {r.targets.unproduced_chi2:g} each" if n_un else "")
          + ")")
        if r.cov_x_surrogate is not None:
            w("; the intervals above are widened by the surrogate's error seen here")
        w(f"\nvalidation: chi2 = {chi2[0]:.2f} "
          + (f"for {chi2[1]} degree(s) of freedom, p = {chi2[2]:.3g}" if chi2[2] is not None
             else f"over {chi2[1] + len(r.free)} target(s), no more than the parameters: no test")
          + "\n")
    cost = cost_dict(r)
    for sweep, stops in r.height_stops.items():
        for c, k in sorted(stops.items()):
            w(f"height limit: {k} run(s) of {sweep} at {r.targets.conditions[c].label}\n")
    resumed = cost["resumed_simulation_cpu_s"]
    w(f"\ncost: {cost['runs']} runs, {cost['simulated_s'] / 3600:.1f} simulated hours, "
      f"{cost['simulation_cpu_s']:.0f} CPU-s of simulation")
    if resumed > 0:
        w(f" (of which {resumed:.0f} by an earlier invocation, whose sweeps were found made)")
    if cost["simulation_cpu_s"] == resumed:
        w(f", {cost['wall_s']:.0f} s wall\n")
    elif cost["cpu_s"] is not None:
        ran = "" if resumed == 0 else (
            f"; this invocation {cost['simulation_cpu_s'] - resumed:.0f} of simulation and "
            f"{cost['analysis_cpu_s'] - cost['resumed_analysis_cpu_s']:.0f} of analysis")
        w(f", {cost['analysis_cpu_s']:.0f} of analysis{ran}, {cost['cpu_s']:.0f} in all: the "
          f"workflow's own {100 * cost['workflow_overhead']:.1f} % of the simulation's, "
          f"{cost['jobs']} jobs; {cost['wall_s']:.0f} s wall on {cost['cores']} cores, "
          f"of which the sweeps {cost['sweeps_wall_s']:.0f} s at a CPU utilisation of "
          f"{100 * cost['utilisation']:.0f} %\n")
    else:
        w(f", {cost['jobs']} jobs; {cost['wall_s']:.0f} s wall\n")
    for warning in r.warnings:
        w(f"warning: {warning.message}\n")
    return out.getvalue()


def design_csv(free, rows, design) -> str:
    """One row per design run: stage, point, condition, seed, parameters, statistics."""
    out = io.StringIO()
    wr = csv.writer(out, lineterminator="\n")
    stats: List[str] = list(dict.fromkeys(s for _, s in rows))
    head = ["stage", "point", "condition", "seed", "run_dir"] + [p.name for p in free]
    for s in stats:
        head += [s, f"{s}_count_or_weight", f"{s}_exposure_s"]
    wr.writerow(head)
    for p in design:
        for c, run in sorted(p.runs.items()):
            row = [p.stage, p.index, c, run.seed, run.directory] + \
                  [repr(float(p.values[f.name])) for f in free]
            for s in stats:
                o = p.observed.get(c, {}).get(s)
                row += ["", "", ""] if o is None else [repr(o[0]), repr(o[1]), repr(o[2])]
            wr.writerow(row)
    return out.getvalue()

