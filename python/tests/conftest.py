import sys
from pathlib import Path

import numpy as np
import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
REPO = PYTHON_DIR.parent
GOLDEN = REPO.parent / "shared" / "golden"

sys.path.insert(0, str(PYTHON_DIR))

from mtsim.io.readers import TABLE_DTYPE, TABLE_HEADER, Table  # noqa: E402


@pytest.fixture
def golden():
    """Path of a file of the reference runs kept beside the repository."""
    if not GOLDEN.is_dir():
        pytest.skip(f"reference runs not found at {GOLDEN}")

    def get(case, name="stdout"):
        path = GOLDEN / case / name
        if not path.is_file():
            pytest.skip(f"reference file {path} missing")
        return path

    return get


def fmt_float(x):
    return "*" * 10 if x >= 9999.999995 else f"{x:10.5f}"


def table_text(rows, stop="simulation event limit reached"):
    """Text of a standard-output table with rows (t, n_tub[, n_gtp, ...])."""
    out = [TABLE_HEADER + "\n"]
    for r in rows:
        t, n = r[0], r[1]
        rest = list(r[2:]) + [0, 1.0, 0, 0, 0][len(r) - 2:]
        n_gtp, spread, top, corner, true_corner = rest
        out.append(f"{fmt_float(t)}{n:12d}{n_gtp:12d}{fmt_float(spread)}"
                   f"{top:12d}{corner:12d}{true_corner:12d}\n")
    if stop is not None:
        out.append(f" // {stop}\n")
    return "".join(out)


def make_table(t, n_tub):
    """A Table object straight from arrays (no file)."""
    rows = np.zeros(len(t), dtype=TABLE_DTYPE)
    rows["time"] = t
    rows["n_tub"] = n_tub
    return Table.from_rows(rows, path="<synthetic>",
                           stop_message="simulation time limit reached",
                           stop_reason="time_limit")


def binary():
    """(path of the mtsim executable or None, why it is missing), found as
    every command finds it."""
    from mtsim.runs.binary import BinaryNotFound, find_binary
    try:
        return find_binary(), None
    except BinaryNotFound as e:
        return None, str(e)


def alive(pid):
    """Whether process ``pid`` still runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except FileNotFoundError:
        return False
