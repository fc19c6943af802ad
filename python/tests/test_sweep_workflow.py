"""The whole workflow on the real simulator: the tiny sweep and a few variants
of it, each in its own results root and Snakemake directory, mostly with a
job per run (batch: 0), whose files the batched and the command's sweeps
must give again.

Needs Snakemake and the simulator (found as every command finds it);
skipped without them, unless MTSIM_SWEEP_REQUIRE=1 (CI) makes that a failure.
"""

import csv
import filecmp
import json
import os
import re
import signal
import subprocess
import time

import pytest
import yaml

from conftest import REPO, binary
from mtsim.runs import seeds
from mtsim.sweep import overhead, workflow

CONFIG_DIR = REPO / "workflows" / "sweep" / "config"
MTSIM, _why = binary()
try:
    SNAKEMAKE = workflow.snakemake_command()
except workflow.SnakemakeMissing as e:
    SNAKEMAKE, _why = None, str(e)

if SNAKEMAKE is None or MTSIM is None:
    if os.environ.get("MTSIM_SWEEP_REQUIRE") == "1":
        raise RuntimeError(f"the sweep tests cannot run: {_why}")
    pytest.skip(_why, allow_module_level=True)

with open(CONFIG_DIR / "tiny.yaml") as _f:
    TINY = yaml.safe_load(_f)


def command_line(tubulin, detail=0, event_limit=5000000, time_limit=60, k_hydro=0.4):
    """The tiny sweep's command line, spelt out here rather than derived."""
    return (f"{MTSIM} 8 {detail} 1 {event_limit} {time_limit} 1000000 1 50 0 "
            f"5 {tubulin} 8 11.5 -7 -7 0 0 {k_hydro}").split()


def simulate(argv, seed):
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50")}
    env["MTSIM_SEED"] = str(seed)
    env["FORT55"] = env["FORT50"] = "/dev/null"
    return subprocess.run(argv, env=env, capture_output=True, check=True).stdout


def snakemake(tmp, name, *args, config=None, check=True, **popen):
    """Run the workflow with `config` (tiny.yaml changed by `config`) into
    tmp/name; returns (results dir of the sweep, completed process)."""
    cfg = dict(TINY, mtsim=MTSIM, results=str(tmp / name / "results"), batch=0)
    for key, value in (config or {}).items():
        cfg[key] = dict(cfg[key], **value) if isinstance(value, dict) and key != "vary" else value
    os.makedirs(tmp / name, exist_ok=True)
    path = tmp / name / "config.yaml"
    path.write_text(yaml.safe_dump(cfg, sort_keys=False))
    argv = [*SNAKEMAKE, "--configfile", str(path), "--directory", str(tmp / name / "work"), *args]
    if popen:
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=workflow.environment(), **popen)
    p = subprocess.run(argv, capture_output=True, text=True, env=workflow.environment())
    if check and p.returncode != 0:
        raise AssertionError(f"snakemake failed ({p.returncode}):\n{p.stdout}\n{p.stderr[-4000:]}")
    return tmp / name / "results" / cfg["sweep"], p


def job_counts(output):
    """Jobs per rule from Snakemake's 'Job stats' table."""
    m = re.search(r"Job stats:\n.*?\n-+.*?\n(.*?)\ntotal", output, re.S)
    return {} if not m else {line.split()[0]: int(line.split()[1]) for line in m.group(1).splitlines()}


def run_files(sweep_dir):
    """The sweep's files, without the hidden configuration its jobs read."""
    return sorted(os.path.relpath(os.path.join(d, f), sweep_dir)
                  for d, _, fs in os.walk(sweep_dir) for f in fs if f != ".config.json")


@pytest.fixture(scope="module")
def tiny(tmp_path_factory):
    """The tiny sweep, once with four jobs at a time and once with one."""
    tmp = tmp_path_factory.mktemp("tiny")
    four, _ = snakemake(tmp, "cores4", "--cores", "4")
    one, _ = snakemake(tmp, "cores1", "--cores", "1")
    return four, one


POINTS = [("tubulin_uM=8", 8), ("tubulin_uM=12", 12)]


