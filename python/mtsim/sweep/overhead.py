#!/usr/bin/python3
"""The CPU cost of the workflow around its simulations: a sweep (by default
config/default.yaml: 15 one-hour runs) run once with a job per run and per
analysis and once in batches, each from scratch in a temporary folder.

For each mode: the CPU seconds of every process Snakemake started (getrusage
of the children), the CPU seconds of the simulations alone (each run's run.sh
again, which repeats its table byte for byte), those of the analyses (which
the batches record; a job per run analyses in a fresh interpreter, so there
it is not told apart), the rest (Snakemake and its jobs' start-up, and the
summary unless only the runs are made) and the wall time.

    workflows/sweep/overhead.py [--configfile F] [--cores N] [--batch N]
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def sweep(tmp, name, config, cores, target):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    config = dict(config, results=os.path.join(d, "results"))
    path = os.path.join(d, "config.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f)
    snakemake = shutil.which("snakemake", path="/usr/bin:" + os.environ.get("PATH", ""))
    cpu0, t0 = children_cpu(), time.monotonic()
    subprocess.run([snakemake, "-s", os.path.join(HERE, "Snakefile"), "--configfile", path,
                    "--directory", d, "--cores", str(cores), target, "--quiet"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
    sweep_dir = os.path.join(config["results"], config["sweep"])
    scripts = sorted(os.path.join(root, "run.sh") for root, _, files in os.walk(sweep_dir)
                     if "run.sh" in files)
    sim = 0.0
    for s in scripts:
        c0 = children_cpu()
        with open(os.path.join(os.path.dirname(s), "table.txt"), "rb") as f:
            table = f.read()
        out = subprocess.run(["/bin/sh", s], capture_output=True, check=True).stdout
        sim += children_cpu() - c0
        assert out == table, s
    analysis = None
    batches = os.path.join(sweep_dir, "batches")
    if os.path.isdir(batches):
        analysis = 0.0
        for f in os.listdir(batches):
            if f.endswith(".json"):
                with open(os.path.join(batches, f)) as fh:
                    analysis += sum(r["analysis_cpu_s"] for r in json.load(fh)["runs"])
    return len(scripts), cpu, sim, analysis, wall


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--configfile", default=os.path.join(HERE, "config", "default.yaml"))
    p.add_argument("--cores", type=int, default=5)
    p.add_argument("--batch", type=int, default=3)
    args = p.parse_args()
    with open(args.configfile) as f:
        config = yaml.safe_load(f)
    config["mtsim"] = os.path.abspath(os.environ.get("MTSIM_BIN", os.path.join(REPO, config.get("mtsim", "build/release/mtsim"))))
    print(f"{'mode':<26}{'runs':>5}{'CPU-s':>8}{'simulation':>11}{'analysis':>9}{'rest':>7}"
          f"{'total/sim':>10}{'rest/sim':>9}{'wall s':>8}   --cores {args.cores}")
    modes = (("a job per run", 0, "all"), (f"batch: {args.batch}", args.batch, "all"),
             (f"batch: {args.batch}, runs only", args.batch, "runs"))
    with tempfile.TemporaryDirectory() as tmp:
        for k, (name, batch, target) in enumerate(modes):
            n, cpu, sim, ana, wall = sweep(tmp, f"mode{k}", dict(config, batch=batch),
                                           args.cores, target)
            rest = cpu - sim - (ana or 0.0)
            print(f"{name:<26}{n:>5}{cpu:>8.1f}{sim:>11.1f}"
                  f"{(f'{ana:.1f}' if ana is not None else '-'):>9}{rest:>7.1f}"
                  f"{cpu / sim:>10.2f}{rest / sim:>9.2f}{wall:>8.1f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
