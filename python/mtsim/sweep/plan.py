"""A sweep's configuration turned into its runs, and one run carried out.

Point names: the varied values in grid order, "name=value" joined by "+",
e.g. tubulin_uM=10+k_hydro=0.4 ("base" when nothing varies).

Grid order: the parameters under ``vary`` in the order the configuration
lists them, each with its values in the listed order; the last parameter
changes fastest.  Point p (0-based, in that order) and replicate r (0-based)
make run p * replicates + r, whose seed is ``seeds.run_seed(master_seed, run)``.

Explicit points (``points``: a list of parameter sets) follow the grid's
points in the order listed, so adding points to a sweep keeps the seeds of
the runs it has.  Each is named by its ``name`` entry, or like a grid point
by the values it sets.

Batched sweeps: job b runs and analyses runs bN .. bN+N-1 one after another
in one process (batch.py), which saves the start-up of a job per run and an
interpreter per analysis.  N is ``batch:`` when given (0: a job per run and
one per analysis), else chosen from the runs' nominal cost (jobs.batch_size).
With ``tables: drop`` a batch job removes each run's tables (and trace and
snapshots) once the run is analysed, keeping seed, run.sh and stats.json:
run.sh makes them again byte for byte.  Fits drop them, since a fit's
thousands of runs would otherwise fill a disk.

Paths in the configuration (``mtsim``, ``results``) are taken from the
folder the sweep runs in.  Without ``mtsim`` the simulator is found as
everywhere else (runs.binary.find_binary).
"""

import hashlib
import itertools
import math
import os
import re
import subprocess
from dataclasses import dataclass
from typing import Dict, List, Tuple

from ..runs.launch import run_script
from ..runs import parameters
from ..runs import seeds
from ..runs.binary import BinaryNotFound, find_binary
from ..runs.parameters import MODEL, RUN_CONTROL
from . import jobs

SWEEP_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.-]*\Z")
REQUIRED = ("sweep", "master_seed", "replicates", "base")
KNOWN = REQUIRED + ("run_control", "vary", "points", "batch", "mtsim", "results", "analyze_args",
                    "analysis_failures", "tables")
# Folders of a sweep that are not points.
RESERVED = ("plots", "batches")


class ConfigError(ValueError):
    pass


def number(name: str, value):
    """A configured number, checked against the parameter table; YAML reads
    1e-5 (no dot) as text, so text that is a number is taken as one."""
    if isinstance(value, str):
        try:
            value = int(value)
        except ValueError:
            try:
                value = float(value)
            except ValueError:
                raise ConfigError(f"{name}: expected a number, not {value!r}") from None
    try:
        return parameters.check(name, value)
    except parameters.ParameterError as e:
        raise ConfigError(str(e)) from None


def format_value(name: str, value) -> str:
    """The command-line text of a configured number (also used in point names)."""
    try:
        return parameters.format_value(name, value)
    except parameters.ParameterError as e:
        raise ConfigError(str(e)) from None


@dataclass(frozen=True)
class Run:
    index: int
    point: str          # directory name of the grid point
    point_index: int
    replicate: int
    seed: int
    values: Tuple[Tuple[str, object], ...]   # all 17 parameters, command-line order

    @property
    def params(self) -> Dict[str, object]:
        return dict(self.values)

    def arguments(self) -> List[str]:
        """The simulator's arguments (after the program name)."""
        return parameters.arguments(self.params)


