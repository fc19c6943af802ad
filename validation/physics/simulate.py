"""Running mtsim for the validation checks, and reading what it writes.

A run is given by its run-control values, its nine model constants and a seed
(MTSIM_SEED), so every check is deterministic.  The standard-output table of
a long run can be hundreds of megabytes (below 18 tubulins every event earns a
row), so it is parsed while it streams, in blocks of whole rows; the trace and
the snapshots go to a temporary directory that is removed afterwards.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Dict, Iterable, List, Optional, Sequence

import numpy as np

HEADER = b"    time       n_tub       n_GTP    temp_max    \n"
ROW = 81          # 80 characters and the line feed
TRACE_RECORD = 179
TICKS_PER_SECOND = 100000   # the table and the trace show time in units of 10 us
N_PF = 13


class SimulationError(RuntimeError):
    """mtsim failed or wrote something that is not its table."""


@dataclass(frozen=True)
class Run:
    """One simulator run: model constants c1..c9 and the run-control values."""

    constants: Sequence[float]
    time_limit: float = 1e9
    event_limit: int = 2_000_000_000
    out_event_step: int = 2_000_000_000
    out_time_step: float = 1e9
    out_band: int = 1_000_000_000
    detail_output: int = 0
    seed: int = 1

    def argv(self, binary: Path) -> List[str]:
        control = (self.detail_output, 1, self.event_limit, self.time_limit,
                   self.out_event_step, self.out_time_step, self.out_band, 0)
        return [str(binary), "8", *(_number(v) for v in control),
                *(_number(v) for v in self.constants)]


def _number(v) -> str:
    return repr(int(v)) if float(v).is_integer() and abs(v) < 1e15 else repr(float(v))


def _digits(block: np.ndarray, lo: int, hi: int) -> np.ndarray:
    """Right-justified unsigned integers in columns lo..hi-1 (blanks read as 0)."""
    d = block[:, lo:hi].astype(np.int64) - 0x30
    d[d < 0] = 0
    weights = 10 ** np.arange(hi - lo - 1, -1, -1, dtype=np.int64)
    return d @ weights


def _signed(block: np.ndarray, lo: int, hi: int) -> np.ndarray:
    v = _digits(block, lo, hi)
    return np.where((block[:, lo:hi] == 0x2D).any(axis=1), -v, v)


def _ticks(block: np.ndarray, lo: int) -> np.ndarray:
    """A 10-character fixed-point field with 5 decimals, in 10-us ticks."""
    if (block[:, lo] == 0x2A).any():
        raise SimulationError("a time field overflowed (>= 9999.99995 s); keep runs shorter")
    return _digits(block, lo, lo + 4) * TICKS_PER_SECOND + _digits(block, lo + 5, lo + 10)


def parse_rows(block: np.ndarray) -> Dict[str, np.ndarray]:
    """Table rows, a (n, 81) byte matrix, into columns; time in ticks."""
    return {
        "ticks": _ticks(block, 0),
        "n_tub": _signed(block, 10, 22),
        "n_gtp": _signed(block, 22, 34),
        "n_gdp_top": _signed(block, 44, 56),
    }


def parse_trace(block: np.ndarray) -> Dict[str, np.ndarray]:
    """Trace records, a (n, 179) byte matrix: time in ticks, n_tub, heights (n, 13)."""
    heights = np.stack([_digits(block, 22 + 12 * k, 34 + 12 * k) for k in range(N_PF)], axis=1)
    return {"ticks": _ticks(block, 0), "n_tub": _signed(block, 10, 22), "heights": heights}


@dataclass
class TableStream:
    """What a streamed run ended with."""

    rows: int = 0
    stop: Optional[str] = None


@contextmanager
def _process(argv: List[str], env: Dict[str, str], cwd: Optional[Path], stdout):
    """mtsim started with its standard error piped; killed if the caller leaves early."""
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.PIPE, env=env, cwd=cwd)
    try:
        yield proc
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def stream(run: Run, binary: Path, consume: Callable[[Dict[str, np.ndarray]], None],
           *, block_rows: int = 1 << 16, workdir: Optional[Path] = None,
           env: Optional[Dict[str, str]] = None) -> TableStream:
    """Run mtsim and hand its table rows to ``consume`` block by block."""
    full_env = dict(os.environ, MTSIM_SEED=str(run.seed), MTSIM_PROGRESS="0", **(env or {}))
    out = TableStream()
    with _process(run.argv(binary), full_env, workdir, subprocess.PIPE) as proc:
        head = proc.stdout.read(len(HEADER))
        if head != HEADER:
            err = proc.stderr.read().decode(errors="replace").strip()
            raise SimulationError(f"{binary} wrote no table (exit status {proc.wait()})"
                                  f"{': ' + err.splitlines()[0] if err else ''}; "
                                  f"command line: {' '.join(run.argv(binary)[1:])}")
        pending = b""
        while True:
            chunk = proc.stdout.read(block_rows * ROW)
            if not chunk:
                break
            data = pending + chunk
            whole = len(data) // ROW * ROW
            # The stop message is shorter than a row and starts with " //".
            stop_at = data.find(b"\n //")
            if stop_at >= 0 and (stop_at + 1) % ROW == 0:
                whole = min(whole, stop_at + 1)
            block = np.frombuffer(data, dtype=np.uint8, count=whole).reshape(-1, ROW)
            if len(block):
                if not (block[:, 80] == 0x0A).all():
                    raise SimulationError("malformed table row")
                consume(parse_rows(block))
                out.rows += len(block)
            pending = data[whole:]
        err = proc.stderr.read().decode(errors="replace").strip()
        status = proc.wait()
    if status != 0 or not pending.startswith(b" //"):
        raise SimulationError(f"mtsim exited with status {status}: {err or pending[:80]!r}")
    out.stop = pending.decode().strip()
    return out


def table(run: Run, binary: Path, **kwargs) -> Dict[str, np.ndarray]:
    """The whole table of a run that writes few rows."""
    parts: List[Dict[str, np.ndarray]] = []
    stream(run, binary, parts.append, **kwargs)
    return {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}


def with_detail(run: Run, binary: Path, consume_dir: Callable[[Path, Dict[str, np.ndarray]], object],
                *, trace: bool = True, snapshots: bool = True):
    """Run with detail output into a temporary directory.

    ``consume_dir(directory, table)`` reads ``fort.55`` / ``fort.50`` there;
    the directory is removed afterwards.  A trace that is not wanted goes to
    /dev/null (it costs 179 bytes per event).
    """
    tmp = Path(tempfile.mkdtemp(prefix="mtsim-validation-"))
    try:
        env = {"FORT55": str(tmp / "fort.55") if trace else os.devnull,
               "FORT50": str(tmp / "fort.50") if snapshots else os.devnull}
        rows = table(run, binary, workdir=tmp, env=env)
        return consume_dir(tmp, rows)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def _release(proc: subprocess.Popen, fifo: Path) -> None:
    proc.wait()
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass                        # the reader is gone already


def stream_trace(run: Run, binary: Path, consume: Callable[[Dict[str, np.ndarray]], None],
                 block_records: int = 1 << 16) -> None:
    """Run mtsim with detail output and hand its trace records to ``consume`` as they come.

    The trace goes through a named pipe, so a long run needs no disk; the
    table is discarded and the snapshots go to /dev/null.
    """
    tmp = Path(tempfile.mkdtemp(prefix="mtsim-validation-"))
    try:
        fifo = tmp / "fort.55"
        os.mkfifo(fifo)
        env = dict(os.environ, MTSIM_SEED=str(run.seed), MTSIM_PROGRESS="0",
                   FORT55=str(fifo), FORT50=os.devnull)
        with _process(run.argv(binary), env, tmp, subprocess.DEVNULL) as proc:
            # A run that ends before it opens the pipe would leave open() waiting
            # for a writer: once mtsim has exited, open and close the writing end.
            threading.Thread(target=_release, args=(proc, fifo), daemon=True).start()
            with open(fifo, "rb") as fh:
                pending = b""
                while True:
                    chunk = fh.read(block_records * TRACE_RECORD)
                    if not chunk:
                        break
                    data = pending + chunk
                    whole = len(data) // TRACE_RECORD * TRACE_RECORD
                    block = np.frombuffer(data, dtype=np.uint8, count=whole).reshape(-1, TRACE_RECORD)
                    if len(block):
                        if not (block[:, -1] == 0x0A).all():
                            raise SimulationError("malformed trace record")
                        consume(parse_trace(block))
                    pending = data[whole:]
            err = proc.stderr.read().decode(errors="replace").strip()
            status = proc.wait()
        if status != 0 or pending:
            raise SimulationError(f"mtsim exited with status {status}: {err or 'incomplete trace'}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def read_trace_file(path: Path, chunk_records: int = 1 << 17) -> Iterable[Dict[str, np.ndarray]]:
    """The trace records of ``path`` in blocks."""
    with open(path, "rb") as fh:
        while True:
            data = fh.read(chunk_records * TRACE_RECORD)
            if not data:
                return
            if len(data) % TRACE_RECORD:
                raise SimulationError(f"{path}: incomplete trace record")
            block = np.frombuffer(data, dtype=np.uint8).reshape(-1, TRACE_RECORD)
            if not (block[:, -1] == 0x0A).all():
                raise SimulationError(f"{path}: malformed trace record")
            yield parse_trace(block)


def available_cores() -> int:
    """The CPUs this process may run on (its affinity mask, as ``nproc`` counts them)."""
    return len(os.sched_getaffinity(0))


def parallel(function, items: Sequence, workers: int):
    """``function`` over ``items`` with up to ``workers`` runs at once, in order."""
    if workers <= 1 or len(items) <= 1:
        return [function(item) for item in items]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(function, items))