def test_summary_has_one_row_per_point(tiny):
    sweep, _ = tiny
    with open(sweep / "summary.csv") as f:
        rows = list(csv.DictReader(f))
    with open(sweep / "runs.csv") as f:
        runs = list(csv.DictReader(f))
    assert [(r["point"], r["tubulin_uM"]) for r in rows] == [(p, str(c)) for p, c in POINTS]
    columns = list(rows[0])
    assert columns[:5] == ["point", "tubulin_uM", "runs", "total_sim_time_s", "total_events"]
    for stat in ("growth_speed_um_per_min", "shortening_speed_um_per_min", "catastrophe_per_s",
                 "rescue_per_s", "growth_fraction", "mean_length_um"):
        for suffix in ("mean", "ci_low", "ci_high", "n"):
            assert f"{stat}_{suffix}" in columns
    for row in rows:
        assert row["runs"] == "2"
        mine = [r for r in runs if r["point"] == row["point"]]
        assert len(mine) == 2 and all(r["stop_reason"] == "time_limit" for r in mine)
        # Each run stops on the first row after 60 s.
        assert all(60 < float(r["sim_time_s"]) < 62 for r in mine)
        assert float(row["total_sim_time_s"]) == pytest.approx(sum(float(r["sim_time_s"]) for r in mine))
        # The table file counts the events of time-limited runs too.
        assert all(int(r["events"]) > 10000 for r in mine)
        assert int(row["total_events"]) == sum(int(r["events"]) for r in mine)
        assert float(row["growth_speed_um_per_min_mean"]) > 0
    assert float(rows[1]["growth_speed_um_per_min_mean"]) > float(rows[0]["growth_speed_um_per_min_mean"])
    with open(sweep / "plots" / "tubulin_uM.png", "rb") as f:
        assert f.read(4) == b"\x89PNG"


def test_job_count_changes_nothing(tiny):
    four, one = tiny
    files = run_files(four)
    assert files == run_files(one)
    compared = [f for f in files if os.path.basename(f) in ("seed", "run.sh", "table.txt", "stats.json")
                or f.endswith(".csv")]
    assert len(compared) == 4 * 5 + 2         # seed, run.sh, both tables, stats.json
    _, mismatch, errors = filecmp.cmpfiles(four, one, compared, shallow=False)
    assert mismatch == [] and errors == []


def test_batches_give_the_files_of_single_jobs(tiny, tmp_path):
    four, _ = tiny
    sweep, p = snakemake(tmp_path, "batch", "--cores", "2", config={"batch": 3})
    assert job_counts(p.stdout + p.stderr) == {"aggregate": 1, "all": 1, "batch": 2}
    files = [f for f in run_files(four) if os.path.basename(f) != "analyze.log"]
    assert set(files) <= set(run_files(sweep))
    _, mismatch, errors = filecmp.cmpfiles(four, sweep, [f for f in files if not f.endswith(".log")],
                                           shallow=False)
    assert mismatch == [] and errors == []
    records = [json.loads((sweep / "batches" / f"{b}.json").read_text()) for b in (0, 1)]
    runs = [r for rec in records for r in rec["runs"]]
    assert [r["run"] for r in runs] == [0, 1, 2, 3]
    assert [r["seed"] for r in runs] == [seeds.run_seed(TINY["master_seed"], i) for i in range(4)]
    assert all(r["simulation_cpu_s"] > 0 and r["analysis_cpu_s"] > 0 for r in runs)
    # A failed run fails its batch; the other batch is complete.
    config = {"batch": 1, "vary": {"k_hydro": [0.4, -1]}, "replicates": 1}
    sweep, p = snakemake(tmp_path, "batchfail", "--cores", "2", "--keep-going", config=config,
                         check=False)
    assert p.returncode != 0
    assert (sweep / "batches" / "0.json").exists() and not (sweep / "batches" / "1.json").exists()
    assert "k_hydro = -1 is negative" in (sweep / "k_hydro=-1" / "0" / "mtsim.log").read_text()
    assert "failed with status 2" in (sweep / "batches" / "1.log").read_text()


