import csv
import json
import math
import os

import pytest
import yaml

import mtsim
from mtsim.analysis import pooling
from mtsim.analysis import stats as mtsim_stats
from mtsim.analysis.pooling import RunFigures
from mtsim.sweep import aggregate, batch, plan

CONFIG = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "workflows", "sweep", "config", "tiny.yaml")
T_975_2 = 4.302652729911275   # Student t, 97.5% quantile, 2 degrees of freedom


MTSIM = os.path.abspath(os.environ.get("MTSIM_BIN", os.path.join(
    os.path.dirname(CONFIG), "..", "..", "..", "build", "release", "mtsim")))


def make_plan(tmp_path, replicates=3, vary=None, **run_control):
    with open(CONFIG) as f:
        cfg = yaml.safe_load(f)
    cfg.update(mtsim=MTSIM if os.access(MTSIM, os.X_OK) else "/bin/true",
               results=str(tmp_path), replicates=replicates,
               vary=vary if vary is not None else {"tubulin_uM": [8, 12]})
    cfg["run_control"].update(run_control)
    return plan.load_plan(cfg, str(tmp_path))


def stats(stop="time_limit", end=60.0, growth=2.0, shortening=None,
          cat=0.0, rescue=None, cat_count=0, growth_time=60.0, shortening_time=None):
    if shortening is not None and shortening_time is None:
        shortening_time = 30.0
    return {"stop_reason": stop, "time": {"end_s": end},
            "growth_speed_um_per_min": {"mean": growth},
            "shortening_speed_um_per_min": {"mean": shortening},
            "catastrophe": {"per_s": cat, "count": cat_count, "exposure_s": growth_time},
            "rescue": {"per_s": rescue, "count": 0, "exposure_s": shortening_time},
            "time_fraction": {"growth": 1.0, "shortening": 0.0, "pause": 0.0},
            "length_um": {"mean": 1.0}, "complete_depolymerisations": 0}


def test_mean_and_interval_over_replicates(tmp_path):
    p = make_plan(tmp_path)
    recs = [aggregate.run_record(p, r, stats(growth=g, shortening=s, end=e))
            for r, g, s, e in zip(p.runs, [1.0, 2.0, 3.0, 5.0, 5.0, 5.0],
                                  [None, 10.0, None, 1.0, 2.0, 3.0], [60, 61, 62.5, 60, 60, 60])]
    eight, twelve = aggregate.summarize(p, recs)
    assert eight["point"] == "tubulin_uM=8" and eight["tubulin_uM"] == 8 and eight["runs"] == 3
    assert eight["total_sim_time_s"] == pytest.approx(183.5)
    assert eight["growth_speed_um_per_min_mean"] == pytest.approx(2.0)
    half = T_975_2 * 1.0 / math.sqrt(3)            # sd of 1, 2, 3 is 1
    assert eight["growth_speed_um_per_min_ci_low"] == pytest.approx(2.0 - half)
    assert eight["growth_speed_um_per_min_ci_high"] == pytest.approx(2.0 + half)
    # Only one replicate shortened: a mean, no interval.
    assert eight["shortening_speed_um_per_min_n"] == 1
    assert eight["shortening_speed_um_per_min_mean"] == 10.0
    assert eight["shortening_speed_um_per_min_ci_low"] is None
    # Only that one has shortening time to count rescues in.
    assert eight["rescue_per_s_n"] == 1 and eight["rescue_per_s_mean"] == 0.0
    # Identical replicates: a zero-width interval.
    assert twelve["growth_speed_um_per_min_ci_low"] == twelve["growth_speed_um_per_min_ci_high"] == 5.0
    assert twelve["shortening_speed_um_per_min_mean"] == pytest.approx(2.0)


def test_speeds_are_weighted_by_each_runs_phase_time(tmp_path):
    p = make_plan(tmp_path, replicates=2, vary={})
    recs = [aggregate.run_record(p, r, stats(growth=g, growth_time=w))
            for r, g, w in zip(p.runs, [1.0, 4.0], [600.0, 60.0])]
    [row] = aggregate.summarize(p, recs)
    assert row["growth_speed_um_per_min_mean"] == pytest.approx((600 + 4 * 60) / 660)
    assert row["growth_speed_um_per_min_n"] == 2


