"""The CPU cost of a sweep around its simulations, each way of running it
from scratch in a temporary folder (by default the 15 one-hour runs of
workflows/sweep/config/default.yaml):

* the runs per job that mtsim-sweep chooses for ``--cores`` (batch absent);
* a job per run and per analysis (batch: 0);
* batches of ``--batch`` runs.

For each: the CPU seconds of every process the sweep started (getrusage of
the children), those of the simulations alone (each run's run.sh again,
which repeats its table byte for byte), those of the analyses (which the
batches record; with a job per run each analysis is an interpreter of its
own and is not told apart), the rest (Snakemake, its jobs' start-up and the
summary) and the wall time.

    python -m mtsim.sweep.overhead [--configfile F] [--cores N] [--batch N]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import yaml

from . import plan as sweep_plan
from .workflow import environment


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def sweep(tmp, name, config, cores):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    config = dict(config, results=os.path.join(d, "results"))
    path = os.path.join(d, "config.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f)
    cpu0, t0 = children_cpu(), time.monotonic()
    subprocess.run([sys.executable, "-m", "mtsim.cli.sweep", path, "--cores", str(cores),
                    "--quiet"], check=True, cwd=d, env=environment(),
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
    analysis, jobs = None, None
    batches = os.path.join(sweep_dir, "batches")
    if os.path.isdir(batches):
        analysis, jobs = 0.0, 0
        for f in os.listdir(batches):
            if f.endswith(".json"):
                jobs += 1
                with open(os.path.join(batches, f)) as fh:
                    analysis += sum(r["analysis_cpu_s"] for r in json.load(fh)["runs"])
    return len(scripts), jobs, cpu, sim, analysis, wall


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "..", "workflows", "sweep", "config", "default.yaml")
    p = argparse.ArgumentParser(prog="python -m mtsim.sweep.overhead",
                                description=__doc__.splitlines()[0])
    p.add_argument("--configfile", default=os.path.normpath(default))
    p.add_argument("--cores", type=int, default=2)
    p.add_argument("--batch", type=int, default=3)
    p.add_argument("--modes", default="auto,0,batch",
                   help="which ways, comma-separated: auto, 0, batch (default all)")
    args = p.parse_args(argv)
    with open(args.configfile) as f:
        config = yaml.safe_load(f)
    config.pop("batch", None)
    chosen = sweep_plan.load_plan(config, cores=args.cores).batch
    print(f"{'mode':<22}{'runs':>5}{'jobs':>5}{'CPU-s':>8}{'simulation':>11}{'analysis':>9}"
          f"{'rest':>7}{'total/sim':>10}{'rest/sim':>9}{'wall s':>8}   --cores {args.cores}")
    modes = {"auto": (f"chosen (batch {chosen})", None), "0": ("a job per run", 0),
             "batch": (f"batch: {args.batch}", args.batch)}
    with tempfile.TemporaryDirectory() as tmp:
        for key in args.modes.split(","):
            name, batch = modes[key]
            cfg = dict(config) if batch is None else dict(config, batch=batch)
            n, jobs, cpu, sim, ana, wall = sweep(tmp, f"mode-{key}", cfg, args.cores)
            rest = cpu - sim - (ana or 0.0)
            print(f"{name:<22}{n:>5}{(jobs if jobs is not None else 2 * n):>5}{cpu:>8.1f}"
                  f"{sim:>11.1f}{(f'{ana:.1f}' if ana is not None else '-'):>9}{rest:>7.1f}"
                  f"{cpu / sim:>10.2f}{rest / sim:>9.2f}{wall:>8.1f}", flush=True)


if __name__ == "__main__":
    main()