def test_dropped_tables_leave_the_same_statistics_and_a_script_that_remakes_them(tiny, tmp_path):
    four, _ = tiny
    sweep, _ = snakemake(tmp_path, "drop", "--cores", "2", config={"batch": 2, "tables": "drop"})
    kept = [f for f in run_files(four) if f.endswith(("seed", "run.sh", "stats.json"))]
    assert [f for f in run_files(sweep) if "table" in f and f.count("/") == 2] == []
    _, mismatch, errors = filecmp.cmpfiles(four, sweep, kept, shallow=False)
    assert mismatch == [] and errors == []
    assert (sweep / "summary.csv").read_bytes() == (four / "summary.csv").read_bytes()
    run_dir = sweep / POINTS[0][0] / "0"
    remade = subprocess.run(["sh", str(run_dir / "run.sh")], capture_output=True, check=True)
    assert remade.stdout == (four / POINTS[0][0] / "0" / "table.txt").read_bytes()


@pytest.mark.parametrize("batch, jobs", [(None, 1), (0, 8)])
def test_the_overhead_gives_each_cpu_second_to_a_part_of_the_sweep(tmp_path, batch, jobs):
    # Runs of 15 simulated minutes, each long enough (about 0.15 CPU-s) for
    # its simulator's start-up not to be most of its CPU.
    config = dict(TINY, mtsim=MTSIM, run_control={"time_limit": 900},
                  **({} if batch is None else {"batch": batch}))
    m = overhead.sweep(str(tmp_path), "m", config, 2)
    assert (m["runs"], m["jobs_n"]) == (4, jobs)
    assert all(m[part] > 0 for part in ("sim", "analysis", "snakemake", "jobs", "summary"))
    # What no record holds is mtsim-sweep's own CPU, a few hundredths of a second.
    assert -0.01 < m["other"] < 0.3
    # The simulations in the sweep are those run again, give or take the machine's load.
    assert m["sim"] == pytest.approx(m["rerun"], rel=0.5)


def mtsim_sweep(cwd, *args):
    return subprocess.run([str(REPO / "python" / "bin" / "mtsim-sweep"), *args], cwd=cwd,
                          capture_output=True, text=True, env=dict(os.environ, MTSIM_BIN=MTSIM))


def test_the_command_batches_by_itself_and_gives_the_same_statistics(tiny, tmp_path):
    four, _ = tiny
    (tmp_path / "tiny.yaml").write_text(yaml.safe_dump(TINY))
    p = mtsim_sweep(tmp_path, "tiny.yaml", "--cores", "2", "--quiet")
    assert p.returncode == 0, p.stderr
    # Results relative to the folder it ran in; four nominal seconds of
    # simulation make one job.
    sweep = tmp_path / "results" / "tiny"
    assert sorted(os.listdir(sweep / "batches")) == ["0.json", "0.log"]
    for name in ("summary.csv", "runs.csv"):
        assert (sweep / name).read_bytes() == (four / name).read_bytes(), name
    _, mismatch, errors = filecmp.cmpfiles(four, sweep, [f for f in run_files(four) if f.endswith(
        ("seed", "run.sh", "table.txt", "table.csv", "stats.json"))], shallow=False)
    assert mismatch == [] and errors == []


def test_settings_given_with_config_reach_the_plan_and_keep_the_simulator(tmp_path):
    (tmp_path / "tiny.yaml").write_text(yaml.safe_dump(TINY))
    # A dry run: the simulator named is never started.
    p = mtsim_sweep(tmp_path, "tiny.yaml", "--cores", "1", "--dry-run", "--quiet",
                    "--mtsim", "/bin/true", "--config", "replicates=3", "results=out")
    assert p.returncode == 0, p.stderr
    resolved = json.loads((tmp_path / "out" / "tiny" / ".config.json").read_text())
    assert resolved["replicates"] == 3 and resolved["mtsim"] == "/bin/true"
    assert resolved["results"] == str(tmp_path / "out") and resolved["batch"] == 6


