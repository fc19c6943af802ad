"""mtsim.run, mtsim.run_many and mtsim-run against the raw simulator
(skipped without the binary)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

import mtsim
from conftest import PYTHON_DIR, alive, binary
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
    assert r.arguments == args and r.seed == 5 and r.stop_reason == "time_limit"
    want = raw(args, 5, tmp_path)
    assert (tmp_path / "run" / "table.txt").read_bytes() == want
    assert r.stdout.encode() == want
    assert len(r.table) == want.count(b"\n") - 2       # header and stop line
    # The table comes from the full-precision file, which counts the events.
    assert (tmp_path / "run" / "table.csv").is_file() and r.table["event"].iloc[-1] > 1000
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
    want = json.loads(json.dumps(analyze_table(out / "table.csv").to_dict()))
    assert stats["events"] > 10000
    assert {k: v for k, v in stats.items() if k != "input"} == \
        {k: v for k, v in want.items() if k != "input"}


@pytest.mark.parametrize("text, value", [("-7", -7), ("-7e0", -7.0), ("-7.", -7.0),
                                          ("-.5E+1", -5.0), ("-70e-1", -7.0)])
def test_negative_values_in_every_form_are_values_not_options(text, value):
    args = run_command.build_parser().parse_args(["--g-lat", text, "-o", "x"])
    assert args.g_lat == value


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
    # An exponent form gives the run that the plain number gives.
    exp = subprocess.run(tool + ["--g-lat", "-7e0", "--tubulin-uM", "12", "--time-limit", "60",
                                 "--seed", "5", "-o", str(tmp_path / "e")], capture_output=True)
    assert exp.returncode == 0, exp.stderr
    assert (tmp_path / "e" / "table.txt").read_bytes() == raw(parameters.arguments(SHORT), 5, tmp_path)


# -- run directories under faults ---------------------------------------------

TOOL = str(PYTHON_DIR / "bin" / "mtsim-run")
LONG = ["--time-limit", "1000000", "--event-limit", "2000000000"]    # minutes of wall time


def mtsim_run(*args):
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120)


def files(d):
    """Every file of a directory but its lock, with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(d.iterdir()) if p.name != ".lock"}


def children(pid):
    """The processes a process has started (from any of its threads)."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(c) for c in f.read().split()]
    return found


def start_long(cmd, want_children=1, **kwargs):
    """A process that runs simulators, once it has started ``want_children``."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            **kwargs)
    for _ in range(200):
        kids = children(proc.pid)
        if len(kids) >= want_children:
            return proc, kids
        time.sleep(0.05)
    proc.kill()
    pytest.fail(f"{cmd} started no simulator: {proc.communicate()}")


def interrupt(proc, how=signal.SIGINT):
    proc.send_signal(how)
    out, err = proc.communicate(timeout=30)
    return proc.returncode, out, err


def test_a_failed_run_leaves_the_run_it_would_replace_as_it_was(tmp_path):
    d = tmp_path / "run"
    assert mtsim_run("--time-limit", 60, "--seed", 5, "-o", d).returncode == 0
    good = files(d)
    assert set(good) == {"table.txt", "table.csv", "run.sh", "stats.json"}
    refused = mtsim_run("--time-limit", 60, "--seed", 6, "-o", d)
    assert refused.returncode == 2 and "already holds a run" in refused.stderr
    assert refused.stderr.count("\n") == 1
    failed = mtsim_run("--k-on", -5, "--seed", 6, "--force", "-o", d)
    assert failed.returncode == 2 and "rate" in failed.stderr
    assert files(d) == good
    # --force replaces it once the new run has ended, the analysis with it.
    assert mtsim_run("--time-limit", 30, "--seed", 6, "--force", "-o", d).returncode == 0
    new = files(d)
    assert set(new) == set(good) and new["table.txt"] != good["table.txt"]
    stats = json.loads(new["stats.json"])
    assert stats["simulated_time_s"] == pytest.approx(30, abs=2)
    # A first run that fails leaves a directory that says it is incomplete.
    assert mtsim_run("--k-on", -5, "-o", tmp_path / "new").returncode == 2
    assert list(files(tmp_path / "new")) == ["INCOMPLETE"]
    assert "status 2" in (tmp_path / "new" / "INCOMPLETE").read_text()


def test_a_second_run_into_a_directory_in_use_is_refused_and_ctrl_c_stops_the_first(tmp_path):
    d = tmp_path / "run"
    first, [sim] = start_long([TOOL, *LONG, "--seed", "1", "-o", str(d)])
    second = mtsim_run("--time-limit", 30, "--seed", 2, "-o", d)
    assert second.returncode == 2 and "in use by another run" in second.stderr
    status, out, err = interrupt(first)
    assert status == 130 and err.count("\n") == 1 and "interrupted" in err
    assert "Traceback" not in err and not alive(sim)
    # The partial run is kept, and marked.
    left = files(d)
    assert {"INCOMPLETE", "table.txt", "table.csv", "run.sh"} <= set(left)
    assert "interrupted" in left["INCOMPLETE"].decode()
    assert not [n for n in os.listdir(d) if n.endswith(".part")]


