"""The fit's simulations, run as sweeps of the sweep workflow
(workflows/sweep/Snakefile) with explicit points and batched jobs, so that
the same fit runs on this machine (``cores``) or on a cluster (``profile``).

Each sweep lives in ``<out>/<name>/``: its configuration (config.yaml),
Snakemake's log and state, and the sweep's own outputs (per run: run.sh,
seed, table.txt, stats.json; per job: batches/<b>.json with the CPU time of
each simulation and analysis).
"""

from __future__ import annotations

import json
import math
import os
import resource
import shlex
import shutil
import signal
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..runs import parameters

__all__ = ["Executor", "SweepRun", "SweepCost", "WorkflowError", "repository"]

# The simulator reads at most this many events; the fit stops runs on time.
NO_EVENT_LIMIT = 2 ** 31 - 1
# CPU seconds of simulation per job.  Snakemake's cost per job is about 0.8 s
# here (a job's interpreter and its start), more on a cluster's queue, so a
# job of MIN_JOB_CPU_S keeps it near a tenth.
MIN_JOB_CPU_S = 8.0
JOB_CPU_S = 20.0
CLUSTER_JOB_CPU_S = 120.0
PROGRESS_EVERY_S = 5.0


class WorkflowError(RuntimeError):
    """A sweep of the fit failed; the message says where its log is."""


def repository() -> str:
    """The repository this package runs from (it holds the sweep workflow)."""
    return os.environ.get("MTSIM_REPO") or os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


@dataclass
class SweepRun:
    point: str
    replicate: int
    seed: int
    directory: str
    stats: dict
    simulation_cpu_s: float
    analysis_cpu_s: float
    resumed: bool = False          # made by an earlier invocation (its CPU counted there)

    @property
    def analysis_failed(self) -> bool:
        return "analysis_failed" in self.stats


@dataclass
class SweepCost:
    name: str
    runs: int
    jobs: int
    cores: Optional[int]
    wall_s: float
    cpu_s: Optional[float]          # every process of the sweep (None on a cluster)
    simulation_cpu_s: float
    analysis_cpu_s: float
    simulated_s: float
    resumed_cpu_s: float = 0.0      # of simulation_cpu_s, spent by an earlier invocation

    @property
    def overhead(self) -> Optional[float]:
        """CPU spent around the simulations (Snakemake, interpreters, analysis),
        as a fraction of the simulations' CPU."""
        if self.cpu_s is None or self.simulation_cpu_s <= 0:
            return None
        return (self.cpu_s - self.simulation_cpu_s) / self.simulation_cpu_s

    @property
    def workflow_overhead(self) -> Optional[float]:
        """As ``overhead``, without the analysis of the runs."""
        if self.cpu_s is None or self.simulation_cpu_s <= 0:
            return None
        return (self.cpu_s - self.simulation_cpu_s - self.analysis_cpu_s) / self.simulation_cpu_s

    @property
    def utilisation(self) -> Optional[float]:
        """CPU time over wall time times cores."""
        if self.cpu_s is None or not self.cores or self.wall_s <= 0:
            return None
        return self.cpu_s / (self.wall_s * self.cores)

    def as_dict(self) -> dict:
        return {"sweep": self.name, "runs": self.runs, "jobs": self.jobs, "cores": self.cores,
                "wall_s": self.wall_s, "cpu_s": self.cpu_s,
                "simulation_cpu_s": self.simulation_cpu_s, "analysis_cpu_s": self.analysis_cpu_s,
                "simulated_s": self.simulated_s, "resumed_cpu_s": self.resumed_cpu_s,
                "overhead": self.overhead,
                "workflow_overhead": self.workflow_overhead, "utilisation": self.utilisation}


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


