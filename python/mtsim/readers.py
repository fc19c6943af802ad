"""Readers for the three output files of mtsim.

All three are ASCII files of fixed-width records, one record a line ending in
``"\\n"``, with no separators between fields:

* a float field is 10 characters of fixed-point text with 5 decimals, or 10
  asterisks when the value does not fit (>= 9999.999995); asterisks are read
  as NaN and counted;
* an integer field is 12 characters, right-justified.

``read_table``      standard output: a header, rows of 80 characters, a stop message.
``read_trace``      ``fort.55``: one 178-character record per executed event.
``read_snapshots``  ``fort.50``: frames of a 22-character heading and 31 rows of
                    156 characters (13 protofilament codes per layer).

A run that was killed leaves no stop message and possibly an incomplete last
line; the readers skip that line and report it (``incomplete_line``,
``warnings``) instead of parsing it.  Any other malformed line raises
:class:`FormatError` naming the file and line number.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Optional, Sequence, Tuple

import numpy as np

__all__ = [
    "FormatError",
    "Table",
    "Trace",
    "Snapshots",
    "TABLE_HEADER",
    "STOP_MESSAGES",
    "N_PROTOFILAMENTS",
    "SNAPSHOT_LAYERS",
    "read_table",
    "read_trace",
    "read_snapshots",
]

N_PROTOFILAMENTS = 13
SNAPSHOT_LAYERS = 31
FLOAT_WIDTH = 10
INT_WIDTH = 12
DECIMALS = 5

TABLE_HEADER = "    time       n_tub       n_GTP    temp_max    "

#: Stop messages (after the leading "// ") and the short reason for each.
STOP_MESSAGES = {
    "simulation event limit reached": "event_limit",
    "simulation height limit reached": "height_limit",
    "simulation time limit reached": "time_limit",
    "simulation too short": "too_short",
    "simulation has no possible event": "no_event",
}

_F = "float"
_I = "int"

TABLE_FIELDS = (
    ("time", _F),
    ("n_tub", _I),
    ("n_gtp", _I),
    ("tip_spread", _F),
    ("n_gdp_top", _I),
    ("n_corner", _I),
    ("n_truecorner", _I),
)
TABLE_DTYPE = np.dtype(
    [(name, np.float64 if kind == _F else np.int64) for name, kind in TABLE_FIELDS]
)
TRACE_FIELDS = (("time", _F), ("n_tub", _I)) + tuple(
    (f"h{k + 1}", _I) for k in range(N_PROTOFILAMENTS)
)
HEADING_FIELDS = (("time", _F), ("ymax", _I))
CODE_FIELDS = tuple((f"pf{k + 1}", _I) for k in range(N_PROTOFILAMENTS))


class FormatError(ValueError):
    """A file does not follow the mtsim output format."""

    def __init__(self, path, lineno: Optional[int], message: str):
        self.path = str(path)
        self.lineno = lineno
        self.message = message
        where = self.path if lineno is None else f"{self.path}:{lineno}"
        super().__init__(f"{where}: {message}")


# ---------------------------------------------------------------------------
# Fixed-width field parsing
# ---------------------------------------------------------------------------

def _width(kind: str) -> int:
    return FLOAT_WIDTH if kind == _F else INT_WIDTH


def _record_width(fields) -> int:
    return sum(_width(kind) for _, kind in fields)


def _int_text_ok(a: np.ndarray) -> np.ndarray:
    """Row mask: each row of byte matrix ``a`` is a right-justified integer."""
    space = a == 0x20
    digit = (a >= 0x30) & (a <= 0x39)
    minus = a == 0x2D
    nonspace = ~space
    started = np.logical_or.accumulate(nonspace, axis=1)
    before = np.zeros_like(started)
    before[:, 1:] = started[:, :-1]
    first = nonspace & ~before
    ok = (space | digit | minus).all(axis=1)
    ok &= (started == nonspace).all(axis=1)  # no blank inside the number
    ok &= digit[:, -1]
    ok &= ~(minus & ~first).any(axis=1)  # a sign only in front
    return ok


def _int_value(a: np.ndarray) -> np.ndarray:
    d = a - np.uint8(0x30)                 # wraps for blanks and signs
    d[d > 9] = 0
    value = np.zeros(a.shape[0], dtype=np.int64)
    for j in range(a.shape[1]):
        value *= 10
        value += d[:, j]
    return np.where((a == 0x2D).any(axis=1), -value, value)


def _parse_block(block: np.ndarray, fields) -> Tuple[dict, np.ndarray, np.ndarray]:
    """Parse a (rows, width) byte matrix of records.

    Returns (columns, ok, overflow): a dict name -> array, a row mask of
    well-formed rows, and a row mask of rows with an asterisk float field.
    Runs of fields of one kind are checked together, as one matrix of
    (rows * fields, width) bytes.
    """
    n = block.shape[0]
    ok = np.ones(n, dtype=bool)
    overflow = np.zeros(n, dtype=bool)
    columns = {}
    pos = 0
    k = 0
    while k < len(fields):
        kind = fields[k][1]
        group = k
        while group < len(fields) and fields[group][1] == kind:
            group += 1
        names = [name for name, _ in fields[k:group]]
        w = _width(kind)
        m = len(names)
        a = np.ascontiguousarray(block[:, pos:pos + m * w]).reshape(n * m, w)
        pos += m * w
        k = group
        if kind == _I:
            good = _int_text_ok(a)
            values = _int_value(a)
            stars = None
        else:
            stars = (a == 0x2A).all(axis=1)
            point = DECIMALS + 1
            ip, dot, frac = a[:, :w - point], a[:, w - point], a[:, w - DECIMALS:]
            good = _int_text_ok(ip) & (dot == 0x2E)
            good &= ((frac >= 0x30) & (frac <= 0x39)).all(axis=1)
            good |= stars
            scaled = np.abs(_int_value(ip)) * 10 ** DECIMALS + _int_value(frac)
            negative = (ip == 0x2D).any(axis=1)
            values = np.where(negative, -scaled, scaled).astype(np.float64)
            values /= 10.0 ** DECIMALS
            values[stars] = np.nan
            overflow |= stars.reshape(n, m).any(axis=1)
        ok &= good.reshape(n, m).all(axis=1)
        values = values.reshape(n, m)
        for j, name in enumerate(names):
            columns[name] = values[:, j]
    return columns, ok, overflow


def _explain(line: bytes, fields) -> str:
    """Say what is wrong with one record that failed validation."""
    width = _record_width(fields)
    if len(line) != width:
        return f"expected a record of {width} characters, got {len(line)}"
    pos = 0
    for name, kind in fields:
        w = _width(kind)
        text = line[pos:pos + w]
        a = np.frombuffer(text, dtype=np.uint8).reshape(1, w)
        _, ok, _ = _parse_block(a, ((name, kind),))
        if not ok[0]:
            what = "a 10-character fixed-point number" if kind == _F else \
                "a 12-character integer"
            return (f"field '{name}' (columns {pos + 1}-{pos + w}) is not {what}: "
                    f"{text.decode('ascii', 'replace')!r}")
        pos += w
    return "malformed record"


def _matrix(lines: Sequence[bytes], width: int) -> np.ndarray:
    if not lines:
        return np.zeros((0, width), dtype=np.uint8)
    return np.frombuffer(b"".join(lines), dtype=np.uint8).reshape(len(lines), width)


def _leading_records(data: bytes, offset: int, width: int) -> int:
    """Number of consecutive ``width``-character lines starting at ``offset``."""
    step = width + 1
    n = (len(data) - offset) // step
    if n <= 0:
        return 0
    rec = np.frombuffer(data, dtype=np.uint8, count=n * step, offset=offset)
    rec = rec.reshape(n, step)
    good = (rec[:, width] == 0x0A) & (rec[:, :width] != 0x0A).all(axis=1)
    bad = np.flatnonzero(~good)
    return int(bad[0]) if bad.size else n


def _read_bytes(path) -> bytes:
    try:
        with open(path, "rb") as fh:
            return fh.read()
    except OSError as exc:
        raise FormatError(path, None, f"cannot read: {exc.strerror or exc}") from exc


_CHUNK = 1 << 16


def _records(path, data: bytes, offset: int, lineno0: int, fields):
    """Parse the run of full-width records at ``offset``.

    Returns (columns, overflow mask, count, new offset).
    """
    width = _record_width(fields)
    n = _leading_records(data, offset, width)
    step = width + 1
    block = np.frombuffer(data, dtype=np.uint8, count=n * step, offset=offset)
    block = block.reshape(n, step)[:, :width]
    parts, overflows = [], []
    for start in range(0, max(n, 1), _CHUNK):   # chunks stay in cache
        columns, ok, overflow = _parse_block(block[start:start + _CHUNK], fields)
        bad = np.flatnonzero(~ok)
        if bad.size:
            i = start + int(bad[0])
            raise FormatError(path, lineno0 + i, _explain(bytes(block[i]), fields))
        parts.append(columns)
        overflows.append(overflow)
    if len(parts) > 1:
        columns = {name: np.concatenate([p[name] for p in parts]) for name, _ in fields}
        overflow = np.concatenate(overflows)
    return columns, overflow, n, offset + n * step


def _text(line: bytes) -> str:
    return line.decode("ascii", "replace")


# ---------------------------------------------------------------------------
# Standard-output table
# ---------------------------------------------------------------------------

@dataclass
class Table:
    """The standard-output table of one run.

    ``rows`` is a structured array with the fields time, n_tub, n_gtp,
    tip_spread, n_gdp_top, n_corner, n_truecorner; ``table["time"]`` etc.
    give the columns.  A time of asterisks (>= 9999.999995 s) reads as NaN;
    ``time_overflow`` counts such rows.
    """

    path: str
    rows: np.ndarray
    stop: Optional[str] = None          # e.g. "simulation event limit reached"
    stop_reason: Optional[str] = None   # e.g. "event_limit"
    incomplete_line: Optional[str] = None
    incomplete_lineno: Optional[int] = None
    time_overflow: int = 0
    warnings: list = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.rows)

    def __getitem__(self, name: str) -> np.ndarray:
        return self.rows[name]

    @property
    def complete(self) -> bool:
        """True when the run ended with a stop message."""
        return self.stop is not None


def read_table(path) -> Table:
    """Read the standard-output table written by mtsim."""
    path = os.fspath(path)
    data = _read_bytes(path)
    header = TABLE_HEADER.encode()
    if not data:
        raise FormatError(path, 1, "empty file: no table header")
    first = data.split(b"\n", 1)[0]
    if first == header and len(data) == len(header):
        raise FormatError(path, 1, "incomplete table header (no newline)")
    if first != header:
        raise FormatError(path, 1, f"expected the table header {TABLE_HEADER!r}, "
                                   f"got {_text(first)!r}")
    fields = TABLE_FIELDS
    width = _record_width(fields)
    columns, overflow, n, offset = _records(path, data, len(header) + 1, 2, fields)
    rows = np.zeros(n, dtype=TABLE_DTYPE)
    for name, _ in fields:
        rows[name] = columns[name]
    table = Table(path=path, rows=rows, time_overflow=int(np.isnan(rows["time"]).sum()))
    if overflow.any():
        table.warnings.append(
            f"line {int(np.flatnonzero(overflow)[0]) + 2}: {int(overflow.sum())} row(s) "
            f"with a field too wide for its 10 characters (time >= 9999.999995 s?), "
            f"read as NaN")

    # After the rows: the stop message, the cut last line of a killed run,
    # or nothing; anything else is an error.
    lineno = n + 2
    if offset < len(data):
        end = data.find(b"\n", offset)
        line = data[offset:] if end < 0 else data[offset:end]
        last = end < 0 or end + 1 == len(data)
        if line.startswith(b" //") and end >= 0:
            message = _text(line[1:])
            if not message.startswith("// ") or any(c > 0x7F for c in line):
                raise FormatError(path, lineno, f"malformed stop message {message!r}")
            if not last:
                raise FormatError(path, lineno + 1, "unexpected line after the stop message")
            table.stop = message[3:]
            table.stop_reason = STOP_MESSAGES.get(table.stop)
            if table.stop_reason is None:
                table.warnings.append(f"line {lineno}: unknown stop message {message!r}")
        elif last and (end < 0 or len(line) < width):
            # Cut off by a killed run: report, never parse.
            table.incomplete_line = _text(line)
            table.incomplete_lineno = lineno
            table.warnings.append(
                f"line {lineno}: incomplete last line skipped "
                f"({len(line)} characters{'' if end >= 0 else ', no newline'})")
        else:
            raise FormatError(path, lineno, _explain(line, fields))
    if table.stop is None:
        table.warnings.append("no stop message: the run did not finish")
    return table


# ---------------------------------------------------------------------------
# Trace file (fort.55)
# ---------------------------------------------------------------------------

@dataclass
class Trace:
    """The per-event trace: the state before each executed event.

    ``time`` (N,), ``n_tub`` (N,), ``heights`` (N, 13): the height in layers
    of protofilaments 1..13.
    """

    path: str
    time: np.ndarray
    n_tub: np.ndarray
    heights: np.ndarray
    incomplete_line: Optional[str] = None
    incomplete_lineno: Optional[int] = None
    time_overflow: int = 0
    warnings: list = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.time)


def _tail(path, data: bytes, offset: int, lineno: int, fields, obj):
    """Handle what follows the records of a trace or snapshot file."""
    if offset >= len(data):
        return
    end = data.find(b"\n", offset)
    line = data[offset:] if end < 0 else data[offset:end]
    width = _record_width(fields)
    if end < 0 or (end + 1 == len(data) and len(line) < width):
        obj.incomplete_line = _text(line)
        obj.incomplete_lineno = lineno
        obj.warnings.append(
            f"line {lineno}: incomplete last line skipped "
            f"({len(line)} characters{'' if end >= 0 else ', no newline'})")
        return
    raise FormatError(path, lineno, _explain(line, fields))


def read_trace(path) -> Trace:
    """Read a trace file (``fort.55``)."""
    path = os.fspath(path)
    data = _read_bytes(path)
    columns, overflow, n, offset = _records(path, data, 0, 1, TRACE_FIELDS)
    heights = np.stack([columns[f"h{k + 1}"] for k in range(N_PROTOFILAMENTS)], axis=1) \
        if n else np.zeros((0, N_PROTOFILAMENTS), dtype=np.int64)
    trace = Trace(path=path, time=columns["time"], n_tub=columns["n_tub"],
                  heights=heights)
    trace.time_overflow = int(overflow.sum())
    if trace.time_overflow:
        trace.warnings.append(f"{trace.time_overflow} record(s) with time >= 9999.999995 s"
                              " read as NaN")
    _tail(path, data, offset, n + 1, TRACE_FIELDS, trace)
    return trace


# ---------------------------------------------------------------------------
# Snapshot file (fort.50)
# ---------------------------------------------------------------------------

@dataclass
class Snapshots:
    """Frames of the tip lattice.

    ``times`` (F,), ``ymax`` (F,) the highest protofilament top layer,
    ``codes`` (F, 31, 13): row r of a frame is layer ``ymax - r`` (top row
    first), column k is protofilament k+1; 0 empty, 1 GTP, 2 GDP tubulin.
    A frame cut short by a killed run is skipped and reported.
    """

    path: str
    times: np.ndarray
    ymax: np.ndarray
    codes: np.ndarray
    incomplete_frame_lineno: Optional[int] = None
    time_overflow: int = 0
    warnings: list = field(default_factory=list)

    EMPTY = 0
    GTP = 1
    GDP = 2

    def __len__(self) -> int:
        return len(self.times)

    @property
    def layers(self) -> np.ndarray:
        """(F, 31) absolute layer number of each row."""
        return self.ymax[:, None] - np.arange(SNAPSHOT_LAYERS)[None, :]


def read_snapshots(path) -> Snapshots:
    """Read a snapshot file (``fort.50``)."""
    path = os.fspath(path)
    data = _read_bytes(path)
    lines = data.split(b"\n")
    no_newline = lines[-1] != b""
    if not no_newline:
        lines.pop()
    frame_len = SNAPSHOT_LAYERS + 1
    head_w = _record_width(HEADING_FIELDS)
    row_w = _record_width(CODE_FIELDS)
    nframes = len(lines) // frame_len
    rest = len(lines) - nframes * frame_len
    # A killed run may leave a last frame short of rows or a last line cut.
    cut = rest > 0 or no_newline
    if no_newline and rest == 0:
        nframes -= 1
    full = lines[:nframes * frame_len]
    # Check line lengths; the first wrong one is an error.
    for i, line in enumerate(full):
        want = head_w if i % frame_len == 0 else row_w
        if len(line) != want:
            what = "a frame heading" if want == head_w else "a layer row"
            raise FormatError(path, i + 1, f"expected {what} of {want} characters, "
                                           f"got {len(line)}")
    heads = full[0::frame_len]
    rows = [line for i, line in enumerate(full) if i % frame_len]
    hblock = _matrix(heads, head_w)
    hcols, hok, hover = _parse_block(hblock, HEADING_FIELDS)
    bad = np.flatnonzero(~hok)
    if bad.size:
        i = int(bad[0])
        raise FormatError(path, i * frame_len + 1, _explain(heads[i], HEADING_FIELDS))
    rblock = _matrix(rows, row_w)
    rcols, rok, _ = _parse_block(rblock, CODE_FIELDS)
    codes = np.stack([rcols[f"pf{k + 1}"] for k in range(N_PROTOFILAMENTS)], axis=1) \
        if rows else np.zeros((0, N_PROTOFILAMENTS), dtype=np.int64)
    rok &= ((codes >= 0) & (codes <= 2)).all(axis=1)
    bad = np.flatnonzero(~rok)
    if bad.size:
        i = int(bad[0])
        lineno = (i // SNAPSHOT_LAYERS) * frame_len + i % SNAPSHOT_LAYERS + 2
        reason = _explain(rows[i], CODE_FIELDS)
        if reason == "malformed record":
            reason = f"a code is not 0, 1 or 2: {_text(rows[i]).split()}"
        raise FormatError(path, lineno, reason)
    snaps = Snapshots(
        path=path,
        times=hcols["time"],
        ymax=hcols["ymax"],
        codes=codes.reshape(nframes, SNAPSHOT_LAYERS, N_PROTOFILAMENTS).astype(np.uint8),
    )
    snaps.time_overflow = int(hover.sum())
    if snaps.time_overflow:
        snaps.warnings.append(f"{snaps.time_overflow} frame(s) with time >= 9999.999995 s"
                              " read as NaN")
    if cut:
        lineno = nframes * frame_len + 1
        tail = lines[nframes * frame_len:]
        # Everything of the cut frame except its last line must be well formed.
        for j, line in enumerate(tail[:-1] if no_newline else tail):
            want = head_w if j == 0 else row_w
            if len(line) != want:
                raise FormatError(path, lineno + j, f"expected a line of {want} characters,"
                                                    f" got {len(line)}")
        snaps.incomplete_frame_lineno = lineno
        snaps.warnings.append(f"line {lineno}: incomplete last frame skipped "
                              f"({len(tail)} of {frame_len} lines)")
    return snaps