@pytest.mark.parametrize("how", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupted_run_leaves_the_run_it_would_replace_as_it_was(tmp_path, how):
    d = tmp_path / "run"
    assert mtsim_run("--time-limit", 30, "--seed", 5, "-o", d).returncode == 0
    good = files(d)
    proc, [sim] = start_long([TOOL, *LONG, "--force", "-o", str(d)])
    status, _, err = interrupt(proc, how)
    assert status == 130 and err.count("\n") == 1 and not alive(sim)
    assert files(d) == good


def test_an_interrupt_stops_every_simulator_of_run_many(tmp_path):
    script = ("import mtsim\n"
              "try:\n"
              "    mtsim.run_many([{'time_limit': 1e6, 'event_limit': 2000000000}] * 4,\n"
              f"                   cores=2, workdir={str(tmp_path / 'many')!r})\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted')\n")
    env = {**os.environ, "PYTHONPATH": str(PYTHON_DIR)}
    proc, sims = start_long([sys.executable, "-c", script], want_children=2, env=env)
    status, out, err = interrupt(proc)
    assert (status, out) == (0, "interrupted\n"), err
    assert not [s for s in sims if alive(s)]
    # The two started runs are marked incomplete; the two never started have no directory.
    assert sorted(os.listdir(tmp_path / "many")) == ["0", "1"]
    for i in ("0", "1"):
        assert "interrupted" in (tmp_path / "many" / i / "INCOMPLETE").read_text()


def test_a_run_into_a_directory_in_use_is_refused_before_it_writes(tmp_path):
    from mtsim.io.folder import FolderLock
    d = tmp_path / "run"
    d.mkdir()
    with FolderLock(d):
        with pytest.raises(mtsim.RunDirectoryError, match="in use by another run"):
            mtsim.run(workdir=d, **SHORT)
    assert files(d) == {}
    mtsim.run(workdir=d, seed=1, **SHORT)
    with pytest.raises(mtsim.RunDirectoryError, match="already holds a run"):
        mtsim.run(workdir=d, seed=2, **SHORT)
    assert mtsim.run(workdir=d, seed=2, overwrite=True, **SHORT).seed == 2


def readme_block(first):
    """The indented example of the README that starts with the line ``first``."""
    text = (PYTHON_DIR.parent / "README.md").read_text()
    start = text.index("    " + first + " ")
    lines = []
    for line in text[start:].splitlines():
        if not line.startswith("    "):
            break
        lines.append(line[4:])
    return lines


def test_readme_examples_give_what_they_state(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    code = readme_block("import mtsim")
    said = {line.split("#", 1)[0].strip(): line.split("#", 1)[1].strip()
            for line in code if "#" in line}
    scope = {}
    exec("\n".join(code), scope)
    r, a, d, rs = scope["r"], scope["a"], scope["d"], scope["rs"]
    assert said['r.table["n_tub"], r.stop_reason, r.seed'].startswith(f'"{r.stop_reason}";')
    assert r.stop_reason == "time_limit" and r.seed == 5
    claim = said["r.command"].split(".../mtsim ", 1)[1].rstrip(". ")
    assert r.command.startswith("MTSIM_SEED=5 ") and f" {claim} " in r.command
    assert said["a.catastrophe.count, a.rescue.count"].startswith(
        f"{a.catastrophe.count} catastrophes, {a.rescue.count} rescue in "
        f"{r.table['time'].iloc[-1] / 60:.0f} simulated minutes")
    assert a.catastrophe.count >= 3 and a.rescue.count >= 1     # dynamic instability
    assert d.trace.endswith("/detail1/fort.55") and d.snapshots.endswith("/detail1/fort.50")
    assert [x.parameters["tubulin_uM"] for x in rs] == [8, 10, 12]
    assert [x.seed for x in rs] == [seeds.run_seed(1, i) for i in range(3)]
    assert scope["summary"]["tubulin_uM"].tolist() == [8, 10, 12]

    # The command line's example is the same run, and its files are what the README says.
    [command] = [line for line in readme_block("mtsim-run --preset") if "-o run1" in line]
    argv = command.split("#")[0].split()[1:]
    assert run_command.main(argv) == 0
    assert "run1: seed 5, stopped on time_limit" in capsys.readouterr().out
    run1 = tmp_path / "run1"
    assert (run1 / "table.txt").read_text() == r.stdout
    assert subprocess.run(["sh", "run1/run.sh"], capture_output=True, check=True).stdout == \
        (run1 / "table.txt").read_bytes()
    stats = json.loads((run1 / "stats.json").read_text())
    assert stats["catastrophe"]["count"] == a.catastrophe.count
    want = json.loads(json.dumps(analyze_table(run1 / "table.csv").to_dict()))
    assert {k: v for k, v in stats.items() if k != "input"} == \
        {k: v for k, v in want.items() if k != "input"}
