import copy
import hashlib
import os
import subprocess

import pytest
import yaml

from mtsim.runs import parameters, seeds
from mtsim.sweep import jobs, plan

CONFIG_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                          "workflows", "sweep", "config")


@pytest.fixture(autouse=True)
def any_simulator(monkeypatch):
    """A configuration without mtsim: takes the simulator from the usual lookup."""
    monkeypatch.setenv("MTSIM_BIN", "/bin/true")


def load(name):
    with open(os.path.join(CONFIG_DIR, name)) as f:
        return yaml.safe_load(f)


def test_default_config_runs_the_default_command_line():
    p = plan.load_plan(load("default.yaml"), "/repo")
    assert [name for name, _ in p.points] == ["tubulin_uM=8", "tubulin_uM=10", "tubulin_uM=12"]
    assert len(p.runs) == 15
    ten = p.find("tubulin_uM=10", 0)
    assert " ".join(ten.arguments()) == \
        "8 0 1 5000000 3600 1000000 1 50 0 5 10 8 11.5 -7 -7 0 0 0.4"
    assert p.mtsim == "/bin/true"
    assert p.sweep_dir == "/repo/results/tubulin"


def test_a_preset_base_takes_only_the_values_it_changes():
    cfg = {"sweep": "s", "master_seed": 1, "replicates": 1,
           "base": {"preset": "rescues", "k_hydro": 0.6}, "run_control": {"time_limit": 60}}
    (run,) = plan.load_plan(cfg, "/repo").runs
    want = dict(parameters.PRESETS["rescues"], k_hydro=0.6, time_limit=60)
    assert run.arguments() == parameters.arguments(want)
    cfg.pop("run_control")
    (run,) = plan.load_plan(cfg, "/repo").runs
    assert run.arguments() == parameters.arguments(dict(want, time_limit=3600))


def test_the_simulator_is_the_configured_one_or_found_as_everywhere(monkeypatch, tmp_path):
    cfg = load("tiny.yaml")
    assert plan.load_plan(dict(cfg, mtsim="/bin/sh"), "/repo").mtsim == "/bin/sh"
    # Relative to the folder the sweep runs in.
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "sim").write_text("#!/bin/sh\n")
    (tmp_path / "bin" / "sim").chmod(0o755)
    assert plan.load_plan(dict(cfg, mtsim="bin/sim"), str(tmp_path)).mtsim == str(tmp_path / "bin" / "sim")
    with pytest.raises(plan.ConfigError, match="mtsim: .*/repo/bin/sim is not an executable file"):
        plan.load_plan(dict(cfg, mtsim="bin/sim"), "/repo")
    monkeypatch.delenv("MTSIM_BIN")
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setattr("mtsim.runs.binary.tree_build", lambda: tmp_path / "none")
    with pytest.raises(plan.ConfigError, match="no simulator found; tried .*MTSIM_BIN.*PATH"):
        plan.load_plan(cfg, "/repo")


@pytest.mark.parametrize("hours, runs, cores, batch", [
    (1, 15, 8, 15),        # 15 one-hour runs, 21 nominal CPU-s: one job of at least 20 s
    (1, 150, 4, 19),       # 210 CPU-s: two jobs per core of at least 20 s each
    (10, 40, 8, 2),        # 560 CPU-s: three jobs per core
    (1, 15, None, 15),     # a cluster: jobs of about two minutes
    (1 / 60, 4, 2, 4),     # seconds of simulation: one job
])
def test_without_batch_the_runs_per_job_follow_their_nominal_cost(hours, runs, cores, batch):
    cfg = {"sweep": "s", "master_seed": 1, "replicates": runs, "base": {"preset": "default"},
           "run_control": {"time_limit": hours * 3600, "event_limit": 2 ** 31 - 1}}
    p = plan.load_plan(cfg, "/repo", cores=cores)
    assert p.batch == batch
    assert p.batch == jobs.batch_size(runs, jobs.nominal_cpu(hours * 3600), cores)
    # Given, it is kept; 0 is a job per run.
    assert plan.load_plan(dict(cfg, batch=0), "/repo", cores=cores).batches == 0


