"""Runs of the simulator from Python, by parameter name.

    import mtsim
    r = mtsim.run(preset="default", tubulin_uM=12, time_limit=3600, seed=5)
    r.table["n_tub"], r.analysis.growth_speed.mean, r.seed, r.stop_reason, r.command
    rs = mtsim.run_many([{"tubulin_uM": c} for c in (8, 10, 12)], cores=3, master_seed=1,
                        replicates=4, time_limit=1800)
    rs.summary()        # a DataFrame: one row per parameter set, pooled statistics

The simulator is found by :func:`mtsim.runs.binary.find_binary` (``binary=``,
else ``$MTSIM_BIN``, else ``mtsim`` on the path, else this tree's build).  A run that was given no
seed gets one drawn here, so every result can be repeated: ``r.command`` is
the shell command line that does it byte for byte.
"""

import functools
import os
import secrets
import shlex
import shutil
import subprocess
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor, wait
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Sequence

from . import parameters, seeds
from ..analysis.analyze import analyze_table
from ..analysis.pooling import RunFigures, summary_row
from ..analysis.result import Analysis, Settings
from .binary import find_binary
from .launch import available_cores, run_script
from ..io.files import write_atomic
from ..io.folder import FolderBusy, FolderLock
from ..io.readers import Table, read_table

# Files of a run in its directory.
STDOUT_NAME = "table.txt"        # the table exactly as the simulator printed it
CSV_NAME = "table.csv"           # the full-precision table (MTSIM_TABLE), where the simulator writes one
SCRIPT_NAME = "run.sh"           # repeats the run
TRACE_NAME = "fort.55"
SNAPSHOTS_NAME = "fort.50"
STATS_NAME = "stats.json"        # the analysis, from mtsim-run
INCOMPLETE_NAME = "INCOMPLETE"   # present while the directory holds no finished run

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
    """One run: its table (a DataFrame, :class:`~mtsim.io.readers.Table`),
    its analysis, its seed, parameters and the command that repeats it."""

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
    def stop_reason(self) -> Optional[str]:
        """Why the run stopped: "event_limit", "time_limit", "height_limit",
        "too_short" or "no_event"."""
        return self.table.stop_reason

    @property
    def stop_message(self) -> Optional[str]:
        """The simulator's stop message, e.g. "simulation time limit reached"."""
        return self.table.stop_message

    @functools.cached_property
    def analysis(self) -> Analysis:
        """The phase analysis of the run's table with the default settings
        (computed once, when first asked for)."""
        return analyze_table(self.table)

    def analyze(self, settings: Settings = Settings()) -> Analysis:
        """The phase analysis of the run's table with other settings."""
        return analyze_table(self.table, settings)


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


class RunDirectoryError(RunError):
    """A run directory that cannot take the run: another run holds it, or it
    holds a finished run that was not to be replaced."""


# Every file a run leaves in its directory (stats.json is written by mtsim-run).
RUN_FILES = (STDOUT_NAME, CSV_NAME, SCRIPT_NAME, TRACE_NAME, SNAPSHOTS_NAME, STATS_NAME)


class _Processes:
    """The simulators started by one call, so that an interrupt stops them all."""

    def __init__(self):
        self._lock = threading.Lock()
        self._live = set()
        self.stopped = False

    def start(self, *args, **kwargs) -> subprocess.Popen:
        with self._lock:
            if self.stopped:
                raise KeyboardInterrupt
            proc = subprocess.Popen(*args, **kwargs)
            self._live.add(proc)
            return proc

    def done(self, proc: subprocess.Popen) -> None:
        with self._lock:
            self._live.discard(proc)

    def stop(self) -> None:
        """Kill every simulator still running and start no more."""
        with self._lock:
            self.stopped = True
            live = list(self._live)
        for proc in live:
            _kill(proc)


def _kill(proc: subprocess.Popen) -> None:
    try:
        proc.kill()
        proc.wait()
    except OSError:
        pass


def mark_incomplete(directory, why: str) -> None:
    """Say in the directory that what is there is not a finished run."""
    write_atomic(Path(directory) / INCOMPLETE_NAME,
                 f"This run did not finish: {why}.\n"
                 "Its files here are partial or missing; run it again (with --force, "
                 "overwrite=True, where it left a partial table).\n")