@pytest.mark.parametrize("stop,detail,trace_lines,events", [
    ("event_limit", 0, None, 20000),
    ("event_limit", 1, 20000, 20000),
    ("time_limit", 1, 1234, 1234),
    ("time_limit", 0, None, None),
    ("height_limit", 0, None, None),
    ("no_event", 1, 0, 0),
])
def test_events_are_counted_only_when_exact(tmp_path, stop, detail, trace_lines, events):
    p = make_plan(tmp_path, replicates=1, vary={}, detail_output=detail, event_limit=20000)
    run = p.runs[0]
    os.makedirs(p.run_dir(run))
    if trace_lines is not None:
        with open(os.path.join(p.run_dir(run), "fort.55"), "w") as f:
            f.write("  1.0  26  5  5  5  5  5  5  5  5  5  5  5  5  5\n" * trace_lines)
    figures = RunFigures.from_dict({"stop_reason": stop})
    assert aggregate.run_events(run, figures, p.run_dir(run)) == events


def test_total_events_only_when_every_run_has_a_count(tmp_path):
    p = make_plan(tmp_path, replicates=2, event_limit=20000)
    stops = ["event_limit"] * 3 + ["time_limit"]
    recs = []
    for r, stop in zip(p.runs, stops):
        os.makedirs(p.run_dir(r))
        recs.append(aggregate.run_record(p, r, stats(stop=stop)))
    eight, twelve = aggregate.summarize(p, recs)
    assert eight["total_events"] == 40000
    assert twelve["total_events"] is None


def test_aggregate_writes_csvs_and_a_plot_per_varied_parameter(tmp_path):
    p = make_plan(tmp_path, replicates=2, vary={"tubulin_uM": [8, 12], "k_hydro": [0.4, 0.1]})
    for i, r in enumerate(p.runs):
        os.makedirs(p.run_dir(r))
        with open(os.path.join(p.run_dir(r), "stats.json"), "w") as f:
            json.dump(stats(growth=float(i), shortening=None if i % 2 else 12.0), f)
    plots = {v: str(tmp_path / "plots" / f"{v}.png") for v in p.varied}
    aggregate.aggregate(p, str(tmp_path / "runs.csv"), str(tmp_path / "summary.csv"), plots)

    with open(tmp_path / "summary.csv") as f:
        rows = list(csv.DictReader(f))
    assert [r["point"] for r in rows] == [n for n, _ in p.points]
    assert list(rows[0])[:6] == ["point", "tubulin_uM", "k_hydro", "runs", "total_sim_time_s", "total_events"]
    assert rows[0]["growth_speed_um_per_min_mean"] == "0.5"
    assert rows[0]["shortening_speed_um_per_min_n"] == "1"
    assert rows[0]["shortening_speed_um_per_min_ci_low"] == "" and rows[0]["total_events"] == ""
    with open(tmp_path / "runs.csv") as f:
        runs = list(csv.DictReader(f))
    assert [int(r["run"]) for r in runs] == list(range(8))
    assert [int(r["seed"]) for r in runs] == [r.seed for r in p.runs]
    for path in plots.values():
        with open(path, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".part")]


def full_stats(growth=2.0, fraction=1.0, cats=0, growth_time=60.0, span=60.0, events=None,
               lifetimes=(), warnings=()):
    s = stats(growth=growth, cat_count=cats, cat=cats / growth_time if growth_time else None)
    s["warnings"] = list(warnings)
    s["catastrophe"]["exposure_s"] = growth_time
    s["rescue"]["exposure_s"] = span - growth_time
    s["time"]["span_s"] = span
    s["time_fraction"] = {"growth": fraction, "shortening": 1 - fraction, "pause": 0.0}
    s["growth_lifetimes"] = {"duration_s": [d for d, _ in lifetimes],
                             "catastrophe": [e for _, e in lifetimes]}
    if events is not None:
        s["events"] = events
    return s


