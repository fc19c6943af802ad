"""Trace files: reading and writing them, their analysis per trace and pooled,
and the commands that take them."""

import json
import math

import numpy as np
import pandas as pd
import pytest

from conftest import make_table, table_text
from mtsim import FormatError, analyze_traces, observe, read_traces, write_traces
from mtsim.analysis.analyze import Settings, analyze_table
from mtsim.analysis.traces import interior_speed, measure_noise, trace_settings
from mtsim.cli import analyze as analyze_cli
from mtsim.cli import plot as plot_cli
from mtsim.fit.targets import TargetsError, parse_targets
from mtsim.io.traces import is_trace_path

PER_UM = 1625.0


def sawtooth(cycles=4, grow=2.4, shrink=18.0, top=8.0, dt=3.0, phase=1.0):
    """(t, true L): growth from the seed to ``top`` µm and a fall back to it,
    ``cycles`` times, sampled every ``dt`` s from ``phase`` s."""
    up, down = 60 * top / grow, 60 * top / shrink
    period = up + down + 20.0                       # 20 s at the seed between cycles
    t = np.arange(phase, cycles * period, dt)
    x = t % period
    L = np.where(x < up, grow / 60 * x,
                 np.where(x < up + down, top - shrink / 60 * (x - up), 0.0))
    return t, L


def frame(name, t, L):
    return pd.DataFrame({"trace": name, "time_s": t, "length_um": L})


def test_a_trace_file_reads_back_what_was_written(tmp_path):
    a = frame("mt 1", [0.0, 3.0, 6.0], [0.1 + 1e-12, math.nan, 2.5])
    b = frame("b", [0.5, 3.5], [1.0 / 3.0, 7.25])
    # Interleaved rows: each trace keeps its rows, traces their first appearance.
    mixed = pd.concat([a.iloc[:1], b.iloc[:1], a.iloc[1:], b.iloc[1:]], ignore_index=True)
    write_traces(mixed, tmp_path / "t.csv", comments=["made by a test", "second"])
    got = read_traces(tmp_path / "t.csv")
    want = pd.concat([a, b], ignore_index=True)
    assert list(got["trace"]) == list(want["trace"])
    np.testing.assert_array_equal(got["time_s"], want["time_s"])
    np.testing.assert_array_equal(got["length_um"], want["length_um"])   # NaN == NaN here
    assert got.attrs["comments"] == ["made by a test", "second"]
    text = (tmp_path / "t.csv").read_text().splitlines()
    assert text[2] == "trace,time_s,length_um" and "mt 1,3.0," in text


@pytest.mark.parametrize("body, line, message", [
    ("trace,time,length\n", 2, "expected the trace header"),
    ("trace,time_s,length_um\na,0,1,2\n", 3, "expected 3 comma-separated fields"),
    ("trace,time_s,length_um\na,x,1\n", 3, "time_s is not a number"),
    ("trace,time_s,length_um\na,,1\n", 3, "time_s is not a number"),
    ("trace,time_s,length_um\na,0,inf\n", 3, "not a finite number"),
    ("trace,time_s,length_um\na,3,1\nb,1,1\na,3,1\n", 5, "does not follow"),
    ("trace,time_s,length_um\n,3,1\n", 3, "empty trace name"),
    ("# only a comment\n", None, "no trace header"),
])
def test_malformed_trace_files_name_the_line(tmp_path, body, line, message):
    path = tmp_path / "bad.csv"
    path.write_text("# a comment\n" + body)
    with pytest.raises(FormatError) as e:
        read_traces(path)
    assert e.value.lineno == line and message in str(e.value)


def test_a_trace_file_is_told_from_a_table_by_its_header(tmp_path):
    long_comments = "".join(f"# {'x' * 100}\n" for _ in range(2000))    # past one read
    (tmp_path / "t.csv").write_text(long_comments + "trace,time_s,length_um\na,0,1\n")
    (tmp_path / "table.csv").write_text(
        "# mtsim 0.1.0 seed=5 args=8\n"
        "event,time,n_tub,n_gtp,tip_spread,n_gdp_top,n_corner,n_truecorner\n")
    assert is_trace_path(tmp_path / "t.csv")
    assert not is_trace_path(tmp_path / "table.csv")
    assert not is_trace_path(tmp_path / "missing.csv")


