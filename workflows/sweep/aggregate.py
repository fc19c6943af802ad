"""Statistics of a sweep: one line per run (runs.csv), one line per grid point
(summary.csv) and plots of each statistic against each varied parameter.

Per point, each statistic is the mean over the replicates that have a value
(a rescue frequency needs some shortening, for instance), with a Student t
95% interval mean +- t(0.975, n-1) * sd / sqrt(n) (blank for n < 2).

Simulated time is the time of a run's last table row.  Events are counted only
where the count is exact: a run that stopped on its event limit executed
exactly that many events; a run with detail output wrote one trace record per
event.  Any other run's count is left blank, and so is a point's total unless
every run of it has a count.
"""

import csv
import io
import json
import math
import os
import sys
from typing import Dict, List, Optional

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "..", "python"))

from mtsim.stats import weighted_mean  # noqa: E402

import plan as sweep_plan  # noqa: E402

# Column name and where it is in mtsim-analyze's JSON.
STATISTICS = (
    ("growth_speed_um_per_min", ("growth_speed_um_per_min", "mean")),
    ("shortening_speed_um_per_min", ("shortening_speed_um_per_min", "mean")),
    ("catastrophe_per_s", ("catastrophe", "per_s")),
    ("rescue_per_s", ("rescue", "per_s")),
    ("growth_fraction", ("time_fraction", "growth")),
    ("shortening_fraction", ("time_fraction", "shortening")),
    ("pause_fraction", ("time_fraction", "pause")),
    ("mean_length_um", ("length_um", "mean")),
    ("catastrophes", ("catastrophe", "count")),
    ("rescues", ("rescue", "count")),
    ("complete_depolymerisations", ("complete_depolymerisations",)),
)
# The statistics drawn in the plots.
PLOTTED = STATISTICS[:8]

EVENT_LIMIT_STOP = "simulation event limit reached"


def _get(data: dict, path):
    for key in path:
        if not isinstance(data, dict) or key not in data:
            return None
        data = data[key]
    return data


def count_trace_records(path: str) -> int:
    n = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            n += chunk.count(b"\n")
    return n


def run_events(run: sweep_plan.Run, stats: dict, run_dir: str) -> Optional[int]:
    """The exact number of events of a run, or None when the outputs do not tell it."""
    params = run.params
    if stats.get("stop") == EVENT_LIMIT_STOP:
        return max(0, int(params["event_limit"]))
    trace = os.path.join(run_dir, "fort.55")
    if params["detail_output"] == 1 and os.path.exists(trace):
        return count_trace_records(trace)
    return None


def run_record(plan: sweep_plan.Plan, run: sweep_plan.Run, stats: dict) -> Dict[str, object]:
    rec = {"run": run.index, "point": run.point, "replicate": run.replicate, "seed": run.seed}
    rec.update({n: run.params[n] for n in plan.varied})
    rec["stop"] = stats.get("stop")
    rec["sim_time_s"] = _get(stats, ("time", "end_s"))
    rec["events"] = run_events(run, stats, plan.run_dir(run))
    for column, path in STATISTICS:
        rec[column] = _get(stats, path)
    return rec


def summarize(plan: sweep_plan.Plan, records: List[dict]) -> List[dict]:
    by_point = {name: [] for name, _ in plan.points}
    for rec in records:
        by_point[rec["point"]].append(rec)
    rows = []
    for name, values in plan.points:
        recs = by_point[name]
        row = {"point": name, **values, "runs": len(recs)}
        times = [r["sim_time_s"] for r in recs if r["sim_time_s"] is not None]
        row["total_sim_time_s"] = math.fsum(times) if times else None
        events = [r["events"] for r in recs]
        row["total_events"] = sum(events) if recs and None not in events else None
        for column, _ in STATISTICS:
            xs = [float(r[column]) for r in recs if r[column] is not None]
            m = weighted_mean(xs, [1.0] * len(xs))
            row[f"{column}_mean"] = m.mean
            row[f"{column}_ci_low"] = m.low
            row[f"{column}_ci_high"] = m.high
            row[f"{column}_n"] = m.n
        rows.append(row)
    return rows


def run_columns(plan) -> List[str]:
    return (["run", "point", "replicate", "seed"] + plan.varied +
            ["stop", "sim_time_s", "events"] + [c for c, _ in STATISTICS])


def summary_columns(plan) -> List[str]:
    cols = ["point"] + plan.varied + ["runs", "total_sim_time_s", "total_events"]
    for c, _ in STATISTICS:
        cols += [f"{c}_mean", f"{c}_ci_low", f"{c}_ci_high", f"{c}_n"]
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
    _write_atomic(path, buf.getvalue().encode())


def _write_atomic(path: str, data: bytes) -> None:
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.part")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def plot_parameter(plan: sweep_plan.Plan, rows: List[dict], param: str, path: str) -> None:
    """One panel per statistic against ``param``: the mean with its 95% interval,
    one line for each combination of the other varied parameters."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    others = [p for p in plan.varied if p != param]
    series: Dict[tuple, List[dict]] = {}
    for row in rows:
        series.setdefault(tuple(row[o] for o in others), []).append(row)

    ncol = 4
    nrow = math.ceil(len(PLOTTED) / ncol)
    fig, axes = plt.subplots(nrow, ncol, figsize=(4.0 * ncol, 3.2 * nrow), squeeze=False)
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
            ax.errorbar(x, y, yerr=[lo, hi], marker="o", capsize=3, label=label or None)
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
    fig.suptitle(f"sweep {plan.sweep}: mean and 95% interval over replicates "
                 f"({plan.replicates} per point)")
    fig.tight_layout(rect=(0, 0.06 if others else 0, 1, 0.95))
    buf = io.BytesIO()
    fig.savefig(buf, format="png", dpi=90)
    plt.close(fig)
    _write_atomic(path, buf.getvalue())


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
