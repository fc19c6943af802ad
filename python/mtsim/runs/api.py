"""Runs of the simulator from Python, by parameter name.

    import mtsim
    r = mtsim.run(preset="default", tubulin_uM=12, time_limit=3600, seed=5)
    r.table["n_tub"], r.seed, r.stop, r.command
    rs = mtsim.run_many([{"tubulin_uM": c} for c in (8, 10, 12)], cores=3, master_seed=1)

The simulator is found by :func:`mtsim.runs.binary.find_binary` (``binary=``,
else ``$MTSIM_BIN``, else ``mtsim`` on the path, else this tree's build).  A run that was given no
seed gets one drawn here, so every result can be repeated: ``r.command`` is
the shell command line that does it byte for byte.
"""

import os
import secrets
import shlex
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Sequence

from . import parameters, seeds
from .binary import find_binary
from ..io.files import write_atomic
from ..io.readers import Table, read_table

# Files of a run in its directory.
STDOUT_NAME = "table.txt"        # the table exactly as the simulator printed it
CSV_NAME = "table.csv"           # the full-precision table (MTSIM_TABLE), where the simulator writes one
SCRIPT_NAME = "run.sh"           # repeats the run
TRACE_NAME = "fort.55"
SNAPSHOTS_NAME = "fort.50"

_SEED_RANGE = range(0, 2 ** 31)
# Variables of the caller's environment that would change what a run writes.
_RUN_VARIABLES = ("MTSIM_SEED", "MTSIM_TABLE", "FORT55", "FORT50")


class RunError(RuntimeError):
    """A run the simulator refused or that failed; the message is the
    simulator's own diagnostic."""

    def __init__(self, message: str, status: Optional[int] = None, stderr: str = "",
                 command: str = ""):
        super().__init__(message)
        self.status = status
        self.stderr = stderr
        self.command = command


@dataclass(frozen=True)
class RunResult:
    table: Table                 # from the full-precision table when written, else standard output
    stdout: str                  # standard output exactly as printed
    seed: int
    parameters: Dict[str, parameters.Number]   # all 17, command-line order
    arguments: List[str]         # the simulator's arguments after its name
    command: str                 # shell command line that repeats the run
    workdir: Optional[str]       # the run's directory; None when it was temporary and is gone
    trace: Optional[str] = None        # fort.55 with detail output
    snapshots: Optional[str] = None    # fort.50 with detail output (none before t = 100 s)

    @property
    def stop(self) -> Optional[str]:
        """Why the run stopped: "event_limit", "time_limit", "height_limit",
        "too_short" or "no_event"."""
        return self.table.stop_reason


