"""The fit's simulations, run as sweeps of the packaged sweep workflow
(mtsim/sweep/Snakefile, through ``python -m snakemake``) with explicit
points and batched jobs, so that the same fit runs on this machine
(``cores``) or on a cluster (``profile``).

Each sweep lives in ``<out>/<name>/``: its configuration (config.yaml),
Snakemake's log and state, and the sweep's own outputs (per run: run.sh,
seed, stats.json, logs; per job: batches/<b>.json with the CPU time of
each simulation and analysis).  A run's tables are removed once it is
analysed (the sweep's ``tables: drop``; its run.sh makes them again), unless
``keep_tables``: a fit's stage can hold hundreds of runs of hours each, and
runs that stay near the seed write a row every few events.
"""

from __future__ import annotations

import functools
import json
import math
import os
import resource
import shlex
import signal
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..analysis.pooling import RunFigures
from ..io.files import write_atomic
from ..runs import parameters
from ..runs.launch import available_cores
from ..runs.binary import BinaryNotFound, find_binary
from ..sweep import jobs, workflow

__all__ = ["Executor", "SweepRun", "SweepCost", "WorkflowError"]

# The simulator reads at most this many events; the fit stops runs on time.
NO_EVENT_LIMIT = 2 ** 31 - 1
# A run's table is analysed only up to this many rows (mtsim-analyze
# --max-rows; about 1 GB of memory), else recorded as failed and left out.
# A dynamic run of 2.5 h writes about 10^4 to 10^5 rows; one whose tube
# stays within 18 tubulins of its seed writes a row at every change, up to
# 2 * 10^7 (2.4 GB of tables, 8 GB of memory to analyse).
MAX_ROWS = 2_000_000
PROGRESS_EVERY_S = 5.0


class WorkflowError(RuntimeError):
    """A sweep of the fit failed; the message says where its log is."""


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

    @functools.cached_property
    def figures(self) -> RunFigures:
        """The run's analysis (its stats.json) as typed figures."""
        return RunFigures.from_dict(self.stats)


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
    resumed_analysis_cpu_s: float = 0.0     # of analysis_cpu_s, likewise

    @property
    def overhead(self) -> Optional[float]:
        """CPU spent around the simulations (Snakemake, interpreters, analysis),
        as a fraction of the simulations' CPU; of this invocation's work
        alone, since cpu_s counts only its processes."""
        sim = self.simulation_cpu_s - self.resumed_cpu_s
        if self.cpu_s is None or sim <= 0:
            return None
        return (self.cpu_s - sim) / sim

    @property
    def workflow_overhead(self) -> Optional[float]:
        """As ``overhead``, without the analysis of the runs."""
        sim = self.simulation_cpu_s - self.resumed_cpu_s
        if self.cpu_s is None or sim <= 0:
            return None
        return (self.cpu_s - sim - (self.analysis_cpu_s - self.resumed_analysis_cpu_s)) / sim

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
                "resumed_analysis_cpu_s": self.resumed_analysis_cpu_s,
                "overhead": self.overhead,
                "workflow_overhead": self.workflow_overhead, "utilisation": self.utilisation}


def _stop_group(proc: subprocess.Popen) -> None:
    """Stop Snakemake and its jobs: SIGINT (Snakemake then cancels its jobs
    and cleans up), SIGKILL to what is left after a while."""
    try:
        os.killpg(proc.pid, signal.SIGINT)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


@dataclass
class Executor:
    out: str                          # the fit's output folder
    cores: Optional[int] = None       # local jobs at once
    profile: Optional[str] = None     # a Snakemake profile (a cluster) instead
    mtsim: Optional[str] = None       # the simulator: as runs.binary.find_binary finds it
    keep_tables: bool = False         # keep each run's table.txt and table.csv
    costs: List[SweepCost] = field(default_factory=list)
    problem: Optional[str] = field(default=None, repr=False)
    # Called every few seconds while a sweep runs: (sweep, runs done, runs, elapsed s).
    progress: Optional[Callable[[str, int, int, float], None]] = None

    def __post_init__(self):
        try:
            self.mtsim = find_binary(self.mtsim)
        except BinaryNotFound as e:
            self.problem = str(e)
        if self.cores is None and self.profile is None:
            self.cores = available_cores()

    def check(self) -> Optional[str]:
        """What is missing to run sweeps, or None."""
        if self.problem:
            return self.problem
        try:
            workflow.snakemake_command()
        except workflow.SnakemakeMissing as e:
            return str(e)
        return None

    def batch_size(self, runs: int, cpu_per_run: float) -> int:
        """Runs per job, by the sweeps' rule (mtsim.sweep.jobs)."""
        return jobs.batch_size(runs, cpu_per_run, None if self.profile else self.cores)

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
        write_atomic(config_path, yaml.safe_dump(config, sort_keys=False))
        argv = workflow.snakemake_command() + ["--configfile", config_path,
                                               "--directory", d, "--rerun-incomplete"]
        argv += ["--profile", self.profile] if self.profile else ["--cores", str(self.cores)]
        argv += ["runs"]
        env = workflow.environment()
        write_atomic(os.path.join(d, "run-sweep.sh"),
                     "#!/bin/sh\n# The sweep of this fit's step, as the fit ran it.\n"
                     f"PYTHONPATH={shlex.quote(env['PYTHONPATH'])}\nexport PYTHONPATH\n"
                     f"exec {shlex.join(argv)}\n")
        cpu0, t0 = _children_cpu(), time.monotonic()
        log_path = os.path.join(d, "snakemake.log")
        # Appended to: a rerun (after a kill, say) keeps what went before.  The
        # sweep holds its folder while it runs and clears a stale Snakemake
        # lock (the Snakefile does both).
        with open(log_path, "a") as log:
            log.write(f"== mtsim-fit: sweep {name} started "
                      f"{time.strftime('%Y-%m-%d %H:%M:%S')}\n")
            log.flush()
            # In a session of its own, so that an interrupt reaches Snakemake
            # and every job it started, here or from the terminal.
            proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, cwd=d,
                                    env=env, start_new_session=True)
            try:
                status = self._wait(proc, d, [p for p, _ in values], replicates, runs, t0,
                                    name)
            except BaseException:
                _stop_group(proc)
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
                         math.fsum(r.figures.sim_time_s or 0.0 for r in results),
                         math.fsum(r.simulation_cpu_s for r in results if r.resumed),
                         math.fsum(r.analysis_cpu_s for r in results if r.resumed))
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
                "points": points, "analyze_args": ["--max-rows", str(MAX_ROWS), *analyze_args],
                "analysis_failures": "record", "tables": "keep" if self.keep_tables else "drop"}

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