POSITIONS = {"detail_output": 1, "start_mode": 2, "event_limit": 3, "time_limit": 4,
             "out_event_step": 5, "out_time_step": 6, "out_band": 7, "stop_if_short": 8,
             "k_on": 9, "tubulin_uM": 10, "g_long_gtp": 11, "g_long_gdp": 12, "g_lat": 13,
             "g_seam": 14, "g_lat_lat": 15, "g_lat_seam": 16, "k_hydro": 17}


def test_every_name_lands_on_its_position_whatever_the_config_order():
    cfg = load("tiny.yaml")
    switches = {"detail_output": 0, "stop_if_short": 1}
    value = {n: switches.get(n, 100 + pos) for n, pos in POSITIONS.items()}
    for section, names in (("run_control", parameters.RUN_CONTROL), ("base", parameters.MODEL)):
        cfg[section] = {n: value[n] for n in reversed(names)}
    cfg["vary"] = {}
    args = plan.load_plan(cfg, "/repo").runs[0].arguments()
    assert len(args) == 18 and args[0] == "8"
    for name, pos in POSITIONS.items():
        assert args[pos] == str(value[name]), name


def test_grid_order_run_index_and_seeds():
    cfg = load("tiny.yaml")
    # YAML reads 1e-5 as text: it is still the number.
    cfg.update(replicates=2, master_seed=11,
               vary={"k_hydro": [0.4, 0.1], "tubulin_uM": [8, 10.0, "1e-5"]})
    p = plan.load_plan(cfg, "/repo")
    assert p.varied == ["k_hydro", "tubulin_uM"]
    assert [n for n, _ in p.points] == [
        "k_hydro=0.4+tubulin_uM=8", "k_hydro=0.4+tubulin_uM=10.0", "k_hydro=0.4+tubulin_uM=1e-05",
        "k_hydro=0.1+tubulin_uM=8", "k_hydro=0.1+tubulin_uM=10.0", "k_hydro=0.1+tubulin_uM=1e-05"]
    assert [r.index for r in p.runs] == list(range(12))
    for r in p.runs:
        assert r.index == r.point_index * 2 + r.replicate
        assert r.seed == seeds.run_seed(11, r.index)
        assert p.find(r.point, r.replicate) is r
    r = p.find("k_hydro=0.1+tubulin_uM=1e-05", 1)
    assert r.arguments()[10] == "1e-05" and r.arguments()[17] == "0.1"
    assert p.run_dir(r) == "/repo/results/tiny/k_hydro=0.1+tubulin_uM=1e-05/1"
    with pytest.raises(KeyError):
        p.find("k_hydro=0.1+tubulin_uM=1e-05", 2)


def test_no_varied_parameter_is_one_point():
    cfg = load("tiny.yaml")
    cfg.pop("vary")
    p = plan.load_plan(cfg, "/repo")
    assert [n for n, _ in p.points] == ["base"] and len(p.runs) == 2


def test_explicit_points_follow_the_grid_and_keep_its_seeds():
    cfg = load("tiny.yaml")
    grid = plan.load_plan(cfg, "/repo")
    cfg.update(batch=3, points=[{"k_hydro": 0.3, "tubulin_uM": "1e1"},
                                {"name": "pilot", "g_long_gtp": 8.25}])
    p = plan.load_plan(cfg, "/repo")
    assert [n for n, _ in p.points] == ["tubulin_uM=8", "tubulin_uM=12",
                                        "k_hydro=0.3+tubulin_uM=10.0", "pilot"]
    assert p.varied == ["tubulin_uM", "k_hydro", "g_long_gtp"]
    assert p.points[3][1] == {"tubulin_uM": 10, "k_hydro": 0.4, "g_long_gtp": 8.25}
    assert p.runs[:4] == grid.runs
    assert [r.seed for r in p.runs] == [seeds.run_seed(7, i) for i in range(8)]
    assert p.find("pilot", 1).arguments()[11] == "8.25"
    # Batches of three runs in run order; the last one holds what is left.
    assert p.batches == 3
    assert [[r.index for r in p.batch_runs(b)] for b in range(3)] == [[0, 1, 2], [3, 4, 5], [6, 7]]
    with pytest.raises(KeyError):
        p.batch_runs(3)
    # Points alone replace the base point of a sweep with nothing varied.
    cfg.pop("vary")
    assert [n for n, _ in plan.load_plan(cfg, "/repo").points] == ["k_hydro=0.3+tubulin_uM=10.0", "pilot"]


