"""Read the files of real runs of the simulator (skipped without the binary)."""

import os
import subprocess

import numpy as np
import pytest

from conftest import binary
from mtsim import read_snapshots, read_table, read_trace
from mtsim.analysis.analyze import analyze_table

BIN, WHY_NOT = binary()
pytestmark = pytest.mark.skipif(BIN is None, reason=WHY_NOT or "")

DEFAULT_MODEL = "5 10 8 11.5 -7 -7 0 0 0.4"


def simulate(tmp_path, args, seed):
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50")}
    env["MTSIM_SEED"] = str(seed)
    with open(tmp_path / "stdout", "wb") as out:
        done = subprocess.run([BIN, *args.split()], cwd=tmp_path, env=env, stdout=out,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return tmp_path


def test_default_run(tmp_path):
    run = simulate(tmp_path, f"8 1 1 20000 3600 1000000 1 50 0 {DEFAULT_MODEL}", seed=1)
    table = read_table(run / "stdout")
    assert table.stop_reason == "event_limit" and table.warnings == []
    assert len(table) > 10 and np.all(np.diff(table["time"]) >= 0)
    trace = read_trace(run / "fort.55")
    assert len(trace) == 20000 and trace.warnings == []
    np.testing.assert_array_equal(trace.heights.sum(axis=1) - 39, trace.n_tub)
    assert trace.time[-1] <= table["time"].iloc[-1] + 1.0
    a = analyze_table(table)
    assert a.rows_used == len(table) and a.growth_speed.n >= 1


def test_snapshot_run(tmp_path):
    run = simulate(tmp_path, "8 1 1 6000 100000 1000 5 5 0 "
                             "0.1 5 0 3 -3 -1 -0.5 -0.5 0.05", seed=31337)
    snaps = read_snapshots(run / "fort.50")
    assert len(snaps) > 0 and snaps.warnings == []
    assert snaps.codes.shape == (len(snaps), 31, 13)
    # The top row holds the highest protofilament end; layers below 1 are empty.
    assert snaps.codes[:, 0, :].any(axis=1).all()
    below = snaps.layers < 1
    assert not snaps.codes[below].any()
    assert len(read_trace(run / "fort.55")) == 6000