def observed(rng, t, L, noise=0.05, detect=0.3):
    return np.where(L < detect, np.nan, L + rng.normal(0, noise, len(L)))


def test_noisy_frames_give_the_record_s_speeds_and_transitions():
    rng = np.random.default_rng(4)
    t, L = sawtooth(cycles=5)
    r = analyze_traces(frame("a", t, observed(rng, t, L)))
    a = r.pooled
    # 50 nm of noise measured as such; the thresholds follow from it and the frames.
    assert r.noise_um == pytest.approx(0.05, rel=0.15) and r.noise_measured
    assert r.frame_interval_s == 3.0
    assert a.settings.hysteresis == pytest.approx(4 * math.sqrt(2) * r.noise_um)
    assert a.settings.min_duration == pytest.approx(4.5)
    assert a.catastrophe.count == 5 and a.complete_depolymerisations == 5
    assert a.rescue.count == 0
    assert a.growth_speed.mean == pytest.approx(2.4, rel=0.02)
    assert a.shortening_speed.mean == pytest.approx(18.0, rel=0.03)
    # The first growth starts at the seed (undetected), so it is not censored.
    assert a.growth_lifetime.censored == 0 and a.growth_lifetime.events == 5


def falls(cycles=6, grow=2.4, top=5.0, shrink=53.0, dt=3.0, phase=1.0):
    """(t, true L) of fast falls that start as the cap is lost (3 s at
    -3 um/min, then ``shrink``), from ``top`` to the seed: 3-4 frames a fall."""
    loss_s, loss = 3.0, 3.0
    up, start = 60 * top / grow, top - loss / 60 * loss_s
    down = 60 * start / shrink
    period = up + loss_s + down + 20.0
    t = np.arange(phase, cycles * period, dt)
    x = t % period
    L = np.where(x < up, grow / 60 * x,
                 np.where(x < up + loss_s, top - loss / 60 * (x - up),
                          np.where(x < up + loss_s + down,
                                   start - shrink / 60 * (x - up - loss_s), 0.0)))
    return t, L


@pytest.mark.parametrize("start, end, hysteresis, frames", [
    (0, 7, 0.5, (1, 3)),        # up to the first undetected frame
    (2, 7, 0.5, None),          # frame 3 alone
    (0, 3, 0.5, (1, 2)),
    (0, 3, 0.8, (1, 2)),        # 4 and 3 lie more than 0.8 inside [2, 5]
    (0, 3, 1.2, None),          # not more than 1.2: near the turning points
    (0, 4, 0.5, (1, 3)),        # an undetected end is at the seed
    (0, 4, 2.5, None),          # 4, 3 and 2 are within 2.5 of 5 or of 0
])
def test_interior_frames_lie_inside_the_phase_s_ends(start, end, hysteresis, frames):
    t = np.arange(8.0)
    L = np.array([5.0, 4.0, 3.0, 2.0, math.nan, 0.5, math.nan, 1.0])
    x = interior_speed(t, L, start, end, hysteresis)
    if frames is None:
        assert x is None
    else:
        assert x.speed == pytest.approx(-60.0) and x.duration == frames[1] - frames[0]


def test_fast_falls_of_a_few_frames_take_their_speed_from_the_interior_frames():
    """No fall has a measured core: each is a max frame near the peak, a
    frame or two in the cap's loss or on the fall, and an undetected one;
    the slope of all of them mixes the growth and the cap's loss in."""
    rng = np.random.default_rng(5)
    parts = []
    for k in range(3):
        t, L = falls(phase=0.3 + k)
        parts.append(frame(f"mt{k}", t, observed(rng, t, L)))
    r = analyze_traces(pd.concat(parts, ignore_index=True))
    v = r.pooled.shortening_speed
    short = [p for p in r.pooled.phases if p.kind == "shortening"]
    assert len(short) == 18 and not any(p.core_measured for p in short)
    assert v.n == sum(x is not None for xs, a in zip(r.interiors, r.traces)
                      for x, p in zip(xs, a.phases) if p.kind == "shortening")
    assert v.n >= 10 and v.mean == pytest.approx(53.0, rel=0.03)
    # Each trace's own speed follows the same rule.
    for a in r.traces:
        assert a.shortening_speed.mean == pytest.approx(53.0, rel=0.05)


