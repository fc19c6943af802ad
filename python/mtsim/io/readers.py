"""Readers for the three output files of mtsim.

All three are ASCII files of fixed-width records, one record a line ending in
``"\\n"``, with no separators between fields:

* a float field is 10 characters of fixed-point text with 5 decimals, or 10
  asterisks when the value does not fit (>= 9999.999995); asterisks are read
  as NaN and counted;
* an integer field is 12 characters, right-justified.

``read_table``      standard output: a header, rows of 80 characters, a stop message;
                    or the full-precision CSV table that ``MTSIM_TABLE=PATH`` writes;
                    either gives a DataFrame with the CSV's columns (:class:`Table`).
``read_trace``      ``fort.55``: one 178-character record per executed event.
``read_snapshots``  ``fort.50``: frames of a 22-character heading and 31 rows of
                    156 characters (13 protofilament codes per layer).

A run that was killed leaves no stop message and possibly an incomplete last
line; the readers skip that line and report it (``incomplete_line``,
``warnings``) instead of parsing it.  Any other malformed line raises
:class:`FormatError` naming the file and line number.
"""

from __future__ import annotations

import io
import os
import re
import shlex
import sys
from dataclasses import dataclass, field
from typing import Optional, Tuple

import numpy as np
import pandas as pd

from .notes import Note

from .checks import check_rows

