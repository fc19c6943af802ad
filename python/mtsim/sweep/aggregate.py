"""Statistics of a sweep: one line per run (runs.csv), one line per grid point
(summary.csv) and plots of each statistic against each varied parameter.

Per point, the replicates are pooled by the package's one rule
(:mod:`mtsim.analysis.pooling`, which ``mtsim.run_many(...).summary()`` uses
too): speeds weighted by each run's phase time, frequencies as pooled counts
over pooled exposure, counts per run, shares as ratios of sums over the runs'
time, and one gamma fit of all the growth lifetimes; each with its 95%
interval inside the statistic's physical range.

A sweep over ``tubulin_uM`` also fits growth speed against concentration per
series of the other varied values: v = (on c - off) / (13 * 1625) per
protofilament in µm, so the slope gives the apparent on-rate per
protofilament, the intercept the off-rate, and its root the critical
concentration (Fieller's interval), in the ``tubulin_fit_*`` columns.

Simulated time is the time of a run's last table row.  Events are counted only
where the count is exact: the CSV table's event column (``events`` in
stats.json); a run that stopped on its event limit executed exactly that many
events; a run with detail output wrote one trace record per event.  Any other
run's count is left blank, and so is a point's total unless every run of it
has a count.
"""

import csv
import dataclasses
import io
import json
import math
import os
import sys
from typing import Dict, List, Optional

from ..analysis import pooling
from ..analysis.pooling import RunFigures, summary_row
from ..analysis.result import TUBULINS_PER_UM
from ..analysis.stats import linear_fit
from ..io.files import write_atomic
from . import plan as sweep_plan

# Column name of a statistic, and the RunFigures attribute of a run's value.
STATISTICS = (
    ("growth_speed_um_per_min", "growth_speed"),
    ("shortening_speed_um_per_min", "shortening_speed"),
    ("catastrophe_per_s", "catastrophe_per_s"),
    ("rescue_per_s", "rescue_per_s"),
    ("growth_fraction", "growth_fraction"),
    ("shortening_fraction", "shortening_fraction"),
    ("pause_fraction", "pause_fraction"),
    ("dynamicity_um_per_min", "dynamicity"),
    ("mean_length_um", "mean_length"),
    ("mean_n_gtp_in_growth", "mean_n_gtp_in_growth"),
    ("catastrophes", "catastrophes"),
    ("rescues", "rescues"),
    ("complete_depolymerisations", "complete_depolymerisations"),
)
# Per-run values kept beside the statistics, for the pooling.
EXPOSURES = (("growth_time_s", "growth_time_s"),
             ("shortening_time_s", "shortening_time_s"),
             ("span_s", "span_s"))
# The statistics drawn in the plots.
PLOTTED = STATISTICS[:10]
FIT_COLUMNS = ("tubulin_fit_on_rate_per_uM_per_s", "tubulin_fit_off_rate_per_s",
               "tubulin_fit_critical_uM")

def count_trace_records(path: str) -> int:
    n = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            n += chunk.count(b"\n")
    return n


def run_events(run: sweep_plan.Run, figures: RunFigures, run_dir: str) -> Optional[int]:
    """The exact number of events of a run, or None when the outputs do not tell it."""
    params = run.params
    if figures.events is not None:
        return figures.events       # the CSV table's count, the event limit included
    if figures.stop_reason == "event_limit":
        return max(0, int(params["event_limit"]))
    trace = os.path.join(run_dir, "fort.55")
    if params["detail_output"] == 1 and os.path.exists(trace):
        return count_trace_records(trace)
    return None


def run_record(plan: sweep_plan.Plan, run: sweep_plan.Run, stats: dict) -> Dict[str, object]:
    rec = {"run": run.index, "point": run.point, "replicate": run.replicate, "seed": run.seed}
    rec.update({n: run.params[n] for n in plan.varied})
    figures = RunFigures.from_dict(stats)
    figures = dataclasses.replace(figures, events=run_events(run, figures, plan.run_dir(run)))
    rec["stop_reason"] = figures.stop_reason
    rec["sim_time_s"] = figures.sim_time_s
    rec["events"] = figures.events
    for column, attr in STATISTICS + EXPOSURES:
        rec[column] = getattr(figures, attr)
    codes = figures.warning_codes
    rec["near_seed_warning"] = "near_seed" in codes
    rec["coarse_rows_warning"] = "coarse_rows" in codes
    rec["_figures"] = figures
    return rec


