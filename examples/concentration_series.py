#!/usr/bin/python3
"""Run, analyse and plot from Python: one run of the default parameters, then
a small series over the free tubulin concentration.

    python3 examples/concentration_series.py [--output DIR] [--time-limit S]

Needs the simulator (on the path, $MTSIM_BIN, or this tree's build) and the
mtsim package (pip install ./python, or PYTHONPATH=python from the tree).
Writes DIR/default_run.png and DIR/series.png and prints one line per run.
CI runs it (tools/install-check), so it keeps working.
"""

import argparse
import os

import matplotlib

matplotlib.use("Agg")   # a script: write files, open no window
import matplotlib.pyplot as plt  # noqa: E402

import mtsim  # noqa: E402
from mtsim.plots.run import plot_run  # noqa: E402

CONCENTRATIONS_UM = (8, 10, 12)
REPLICATES = 2


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", default="example-output", help="directory of the figures")
    ap.add_argument("--time-limit", type=float, default=900, help="simulated seconds per run")
    args = ap.parse_args()
    os.makedirs(args.output, exist_ok=True)

    # One run: the seed makes it repeatable; r.command repeats it in a shell.
    one = mtsim.run(preset="default", time_limit=args.time_limit, seed=1)
    a = one.analysis
    print(f"default run: stopped on {one.stop_reason}; repeat with {one.command}")
    print(f"  growth {a.growth_speed.mean:.3g} um/min over {a.growth_speed.n} phases, "
          f"catastrophes {a.catastrophe.count}")
    plot_run(one.table, os.path.join(args.output, "default_run.png"))

    # The series: run i gets the sweep's seed of master seed 2 and index i.
    results = mtsim.run_many([{"tubulin_uM": c} for c in CONCENTRATIONS_UM], cores=3,
                             master_seed=2, replicates=REPLICATES,
                             time_limit=args.time_limit)
    fig, (speed, cat) = plt.subplots(1, 2, figsize=(9, 3.5), layout="constrained")
    print(f"{'tubulin (uM)':>12} {'seed':>10} {'growth (um/min)':>22} {'catastrophe (/min)':>26}")
    for r in results:
        c = r.parameters["tubulin_uM"]
        g, k = r.analysis.growth_speed, r.analysis.catastrophe
        interval = f"[{g.low:.3g}, {g.high:.3g}]" if g.low is not None else "-"
        print(f"{c:>12} {r.seed:>10} {g.mean:>8.3g} {interval:>13} "
              f"{60 * k.rate:>10.3g} [{60 * k.low:.3g}, {60 * k.high:.3g}]")
        if g.low is not None:
            speed.errorbar(c, g.mean, yerr=[[g.mean - g.low], [g.high - g.mean]], fmt="o", color="C0")
        else:
            speed.plot(c, g.mean, "o", color="C0")
        cat.errorbar(c, 60 * k.rate, yerr=[[60 * (k.rate - k.low)], [60 * (k.high - k.rate)]],
                     fmt="o", color="C3")
    speed.set(xlabel="free tubulin (µM)", ylabel="growth speed (µm/min)",
              title="per run, 95% interval over phases")
    cat.set(xlabel="free tubulin (µM)", ylabel="catastrophes per min of growth",
            title="per run, exact Poisson 95% interval")
    fig.savefig(os.path.join(args.output, "series.png"), dpi=100)
    plt.close(fig)
    # Each concentration's replicates pooled, as a sweep's summary.csv pools them.
    summary = results.summary()
    print(summary[["tubulin_uM", "runs", "growth_speed_um_per_min_mean",
                   "growth_speed_um_per_min_ci_low", "growth_speed_um_per_min_ci_high",
                   "catastrophe_per_s_mean"]].to_string(index=False))


if __name__ == "__main__":
    main()
