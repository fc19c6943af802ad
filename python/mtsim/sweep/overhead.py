"""The CPU cost of a sweep around its simulations, each way of running it
from scratch in a temporary folder (by default the 15 one-hour runs of
workflows/sweep/config/default.yaml):

* the runs per job that mtsim-sweep chooses for ``--cores`` (batch absent);
* a job per run and per analysis (batch: 0);
* batches of ``--batch`` runs.

Every CPU second the sweep spends is given to the process that spent it.
The sweep runs with a ``sitecustomize`` first on its PYTHONPATH that makes
each of its Python processes (mtsim-sweep, Snakemake, every job) write, as
it exits, its own CPU time, that of the children it waited for and, its
waits made through wait4, that of each child's whole tree, start to exit.
A job's children are its simulations, so the simulations' CPU is taken in
the sweep itself, under the load the sweep puts on the machine; each run.sh
run again afterwards as the sweep ran it (repeating both its tables byte
for byte) gives the same figure taken apart, the check.  The columns:

* CPU-s: every process the sweep started (getrusage of the children);
* simulation: the simulator, in the sweep (the jobs' children);
* rerun: the same simulations run again one by one;
* analysis: the analyses' own CPU (batch records; with a job per run each
  analysis is a job, counted whole, start-up included);
* Snakemake: its main process (start-up, scheduling, waiting);
* jobs: the jobs' start-up, book-keeping and exit (the tree of each job,
  its shell included, less its simulations and analyses);
* summary: the aggregation with its plots;
* other: mtsim-sweep's own CPU and whatever Snakemake ran that is no job
  (CPU-s less the above);
* total/sim: CPU-s over the simulation in the sweep, the target's ratio;
  total/rerun: over the rerun.

    python -m mtsim.sweep.overhead [--configfile F] [--cores N] [--batch N] [--modes M]
                                   [--repeat K]

With ``--repeat K`` each mode runs K times (modes alternating) and a last
table gives each column's median and range.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import yaml

from . import plan as sweep_plan
from .workflow import environment

# Written into the sweep's own folder as sitecustomize.py, where every Python
# process of the sweep loads it first.  It makes the process's waits use
# wait4, which gives each child's CPU (the child's whole process tree that it
# waited for, its exit included), and write as it exits its pid, its
# parent's, its own CPU, that of its children and each child's.  It loads
# nothing that an interpreter does not already have, and then the
# sitecustomize it stands in front of (Debian's, where there is one).
HOOK = '''\
import atexit, os, resource, sys

_waited = []

def _wait4(pid, options):
    p, status, usage = os.wait4(pid, options)
    if p > 0:
        _waited.append((p, usage.ru_utime + usage.ru_stime))
    return p, status

def _record():
    s = resource.getrusage(resource.RUSAGE_SELF)
    c = resource.getrusage(resource.RUSAGE_CHILDREN)
    import json
    line = json.dumps({"pid": os.getpid(), "ppid": os.getppid(), "argv": sys.argv,
                       "self": s.ru_utime + s.ru_stime, "children": c.ru_utime + c.ru_stime,
                       "waited": _waited})
    fd = os.open(os.environ["MTSIM_CPU_RECORD"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (line + "\\n").encode())
    finally:
        os.close(fd)

if "MTSIM_CPU_RECORD" in os.environ:
    os.waitpid = _wait4
    atexit.register(_record)

def _next():
    here = os.path.dirname(os.path.abspath(__file__))
    for d in sys.path:
        p = os.path.join(d or ".", "sitecustomize.py")
        if os.path.abspath(d or ".") != here and os.path.isfile(p):
            import importlib.util
            found = importlib.util.spec_from_file_location("_next_sitecustomize", p)
            found.loader.exec_module(importlib.util.module_from_spec(found))
            return

_next()
'''

COLUMNS = ("cpu", "sim", "rerun", "analysis", "snakemake", "jobs", "summary", "other",
           "total_sim", "total_rerun", "wall")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def kind(argv):
    """Which part of a sweep a Python process was, from its command line."""
    path = argv[0].replace(os.sep, "/") if argv else ""
    if path.endswith("snakemake/__main__.py"):
        return "snakemake"
    if path.endswith("mtsim/cli/sweep.py"):
        return "command"
    if path.endswith("mtsim/sweep/aggregate.py"):
        return "summary"
    if path.endswith("mtsim/sweep/batch.py"):
        return "job"
    if path.endswith("mtsim/cli/analyze.py"):
        return "analysis"
    return "unknown"


def read_processes(path):
    with open(path) as f:
        procs = [json.loads(line) for line in f]
    for p in procs:
        p["kind"] = kind(p["argv"])
    return procs


def attribute(cpu, procs, recorded_analysis):
    """The sweep's CPU seconds ``cpu`` given to its parts (see the module's
    docstring), from the processes' records and the analyses' CPU that the
    batch records hold.  Each job's share is the CPU of the whole tree that
    Snakemake waited for (the shell and the job's interpreter, start to
    exit), so that nothing falls between the parts."""
    by_kind = {}
    for p in procs:
        by_kind.setdefault(p["kind"], []).append(p)
    if "unknown" in by_kind:
        raise RuntimeError(f"a process of the sweep not told apart: {by_kind['unknown'][0]['argv']}")
    if len(by_kind.get("command", ())) != 1 or len(by_kind.get("snakemake", ())) != 1:
        raise RuntimeError("the sweep's processes left no record of mtsim-sweep and Snakemake")
    (command,), (snakemake,) = by_kind["command"], by_kind["snakemake"]
    waited = dict(snakemake["waited"])
    parts = {"sim": 0.0, "analysis": 0.0, "jobs": 0.0, "summary": 0.0, "other": 0.0,
             "snakemake": dict(command["waited"])[snakemake["pid"]] - sum(waited.values())}
    for p in procs:
        if p["kind"] in ("command", "snakemake"):
            continue
        # Snakemake's shell either runs the job (its parent) or becomes it.
        tree = waited.pop(p["pid"] if p["ppid"] == snakemake["pid"] else p["ppid"], None)
        if tree is None:
            raise RuntimeError(f"a job that Snakemake did not wait for: {p['argv']}")
        if p["kind"] == "job":
            parts["sim"] += p["children"]
            parts["jobs"] += tree - p["children"]
        else:
            parts[p["kind"]] += tree
    # A batch job's own CPU holds its analyses.
    parts["jobs"] -= recorded_analysis
    parts["analysis"] += recorded_analysis
    # mtsim-sweep itself and whatever else Snakemake started.
    parts["other"] = cpu - sum(parts.values())
    return parts


def run_again(script, d):
    """The CPU seconds of a run's run.sh run again as the sweep ran it (its
    tables written to files), after checking that it repeats both tables
    byte for byte."""
    os.makedirs(d, exist_ok=True)
    again = {"table.txt": os.path.join(d, "table.txt"), "table.csv": os.path.join(d, "table.csv")}
    env = dict(os.environ, MTSIM_TABLE=again["table.csv"])
    c0 = children_cpu()
    with open(again["table.txt"], "wb") as out:
        subprocess.run(["/bin/sh", script], stdout=out, stderr=subprocess.DEVNULL, cwd=d,
                       env=env, check=True)
    cpu = children_cpu() - c0
    for name, path in again.items():
        with open(os.path.join(os.path.dirname(script), name), "rb") as f, open(path, "rb") as g:
            if f.read() != g.read():
                raise RuntimeError(f"{script} did not repeat its {name}")
    return cpu


def sweep(tmp, name, config, cores):
    d = os.path.join(tmp, name)
    os.makedirs(d)
    config = dict(config, results=os.path.join(d, "results"))
    path = os.path.join(d, "config.yaml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f)
    hook = os.path.join(d, "hook")
    os.makedirs(hook)
    with open(os.path.join(hook, "sitecustomize.py"), "w") as f:
        f.write(HOOK)
    env = environment()
    env["PYTHONPATH"] = os.pathsep.join([hook, env["PYTHONPATH"]])
    record = os.path.join(d, "processes.jsonl")
    env["MTSIM_CPU_RECORD"] = record
    cpu0, t0 = children_cpu(), time.monotonic()
    subprocess.run([sys.executable, "-m", "mtsim.cli.sweep", path, "--cores", str(cores),
                    "--quiet"], check=True, cwd=d, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
    sweep_dir = os.path.join(config["results"], config["sweep"])
    scripts = sorted(os.path.join(root, "run.sh") for root, _, files in os.walk(sweep_dir)
                     if "run.sh" in files)
    rerun = 0.0
    for s in scripts:
        rerun += run_again(s, os.path.join(d, "again"))
    recorded_analysis, recorded_sim, batches = 0.0, 0.0, os.path.join(sweep_dir, "batches")
    jobs = 2 * len(scripts)
    if os.path.isdir(batches):
        jobs = 0
        for f in os.listdir(batches):
            if f.endswith(".json"):
                jobs += 1
                with open(os.path.join(batches, f)) as fh:
                    runs = json.load(fh)["runs"]
                recorded_analysis += sum(r["analysis_cpu_s"] for r in runs)
                recorded_sim += sum(r["simulation_cpu_s"] for r in runs)
    parts = attribute(cpu, read_processes(record), recorded_analysis)
    if os.path.isdir(batches) and abs(recorded_sim - parts["sim"]) > 0.05 + 0.01 * recorded_sim:
        raise RuntimeError(f"the batch records' simulations ({recorded_sim:.2f} CPU-s) are not "
                           f"the jobs' children ({parts['sim']:.2f} CPU-s)")
    return dict(parts, runs=len(scripts), jobs_n=jobs, cpu=cpu, rerun=rerun, wall=wall,
                total_sim=cpu / parts["sim"], total_rerun=cpu / rerun)


HEADER = (f"{'mode':<20}{'runs':>5}{'jobs':>5}{'CPU-s':>7}{'simulation':>11}{'rerun':>7}"
          f"{'analysis':>9}{'Snakemake':>10}{'jobs':>6}{'summary':>8}{'other':>6}"
          f"{'total/sim':>10}{'total/rerun':>12}{'wall s':>7}")


def row(name, m, fmt="{:.1f}", ratio="{:.2f}"):
    cells = [fmt.format(m[c]) for c in ("cpu", "sim", "rerun", "analysis", "snakemake", "jobs",
                                        "summary", "other")]
    return (f"{name:<20}{m['runs']:>5}{m['jobs_n']:>5}{cells[0]:>7}{cells[1]:>11}{cells[2]:>7}"
            f"{cells[3]:>9}{cells[4]:>10}{cells[5]:>6}{cells[6]:>8}{cells[7]:>6}"
            f"{ratio.format(m['total_sim']):>10}{ratio.format(m['total_rerun']):>12}"
            f"{fmt.format(m['wall']):>7}")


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
    p.add_argument("--repeat", type=int, default=1, help="runs of each mode (default 1)")
    args = p.parse_args(argv)
    with open(args.configfile) as f:
        config = yaml.safe_load(f)
    config.pop("batch", None)
    chosen = sweep_plan.load_plan(config, cores=args.cores).batch
    print(f"{HEADER}   --cores {args.cores}", flush=True)
    modes = {"auto": (f"chosen (batch {chosen})", None), "0": ("a job per run", 0),
             "batch": (f"batch: {args.batch}", args.batch)}
    keys = args.modes.split(",")
    measured = {k: [] for k in keys}
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(args.repeat):
            for key in keys:
                name, batch = modes[key]
                cfg = dict(config) if batch is None else dict(config, batch=batch)
                m = sweep(tmp, f"mode-{key}-{i}", cfg, args.cores)
                measured[key].append(m)
                print(row(name, m), flush=True)
    if args.repeat > 1:
        print(f"\nmedian [min, max] of {args.repeat} runs each")
        for key in keys:
            ms = measured[key]
            med = {c: statistics.median(m[c] for m in ms) for c in COLUMNS}
            print(row(modes[key][0], dict(ms[0], **med)))
            lo = {c: min(m[c] for m in ms) for c in COLUMNS}
            hi = {c: max(m[c] for m in ms) for c in COLUMNS}
            print(row("  min", dict(ms[0], **lo)))
            print(row("  max", dict(ms[0], **hi)))


if __name__ == "__main__":
    main()