def available_cores() -> int:
    """The processors this process may run on (its CPU affinity), the
    default number of jobs at once everywhere."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def run_script(binary: str, arguments: Sequence[str], seed: int, comment: str = "") -> str:
    """A shell script that repeats a run byte for byte: it prints the table on
    standard output (and writes the trace and snapshots, with detail output,
    to $FORT55 and $FORT50, default fort.55 and fort.50).  ``comment`` lines
    are added at its head."""
    head = "".join(f"# {line}\n" for line in comment.splitlines())
    return ("#!/bin/sh\n" + head +
            "# Prints the run's table on standard output; with detail output it also\n"
            "# writes the trace and snapshots to $FORT55 and $FORT50 (default fort.55, fort.50).\n"
            f"MTSIM_SEED={seed}\n"
            "export MTSIM_SEED\n"
            f"exec {shlex.join([binary, *arguments])}\n")


def resolve(preset: Optional[str] = "default", detail: bool = False,
            **values) -> Dict[str, parameters.Number]:
    """All 17 parameter values: the preset's, overridden by ``values``;
    ``detail`` sets detail_output to 1.  Unknown names, presets or bad
    values raise ParameterError."""
    name = preset or "default"
    if name not in parameters.PRESETS:
        raise parameters.ParameterError(
            f"preset: unknown {name!r}; the presets are {', '.join(parameters.PRESETS)}")
    full = parameters.complete({**parameters.PRESETS[name], **values})
    if detail:
        full["detail_output"] = 1
    return full


def check_seed(seed) -> int:
    """A seed checked for MTSIM_SEED (0..2**31-1)."""
    if isinstance(seed, bool) or not isinstance(seed, int) or seed not in _SEED_RANGE:
        raise parameters.ParameterError(f"seed: expected an integer 0..{2 ** 31 - 1}, not {seed!r}")
    return seed


def choose_seed(seed: Optional[int]) -> int:
    """The seed checked, or a fresh one drawn when it is None."""
    return secrets.randbelow(2 ** 31) if seed is None else check_seed(seed)


def execute(values: Mapping[str, parameters.Number], seed: int, directory: str,
            binary: Optional[str] = None, comment: str = "") -> RunResult:
    """Run the simulator once in ``directory`` (created if missing) with
    parameter values ``values`` (all 17, as from ``resolve``) and ``seed``;
    writes table.txt, run.sh, table.csv (the full-precision table, where the
    simulator writes one), and the trace and snapshots with detail output."""
    binary = find_binary(binary)
    seed = check_seed(seed)
    args = parameters.arguments(values)
    d = Path(directory).resolve()
    d.mkdir(parents=True, exist_ok=True)
    script = d / SCRIPT_NAME
    write_atomic(str(script), run_script(binary, args, seed, comment))
    script.chmod(0o755)
    command = f"MTSIM_SEED={seed} {shlex.join([binary, *args])}"
    for stale in (CSV_NAME, TRACE_NAME, SNAPSHOTS_NAME):
        (d / stale).unlink(missing_ok=True)

    env = {k: v for k, v in os.environ.items() if k not in _RUN_VARIABLES}
    env.update(MTSIM_SEED=str(seed), MTSIM_TABLE=str(d / CSV_NAME))
    with open(d / STDOUT_NAME, "wb") as out:
        done = subprocess.run([binary, *args], cwd=d, env=env, stdout=out,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    stderr = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        first = stderr.strip().splitlines()[0] if stderr.strip() else "no diagnostic"
        raise RunError(f"{first} (status {done.returncode}; repeat with: {command})",
                       done.returncode, stderr, command)

    csv = d / CSV_NAME
    table = read_table(csv if csv.is_file() else d / STDOUT_NAME)
    detail = values["detail_output"] == 1
    trace, snapshots = d / TRACE_NAME, d / SNAPSHOTS_NAME
    return RunResult(
        table=table, stdout=(d / STDOUT_NAME).read_text(errors="replace"), seed=seed,
        parameters=dict(values), arguments=args, command=command, workdir=str(d),
        trace=str(trace) if detail and trace.is_file() else None,
        snapshots=str(snapshots) if detail and snapshots.is_file() else None)


def _execute_in(values, seed, workdir, binary) -> RunResult:
    """``execute`` in ``workdir``, or in a temporary directory that is removed
    afterwards, unless detail output left files there to keep."""
    if workdir is not None:
        return execute(values, seed, workdir, binary)
    if values["detail_output"] == 1:
        kept = tempfile.mkdtemp(prefix="mtsim-run-")
        try:
            return execute(values, seed, kept, binary)
        except BaseException:
            shutil.rmtree(kept, ignore_errors=True)
            raise
    with tempfile.TemporaryDirectory(prefix="mtsim-run-") as tmp:
        result = execute(values, seed, tmp, binary)
    return replace(result, workdir=None)


def run(preset: Optional[str] = "default", *, seed: Optional[int] = None, detail: bool = False,
        workdir=None, binary: Optional[str] = None, **values) -> RunResult:
    """One run of the simulator with the preset's parameters, overridden by
    name (``tubulin_uM=12``, ``time_limit=600``, ...).

    ``seed`` None draws one (recorded in the result).  ``detail`` writes the
    per-event trace and the snapshots (kept in ``workdir``, or in a new
    temporary directory whose path the result gives).  Without ``workdir``
    and detail, the run's files are removed once read.

    Raises ParameterError (naming the parameter) before the run for a bad
    name or value, BinaryNotFound when there is no simulator, and RunError with the simulator's message when it fails.
    """
    full = resolve(preset, detail, **values)
    return _execute_in(full, choose_seed(seed), workdir, find_binary(binary))


def run_many(parameter_sets: Sequence[Mapping[str, parameters.Number]], cores: Optional[int] = None,
             *, master_seed: int = 0, preset: Optional[str] = "default", detail: bool = False,
             workdir=None, binary: Optional[str] = None) -> List[RunResult]:
    """Runs of several parameter sets, ``cores`` at a time (default: one per
    processor this process may use), results in the order given.  Each set overrides ``preset`` by
    name.  Run i gets the seed ``mtsim.runs.seeds.run_seed(master_seed, i)``, the
    sweep's rule, so the seeds depend on nothing but the master seed and the
    position in the list.  With ``workdir``, run i is in ``workdir/i``.

    Every set is checked before any run starts; the first failed run's
    RunError is raised after the others have ended.
    """
    fulls = [resolve(preset, detail, **dict(values)) for values in parameter_sets]
    run_seeds = [seeds.run_seed(master_seed, i) for i in range(len(fulls))]
    binary = find_binary(binary)
    dirs = [None if workdir is None else os.path.join(workdir, str(i)) for i in range(len(fulls))]
    workers = max(1, min(cores or available_cores(), len(fulls) or 1))
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(_execute_in, f, s, d, binary)
                   for f, s, d in zip(fulls, run_seeds, dirs)]
    return [f.result() for f in futures]