@dataclass
class Executor:
    out: str                          # the fit's output folder
    cores: Optional[int] = None       # local jobs at once
    profile: Optional[str] = None     # a Snakemake profile (a cluster) instead
    mtsim: Optional[str] = None
    snakemake: Optional[str] = None
    repo: str = field(default_factory=repository)
    costs: List[SweepCost] = field(default_factory=list)
    # Called every few seconds while a sweep runs: (sweep, runs done, runs, elapsed s).
    progress: Optional[Callable[[str, int, int, float], None]] = None

    def __post_init__(self):
        self.mtsim = os.path.abspath(self.mtsim or os.environ.get("MTSIM_BIN") or
                                     os.path.join(self.repo, "build", "release", "mtsim"))
        self.snakemake = self.snakemake or shutil.which(
            "snakemake", path="/usr/bin:" + os.environ.get("PATH", ""))
        if self.cores is None and self.profile is None:
            self.cores = os.cpu_count() or 1

    @property
    def snakefile(self) -> str:
        return os.path.join(self.repo, "workflows", "sweep", "Snakefile")

    def check(self) -> Optional[str]:
        """What is missing to run sweeps, or None."""
        if not os.access(self.mtsim, os.X_OK):
            return f"no simulator at {self.mtsim} (build it, or give --mtsim / $MTSIM_BIN)"
        if not self.snakemake:
            return "snakemake not found (workflows/sweep/setup.sh installs it)"
        if not os.path.isfile(self.snakefile):
            return f"no sweep workflow at {self.snakefile} (set $MTSIM_REPO to the repository)"
        return None

    def batch_size(self, runs: int, cpu_per_run: float) -> int:
        """Runs per job.  Locally: as many jobs as cores (two or three per core
        when each still holds JOB_CPU_S, which evens out the load), but no job
        under MIN_JOB_CPU_S; on a cluster, jobs of about CLUSTER_JOB_CPU_S."""
        total = runs * max(cpu_per_run, 1e-3)
        if self.profile:
            jobs = total / CLUSTER_JOB_CPU_S
        else:
            jobs = min(self.cores, total / MIN_JOB_CPU_S)
            for per_core in (3, 2):
                if total / (per_core * self.cores) >= JOB_CPU_S:
                    jobs = per_core * self.cores
                    break
        jobs = max(1, min(runs, int(jobs)))
        return -(-runs // jobs)

    def whole_rounds(self, runs: int, cpu_per_run: float, at_most: float = 0.15) -> int:
        """The number of runs, at most ``at_most`` more than ``runs``, that
        fills every core in every round of jobs here (``runs`` itself on a
        cluster, or when there are fewer jobs than cores)."""
        if not self.cores:
            return runs
        size = self.batch_size(runs, cpu_per_run)
        jobs = -(-runs // size)
        if jobs < self.cores:
            return runs
        full = -(-jobs // self.cores) * self.cores * size
        if full > (1 + at_most) * runs or (full // self.batch_size(full, cpu_per_run)) % self.cores:
            return runs
        return full

    def run(self, name: str, master_seed: int, values: Sequence[Tuple[str, Dict[str, float]]],
            replicates: int, time_limit: float, cpu_per_sim_s: float,
            analyze_args: Sequence[str] = ()) -> Tuple[List[SweepRun], SweepCost]:
        """Simulate each (point name, parameter values) ``replicates`` times for
        ``time_limit`` simulated seconds; returns every run with its analysis."""
        d = os.path.join(self.out, name)
        os.makedirs(d, exist_ok=True)
        runs = len(values) * replicates
        batch = self.batch_size(runs, cpu_per_sim_s * time_limit)
        config = self._config(name, master_seed, values, replicates, time_limit, batch,
                              analyze_args)
        config_path = os.path.join(d, "config.yaml")
        import yaml
        with open(config_path, "w") as f:
            yaml.safe_dump(config, f, sort_keys=False)
        argv = [self.snakemake, "-s", self.snakefile, "--configfile", config_path,
                "--directory", d, "--rerun-incomplete"]
        argv += ["--profile", self.profile] if self.profile else ["--cores", str(self.cores)]
        argv += ["runs"]
        with open(os.path.join(d, "run-sweep.sh"), "w") as f:
            f.write("#!/bin/sh\n# The sweep of this fit's step, as the fit ran it.\n"
                    f"exec {' '.join(shlex.quote(a) for a in argv)}\n")
        cpu0, t0 = _children_cpu(), time.monotonic()
        log_path = os.path.join(d, "snakemake.log")
        with open(log_path, "w") as log:
            proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, cwd=d)
            try:
                status = self._wait(proc, d, [p for p, _ in values], replicates, runs, t0,
                                    name)
            except BaseException:
                # Interrupted: Snakemake stops its jobs on SIGINT.
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                raise
        wall, cpu = time.monotonic() - t0, _children_cpu() - cpu0
        if status != 0:
            raise WorkflowError(f"the sweep {name} failed (Snakemake status {status}); "
                                f"its log is {log_path}")
        results = self._collect(d, config, -(-runs // batch), started=time.time() - wall)
        cost = SweepCost(name, runs, -(-runs // batch), self.cores if not self.profile else None,
                         wall, None if self.profile else cpu,
                         math.fsum(r.simulation_cpu_s for r in results),
                         math.fsum(r.analysis_cpu_s for r in results),
                         math.fsum(float((r.stats.get("time") or {}).get("end_s") or 0.0)
                                   for r in results),
                         math.fsum(r.simulation_cpu_s for r in results if r.resumed))
        self.costs.append(cost)
        return results, cost

    def _wait(self, proc, d, names, replicates, runs, t0, name) -> int:
        """Wait for Snakemake, telling ``progress`` how many runs this
        invocation has analysed (their stats.json written since it started)."""
        if self.progress is None:
            return proc.wait()
        started = time.time() - 1.0
        while True:
            try:
                return proc.wait(timeout=PROGRESS_EVERY_S)
            except subprocess.TimeoutExpired:
                pass
            done = 0
            for point in names:
                for rep in range(replicates):
                    try:
                        done += os.stat(os.path.join(d, point, str(rep), "stats.json")
                                        ).st_mtime >= started
                    except OSError:
                        pass
            self.progress(name, min(runs, done), runs, time.monotonic() - t0)

    def _config(self, name, master_seed, values, replicates, time_limit, batch, analyze_args):
        defaults = parameters.PRESETS["default"]
        run_control = {n: defaults[n] for n in parameters.RUN_CONTROL}
        run_control.update(detail_output=0, event_limit=NO_EVENT_LIMIT,
                           time_limit=float(time_limit))
        base = {n: defaults[n] for n in parameters.MODEL}
        points = []
        for point, vals in values:
            entry = {"name": point}
            for n, v in vals.items():
                entry[n] = float(v) if not parameters.BY_NAME[n].integer else int(v)
            points.append(entry)
        return {"sweep": name, "mtsim": self.mtsim, "results": os.path.abspath(self.out),
                "master_seed": int(master_seed), "replicates": int(replicates),
                "batch": int(batch), "run_control": run_control, "base": base,
                "points": points, "analyze_args": list(analyze_args),
                "analysis_failures": "record"}

    def _collect(self, d, config, batches, started) -> List[SweepRun]:
        """The runs with their analyses; a batch that Snakemake found already
        made (a fit run again in its folder) is marked resumed, its recorded
        CPU time kept."""
        cpu = {}
        for b in range(batches):
            path = os.path.join(d, "batches", f"{b}.json")
            fresh = os.stat(path).st_mtime >= started - 1.0
            with open(path) as fh:
                for r in json.load(fh)["runs"]:
                    r["resumed"] = not fresh
                    cpu[(r["point"], r["replicate"])] = r
        out = []
        for entry in config["points"]:
            for rep in range(config["replicates"]):
                run_dir = os.path.join(d, entry["name"], str(rep))
                with open(os.path.join(run_dir, "stats.json")) as f:
                    stats = json.load(f)
                rec = cpu[(entry["name"], rep)]
                out.append(SweepRun(entry["name"], rep, rec["seed"], run_dir, stats,
                                    rec["simulation_cpu_s"], rec["analysis_cpu_s"],
                                    rec["resumed"]))
        return out