__all__ = [
    "FormatError",
    "Table",
    "Trace",
    "Snapshots",
    "TABLE_HEADER",
    "TABLE_COLUMNS",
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


def _read_bytes(path) -> bytes:
    """The whole file; ``-`` is standard input."""
    try:
        if path == "-":
            return sys.stdin.buffer.read()
        with open(path, "rb") as fh:
            return fh.read()
    except OSError as exc:
        raise FormatError(path, None, f"cannot read: {exc.strerror or exc}") from exc


_CHUNK = 1 << 16


@dataclass(frozen=True)
class _Layout:
    """A record of one line of ``head`` fields followed by ``body_lines``
    lines of ``body`` fields (a table row or a trace record has no body; a
    snapshot frame is a heading and 31 layer rows)."""

    head: tuple
    body: tuple = ()
    body_lines: int = 0
    names: tuple = ("a record", "a record")   # what a head line and a body line are

    @property
    def lines(self) -> int:
        return 1 + self.body_lines

    def width(self, j: int) -> int:
        """Characters of line j of a record (without its newline)."""
        return _record_width(self.head if j == 0 else self.body)

    @property
    def step(self) -> int:
        return sum(self.width(j) + 1 for j in range(self.lines))


def _leading_records(data: bytes, offset: int, layout: _Layout) -> int:
    """Number of consecutive records with every newline where it belongs."""
    step = layout.step
    n = (len(data) - offset) // step
    if n <= 0:
        return 0
    rec = np.frombuffer(data, dtype=np.uint8, count=n * step, offset=offset).reshape(n, step)
    newline = rec == 0x0A
    want = np.zeros(step, dtype=bool)
    pos = 0
    for j in range(layout.lines):
        pos += layout.width(j)
        want[pos] = True
        pos += 1
    good = (newline == want).all(axis=1)
    bad = np.flatnonzero(~good)
    return int(bad[0]) if bad.size else n


def _parse_lines(path, block: np.ndarray, fields, lineno) -> Tuple[dict, np.ndarray]:
    """Parse a (rows, width) byte matrix in cache-sized chunks; ``lineno(i)``
    is the line number of row i, for errors."""
    parts, overflows = [], []
    for start in range(0, max(len(block), 1), _CHUNK):
        columns, ok, overflow = _parse_block(block[start:start + _CHUNK], fields)
        bad = np.flatnonzero(~ok)
        if bad.size:
            i = start + int(bad[0])
            raise FormatError(path, lineno(i), _explain(bytes(block[i]), fields))
        parts.append(columns)
        overflows.append(overflow)
    if len(parts) == 1:
        return parts[0], overflows[0]
    return ({name: np.concatenate([p[name] for p in parts]) for name, _ in fields},
            np.concatenate(overflows))


def _records(path, data: bytes, offset: int, lineno0: int, layout: _Layout):
    """Parse the run of whole records at ``offset``.

    Returns (head columns, body columns or None, head overflow mask, count,
    new offset).
    """
    n = _leading_records(data, offset, layout)
    step = layout.step
    rec = np.frombuffer(data, dtype=np.uint8, count=n * step, offset=offset).reshape(n, step)
    hw = layout.width(0)
    head, overflow = _parse_lines(path, rec[:, :hw], layout.head,
                                  lambda i: lineno0 + i * layout.lines)
    body = None
    if layout.body_lines:
        bw = layout.width(1)
        rows = rec[:, hw + 1:].reshape(n * layout.body_lines, bw + 1)[:, :bw]
        body, _ = _parse_lines(
            path, rows, layout.body,
            lambda i: lineno0 + (i // layout.body_lines) * layout.lines
            + i % layout.body_lines + 1)
    return head, body, overflow, n, offset + n * step


def _end(path, data: bytes, offset: int, lineno: int, layout: _Layout, obj) -> None:
    """What follows the whole records: nothing, or the start of a record cut
    off by a killed run (reported in ``obj.warnings``, never parsed).  A line
    of the wrong length before the last one, or a last line longer than its
    place allows, is an error."""
    if offset >= len(data):
        return
    lines = data[offset:].split(b"\n")
    terminated = lines[-1] == b""
    if terminated:
        lines.pop()
    for j, line in enumerate(lines):
        width = layout.width(j % layout.lines)
        last = j == len(lines) - 1
        if len(line) == width and j < layout.lines - 1:
            continue
        if last and len(line) <= width and (len(line) < width or not terminated):
            break
        fields = layout.head if j % layout.lines == 0 else layout.body
        what = layout.names[0 if j % layout.lines == 0 else 1]
        if len(line) == width:          # right length, so a bad field
            raise FormatError(path, lineno + j, _explain(line, fields))
        raise FormatError(path, lineno + j, f"expected {what} of {width} characters, "
                                            f"got {len(line)}")
    obj.incomplete_line = _text(lines[-1])
    obj.incomplete_lineno = lineno
    cut = ("" if terminated else ", no newline")
    if layout.lines == 1:
        obj.warnings.append(Note("incomplete_line", f"line {lineno}: incomplete last line "
                                 f"skipped ({len(lines[-1])} characters{cut})"))
    else:
        obj.warnings.append(Note("incomplete_frame", f"line {lineno}: incomplete last frame "
                                 f"skipped ({len(lines)} of {layout.lines} lines{cut})"))


def _text(line: bytes) -> str:
    return line.decode("ascii", "replace")


# ---------------------------------------------------------------------------
# Standard-output table and the full-precision CSV table
# ---------------------------------------------------------------------------

#: The columns of a table, as the CSV table names them.
TABLE_COLUMNS = ("event",) + tuple(name for name, _ in TABLE_FIELDS)


class Table(pd.DataFrame):
    """The table of one run, from its standard output or its CSV table: a
    DataFrame with the columns ``event, time, n_tub, n_gtp, tip_spread,
    n_gdp_top, n_corner, n_truecorner`` (the CSV's names), one row per table
    row, and the reader's record of the run as attributes.

    ``event`` is the number of events executed at the row; only the CSV
    table has it (pandas' nullable ``Int64``, all missing for the
    standard-output table).  In the standard-output table a time of
    asterisks (>= 9999.999995 s) reads as NaN and ``time_overflow`` counts
    such rows; the CSV table has full-precision times and tip spreads and, in
    its first line, the version, the seed and the arguments.  Attributes
    (carried along by slices and copies):

    ``path``, ``stop_reason`` (e.g. ``"event_limit"``), ``stop_message``
    (e.g. ``"simulation event limit reached"``), ``warnings`` (a list of
    :class:`~mtsim.io.notes.Note`), ``incomplete_line``,
    ``incomplete_lineno``, ``time_overflow``, ``full_precision``,
    ``version``, ``seed``, ``args``.
    """

    _metadata = ["path", "stop_reason", "stop_message", "warnings", "incomplete_line",
                 "incomplete_lineno", "time_overflow", "full_precision", "version",
                 "seed", "args"]
    path: Optional[str] = None
    stop_reason: Optional[str] = None
    stop_message: Optional[str] = None
    warnings: tuple = ()
    incomplete_line: Optional[str] = None
    incomplete_lineno: Optional[int] = None
    time_overflow: int = 0
    full_precision: bool = False
    version: Optional[str] = None
    seed: Optional[int] = None
    args: Optional[str] = None

    @property
    def _constructor(self):
        return Table

    @classmethod
    def from_rows(cls, rows: np.ndarray, events: Optional[np.ndarray] = None,
                  **record) -> "Table":
        """A table from a structured array of the table's fields (``rows``),
        the event counts (None: unknown) and the record's attributes."""
        n = len(rows)
        columns = {"event": pd.array(np.asarray(events, dtype=np.int64), dtype="Int64")
                   if events is not None else pd.array([pd.NA] * n, dtype="Int64")}
        for name, _ in TABLE_FIELDS:
            columns[name] = np.asarray(rows[name])
        table = cls(columns)
        table.warnings = []
        for name, value in record.items():
            if name not in cls._metadata:
                raise TypeError(f"Table has no attribute {name!r}")
            setattr(table, name, value)
        return table

    @property
    def complete(self) -> bool:
        """True when the run ended with a stop message."""
        return self.stop_message is not None

    @property
    def total_events(self) -> Optional[int]:
        """The number of events the run executed, where the CSV table tells
        it: the event column of the last row, except after the event-limit
        stop, which comes after the last row and whose count is the event
        limit read from the recorded arguments.  None when unknown."""
        if not self.full_precision:
            return None
        if self.stop_reason == "event_limit":
            return _event_limit(self.args)
        return int(self["event"].iloc[-1]) if len(self) else None


@dataclass
class _Parts:
    """A table while it is read."""

    path: str
    rows: np.ndarray
    stop_message: Optional[str] = None
    stop_reason: Optional[str] = None
    incomplete_line: Optional[str] = None
    incomplete_lineno: Optional[int] = None
    time_overflow: int = 0
    warnings: list = field(default_factory=list)
    events: Optional[np.ndarray] = None
    full_precision: bool = False
    version: Optional[str] = None
    seed: Optional[int] = None
    args: Optional[str] = None

    def table(self) -> Table:
        record = {k: v for k, v in vars(self).items() if k not in ("rows", "events")}
        warnings = record.pop("warnings")
        table = Table.from_rows(self.rows, self.events, **record)
        table.warnings = warnings
        return table


def _leading_number(text: str) -> str:
    """The number the simulator reads from one argument: its first 32
    characters, leading blanks and tabs skipped, up to a blank, comma or slash."""
    return re.split(r"[ ,/]", text[:32].lstrip(" \t"), maxsplit=1)[0]


def _event_limit(args: Optional[str]) -> Optional[int]:
    """The event limit (run-control value 3, truncated toward zero; 0 when
    there are fewer than three) of the shell-quoted arguments ``args``, never
    below 0; None when they cannot be read."""
    try:
        argv = shlex.split(args or "")
        n = int(_leading_number(argv[0]))
        if n < 3:
            return 0
        text = _leading_number(argv[3]) if len(argv) > 3 else ""
        return max(0, int(float(text))) if text else 0
    except (ValueError, IndexError, OverflowError):
        return None


TABLE_LAYOUT = _Layout(TABLE_FIELDS, names=("a table row", "a table row"))


def _set_stop(table: _Parts, message: str, lineno: int) -> None:
    table.stop_message = message
    table.stop_reason = STOP_MESSAGES.get(message)
    if table.stop_reason is None:
        table.warnings.append(Note("unknown_stop",
                                   f"line {lineno}: unknown stop message {message!r}"))


def read_table(path, lenient: bool = False) -> Table:
    """Read a table written by mtsim: its standard output, or the CSV table
    of ``MTSIM_TABLE`` (recognised by its first line).  ``-`` reads standard
    input.  Returns a :class:`Table`, a DataFrame with the CSV table's
    columns whichever file it came from.  CRLF line ends and a UTF-8
    byte-order mark are accepted.  Rows the simulation cannot have written
    (:mod:`mtsim.io.checks`) are a FormatError, or with ``lenient`` dropped
    with a warning."""
    path = os.fspath(path)
    data = _read_bytes(path)
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if b"\r\n" in data:
        data = data.replace(b"\r\n", b"\n")
    if data.startswith(CSV_MAGIC):
        table = _read_csv_table(path, data)
    else:
        table = _read_fixed_table(path, data)
    table.rows, table.events, dropped = check_rows(
        path, table.rows, table.events, 3 if table.full_precision else 2,
        table.full_precision, lenient)
    table.warnings.extend(dropped)
    if table.stop_message is None:
        table.warnings.append(Note("no_stop", "no stop message: the run did not finish"))
    return table.table()


def _read_fixed_table(path, data: bytes) -> _Parts:
    header = TABLE_HEADER.encode()
    if not data:
        raise FormatError(path, 1, "empty file: no table header")
    first = data.split(b"\n", 1)[0]
    if first == header and len(data) == len(header):
        raise FormatError(path, 1, "incomplete table header (no newline)")
    if first != header:
        raise FormatError(path, 1, f"expected the table header {TABLE_HEADER!r} "
                                   f"or a CSV table, got {_text(first)!r}")
    columns, _, overflow, n, offset = _records(path, data, len(header) + 1, 2, TABLE_LAYOUT)
    rows = np.zeros(n, dtype=TABLE_DTYPE)
    for name, _ in TABLE_FIELDS:
        rows[name] = columns[name]
    table = _Parts(path=path, rows=rows, time_overflow=int(np.isnan(rows["time"]).sum()))
    if overflow.any():
        table.warnings.append(Note(
            "field_overflow",
            f"line {int(np.flatnonzero(overflow)[0]) + 2}: {int(overflow.sum())} row(s) "
            f"with a field too wide for its 10 characters (time >= 9999.999995 s?), "
            f"read as NaN"))
    # After the rows: the stop message, or the end of the file (_end).
    lineno = n + 2
    end = data.find(b"\n", offset)
    if data.startswith(b" //", offset) and end >= 0:
        line = data[offset:end]
        message = _text(line[1:])
        if not message.startswith("// ") or any(c > 0x7F for c in line):
            raise FormatError(path, lineno, f"malformed stop message {message!r}")
        if end + 1 != len(data):
            raise FormatError(path, lineno + 1, "unexpected line after the stop message")
        _set_stop(table, message[3:], lineno)
        return table
    _end(path, data, offset, lineno, TABLE_LAYOUT, table)
    return table


CSV_MAGIC = b"# mtsim "
CSV_HEADER = "event,time,n_tub,n_gtp,tip_spread,n_gdp_top,n_corner,n_truecorner"
_CSV_FIRST = re.compile(r"# mtsim (\S+) seed=(\d+)(?: args=(.*))?")


CSV_DTYPE = np.dtype([("event", np.int64)] + [
    (name, np.float64 if kind == _F else np.int64) for name, kind in TABLE_FIELDS])


def _csv_error(path, body) -> None:
    """Raise the FormatError of the first line of ``body`` that is not a row."""
    ncol = len(CSV_DTYPE.names)
    for i, line in enumerate(body):
        parts = line.split(b",")
        reason = None
        if line.startswith(b"#"):
            reason = "a comment line before the last line"
        elif len(parts) != ncol:
            reason = f"expected {ncol} comma-separated fields, got {len(parts)}"
        else:
            for (name, _), text in zip(CSV_DTYPE.descr, parts):
                try:
                    (float if CSV_DTYPE[name].kind == "f" else int)(text)
                except ValueError:
                    reason = f"field '{name}' is not a number"
                    break
        if reason:
            raise FormatError(path, i + 3, f"{reason}: {_text(line)[:80]!r}")
    raise FormatError(path, None, "malformed CSV table")


def _read_csv_table(path, data: bytes) -> _Parts:
    """The CSV table: ``# mtsim VERSION seed=S args=...``, the header, one
    line per row, and a last comment line with the stop message."""
    lines = data.split(b"\n")
    terminated = lines[-1] == b""
    if terminated:
        lines.pop()
    first = _text(lines[0])
    m = _CSV_FIRST.fullmatch(first)
    if not m:
        raise FormatError(path, 1, f"malformed first line of a CSV table: {first!r}")
    if len(lines) < 2 or (len(lines) == 2 and not terminated):
        raise FormatError(path, 2, "incomplete CSV table: no header line")
    if _text(lines[1]) != CSV_HEADER:
        raise FormatError(path, 2, f"expected the CSV header {CSV_HEADER!r}, "
                                   f"got {_text(lines[1])!r}")
    table = _Parts(path=path, rows=np.zeros(0, dtype=TABLE_DTYPE), full_precision=True,
                  version=m.group(1), seed=int(m.group(2)), args=m.group(3))
    body = lines[2:]
    if body and not terminated:
        # Cut off by a killed run: report, never parse.
        table.incomplete_line = _text(body[-1])
        table.incomplete_lineno = len(lines)
        table.warnings.append(Note("incomplete_line", f"line {len(lines)}: incomplete last "
                                   f"line skipped ({len(body[-1])} characters, no newline)"))
        body.pop()
    if body and body[-1].startswith(b"#"):
        message = _text(body.pop()[1:]).strip()
        if message.startswith("// "):
            message = message[3:]
        _set_stop(table, message, len(body) + 3)
    n = len(body)
    parsed = np.zeros(0, dtype=CSV_DTYPE)
    if n:
        try:
            parsed = np.loadtxt(io.BytesIO(b"\n".join(body)), delimiter=",", dtype=CSV_DTYPE,
                                comments=None, ndmin=1, encoding="ascii")
        except (ValueError, UnicodeDecodeError):
            _csv_error(path, body)      # says which line; raises
    rows = np.zeros(n, dtype=TABLE_DTYPE)
    for name, _ in TABLE_FIELDS:
        rows[name] = parsed[name]
    events = parsed["event"].copy()
    if not np.isfinite(rows["time"]).all():
        raise FormatError(path, 3 + int(np.flatnonzero(~np.isfinite(rows["time"]))[0]),
                          "time is not a finite number")
    table.rows, table.events = rows, events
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


TRACE_LAYOUT = _Layout(TRACE_FIELDS, names=("a trace record", "a trace record"))


def read_trace(path) -> Trace:
    """Read a trace file (``fort.55``)."""
    path = os.fspath(path)
    data = _read_bytes(path)
    columns, _, overflow, n, offset = _records(path, data, 0, 1, TRACE_LAYOUT)
    heights = np.stack([columns[f"h{k + 1}"] for k in range(N_PROTOFILAMENTS)], axis=1)
    trace = Trace(path=path, time=columns["time"], n_tub=columns["n_tub"],
                  heights=heights)
    trace.time_overflow = int(overflow.sum())
    if trace.time_overflow:
        trace.warnings.append(Note("time_overflow", f"{trace.time_overflow} record(s) with "
                                   "time >= 9999.999995 s read as NaN"))
    _end(path, data, offset, n + 1, TRACE_LAYOUT, trace)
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
    incomplete_line: Optional[str] = None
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

    @property
    def incomplete_lineno(self) -> Optional[int]:
        return self.incomplete_frame_lineno

    @incomplete_lineno.setter
    def incomplete_lineno(self, lineno: Optional[int]) -> None:
        self.incomplete_frame_lineno = lineno


FRAME_LAYOUT = _Layout(HEADING_FIELDS, CODE_FIELDS, SNAPSHOT_LAYERS,
                       names=("a frame heading", "a layer row"))


def read_snapshots(path) -> Snapshots:
    """Read a snapshot file (``fort.50``): fixed-size frames, read like the trace."""
    path = os.fspath(path)
    data = _read_bytes(path)
    head, body, overflow, n, offset = _records(path, data, 0, 1, FRAME_LAYOUT)
    codes = np.stack([body[f"pf{k + 1}"] for k in range(N_PROTOFILAMENTS)], axis=1)
    bad = np.flatnonzero(~((codes >= 0) & (codes <= 2)).all(axis=1))
    if bad.size:
        i = int(bad[0])
        lineno = (i // SNAPSHOT_LAYERS) * FRAME_LAYOUT.lines + i % SNAPSHOT_LAYERS + 2
        raise FormatError(path, lineno, f"a code is not 0, 1 or 2: {codes[i].tolist()}")
    snaps = Snapshots(path=path, times=head["time"], ymax=head["ymax"],
                      codes=codes.reshape(n, SNAPSHOT_LAYERS, N_PROTOFILAMENTS)
                      .astype(np.uint8))
    snaps.time_overflow = int(overflow.sum())
    if snaps.time_overflow:
        snaps.warnings.append(Note("time_overflow", f"{snaps.time_overflow} frame(s) with "
                                   "time >= 9999.999995 s read as NaN"))
    _end(path, data, offset, n * FRAME_LAYOUT.lines + 1, FRAME_LAYOUT, snaps)
    return snaps