def test_pooled_statistics_stay_in_their_physical_range(tmp_path):
    p = make_plan(tmp_path)
    # Per-run fractions 0, 1, 1 and catastrophe counts 0, 1, 0 over unequal growth.
    near = [{"code": "near_seed", "message": "the tube spends 60% of the time near the seed"}]
    recs = [aggregate.run_record(p, r, full_stats(fraction=f, cats=c, growth_time=g, span=600.0,
                                                  warnings=near if c == 0 else ()))
            for r, f, c, g in zip(p.runs, [0.0, 1.0, 1.0, 0.5, 0.5, 0.5], [0, 1, 0, 2, 2, 2],
                                  [1.0, 600.0, 600.0, 300.0, 300.0, 300.0])]
    eight, twelve = aggregate.summarize(p, recs)
    assert 0.0 <= eight["growth_fraction_ci_low"] <= eight["growth_fraction_ci_high"] <= 1.0
    assert eight["growth_fraction_mean"] == pytest.approx(2 / 3)
    # One catastrophe in 1201 s of growth, not the mean of 0/1, 1/600, 0/600.
    assert eight["catastrophe_per_s_mean"] == pytest.approx(1 / 1201)
    low, high = mtsim_stats.garwood_interval(1)
    assert eight["catastrophe_per_s_ci_low"] == pytest.approx(low / 1201)
    assert eight["catastrophe_per_s_ci_high"] == pytest.approx(high / 1201)
    assert eight["catastrophes_mean"] == pytest.approx(1 / 3) and eight["catastrophes_ci_low"] >= 0
    assert twelve["growth_fraction_ci_low"] == twelve["growth_fraction_ci_high"] == 0.5
    assert (eight["runs_near_seed_warning"], twelve["runs_near_seed_warning"]) == (2, 0)


def test_runs_without_phases_have_blank_statistics(tmp_path):
    p = make_plan(tmp_path, replicates=1)
    empty = {"stop_reason": "no_event", "time": {"end_s": 0.0, "span_s": 0.0},
             "growth_speed_um_per_min": {"mean": None}, "catastrophe": {"count": 0,
             "per_s": None, "exposure_s": 0.0}, "rescue": {"count": 0, "per_s": None,
             "exposure_s": 0.0}, "time_fraction": {"growth": None}}
    recs = [aggregate.run_record(p, r, empty) for r in p.runs]
    for row in aggregate.summarize(p, recs):
        assert row["growth_speed_um_per_min_mean"] is None
        assert row["catastrophe_per_s_mean"] is None and row["growth_fraction_mean"] is None


def test_growth_speed_against_tubulin_is_fitted(tmp_path):
    p = make_plan(tmp_path, vary={"tubulin_uM": [6, 8, 10, 12]})
    # v = (on c - off) / 1625 * 60 per 13 protofilaments: on-rate 5, off-rate 20 per pf.
    per_pf = 60 * 13 / 1625
    noise = [0.01, -0.01, 0.0]
    recs = [aggregate.run_record(p, r, full_stats(
                growth=(5 * r.params["tubulin_uM"] - 20) * per_pf + noise[r.replicate]))
            for r in p.runs]
    rows = aggregate.summarize(p, recs)
    row = rows[0]
    assert row["tubulin_fit_on_rate_per_uM_per_s"] == pytest.approx(5, rel=0.01)
    assert row["tubulin_fit_off_rate_per_s"] == pytest.approx(20, rel=0.05)
    assert row["tubulin_fit_critical_uM"] == pytest.approx(4, rel=0.03)
    assert row["tubulin_fit_critical_uM_ci_low"] < 4 < row["tubulin_fit_critical_uM_ci_high"]
    assert row["tubulin_fit_off_rate_per_s_ci_low"] < 20 < row["tubulin_fit_off_rate_per_s_ci_high"]
    plots = {"tubulin_uM": str(tmp_path / "t.png")}
    aggregate.plot_parameter(p, rows, "tubulin_uM", plots["tubulin_uM"])
    assert open(plots["tubulin_uM"], "rb").read(4) == b"\x89PNG"