def test_measured_cores_keep_the_run_rule_beside_short_falls():
    rng = np.random.default_rng(6)
    t1, L1 = falls()
    t2, L2 = sawtooth(cycles=2, shrink=18.0, top=12.0)      # 13-frame falls: measured
    r = analyze_traces(pd.concat([frame("fast", t1, observed(rng, t1, L1)),
                                  frame("slow", t2, observed(rng, t2, L2))],
                                 ignore_index=True))
    v = r.pooled.shortening_speed
    measured = [p for p in r.pooled.phases if p.kind == "shortening" and p.core_measured]
    assert len(measured) == 2 and v.n == 2
    assert v.mean == pytest.approx(18.0, rel=0.03)


def test_falls_shorter_than_a_frame_give_no_shortening_speed():
    rng = np.random.default_rng(7)
    t, L = falls(top=2.0)                  # 2 um at 53 um/min: inside one frame
    r = analyze_traces(frame("a", t, observed(rng, t, L)))
    a = r.pooled
    assert a.count("shortening") == 6 and a.shortening_speed.n == 0
    assert a.shortening_speed.mean is None and r.traces[0].shortening_speed.mean is None
    assert a.growth_speed.mean == pytest.approx(2.4, rel=0.05)
    assert "speed_not_measured" in r.warning_codes
    d = r.to_dict()
    assert d["shortening_speed_um_per_min"]["mean"] is None
    assert "no shortening phase has a measured core" in r.format_text()


def test_shortening_lifetimes_pool_over_the_traces():
    """Falls from 6 to 2 um rescued, one trace cut in a fall."""
    rng = np.random.default_rng(3)
    parts = []
    for k, (n, end) in enumerate(((4, None), (3, -4))):
        t = np.arange(0.5 + k, n * 230.0, 3.0)
        x = t % 230
        L = np.where(x < 200, 2 + 1.2 / 60 * x, 6 - 8.0 / 60 * (x - 200))
        keep = slice(None, end)
        parts.append(frame(f"mt{k}", t[keep], observed(rng, t, L)[keep]))
    r = analyze_traces(pd.concat(parts, ignore_index=True))
    one, two = r.traces
    km = r.pooled.shortening_lifetime
    assert km.events == r.pooled.rescue.count == one.rescue.count + two.rescue.count
    assert km.events == one.shortening_lifetime.events + two.shortening_lifetime.events
    assert km.censored == one.shortening_lifetime.censored + \
        two.shortening_lifetime.censored >= 1
    assert km.median == pytest.approx(30.0, abs=6.0)
    assert r.to_dict()["shortening_lifetime"]["events"] == km.events
    assert f"shortening lifetime {km.events} ended in a rescue" in r.format_text()


def test_a_trace_that_starts_away_from_the_seed_has_its_first_growth_censored():
    t, L = sawtooth(cycles=2)
    keep = t > 100                                     # starts mid-growth
    a = analyze_traces(frame("a", t[keep], L[keep]), noise_um=0.0).pooled
    assert a.catastrophe.count == 2 and a.growth_lifetime.events == 1


def test_traces_pool_their_counts_phases_and_exposure():
    rng = np.random.default_rng(8)
    t1, L1 = sawtooth(cycles=3, phase=0.5)
    t2, L2 = sawtooth(cycles=2, grow=1.8, phase=2.0)
    df = pd.concat([frame("one", t1, observed(rng, t1, L1)),
                    frame("two", t2, observed(rng, t2, L2))], ignore_index=True)
    r = analyze_traces(df)
    one, two = r.traces
    assert r.names == ["one", "two"]
    assert r.pooled.catastrophe.count == one.catastrophe.count + two.catastrophe.count == 5
    assert r.pooled.catastrophe.exposure == pytest.approx(
        one.catastrophe.exposure + two.catastrophe.exposure)
    assert len(r.pooled.phases) == len(one.phases) + len(two.phases)
    assert len(r.pooled.growth_lifetimes[0]) == len(one.growth_lifetimes[0]) + \
        len(two.growth_lifetimes[0])
    # The pooled speed lies between the traces' own (duration-weighted).
    lo, hi = sorted([one.growth_speed.mean, two.growth_speed.mean])
    assert lo < r.pooled.growth_speed.mean < hi
    assert r.pooled.fractions["growth"].units == 2