def _tubulin_fit(plan, recs: List[dict]) -> dict:
    """Growth speed against tubulin per series of the other varied values:
    series key -> the fit's columns (value, low, high each)."""
    if "tubulin_uM" not in plan.varied:
        return {}
    others = [p for p in plan.varied if p != "tubulin_uM"]
    series: Dict[tuple, List[dict]] = {}
    for r in recs:
        if r["growth_speed_um_per_min"] is not None:
            series.setdefault(tuple(r[o] for o in others), []).append(r)
    per_pf = 60.0 * 13 / TUBULINS_PER_UM        # µm/min -> subunits per s per protofilament
    out = {}
    for key, rs in series.items():
        f = linear_fit([float(r["tubulin_uM"]) for r in rs],
                       [float(r["growth_speed_um_per_min"]) for r in rs])
        if f.slope is None:
            continue

        def scaled(x, k):
            return None if x is None else x / per_pf * k
        out[key] = {
            FIT_COLUMNS[0]: (scaled(f.slope, 1), scaled(f.slope_low, 1), scaled(f.slope_high, 1)),
            FIT_COLUMNS[1]: (scaled(f.intercept, -1), scaled(f.intercept_high, -1),
                             scaled(f.intercept_low, -1)),
            FIT_COLUMNS[2]: (f.root, f.root_low, f.root_high),
            "fit": f,
        }
    return out


def summarize(plan: sweep_plan.Plan, records: List[dict]) -> List[dict]:
    by_point = {name: [] for name, _ in plan.points}
    for rec in records:
        by_point[rec["point"]].append(rec)
    fits = _tubulin_fit(plan, records)
    others = [p for p in plan.varied if p != "tubulin_uM"]
    rows = []
    for name, values in plan.points:
        recs = by_point[name]
        # The runs_*_warning columns say where the length-based figures are
        # known to be unreliable.
        row = {"point": name, **values, **summary_row([r["_figures"] for r in recs])}
        fit = fits.get(tuple(values.get(o) for o in others)) if "tubulin_uM" in values else None
        for c in FIT_COLUMNS:
            v = fit[c] if fit else (None, None, None)
            row[c], row[f"{c}_ci_low"], row[f"{c}_ci_high"] = v
        rows.append(row)
    return rows


def run_columns(plan) -> List[str]:
    return (["run", "point", "replicate", "seed"] + plan.varied +
            ["stop_reason", "sim_time_s", "events", "near_seed_warning",
             "coarse_rows_warning"] + [c for c, _ in STATISTICS] + [c for c, _ in EXPOSURES])


def summary_columns(plan) -> List[str]:
    cols = ["point"] + plan.varied + pooling.summary_columns()
    for c in FIT_COLUMNS:
        cols += [c, f"{c}_ci_low", f"{c}_ci_high"]
    return cols


def _cell(v) -> str:
    if v is None:
        return ""
    if isinstance(v, float):
        return repr(v)
    return str(v)


def write_csv(path: str, columns: List[str], rows: List[dict]) -> None:
    buf = io.StringIO()
    w = csv.writer(buf, lineterminator="\n")
    w.writerow(columns)
    for row in rows:
        w.writerow([_cell(row.get(c)) for c in columns])
    write_atomic(path, buf.getvalue().encode())