def execute(values: Mapping[str, parameters.Number], seed: int, directory: str,
            binary: Optional[str] = None, comment: str = "", overwrite: bool = False,
            _processes: Optional[_Processes] = None) -> RunResult:
    """Run the simulator once in ``directory`` (created if missing) with
    parameter values ``values`` (all 17, as from ``resolve``) and ``seed``;
    writes table.txt, run.sh, table.csv (the full-precision table, where the
    simulator writes one), and the trace and snapshots with detail output.

    The directory is locked for the run: a second run into it raises
    RunDirectoryError before anything is written, and so does a directory
    that holds a run, unless ``overwrite``.  The files are written under
    hidden temporary names and renamed into place when the run has ended, so
    a run that fails or is interrupted leaves the previous run's files as
    they were; in a directory that had none, it leaves INCOMPLETE, which says
    so (beside the partial table of an interrupted run)."""
    processes = _processes or _Processes()
    if processes.stopped:
        raise KeyboardInterrupt
    binary = find_binary(binary)
    seed = check_seed(seed)
    args = parameters.arguments(values)
    command = f"MTSIM_SEED={seed} {shlex.join([binary, *args])}"
    d = Path(directory).resolve()
    try:
        d.mkdir(parents=True, exist_ok=True)
        lock = FolderLock(d, "another run").acquire()
    except FolderBusy as e:
        raise RunDirectoryError(str(e)) from None
    try:
        return _execute_locked(values, seed, d, binary, args, command, comment, overwrite,
                               processes)
    finally:
        lock.release()