def test_a_noise_free_trace_analyses_as_the_table_of_the_same_record():
    t, L = sawtooth(cycles=3, dt=0.5)
    n = np.round(L * PER_UM).astype(int)
    table = analyze_table(make_table(t, n), cut_start=False)
    traced = analyze_traces(frame("a", t, n / PER_UM), frame_interval_s=0.5,
                            noise_um=0.0).pooled
    assert traced.settings == Settings()
    assert [(p.kind, p.start, p.end) for p in traced.phases] == \
        [(p.kind, p.start, p.end) for p in table.phases]
    assert traced.shortening_speed.mean == pytest.approx(table.shortening_speed.mean)
    assert traced.catastrophe.count == table.catastrophe.count


@pytest.mark.parametrize("noise, frames, hysteresis, min_duration", [
    (None, None, 0.2, 2.0),           # nothing known: the run analysis's thresholds
    (0.01, 1.0, 0.2, 2.0),            # fine frames and little noise change nothing
    (0.05, 3.0, 4 * math.sqrt(2) * 0.05, 4.5),
    (0.1, 5.0, 4 * math.sqrt(2) * 0.1, 7.5),
])
def test_thresholds_follow_the_noise_and_the_frames(noise, frames, hysteresis, min_duration):
    s = trace_settings(frames, noise)
    assert s.hysteresis == pytest.approx(hysteresis)
    assert s.min_duration == pytest.approx(min_duration)


def test_the_measured_noise_ignores_the_turning_points():
    rng = np.random.default_rng(1)
    t, L = sawtooth(cycles=6, dt=2.0)
    L = L + 0.5                                        # always detected
    for sd in (0.03, 0.1):
        df = frame("a", t, L + rng.normal(0, sd, len(t)))
        assert measure_noise(df) == pytest.approx(sd, rel=0.12)


@pytest.fixture
def trace_file(tmp_path):
    rng = np.random.default_rng(2)
    t, L = sawtooth(cycles=3)
    df = pd.concat([frame(k, t, observed(rng, t, L)) for k in ("a", "b")], ignore_index=True)
    write_traces(df, tmp_path / "traces.csv", comments=["test"])
    return tmp_path / "traces.csv"


def test_analyze_json_of_a_trace_file_has_a_run_s_keys_and_each_trace(
        trace_file, golden, capsys):
    assert analyze_cli.main([str(trace_file), "--json"]) == 0
    d = json.loads(capsys.readouterr().out)
    assert analyze_cli.main([str(golden("default_1M")), "--json"]) == 0
    run = json.loads(capsys.readouterr().out)
    assert set(run) <= set(d)
    assert [x["trace"] for x in d["traces"]] == ["a", "b"]
    assert d["catastrophe"]["count"] == sum(x["catastrophe"]["count"] for x in d["traces"]) == 6
    assert d["cap"]["mean_n_gtp_in_growth"]["value"] is None
    assert d["observation"]["noise_measured"] is True
    assert analyze_cli.main([str(trace_file), "--noise-um", "0.05",
                             "--frame-interval", "3", "--json"]) == 0
    given = json.loads(capsys.readouterr().out)
    assert given["observation"] == {"frame_interval_s": 3.0, "noise_um": 0.05,
                                    "noise_measured": False}


def test_trace_file_commands_fail_in_one_line(tmp_path, trace_file, capsys):
    bad = tmp_path / "bad.csv"
    bad.write_text("trace,time_s,length_um\na,1,2\na,0,3\n")
    assert analyze_cli.main([str(bad)]) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "bad.csv:3" in err and "does not follow" in err
    assert plot_cli.main([str(trace_file), "--snapshots", "fort.50", "-o",
                          str(tmp_path / "x.png")]) == 2
    assert "trace file" in capsys.readouterr().err


def test_plot_of_a_trace_file(trace_file, tmp_path):
    out = tmp_path / "traces.png"
    assert plot_cli.main([str(trace_file), "-o", str(out)]) == 0
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_analyze_observe_is_the_observation_model_then_the_trace_analysis(tmp_path, capsys):
    t = np.arange(0.0, 1200.0, 0.5)
    x = t % 400
    L = np.where(x < 360, 2.4 / 60 * x, 2.4 / 60 * 360 * (400 - x) / 40)
    table = make_table(t, np.round((0.01 + L) * PER_UM).astype(int))
    table.path = str(tmp_path / "t.txt")
    (tmp_path / "t.txt").write_text(table_text(list(zip(t, table["n_tub"]))))
    assert analyze_cli.main([table.path, "--observe", "3,0.05,0.3", "--observe-seed", "4",
                             "--json"]) == 0
    d = json.loads(capsys.readouterr().out)
    want = analyze_traces(observe([table], 3.0, 0.05, 0.3, seed=4), frame_interval_s=3.0,
                          noise_um=0.05).pooled
    assert d["catastrophe"]["count"] == want.catastrophe.count == 3
    assert d["growth_speed_um_per_min"]["mean"] == pytest.approx(want.growth_speed.mean)
    assert d["parameters"]["hysteresis_um"] == pytest.approx(4 * math.sqrt(2) * 0.05)