@pytest.mark.parametrize("config, message", [
    ("sweep: [1\n", "tiny.yaml: not YAML"),
    ("sweep: tiny\n", "missing setting(s): master_seed, replicates, base"),
    ("sweep: tiny\nmaster_seed: 1\nreplicates: 1\nbase: {preset: default}\nmtsim: ./none\n",
     "/none is not an executable file"),
])
def test_the_command_refuses_a_bad_config_in_one_line(tmp_path, config, message):
    (tmp_path / "tiny.yaml").write_text(config)
    p = mtsim_sweep(tmp_path, "tiny.yaml", "--cores", "1")
    assert p.returncode == 2
    assert p.stderr.startswith("mtsim-sweep: error: ") and p.stderr.count("\n") == 1, p.stderr
    assert message in p.stderr
    assert not (tmp_path / "results").exists()


def test_each_run_is_reproduced_from_its_seed_and_command_line(tiny):
    sweep, _ = tiny
    for point_index, (point, tubulin) in enumerate(POINTS):
        for rep in range(2):
            d = sweep / point / str(rep)
            seed = int((d / "seed").read_text())
            assert seed == seeds.run_seed(TINY["master_seed"], point_index * 2 + rep)
            script = (d / "run.sh").read_text()
            assert f"MTSIM_SEED={seed}\n" in script
            assert script.splitlines()[-1].split() == ["exec"] + command_line(tubulin)
            table = (d / "table.txt").read_bytes()
            assert simulate(command_line(tubulin), seed) == table
            assert subprocess.run(["sh", str(d / "run.sh")], cwd="/", capture_output=True,
                                  check=True).stdout == table
    # The replicates differ from each other.
    assert (sweep / "tubulin_uM=8/0/table.txt").read_bytes() != (sweep / "tubulin_uM=8/1/table.txt").read_bytes()


def test_rerun_repeats_only_what_is_missing(tmp_path):
    sweep, _ = snakemake(tmp_path, "rerun", "--cores", "2")
    # As after a run that was lost: no table, no statistics, no summary.
    lost = sweep / "tubulin_uM=12" / "1"
    before = (lost / "table.txt").read_bytes()
    kept = {p: os.stat(sweep / p).st_mtime_ns for p in run_files(sweep)
            if p.endswith(("table.txt", "stats.json")) and not p.startswith("tubulin_uM=12/1/")}
    for path in (lost / "table.txt", lost / "stats.json", sweep / "summary.csv"):
        path.unlink()
    _, p = snakemake(tmp_path, "rerun", "--cores", "2")
    assert job_counts(p.stdout + p.stderr) == {"aggregate": 1, "all": 1, "analyze": 1, "run": 1}
    assert (lost / "table.txt").read_bytes() == before
    assert {p: os.stat(sweep / p).st_mtime_ns for p in kept} == kept
    _, p = snakemake(tmp_path, "rerun", "--cores", "2", "--dry-run")
    assert "Nothing to be done" in p.stdout + p.stderr


def test_a_killed_run_leaves_no_table_and_is_redone(tmp_path):
    # One run long enough (about 1.5 s) to be killed in the middle.
    config = {"vary": {}, "replicates": 1, "run_control": {"time_limit": 3600}}
    proc = snakemake(tmp_path, "kill", "--cores", "1", config=config, start_new_session=True)
    run_dir = tmp_path / "kill" / "results" / "tiny" / "base" / "0"
    part = run_dir / ".table.txt.part"
    deadline = time.time() + 60
    while not (part.exists() and part.stat().st_size > 1000) and time.time() < deadline:
        assert proc.poll() is None, proc.stdout.read().decode()
        time.sleep(0.02)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    proc.stdout.close()
    assert not (run_dir / "table.txt").exists()
    assert not (run_dir / "seed").exists() and not (run_dir / "run.sh").exists()
    # The same command resumes: the lock the killed Snakemake left is cleared.
    sweep, p = snakemake(tmp_path, "kill", "--cores", "1", config=config)
    assert "removed the stale Snakemake lock" in p.stderr
    seed = int((run_dir / "seed").read_text())
    assert seed == seeds.run_seed(TINY["master_seed"], 0)
    table = (run_dir / "table.txt").read_bytes()
    assert table.endswith(b" // simulation time limit reached\n")
    assert simulate(command_line(10, time_limit=3600), seed) == table
    assert not part.exists()