def _execute_locked(values, seed, d: Path, binary, args, command, comment, overwrite,
                    processes: _Processes) -> RunResult:
    previous = [n for n in RUN_FILES if (d / n).exists()]
    if previous and not overwrite:
        raise RunDirectoryError(f"{d} already holds a run ({', '.join(previous)}); "
                                "replace it with --force (overwrite=True) or use another "
                                "directory")
    produced = (STDOUT_NAME, CSV_NAME, SCRIPT_NAME, TRACE_NAME, SNAPSHOTS_NAME)
    part = {name: d / f".{name}.part" for name in produced}
    for p in part.values():
        p.unlink(missing_ok=True)
    if not previous:
        mark_incomplete(d, "it was started and has not ended")

    def discard(why: str, keep_partial: bool) -> None:
        if previous:
            for p in part.values():
                p.unlink(missing_ok=True)
            return
        for name, p in part.items():
            if keep_partial and p.exists():
                os.replace(p, d / name)
            else:
                p.unlink(missing_ok=True)
        mark_incomplete(d, why)

    part[SCRIPT_NAME].write_text(run_script(binary, args, seed, comment))
    part[SCRIPT_NAME].chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in _RUN_VARIABLES}
    env.update(MTSIM_SEED=str(seed), MTSIM_TABLE=str(part[CSV_NAME]),
               FORT55=str(part[TRACE_NAME]), FORT50=str(part[SNAPSHOTS_NAME]))
    try:
        with open(part[STDOUT_NAME], "wb") as out:
            proc = processes.start([binary, *args], cwd=d, env=env, stdout=out,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            try:
                _, err = proc.communicate()
            except BaseException:
                _kill(proc)
                raise
            finally:
                processes.done(proc)
        if processes.stopped:           # killed by an interrupt in another thread
            raise KeyboardInterrupt
    except BaseException:
        discard("it was interrupted", keep_partial=True)
        raise
    stderr = err.decode(errors="replace")
    if proc.returncode != 0:
        first = stderr.strip().splitlines()[0] if stderr.strip() else "no diagnostic"
        discard(f"the simulator failed with status {proc.returncode}: {first}",
                keep_partial=False)
        raise RunError(f"{first} (status {proc.returncode}; repeat with: {command})",
                       proc.returncode, stderr, command)

    # The run has ended: its files replace the previous run's, the table last.
    mark_incomplete(d, "its files were being moved into place")
    (d / STATS_NAME).unlink(missing_ok=True)
    for name in (SCRIPT_NAME, TRACE_NAME, SNAPSHOTS_NAME, CSV_NAME, STDOUT_NAME):
        if part[name].exists():
            os.replace(part[name], d / name)
        else:
            (d / name).unlink(missing_ok=True)
    (d / INCOMPLETE_NAME).unlink()

    csv = d / CSV_NAME
    table = read_table(csv if csv.is_file() else d / STDOUT_NAME)
    detail = values["detail_output"] == 1
    trace, snapshots = d / TRACE_NAME, d / SNAPSHOTS_NAME
    return RunResult(
        table=table, stdout=(d / STDOUT_NAME).read_text(errors="replace"), seed=seed,
        parameters=dict(values), arguments=args, command=command, workdir=str(d),
        trace=str(trace) if detail and trace.is_file() else None,
        snapshots=str(snapshots) if detail and snapshots.is_file() else None)


def _execute_in(values, seed, workdir, binary, overwrite=False, processes=None) -> RunResult:
    """``execute`` in ``workdir``, or in a temporary directory that is removed
    afterwards, unless detail output left files there to keep."""
    if workdir is not None:
        return execute(values, seed, workdir, binary, overwrite=overwrite,
                       _processes=processes)
    if values["detail_output"] == 1:
        kept = tempfile.mkdtemp(prefix="mtsim-run-")
        try:
            return execute(values, seed, kept, binary, _processes=processes)
        except BaseException:
            shutil.rmtree(kept, ignore_errors=True)
            raise
    with tempfile.TemporaryDirectory(prefix="mtsim-run-") as tmp:
        result = execute(values, seed, tmp, binary, _processes=processes)
    return replace(result, workdir=None)


def run(preset: Optional[str] = "default", *, seed: Optional[int] = None, detail: bool = False,
        workdir=None, overwrite: bool = False, binary: Optional[str] = None,
        **values) -> RunResult:
    """One run of the simulator with the preset's parameters, overridden by
    name (``tubulin_uM=12``, ``time_limit=600``, ...).

    ``seed`` None draws one (recorded in the result).  ``detail`` writes the
    per-event trace and the snapshots (kept in ``workdir``, or in a new
    temporary directory whose path the result gives).  Without ``workdir``
    and detail, the run's files are removed once read.

    A ``workdir`` that holds a run is refused unless ``overwrite``, and one
    that another run is using is refused (RunDirectoryError); a run that
    fails or is interrupted leaves its files as they were (``execute``).

    Raises ParameterError (naming the parameter) before the run for a bad
    name or value, BinaryNotFound when there is no simulator, and RunError with the simulator's message when it fails.
    """
    full = resolve(preset, detail, **values)
    return _execute_in(full, choose_seed(seed), workdir, find_binary(binary), overwrite)


class Runs(list):
    """The results of :func:`run_many`, in the order of its runs (set by
    set, the replicates of a set together), with the parameter sets they
    came from."""

    def __init__(self, results, sets, replicates: int):
        super().__init__(results)
        self.sets = list(sets)              # the sets as given (overrides by name)
        self.replicates = replicates

    def by_set(self) -> List[List[RunResult]]:
        """The results of each parameter set, in the order of the sets."""
        r = self.replicates
        return [list(self[i * r:(i + 1) * r]) for i in range(len(self.sets))]

    def summary(self, settings: Optional[Settings] = None):
        """A DataFrame with one row per parameter set: the set's index, the
        parameters that differ between the sets, and the runs' statistics
        pooled by :mod:`mtsim.analysis.pooling` (the sweep's rule, and the
        same columns as its summary.csv), with 95 % intervals.  ``settings``
        analyses the tables with other settings than the default."""
        import pandas as pd

        groups = self.by_set()
        full = [g[0].parameters if g else {} for g in groups]
        varied = [name for name in parameters.BY_NAME
                  if len({f.get(name) for f in full}) > 1]
        rows = []
        for i, group in enumerate(groups):
            analyses = [r.analysis if settings is None else r.analyze(settings)
                        for r in group]
            rows.append({"set": i, **{n: full[i][n] for n in varied},
                         **summary_row([RunFigures.from_analysis(a) for a in analyses])})
        return pd.DataFrame(rows)


def run_many(parameter_sets: Sequence[Mapping[str, parameters.Number]], cores: Optional[int] = None,
             *, master_seed: int = 0, preset: Optional[str] = "default", detail: bool = False,
             replicates: int = 1, workdir=None, overwrite: bool = False,
             binary: Optional[str] = None, **common) -> Runs:
    """Runs of several parameter sets, ``cores`` at a time (default: one per
    processor this process may use).  Each set overrides ``preset``, and ``common`` (the same
    names, e.g. ``time_limit=1800``), by name; each set is run ``replicates``
    times.  Run i (set i // replicates, replicate i % replicates) gets the
    seed ``mtsim.runs.seeds.run_seed(master_seed, i)``, the sweep's rule for
    the same points and replicates, so the seeds depend on nothing but the
    master seed and the position.  With ``workdir``, run i is in
    ``workdir/i``.  Returns :class:`Runs`, a list of the results in run order
    with ``.summary()``.

    Every set is checked before any run starts; the first failed run's
    RunError is raised after the others have ended.  An interrupt
    (KeyboardInterrupt, as a notebook's) kills every simulator still running
    and starts no more before it is raised.
    """
    if isinstance(replicates, bool) or not isinstance(replicates, int) or replicates < 1:
        raise parameters.ParameterError(f"replicates: expected an integer >= 1, "
                                        f"not {replicates!r}")
    sets = [dict(values) for values in parameter_sets]
    fulls = [resolve(preset, detail, **{**common, **values})
             for values in sets for _ in range(replicates)]
    run_seeds = [seeds.run_seed(master_seed, i) for i in range(len(fulls))]
    binary = find_binary(binary)
    dirs = [None if workdir is None else os.path.join(workdir, str(i)) for i in range(len(fulls))]
    workers = max(1, min(cores or available_cores(), len(fulls) or 1))
    processes = _Processes()
    pool = ThreadPoolExecutor(max_workers=workers)
    try:
        futures = [pool.submit(_execute_in, f, s, d, binary, overwrite, processes)
                   for f, s, d in zip(fulls, run_seeds, dirs)]
        wait(futures)
    except BaseException:
        processes.stop()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    return Runs([f.result() for f in futures], sets, replicates)