def _edit(path, value):
    def f(cfg):
        *keys, last = path
        d = cfg
        for k in keys:
            d = d[k]
        if value is KeyError:
            del d[last]
        else:
            d[last] = value
    return f


@pytest.mark.parametrize("edit,message", [
    (_edit(["replicates"], KeyError), "missing setting"),
    (_edit(["replicate"], 3), "unknown setting"),
    (_edit(["sweep"], "a/b"), "sweep"),
    (_edit(["replicates"], 0), "replicates"),
    (_edit(["master_seed"], -1), "master_seed"),
    (_edit(["master_seed"], 1.5), "master_seed"),
    (_edit(["base"], {"k_on": 5}), "missing tubulin_uM, .* name a preset"),
    (_edit(["base", "preset"], "fast"), "base.preset: unknown 'fast'"),
    (_edit(["base", "k_off"], 1), "unknown k_off"),
    (_edit(["base", "k_on"], "five"), "expected a number"),
    (_edit(["base", "k_on"], True), "expected a number"),
    (_edit(["base", "k_on"], float("nan")), "not a finite"),
    (_edit(["base"], 5), "base: expected a mapping"),
    (_edit(["run_control", "event_limit"], 1e6), "expected an integer"),
    (_edit(["run_control", "detail_output"], 2), "0 or 1"),
    (_edit(["run_control", "stop_if_short"], 2), "0 or 1"),
    (_edit(["run_control", "event_limit"], 2 ** 31), "32-bit"),
    (_edit(["vary"], {"k_off": [1]}), "unknown parameter"),
    (_edit(["vary"], {"detail_output": [0, 1]}), "whole sweep"),
    (_edit(["vary"], {"k_on": []}), "non-empty list"),
    (_edit(["vary"], {"k_on": 5}), "non-empty list"),
    (_edit(["vary"], {"k_on": [5, 5]}), "listed twice"),
    (_edit(["vary"], {"out_band": [50, 60.5]}), "expected an integer"),
    (_edit(["points"], {"k_on": 5}), "list of parameter sets"),
    (_edit(["points"], [5]), r"points\[0\]: expected a mapping"),
    (_edit(["points"], [{"k_of": 5}]), r"points\[0\]: unknown parameter 'k_of'"),
    (_edit(["points"], [{}, {"out_band": 1.5}]), r"points\[1\]: out_band: expected an integer"),
    (_edit(["points"], [{"detail_output": 1}]), "whole sweep"),
    (_edit(["points"], [{"name": "a/b"}]), r"points\[0\].name"),
    (_edit(["points"], [{"name": "plots"}]), r"points\[0\].name"),
    (_edit(["points"], [{"tubulin_uM": 8}]), "two points are named tubulin_uM=8"),
    (_edit(["batch"], -1), "batch"),
    (_edit(["batch"], 2.0), "batch"),
    (_edit(["tables"], "gzip"), "tables: expected keep or drop"),
    (lambda cfg: cfg.update(tables="drop", batch=0), "tables: drop needs batched jobs"),
])
def test_bad_configs_are_refused(edit, message):
    cfg = copy.deepcopy(load("tiny.yaml"))
    edit(cfg)
    with pytest.raises(plan.ConfigError, match=message):
        plan.load_plan(cfg, "/repo")


