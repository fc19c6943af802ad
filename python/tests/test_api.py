"""mtsim.run, mtsim.run_many and mtsim-run against the raw simulator
(skipped without the binary)."""

import json
import os
import shutil
import subprocess
import tempfile

import pytest

import mtsim
from conftest import PYTHON_DIR, binary
from mtsim.runs import parameters
from mtsim.cli import run as run_command
from mtsim.runs import seeds
from mtsim.analysis.analyze import analyze_table

BIN, WHY_NOT = binary()
pytestmark = pytest.mark.skipif(BIN is None, reason=WHY_NOT or "")

SHORT = {"tubulin_uM": 12, "time_limit": 60}


@pytest.fixture(autouse=True)
def simulator(monkeypatch):
    monkeypatch.setenv("MTSIM_BIN", BIN)
    for name in ("MTSIM_SEED", "MTSIM_TABLE", "FORT55", "FORT50"):
        monkeypatch.delenv(name, raising=False)


def raw(args, seed, cwd):
    """Standard output of the simulator run by hand."""
    env = {k: v for k, v in os.environ.items() if k not in ("MTSIM_TABLE", "FORT55", "FORT50")}
    done = subprocess.run([BIN, *args], cwd=cwd, env={**env, "MTSIM_SEED": str(seed)},
                          capture_output=True, check=True)
    return done.stdout


def test_run_is_the_raw_binary_byte_for_byte(tmp_path):
    r = mtsim.run("rescues", seed=5, workdir=tmp_path / "run", **SHORT)
    args = parameters.arguments({**parameters.PRESETS["rescues"], **SHORT})
    assert r.arguments == args and r.seed == 5 and r.stop == "time_limit"
    want = raw(args, 5, tmp_path)
    assert (tmp_path / "run" / "table.txt").read_bytes() == want
    assert r.stdout.encode() == want
    assert len(r.table) == want.count(b"\n") - 2       # header and stop line
    # The table comes from the full-precision file, which counts the events.
    assert (tmp_path / "run" / "table.csv").is_file() and r.table.events[-1] > 1000
    # Its command line and its run.sh repeat it, from anywhere.
    env = {"PATH": os.environ["PATH"]}
    assert subprocess.run(r.command, shell=True, cwd="/", env=env, capture_output=True,
                          check=True).stdout == want
    assert subprocess.run(["sh", tmp_path / "run" / "run.sh"], cwd="/", env=env,
                          capture_output=True, check=True).stdout == want


def test_run_without_workdir_leaves_nothing_and_draws_a_recorded_seed(tmp_path):
    r = mtsim.run(**SHORT)
    assert r.workdir is None and 0 <= r.seed < 2 ** 31
    assert r.stdout.encode() == raw(r.arguments, r.seed, tmp_path)


def test_detail_keeps_trace_and_snapshots(tmp_path, monkeypatch):
    r = mtsim.run(detail=True, seed=3, workdir=tmp_path, time_limit=120, event_limit=200000)
    assert r.parameters["detail_output"] == 1 and r.arguments[1] == "1"
    trace = mtsim.read_trace(r.trace)
    assert len(trace) > 1000 and r.snapshots is not None
    assert len(mtsim.read_snapshots(r.snapshots)) >= 1
    temporary = mtsim.run(detail=True, seed=3, time_limit=1)
    try:
        assert os.path.isfile(temporary.trace) and temporary.snapshots is None
    finally:
        shutil.rmtree(temporary.workdir)
    # A failed detail run leaves no temporary directory behind.
    (tmp_path / "tmp").mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "tmp"))
    with pytest.raises(mtsim.RunError):
        mtsim.run(detail=True, seed=3, k_on=-1)
    assert os.listdir(tmp_path / "tmp") == []