@dataclass
class Plan:
    sweep: str
    master_seed: int
    replicates: int
    varied: List[str]
    points: List[Tuple[str, Dict[str, object]]]   # (name, varied values)
    runs: List[Run]
    mtsim: str            # absolute path of the simulator
    results: str          # absolute results root
    analyze_args: List[str]
    batch: int = 0        # runs per job; 0: a job per run and one per analysis
    record_failures: bool = False   # a failed analysis is recorded, not the job's failure
    keep_tables: bool = True        # False: a batch removes a run's tables once analysed

    @property
    def sweep_dir(self) -> str:
        return os.path.join(self.results, self.sweep)

    @property
    def detail(self) -> bool:
        return any(r.params["detail_output"] == 1 for r in self.runs)

    @property
    def plots(self) -> Dict[str, str]:
        """The plot of each varied parameter."""
        return {p: os.path.join(self.sweep_dir, "plots", f"{p}.png") for p in self.varied}

    def run_dir(self, run: Run) -> str:
        return os.path.join(self.sweep_dir, run.point, str(run.replicate))

    @property
    def batches(self) -> int:
        return -(-len(self.runs) // self.batch) if self.batch else 0

    def batch_runs(self, batch: int) -> List[Run]:
        """The runs of job ``batch`` of a batched sweep, in run order."""
        if not 0 <= batch < self.batches:
            raise KeyError(f"no batch {batch} in sweep {self.sweep}")
        return self.runs[batch * self.batch:(batch + 1) * self.batch]

    def find(self, point: str, replicate: int) -> Run:
        for p_index, (name, _) in enumerate(self.points):
            if name == point and 0 <= replicate < self.replicates:
                return self.runs[seeds.run_index(p_index, replicate, self.replicates)]
        raise KeyError(f"no run {point}/{replicate} in sweep {self.sweep}")

    def script(self, run: Run, digest: str = "") -> str:
        """run.sh: the run's seed and command line, which reproduce its table;
        ``digest``, the simulator's SHA-256, is recorded in a comment."""
        comment = f"Sweep {self.sweep}, run {run.index}: point {run.point}, replicate {run.replicate}."
        if digest:
            comment += f"\nRan {self.mtsim} with SHA-256 {digest}."
        return run_script(self.mtsim, run.arguments(), run.seed, comment)


def _mapping(config: dict, key: str, names, defaults=None) -> Dict[str, object]:
    """The values of ``names`` under ``key``; with ``defaults`` (a preset's),
    the names not given take their default, else every name must be given."""
    given = config.get(key, {} if defaults is not None else None)
    if not isinstance(given, dict):
        raise ConfigError(f"{key}: expected a mapping of {', '.join(names)}")
    missing = [n for n in names if n not in given and defaults is None]
    unknown = [n for n in given if n not in names]
    if missing or unknown:
        raise ConfigError(f"{key}: " + "; ".join(
            ([f"missing {', '.join(missing)} (or name a preset: base: {{preset: default}})"]
             if missing else []) +
            ([f"unknown {', '.join(map(str, unknown))}"] if unknown else [])))
    return {n: number(n, given[n]) if n in given else defaults[n] for n in names}


def _preset(config: dict):
    """The preset that ``base: {preset: NAME}`` names, or None."""
    base = config.get("base")
    if not isinstance(base, dict) or "preset" not in base:
        return None
    name = base["preset"]
    if name not in parameters.PRESETS:
        raise ConfigError(f"base.preset: unknown {name!r}; the presets are "
                          f"{', '.join(parameters.PRESETS)}")
    return parameters.PRESETS[name]


def load_plan(config: dict, root: str = None, cores: int = None) -> Plan:
    """Check a sweep configuration and list its runs.  Relative paths of the
    simulator and the results root are taken from ``root`` (default: the
    working directory).  Without ``batch:`` the runs per job are chosen for
    ``cores`` jobs at once (None: for a cluster, which depends on nothing
    but the configuration)."""
    root = root or os.getcwd()
    unknown = [k for k in config if k not in KNOWN]
    missing = [k for k in REQUIRED if k not in config]
    if unknown:
        raise ConfigError(f"unknown setting(s): {', '.join(map(str, unknown))}")
    if missing:
        raise ConfigError(f"missing setting(s): {', '.join(missing)}")

    sweep = config["sweep"]
    if not isinstance(sweep, str) or not SWEEP_NAME.match(sweep):
        raise ConfigError(f"sweep: {sweep!r} is not a name of letters, digits, '_', '.', '-'")
    replicates = config["replicates"]
    if isinstance(replicates, bool) or not isinstance(replicates, int) or replicates < 1:
        raise ConfigError(f"replicates: expected an integer >= 1, not {replicates!r}")
    master = config["master_seed"]
    if isinstance(master, bool) or not isinstance(master, int) or master < 0:
        raise ConfigError(f"master_seed: expected an integer >= 0, not {master!r}")

    preset = _preset(config)
    model = {k: v for k, v in config["base"].items() if k != "preset"} \
        if isinstance(config["base"], dict) else config["base"]
    model = _mapping({"base": model}, "base", MODEL, preset)
    base = {**_mapping(config, "run_control", RUN_CONTROL, preset), **model}

    vary = config.get("vary") or {}
    if isinstance(vary, dict):
        vary = dict(vary)
    else:
        raise ConfigError("vary: expected a mapping of parameter names to lists of values")
    for name, values in vary.items():
        if name not in base:
            raise ConfigError(f"vary: unknown parameter {name!r}")
        if name == "detail_output":
            raise ConfigError("vary: detail_output is one setting for the whole sweep")
        if not isinstance(values, list) or not values:
            raise ConfigError(f"vary: {name}: expected a non-empty list of values")
        values = vary[name] = [number(name, v) for v in values]
        texts = [format_value(name, v) for v in values]
        if len(set(texts)) != len(texts):
            raise ConfigError(f"vary: {name}: a value is listed twice")
    varied = list(vary)

    grid = []
    for combo in itertools.product(*(vary[n] for n in varied)):
        values = dict(zip(varied, combo))
        # "+" between the values: Snakemake 7 passes a job's wildcards to
        # its own subprocesses as a comma-separated list, so no commas.
        grid.append((_point_name(values) or "base", values))
    explicit = _explicit_points(config.get("points"), base)
    if explicit and not varied:
        grid = []           # the explicit points replace the lone base point
    varied += [n for _, values in explicit for n in values if n not in varied]
    varied = list(dict.fromkeys(varied))
    points = []
    for name, values in grid + explicit:
        full = {**base, **values}
        points.append((name, {n: full[n] for n in varied}))
    names = [name for name, _ in points]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise ConfigError(f"points: two points are named {twice[0]}")
    runs = []
    for p_index, (name, values) in enumerate(points):
        full = tuple((n, values.get(n, base[n])) for n in RUN_CONTROL + MODEL)
        for r in range(replicates):
            index = seeds.run_index(p_index, r, replicates)
            runs.append(Run(index, name, p_index, r, seeds.run_seed(master, index), full))

    analyze_args = config.get("analyze_args") or []
    if not isinstance(analyze_args, list) or not all(isinstance(a, (str, int, float)) for a in analyze_args):
        raise ConfigError("analyze_args: expected a list of mtsim-analyze options")

    def path(key, default):
        value = config.get(key, default)
        if not isinstance(value, str) or not value:
            raise ConfigError(f"{key}: expected a path")
        return os.path.normpath(os.path.join(root, value))

    try:
        mtsim = find_binary(path("mtsim", "") if config.get("mtsim") else None)
    except BinaryNotFound as e:
        raise ConfigError(f"mtsim: {e}") from None

    batch = config.get("batch")
    if batch is None:
        cost = math.fsum(jobs.nominal_cpu(r.params["time_limit"], r.params["event_limit"])
                         for r in runs) / max(1, len(runs))
        batch = jobs.batch_size(len(runs), cost, cores)
    elif isinstance(batch, bool) or not isinstance(batch, int) or batch < 0:
        raise ConfigError(f"batch: expected a number of runs per job >= 1 (0: one job per run), "
                          f"not {batch!r}")

    failures = config.get("analysis_failures", "fail")
    if failures not in ("fail", "record"):
        raise ConfigError(f"analysis_failures: expected fail or record, not {failures!r}")
    tables = config.get("tables", "keep")
    if tables not in ("keep", "drop"):
        raise ConfigError(f"tables: expected keep or drop, not {tables!r}")
    if tables == "drop" and batch == 0:
        # A job per run: the tables are the outputs Snakemake checks.
        raise ConfigError("tables: drop needs batched jobs (batch: 1 or more, or no batch:)")
    return Plan(sweep, master, replicates, varied, points, runs, mtsim,
                path("results", "results"), [str(a) for a in analyze_args], batch,
                failures == "record", tables == "keep")


def resolved_config(config: dict, plan: Plan) -> dict:
    """``config`` with what load_plan settled made explicit (the simulator,
    the results root, the runs per job): the jobs of a sweep load their
    plan from it, wherever they run."""
    return dict(config, mtsim=plan.mtsim, results=plan.results, batch=plan.batch)


def read_resolved(path: str) -> Plan:
    """The plan of a configuration that resolved_config wrote as JSON."""
    import json
    with open(path) as f:
        return load_plan(json.load(f))


def _point_name(values: Dict[str, object]) -> str:
    return "+".join(f"{n}={format_value(n, v)}" for n, v in values.items())


def _explicit_points(given, base: Dict[str, object]) -> List[Tuple[str, Dict[str, object]]]:
    """``points``: a list of mappings of parameter values, each with an
    optional ``name``; a parameter a point leaves out keeps its base value."""
    if given is None:
        return []
    if not isinstance(given, list):
        raise ConfigError("points: expected a list of parameter sets")
    points = []
    for k, entry in enumerate(given):
        where = f"points[{k}]"
        if not isinstance(entry, dict):
            raise ConfigError(f"{where}: expected a mapping of parameter names to values")
        entry = dict(entry)
        name = entry.pop("name", None)
        values = {}
        for n, v in entry.items():
            if n not in base:
                raise ConfigError(f"{where}: unknown parameter {n!r}")
            if n == "detail_output":
                raise ConfigError(f"{where}: detail_output is one setting for the whole sweep")
            try:
                values[n] = number(n, v)
            except ConfigError as e:
                raise ConfigError(f"{where}: {e}") from None
        if name is None:
            name = _point_name(values) or f"point-{k}"
        elif not isinstance(name, str) or not SWEEP_NAME.match(name) or name in RESERVED:
            raise ConfigError(f"{where}.name: {name!r} is not a name of letters, digits, "
                              f"'_', '.', '-' (nor {' or '.join(RESERVED)})")
        points.append((name, values))
    return points


def execute(plan: Plan, run: Run, log_path: str) -> None:
    """Carry out one run in its directory: write seed and run.sh, run run.sh,
    keep its standard error in ``log_path``.  Every file is written under a
    temporary name and renamed when the run has succeeded, the table last, so
    that an interrupted or failed run leaves no complete-looking output.

    Snakemake alone would not do: it removes the outputs of a failed job, but
    those of a killed one stay, and the next call stops on them until it is
    given --rerun-incomplete; and in a batch the runs' files are no outputs of
    any job.  Stale parts go first: a killed run's .fort.50.part would
    otherwise become the snapshots of a rerun too short to write any."""
    d = plan.run_dir(run)
    os.makedirs(d, exist_ok=True)
    final = {"seed": "seed", "script": "run.sh", "table": "table.txt", "csv": "table.csv"}
    if run.params["detail_output"] == 1:
        final.update(trace="fort.55", snapshots="fort.50")
    part = {k: os.path.join(d, f".{v}.part") for k, v in final.items()}
    for p in part.values():
        if os.path.exists(p):
            os.remove(p)
    if not os.access(plan.mtsim, os.X_OK):
        with open(log_path, "w") as err:
            err.write(f"mtsim-sweep: no simulator at {plan.mtsim}\n")
        raise RuntimeError(f"no simulator at {plan.mtsim}")
    with open(plan.mtsim, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(part["seed"], "w") as f:
        f.write(f"{run.seed}\n")
    with open(part["script"], "w") as f:
        f.write(plan.script(run, digest))
    os.chmod(part["script"], 0o755)

    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50")}
    env["MTSIM_TABLE"] = part["csv"]        # the full-precision table, which is analysed
    if "trace" in part:
        env.update(FORT55=part["trace"], FORT50=part["snapshots"])
    with open(part["table"], "wb") as out, open(log_path, "wb") as err:
        status = subprocess.run(["/bin/sh", part["script"]], stdout=out, stderr=err,
                                cwd=d, env=env).returncode
    if status != 0:
        with open(log_path, "a") as err:
            err.write(f"mtsim-sweep: run {run.index} ({run.point}/{run.replicate}) "
                      f"exited with status {status}\n")
        for p in part.values():
            if os.path.exists(p):
                os.remove(p)
        raise RuntimeError(f"run {run.index} ({run.point}/{run.replicate}) failed with "
                           f"status {status}; its standard error is in {log_path}")
    if "trace" in part and not os.path.exists(part["trace"]):
        open(part["trace"], "wb").close()        # no event, no record
    for key in ("seed", "script", "trace", "snapshots", "csv", "table"):
        # Snapshots start at t = 100 s: a shorter run has none and no file.
        if key in part and os.path.exists(part[key]):
            os.replace(part[key], os.path.join(d, final[key]))
