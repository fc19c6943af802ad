"""Trace files: length records of many microtubules, as a microscope gives them.

A trace file is a CSV file::

    # any number of comment lines, anywhere
    trace,time_s,length_um
    mt1,0,1.234
    mt1,3,1.351
    mt1,6,
    mt2,0,0.871
    ...

``trace`` names the microtubule (any text without a comma), ``time_s`` is
the time of a frame in seconds and ``length_um`` the length above the seed
in micrometres; an empty length means the tube was not detected in that
frame.  A file may hold any number of traces; the rows of one trace come in
increasing time (traces may be interleaved; they keep the order in which
they first appear).  :func:`read_traces` gives a DataFrame with the columns
``trace`` (str), ``time_s`` and ``length_um`` (NaN where not detected) and
the comment lines in ``attrs["comments"]``.
"""

from __future__ import annotations

import math
import os
import sys
from typing import Iterable, Optional

import numpy as np
import pandas as pd

from .files import write_atomic
from .readers import FormatError, _read_bytes

__all__ = ["TRACE_HEADER", "is_trace_file", "is_trace_path", "parse_traces", "read_traces",
           "write_traces"]

TRACE_HEADER = "trace,time_s,length_um"
COLUMNS = ("trace", "time_s", "length_um")


def _header_line(data: bytes) -> Optional[bytes]:
    """The first line that is not a comment, or None."""
    for line in data.split(b"\n"):
        if not line.startswith(b"#"):
            return line.rstrip(b"\r")
    return None


def is_trace_file(data: bytes) -> bool:
    """True when ``data`` (a file's bytes) is a trace file: its first line
    that is not a comment is the trace header."""
    return _header_line(data) == TRACE_HEADER.encode()


def is_trace_path(path) -> bool:
    """True when the file at ``path`` (``-``: standard input, looked at
    without consuming it) is a trace file.  An unreadable file is not one
    (its reader then says why)."""
    path = os.fspath(path)
    try:
        if path == "-":
            peek = getattr(sys.stdin.buffer, "peek", None)
            return bool(peek) and is_trace_file(peek(1 << 16))
        with open(path, "rb") as fh:
            head = b""
            while True:                      # up to the first whole line not a comment
                more = fh.read(1 << 16)
                head += more
                whole = head.split(b"\n")[:-1]
                if not more or any(not line.startswith(b"#") for line in whole):
                    return is_trace_file(head)
    except OSError:
        return False


def _number(text: str, what: str, path, lineno: int, empty_ok: bool) -> float:
    if text == "" and empty_ok:
        return math.nan
    try:
        x = float(text)
    except ValueError:
        raise FormatError(path, lineno, f"{what} is not a number: {text!r}") from None
    if not math.isfinite(x):
        raise FormatError(path, lineno, f"{what} is not a finite number: {text!r}")
    return x


def read_traces(path) -> pd.DataFrame:
    """Read a trace file (``-`` reads standard input)."""
    path = os.fspath(path)
    return parse_traces(_read_bytes(path), path)


def parse_traces(data: bytes, path="<traces>") -> pd.DataFrame:
    """The trace file whose bytes are ``data`` (``path`` names it in errors)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise FormatError(path, data[:exc.start].count(b"\n") + 1,
                          "not a text file (invalid UTF-8)") from None
    comments, names, times, lengths = [], [], [], []
    header_seen = False
    last_time = {}
    for lineno, line in enumerate(text.split("\n"), start=1):
        line = line.rstrip("\r")
        if line.startswith("#"):
            comments.append(line[1:].strip())
            continue
        if line == "":
            continue                    # blank lines (and the end of the last line)
        if not header_seen:
            if line != TRACE_HEADER:
                raise FormatError(path, lineno, f"expected the trace header "
                                                f"{TRACE_HEADER!r}, got {line[:80]!r}")
            header_seen = True
            continue
        parts = line.split(",")
        if len(parts) != 3:
            raise FormatError(path, lineno, f"expected 3 comma-separated fields "
                                            f"(trace,time_s,length_um), got {len(parts)}")
        name = parts[0].strip()
        if not name:
            raise FormatError(path, lineno, "empty trace name")
        t = _number(parts[1].strip(), "time_s", path, lineno, empty_ok=False)
        L = _number(parts[2].strip(), "length_um", path, lineno, empty_ok=True)
        if name in last_time and t <= last_time[name]:
            raise FormatError(path, lineno, f"trace {name!r}: time {t:g} s does not "
                                            f"follow {last_time[name]:g} s")
        last_time[name] = t
        names.append(name)
        times.append(t)
        lengths.append(L)
    if not header_seen:
        raise FormatError(path, None, f"no trace header {TRACE_HEADER!r}")
    df = pd.DataFrame({"trace": pd.Series(names, dtype=object),
                       "time_s": np.array(times, dtype=np.float64),
                       "length_um": np.array(lengths, dtype=np.float64)})
    # Group the rows by trace, in order of first appearance, time order kept.
    order = pd.unique(df["trace"])
    rank = {name: k for k, name in enumerate(order)}
    df = (df.assign(_k=df["trace"].map(rank)).sort_values(["_k", "time_s"], kind="stable")
          .drop(columns="_k").reset_index(drop=True))
    df.attrs["comments"] = comments
    df.attrs["path"] = path
    return df


def _format(x: float) -> str:
    return "" if not math.isfinite(x) else repr(float(x))


def write_traces(traces: pd.DataFrame, path, comments: Iterable[str] = ()) -> None:
    """Write ``traces`` (columns trace, time_s, length_um; NaN lengths are
    written empty) to ``path`` through the one atomic writer
    (:func:`mtsim.io.files.write_atomic`); ``-`` writes standard
    output.  Times and lengths are written as the shortest decimal that reads
    back to the same double."""
    missing = [c for c in COLUMNS if c not in traces.columns]
    if missing:
        raise ValueError(f"traces lack the column(s) {', '.join(missing)}")
    lines = [f"# {c}\n" for c in comments] + [TRACE_HEADER + "\n"]
    for name, t, L in zip(traces["trace"], traces["time_s"], traces["length_um"]):
        name = str(name)
        if "," in name or "\n" in name or not name:
            raise ValueError(f"trace name {name!r} is empty or holds a comma or newline")
        lines.append(f"{name},{_format(t)},{_format(L)}\n")
    text = "".join(lines)
    if os.fspath(path) == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    write_atomic(path, text)