def test_run_many_uses_the_sweeps_seeds_whatever_the_cores(tmp_path):
    sets = [{"tubulin_uM": c, "time_limit": 30} for c in (8, 10, 12)] + [{"k_hydro": 0.5,
                                                                          "time_limit": 30}]
    one = mtsim.run_many(sets, cores=1, master_seed=7, workdir=tmp_path / "one")
    four = mtsim.run_many(sets, cores=4, master_seed=7)
    assert [r.seed for r in one] == [seeds.run_seed(7, i) for i in range(4)]
    assert [r.stdout for r in one] == [r.stdout for r in four]
    assert [r.parameters["tubulin_uM"] for r in one] == [8, 10, 12, 10]
    assert one[2].stdout == mtsim.run(seed=one[2].seed, **sets[2]).stdout
    assert sorted(os.listdir(tmp_path / "one")) == ["0", "1", "2", "3"]


@pytest.mark.parametrize("call,error,message", [
    (lambda: mtsim.run(k_hydr=1), parameters.ParameterError, "k_hydr: unknown parameter"),
    (lambda: mtsim.run(event_limit=1e6), parameters.ParameterError, "event_limit: expected an integer"),
    (lambda: mtsim.run("fast"), parameters.ParameterError, "preset: unknown 'fast'"),
    (lambda: mtsim.run(seed=2 ** 31), parameters.ParameterError, "seed: expected an integer"),
    (lambda: mtsim.run_many([SHORT, {"g_lat": "x"}]), parameters.ParameterError, "g_lat: expected a number"),
    (lambda: mtsim.run(time_limit=-60), parameters.ParameterError, "time_limit: a limit cannot be negative"),
    (lambda: mtsim.run(out_time_step=0), parameters.ParameterError, "out_time_step: an output step must be"),
    (lambda: mtsim.run(k_hydro=-1, seed=1), mtsim.RunError, "rate k_hydro = -1 is negative"),
])
def test_errors_name_what_was_wrong(call, error, message):
    with pytest.raises(error, match=message) as caught:
        call()
    if error is mtsim.RunError:
        assert caught.value.status == 2 and "MTSIM_SEED=1 " in caught.value.command


def test_mtsim_run_writes_table_script_and_analysis(tmp_path, capsys):
    out = tmp_path / "out"
    assert run_command.main(["--preset", "default", "--tubulin-uM", "12", "--time-limit", "60",
                             "--seed", "5", "-o", str(out)]) == 0
    assert "seed 5, stopped on time_limit" in capsys.readouterr().out
    args = parameters.arguments(SHORT)
    assert (out / "table.txt").read_bytes() == raw(args, 5, tmp_path)
    assert f"exec {os.path.abspath(BIN)} {' '.join(args)}\n" in (out / "run.sh").read_text()
    stats = json.loads((out / "stats.json").read_text())
    # The analysis is that of the full-precision table, which counts the events.
    want = json.loads(json.dumps(analyze_table(out / "table.csv").as_dict()))
    assert stats["events"] > 10000
    assert {k: v for k, v in stats.items() if k != "input"} == \
        {k: v for k, v in want.items() if k != "input"}


def test_mtsim_run_command_line(tmp_path):
    tool = [str(PYTHON_DIR / "bin" / "mtsim-run")]
    listing = subprocess.run(tool + ["--list-presets"], capture_output=True, text=True)
    assert listing.returncode == 0 and listing.stdout == parameters.table_text()
    bad = subprocess.run(tool + ["--event-limit", "1.5", "-o", str(tmp_path)], capture_output=True,
                         text=True)
    assert bad.returncode == 2 and "event_limit: expected an integer" in bad.stderr
    failed = subprocess.run(tool + ["--k-on", "-5", "--seed", "1", "-o", str(tmp_path / "f")],
                            capture_output=True, text=True)
    assert failed.returncode == 2 and "rate" in failed.stderr and "MTSIM_SEED=1 " in failed.stderr
    assert not (tmp_path / "f" / "stats.json").exists()