def plot_parameter(plan: sweep_plan.Plan, rows: List[dict], param: str, path: str) -> None:
    """One panel per statistic against ``param``: the mean with its 95% interval,
    one line for each combination of the other varied parameters."""
    from matplotlib.figure import Figure     # no pyplot: the caller's backend is left alone

    others = [p for p in plan.varied if p != param]
    series: Dict[tuple, List[dict]] = {}
    for row in rows:
        series.setdefault(tuple(row[o] for o in others), []).append(row)

    ncol = 4
    nrow = math.ceil(len(PLOTTED) / ncol)
    fig = Figure(figsize=(4.0 * ncol, 3.2 * nrow))
    axes = fig.subplots(nrow, ncol, squeeze=False)
    for ax, (column, _) in zip(axes.flat, PLOTTED):
        for key, srows in series.items():
            srows = sorted(srows, key=lambda r: r[param])
            pts = [(r[param], r[f"{column}_mean"], r[f"{column}_ci_low"], r[f"{column}_ci_high"])
                   for r in srows if r[f"{column}_mean"] is not None]
            if not pts:
                continue
            x = [p[0] for p in pts]
            y = [p[1] for p in pts]
            lo = [p[1] - p[2] if p[2] is not None else 0.0 for p in pts]
            hi = [p[3] - p[1] if p[3] is not None else 0.0 for p in pts]
            label = ", ".join(f"{o}={sweep_plan.format_value(o, v)}" for o, v in zip(others, key))
            bars = ax.errorbar(x, y, yerr=[lo, hi], marker="o", capsize=3, label=label or None)
            on, off = srows[0][FIT_COLUMNS[0]], srows[0][FIT_COLUMNS[1]]
            if param == "tubulin_uM" and column == "growth_speed_um_per_min" and on is not None:
                per_pf = 60.0 * 13 / TUBULINS_PER_UM
                c = [min(x), max(x)]
                crit = srows[0][FIT_COLUMNS[2]]
                ax.plot(c, [(on * ci - off) * per_pf for ci in c], ls="--",
                        color=bars[0].get_color(), lw=1)
                # A flat line has no root: no critical concentration.
                crit_text = f"{crit:.3g} uM" if crit is not None else "none"
                ax.text(0.03, 0.97, f"on-rate {on:.3g} /uM/s, off-rate {off:.3g} /s\n"
                        f"per protofilament; critical {crit_text}", transform=ax.transAxes,
                        va="top", fontsize=7)
        ax.set_xlabel(param)
        ax.set_title(column, fontsize=10)
        ax.grid(True, alpha=0.3)
    for ax in list(axes.flat)[len(PLOTTED):]:
        ax.axis("off")
    if others:
        handles, labels = max((ax.get_legend_handles_labels() for ax in axes.flat),
                              key=lambda hl: len(hl[0]))
        if handles:
            fig.legend(handles, labels, loc="lower center", ncol=min(4, len(labels)), fontsize=8)
    fig.suptitle(f"sweep {plan.sweep}: pooled estimates and 95% intervals over "
                 f"{plan.replicates} replicates per point")
    # Fixed margins: tight_layout would cost a quarter of the aggregation's CPU.
    fig.subplots_adjust(left=0.045, right=0.985, top=0.9, bottom=0.14 if others else 0.07,
                        wspace=0.28, hspace=0.42)
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=90)
    write_atomic(path, buf.getvalue())


def aggregate(plan: sweep_plan.Plan, runs_csv: str, summary_csv: str, plots: Dict[str, str]) -> None:
    records = []
    for run in plan.runs:
        with open(os.path.join(plan.run_dir(run), "stats.json")) as f:
            records.append(run_record(plan, run, json.load(f)))
    rows = summarize(plan, records)
    write_csv(runs_csv, run_columns(plan), records)
    write_csv(summary_csv, summary_columns(plan), rows)
    for param, path in plots.items():
        plot_parameter(plan, rows, param, path)


def main(argv=None) -> int:
    """python -m mtsim.sweep.aggregate CONFIG.json: runs.csv, summary.csv and
    the plots of the sweep that CONFIG.json (plan.resolved_config) describes."""
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print("usage: python -m mtsim.sweep.aggregate CONFIG.json", file=sys.stderr)
        return 2
    try:
        plan = sweep_plan.read_resolved(argv[0])
        aggregate(plan, os.path.join(plan.sweep_dir, "runs.csv"),
                  os.path.join(plan.sweep_dir, "summary.csv"), plan.plots)
    except (OSError, ValueError, RuntimeError) as e:
        print(f"mtsim-sweep: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