def targets_with(trace_file, **condition):
    return {"fit": {"k_hydro": [0.2, 0.8]},
            "conditions": [{"tubulin_uM": 10, "traces": trace_file.name, **condition}]}


def test_a_fit_condition_measures_its_targets_from_a_trace_file(trace_file):
    scope = {"frame_interval_s": 3, "noise_um": 0.05, "detect_um": 0.3}
    t = parse_targets(targets_with(trace_file, observe=scope,
                                   statistics=["growth_speed_um_per_min",
                                               "catastrophe_per_min"]),
                      folder=str(trace_file.parent))
    targets = t.conditions[0].targets
    assert set(targets) == {"growth_speed_um_per_min", "catastrophe_per_min"}
    speed, se = targets["growth_speed_um_per_min"]
    assert speed == pytest.approx(2.4, rel=0.03) and 0 < se < 0.1 * speed
    rate, se = targets["catastrophe_per_min"]
    pooled = analyze_traces(trace_file, frame_interval_s=3.0, noise_um=0.05).pooled
    assert rate == pytest.approx(60 * pooled.catastrophe.rate) and se > 0
    assert t.analyze_args == ["--observe", "3.0,0.05,0.3"]


@pytest.mark.parametrize("condition, message", [
    ({}, "observe: a condition with traces says how"),
    ({"observe": {"frame_interval_s": 3}}, "observe: expected"),
    ({"observe": {"frame_interval_s": 3, "noise_um": 0.05}, "statistics": ["speed"]},
     "unknown statistic"),
    ({"observe": {"frame_interval_s": 3, "noise_um": 0.05},
      "statistics": ["rescue_per_min"]}, "rescue_per_min is not determined"),
    ({"observe": {"frame_interval_s": 3, "noise_um": 0.05},
      "catastrophe_per_min": [0.2, 0.02]}, "measures its statistics from them"),
])
def test_trace_conditions_that_cannot_be_fitted_are_refused(trace_file, condition, message):
    with pytest.raises(TargetsError, match=message):
        parse_targets(targets_with(trace_file, **condition), folder=str(trace_file.parent))


def test_trace_conditions_share_one_microscope(trace_file):
    data = targets_with(trace_file, observe={"frame_interval_s": 3, "noise_um": 0.05})
    other = dict(data["conditions"][0], tubulin_uM=12,
                 observe={"frame_interval_s": 5, "noise_um": 0.05})
    with pytest.raises(TargetsError, match="one microscope"):
        parse_targets({**data, "conditions": data["conditions"] + [other]},
                      folder=str(trace_file.parent))
    typed = {"tubulin_uM": 12, "growth_speed_um_per_min": [2.0, 0.1]}
    with pytest.raises(TargetsError, match="give every condition as traces"):
        parse_targets({**data, "conditions": data["conditions"] + [typed]},
                      folder=str(trace_file.parent))


def test_a_warning_of_many_traces_is_one_line_that_counts_them():
    t = np.arange(0.0, 600.0, 3.0)
    # Near the seed for 67, 75 and 83 % of the time: one kind of warning.
    near = [frame(name, t, np.where(t % 60 < 30, np.nan,
                                    np.where(t % 60 < 40 + 5 * k, 0.4, 1.5)))
            for k, name in enumerate("abc")]
    far = frame("d", t, 5 + 2.0 / 60 * t)
    r = analyze_traces(pd.concat(near + [far], ignore_index=True), noise_um=0.05)
    seed = [w for w in r.warnings if w.code == "near_seed"]
    assert len(seed) == 1 and seed[0].message.startswith("in 3 of 4 traces, e.g. trace a:")
    assert len(r.warning_codes) == len(r.warnings)          # one line per code
    assert {w["code"] for w in r.to_dict()["warnings"]} == r.warning_codes