def test_events_and_gamma_lifetimes_from_the_analysis(tmp_path):
    p = make_plan(tmp_path, replicates=2, vary={})
    rng = __import__("numpy").random.default_rng(4)
    recs = []
    for r in p.runs:
        life = [(float(d), True) for d in rng.gamma(3.0, 100.0, 60)]
        recs.append(aggregate.run_record(p, r, full_stats(events=123456, lifetimes=life)))
    assert recs[0]["events"] == 123456
    (row,) = aggregate.summarize(p, recs)
    assert row["total_events"] == 246912
    assert row["growth_lifetime_gamma_shape_ci_low"] < 3 < row["growth_lifetime_gamma_shape_ci_high"]


@pytest.mark.skipif(not os.access(MTSIM, os.X_OK), reason=f"no simulator at {MTSIM}")
def test_summary_is_run_manys_summary_of_the_same_runs(tmp_path):
    """The sweep's runs (executed and analysed as a batch job does) and
    run_many's of the same sets, seeds and replicates pool to the same row."""
    p = make_plan(tmp_path / "sweep", replicates=2, time_limit=120)
    for run in p.runs:
        plan.execute(p, run, str(tmp_path / f"{run.index}.log"))
        batch.analyse(p, run)
    aggregate.aggregate(p, str(tmp_path / "runs.csv"), str(tmp_path / "summary.csv"), {})
    with open(tmp_path / "summary.csv") as f:
        sweep_rows = list(csv.DictReader(f))

    common = {n: p.runs[0].params[n] for n in p.runs[0].params if n != "tubulin_uM"}
    runs = mtsim.run_many([{"tubulin_uM": 8}, {"tubulin_uM": 12}], cores=2,
                          master_seed=p.master_seed, replicates=2, binary=MTSIM, **common)
    assert [r.seed for r in runs] == [run.seed for run in p.runs]
    summary = runs.summary()
    assert summary["tubulin_uM"].tolist() == [8, 12]
    assert summary["catastrophes_n"].tolist() == [2, 2]
    for want, got in zip(sweep_rows, summary.to_dict("records")):
        for column in pooling.summary_columns():
            value = got[column]
            if value is None or (isinstance(value, float) and math.isnan(value)):
                assert want[column] == "", column
            else:
                assert float(want[column]) == value, column


@pytest.mark.skipif(not os.access(MTSIM, os.X_OK), reason=f"no simulator at {MTSIM}")
def test_a_batch_job_analyses_as_observed_when_its_options_say_so(tmp_path):
    """A fit from trace files gives its sweeps --observe: the batch job's
    stats.json is then the bytes of mtsim-analyze with those options."""
    import dataclasses
    import subprocess
    import sys
    p = dataclasses.replace(make_plan(tmp_path / "sweep", replicates=1, vary={}, time_limit=300),
                            analyze_args=["--observe", "3,0.05,0.3"])
    (run,) = p.runs
    plan.execute(p, run, str(tmp_path / "run.log"))
    batch.analyse(p, run)
    d = p.run_dir(run)
    want = subprocess.run([sys.executable, "-m", "mtsim.cli.analyze", "table.csv", "--json",
                           "--observe", "3,0.05,0.3"], cwd=d, capture_output=True,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(mtsim.__path__[0])))
    assert want.returncode == 0, want.stderr
    got = open(os.path.join(d, "stats.json"), "rb").read()
    assert got == want.stdout
    assert json.loads(got)["observation"]["frame_interval_s"] == 3.0


def test_a_growth_speed_that_does_not_change_with_tubulin_still_plots(tmp_path):
    # Every replicate at 2 um/min: a flat line, no critical concentration.
    p = make_plan(tmp_path, vary={"tubulin_uM": [8, 12], "k_hydro": [0.3, 0.5]})
    rows = aggregate.summarize(p, [aggregate.run_record(p, r, full_stats()) for r in p.runs])
    assert rows[0]["tubulin_fit_critical_uM"] is None
    aggregate.plot_parameter(p, rows, "tubulin_uM", str(tmp_path / "flat.png"))
    assert (tmp_path / "flat.png").read_bytes()[:4] == b"\x89PNG"