# A stand-in simulator: prints its seed and arguments, writes a trace when
# asked, fails with status 2 when its hydrolysis rate is negative.
FAKE = r"""#!/bin/sh
printf 'seed=%s args=%s\n' "$MTSIM_SEED" "$*"
if [ -n "$FORT55" ]; then printf 'r1\nr2\nr3\n' > "$FORT55"; fi
case "${18}" in -*) echo "bad rate" >&2; exit 2 ;; esac
echo " // simulation time limit reached"
"""


@pytest.fixture
def fake_plan(tmp_path):
    binary = tmp_path / "fake mtsim"
    binary.write_text(FAKE)
    binary.chmod(0o755)
    cfg = load("tiny.yaml")
    cfg.update(mtsim=str(binary), results=str(tmp_path / "results"),
               vary={"k_hydro": [0.4, -1]}, replicates=1)
    cfg["run_control"]["detail_output"] = 1
    return plan.load_plan(cfg, str(tmp_path))


def test_a_run_writes_its_seed_script_table_and_trace(fake_plan):
    run = fake_plan.find("k_hydro=0.4", 0)
    d = fake_plan.run_dir(run)
    plan.execute(fake_plan, run, os.path.join(d, "mtsim.log"))
    assert sorted(os.listdir(d)) == ["fort.55", "mtsim.log", "run.sh", "seed", "table.txt"]
    with open(os.path.join(d, "seed")) as f:
        assert int(f.read()) == run.seed
    with open(os.path.join(d, "table.txt")) as f:
        table = f.read()
    assert table.startswith(f"seed={run.seed} args={' '.join(run.arguments())}\n")
    with open(os.path.join(d, "fort.55")) as f:
        assert f.read() == "r1\nr2\nr3\n"
    with open(fake_plan.mtsim, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(d, "run.sh")) as f:
        assert f"SHA-256 {digest}" in f.read()
    # run.sh alone, from anywhere, gives the same table.
    again = subprocess.run(["sh", os.path.join(d, "run.sh")], cwd="/", capture_output=True,
                           text=True, env={"PATH": os.environ["PATH"], "FORT55": "/dev/null"})
    assert again.stdout == table


def test_a_failed_run_leaves_only_its_log(fake_plan):
    run = fake_plan.find("k_hydro=-1", 0)
    d = fake_plan.run_dir(run)
    with pytest.raises(RuntimeError, match="status 2"):
        plan.execute(fake_plan, run, os.path.join(d, "mtsim.log"))
    assert os.listdir(d) == ["mtsim.log"]
    with open(os.path.join(d, "mtsim.log")) as f:
        log = f.read()
    assert log.startswith("bad rate\n") and "exited with status 2" in log


def test_a_failed_analysis_fails_the_batch_or_is_recorded(fake_plan, tmp_path, golden):
    import dataclasses
    import json
    import shutil

    from mtsim.sweep import batch

    # One run per job; the fake simulator's output is no table: its analysis fails.
    fake_plan = dataclasses.replace(fake_plan, batch=1)
    with pytest.raises(RuntimeError, match="analysis of run 0 .* failed: "):
        batch.run_batch(fake_plan, 0, str(tmp_path / "0.json"))
    batch.run_batch(dataclasses.replace(fake_plan, record_failures=True), 0,
                    str(tmp_path / "0.json"))
    with open(tmp_path / "0.json") as f:
        [record] = json.load(f)["runs"]
    assert record["analysis_failed"] is True
    d = fake_plan.run_dir(fake_plan.find(record["point"], 0))
    with open(os.path.join(d, "stats.json")) as f:
        failed = json.load(f)["analysis_failed"]
    assert failed["error"] and failed["log"].endswith("analyze.log") and failed["code"] is None
    # A table refused for its length says so by a code, which the study reads.
    shutil.copy(golden("default_1M"), os.path.join(d, "table.csv"))
    limited = dataclasses.replace(fake_plan, record_failures=True, analyze_args=["--max-rows", "1"])
    assert batch.analyse(limited, limited.find(record["point"], 0)) is False
    with open(os.path.join(d, "stats.json")) as f:
        failed = json.load(f)["analysis_failed"]
    assert failed["code"] == "too_many_rows" and "more than --max-rows 1" in failed["error"]