def test_a_second_sweep_into_a_results_folder_in_use_is_refused(tmp_path):
    config = {"vary": {}, "replicates": 1,
              "run_control": {"time_limit": 1e6, "event_limit": 2000000000}}   # minutes
    first = snakemake(tmp_path, "first", "--cores", "1", config=config, start_new_session=True)
    part = tmp_path / "first" / "results" / "tiny" / "base" / "0" / ".table.txt.part"
    deadline = time.time() + 60
    while not part.exists() and time.time() < deadline:
        assert first.poll() is None, first.stdout.read().decode()
        time.sleep(0.02)
    try:
        # From another Snakemake directory, so that Snakemake's own lock cannot see
        # it; with short runs, so that a sweep that is let in ends soon.
        other = {"vary": {}, "replicates": 1, "results": str(tmp_path / "first" / "results")}
        _, second = snakemake(tmp_path, "second", "--cores", "1", config=other, check=False)
        assert second.returncode != 0 and "is in use by another sweep" in second.stderr
        locks = tmp_path / "second" / "work" / ".snakemake" / "locks"
        assert not locks.exists() or not os.listdir(locks)
        assert first.poll() is None
    finally:
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
        first.stdout.close()


def test_a_failed_run_fails_its_job_and_keeps_its_standard_error(tmp_path):
    config = {"vary": {"k_hydro": [0.4, -1]}, "replicates": 1}
    sweep, p = snakemake(tmp_path, "fail", "--cores", "2", "--keep-going", config=config, check=False)
    assert p.returncode != 0
    bad, good = sweep / "k_hydro=-1" / "0", sweep / "k_hydro=0.4" / "0"
    assert os.listdir(bad) == ["mtsim.log"]
    log = (bad / "mtsim.log").read_text()
    assert "k_hydro = -1 is negative" in log and "exited with status 2" in log
    assert (good / "stats.json").exists()
    assert not (sweep / "summary.csv").exists()


def test_events_are_reported_exactly(tmp_path):
    # time_limit 2: stops on time, ~2700 events, counted by the table file;
    # time_limit 30: stops on the event limit of 20000.
    config = {"vary": {"time_limit": [2, 30]}, "replicates": 1,
              "run_control": {"event_limit": 20000}}
    sweep, _ = snakemake(tmp_path, "events", "--cores", "2", config=config)
    with open(sweep / "runs.csv") as f:
        runs = {r["point"]: r for r in csv.DictReader(f)}
    with open(sweep / "summary.csv") as f:
        totals = {r["point"]: r["total_events"] for r in csv.DictReader(f)}
    short, long_ = runs["time_limit=2"], runs["time_limit=30"]
    assert long_["stop_reason"] == "event_limit" and long_["events"] == "20000"
    assert totals["time_limit=30"] == "20000"
    assert short["stop_reason"] == "time_limit"
    n = int(short["events"])
    assert totals["time_limit=2"] == str(n) and 1000 < n < 20000
    # The simulator itself confirms the count: n - 1 events are one too few to
    # reach the time stop, n are enough and give the sweep's table again.
    seed = int(short["seed"])
    cut = simulate(command_line(10, event_limit=n - 1, time_limit=2), seed)
    assert cut.endswith(b" // simulation event limit reached\n")
    full = simulate(command_line(10, event_limit=n, time_limit=2), seed)
    assert full == (sweep / "time_limit=2" / "0" / "table.txt").read_bytes()


def test_a_run_past_ten_thousand_seconds_is_analysed_whole(tmp_path):
    # Slow kinetics: 12000 simulated seconds in about 150000 events.  The
    # printed table writes those times as asterisks; the table file does not.
    config = {"vary": {}, "replicates": 1, "run_control": {"time_limit": 12000},
              "base": {"k_on": 0.05, "k_hydro": 0.004}}
    sweep, _ = snakemake(tmp_path, "long", "--cores", "1", config=config)
    with open(sweep / "runs.csv") as f:
        (run,) = list(csv.DictReader(f))
    assert run["stop_reason"] == "time_limit"
    assert 12000 <= float(run["sim_time_s"]) < 12001
    table = (sweep / "base" / "0" / "table.csv").read_text().splitlines()
    assert table[-1] == "# // simulation time limit reached"
    assert run["events"] == table[-2].split(",")[0]
    assert b"**********" in (sweep / "base" / "0" / "table.txt").read_bytes()
