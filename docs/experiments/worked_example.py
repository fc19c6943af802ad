#!/usr/bin/python3
"""The worked example of docs/experiments.md: a synthetic experiment at hidden
parameters, recorded as a microscope would (3 s frames, 50 nm noise, 0.3 um
detection), fitted back from its trace file with the observation model and
without it.

    docs/experiments/worked_example.py [EXAMPLE] [OUT_DIR] [CORES]
        (default: catastrophes /tmp/mtsim-experiment-EXAMPLE 2)

EXAMPLE is one of EXAMPLES: ``catastrophes`` hides g_long_gtp and k_hydro
and fits the growth speed, the catastrophe frequency and the gamma shape;
``fast`` hides a GDP bond of 12.5 kT (shortening at about 53 um/min) and
fits g_long_gdp to the shortening speed and the catastrophe frequency.
Writes OUT_DIR/experiment.csv (the trace file), OUT_DIR/observed.yaml and
OUT_DIR/ignored.yaml (the two targets files), the fits in OUT_DIR/observed.fit
and OUT_DIR/ignored.fit, prints the table of docs/experiments.md and copies
the figures next to this script (named after the example).
"""
import json
import os
import shutil
import subprocess
import sys
import time

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))

import mtsim  # noqa: E402
from mtsim.analysis.observe import Observation  # noqa: E402
from mtsim.fit.traces import trace_targets  # noqa: E402

EXAMPLES = {
    "catastrophes": {
        "truth": {"g_long_gtp": 8.2, "k_hydro": 0.5},
        "bounds": {"g_long_gtp": [7.6, 8.6], "k_hydro": [0.25, 1.0]},
        "statistics": ["growth_speed_um_per_min", "catastrophe_per_min",
                       "growth_lifetime_gamma_shape"]},
    "fast": {
        "truth": {"g_long_gdp": 12.5},
        "bounds": {"g_long_gdp": [11.0, 13.0]},
        "statistics": ["shortening_speed_um_per_min", "catastrophe_per_min"]},
}
CONDITION = {"tubulin_uM": 10}
TRACES, MINUTES = 16, 30           # the experiment: 16 tubes, 30 min each
MICROSCOPE = Observation(3.0, 0.05, 0.3)
MASTER_SEED = 41


def experiment(out, cores, truth):
    runs = mtsim.run_many([{**truth, **CONDITION, "time_limit": 60 * MINUTES}] * TRACES,
                          cores=cores, master_seed=MASTER_SEED, workdir=os.path.join(out, "runs"))
    traces = mtsim.observe([r.table for r in runs], MICROSCOPE.frame_interval_s,
                           MICROSCOPE.noise_um, MICROSCOPE.detect_um, seed=MASTER_SEED,
                           names=[f"mt{i + 1}" for i in range(TRACES)])
    path = os.path.join(out, "experiment.csv")
    mtsim.write_traces(traces, path, comments=[
        f"synthetic experiment: {TRACES} runs of {MINUTES} min at {truth} and {CONDITION}, "
        f"master seed {MASTER_SEED}",
        f"recorded as {MICROSCOPE}, seed {MASTER_SEED}"])
    return path


def targets_files(out, path, bounds, statistics):
    scope = MICROSCOPE.as_dict()
    observed = {"fit": bounds, "master_seed": MASTER_SEED,
                "conditions": [{**CONDITION, "traces": os.path.basename(path),
                                "observe": scope, "statistics": statistics}]}
    measured = trace_targets(path, MICROSCOPE, statistics)
    ignored = {"fit": bounds, "master_seed": MASTER_SEED,
               "conditions": [{**CONDITION, **{k: list(v) for k, v in measured.items()}}]}
    names = []
    for name, data in (("observed", observed), ("ignored", ignored)):
        with open(os.path.join(out, f"{name}.yaml"), "w") as f:
            yaml.safe_dump(data, f, sort_keys=False, default_flow_style=None)
        names.append(os.path.join(out, f"{name}.yaml"))
    return names, measured


def fit(targets, cores):
    out = targets[:-len(".yaml")] + ".fit"
    started = time.time()
    subprocess.run([sys.executable, os.path.join(REPO, "python", "bin", "mtsim-fit"), targets,
                    "--cores", str(cores), "-o", out], check=False,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "fit.json")) as f:
        return json.load(f), time.time() - started, out


def main(example="catastrophes", out=None, cores=2):
    e = EXAMPLES[example]
    truth = e["truth"]
    out = out or f"/tmp/mtsim-experiment-{example}"
    os.makedirs(out, exist_ok=True)
    path = experiment(out, cores, truth)
    subprocess.run([sys.executable, os.path.join(REPO, "python", "bin", "mtsim-plot"), path,
                    "-o", os.path.join(HERE, f"{example}_experiment.png")], check=True)
    (observed, ignored), measured = targets_files(out, path, e["bounds"], e["statistics"])
    print("targets from the trace file:")
    for k, (v, se) in measured.items():
        print(f"  {k:<30} {v:.4g} ± {se:.2g}")
    rows = []
    for name, targets in (("with the observation model", observed),
                          ("ignoring the microscope", ignored)):
        result, wall, fit_dir = fit(targets, cores)
        rows.append((name, result, wall))
        shutil.copy(os.path.join(fit_dir, "plots", "targets.png"),
                    os.path.join(HERE, f"{example}_targets_{os.path.basename(targets)[:-5]}.png"))
    print("\n| fit | " + " | ".join(truth) + " | converged | wall s |")
    print("|---|" + "---|" * (len(truth) + 2))
    print("| hidden | " + " | ".join(f"{v:g}" for v in truth.values()) + " | | |")
    for name, result, wall in rows:
        cells = []
        for p, hidden in truth.items():
            v, se = result["parameters"][p]["value"], result["parameters"][p]["se"]
            cells.append(f"{v:.4g} ± {se:.2g} ({(v - hidden) / se:+.1f} se)")
        print(f"| {name} | " + " | ".join(cells) +
              f" | {result['status']} | {wall:.0f} |")


if __name__ == "__main__":
    args = sys.argv[1:]
    if (len(args) > 3 or (args and args[0] not in EXAMPLES) or
            (len(args) == 3 and not (args[2].isdigit() and int(args[2]) > 0))):
        print(f"usage: {sys.argv[0]} [{'|'.join(EXAMPLES)}] [OUT_DIR] [CORES]", file=sys.stderr)
        sys.exit(2)
    main(*args[:2], *[int(x) for x in args[2:3]])
