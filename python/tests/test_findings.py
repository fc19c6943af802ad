"""Cases where the analysis used to be wrong, each measured against what the
simulation is known to have done (the cap reference, or a built record)."""

import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO, binary, make_table
from mtsim import read_table
from mtsim.analysis.analyze import Settings, analyze_table

sys.path.insert(0, str(REPO / "validation"))
from accuracy import TARGETS, run_set  # noqa: E402

BIN, WHY_NOT = binary()
needs_binary = pytest.mark.skipif(BIN is None, reason=WHY_NOT or "")
PER_UM = 1625.0


def simulate(tmp_path, seed, tubulin=10, time_limit=3600):
    path = tmp_path / f"run{seed}.txt"
    env = dict(os.environ, MTSIM_SEED=str(seed), MTSIM_PROGRESS="0")
    args = [BIN, "8", "0", "1", "100000000", str(time_limit), "1000000", "1", "50", "0",
            "5", str(tubulin), "8", "11.5", "-7", "-7", "0", "0", "0.4"]
    with open(path, "wb") as out:
        subprocess.run(args, stdout=out, env=env, check=True, timeout=120)
    return read_table(path)


def test_shortening_speed_leaves_out_the_slow_start():
    # 300 s of growth, 2.4 s at -2.2 um/min while the cap is lost, 30 s at -18.
    t = np.arange(0.0, 332.4, 0.1)
    L = np.where(t < 300, 1 + 2.3 / 60 * t, 0.0)
    top = 1 + 2.3 * 5
    L = np.where((t >= 300) & (t < 302.4), top - 2.2 / 60 * (t - 300), L)
    L = np.where(t >= 302.4, top - 2.2 / 60 * 2.4 - 18 / 60 * (t - 302.4), L)
    a = analyze_table(make_table(t, np.round(L * PER_UM).astype(int)))
    assert a.shortening_speed.mean == pytest.approx(18.0, rel=0.01)   # was 16.9
    assert a.growth_speed.mean == pytest.approx(2.3, rel=0.01)


@needs_binary
def test_first_shortening_of_the_8_uM_example(tmp_path):
    """The first shortening (29.67-34.16 s) is -2.2 um/min for 2.4 s, then -17.9."""
    table = simulate(tmp_path, 243616636, tubulin=8, time_limit=60)
    p = next(p for p in analyze_table(table).phases if p.kind == "shortening")
    assert p.t0 == pytest.approx(29.667, abs=0.01) and p.t1 == pytest.approx(34.164, abs=0.01)
    assert p.speed == pytest.approx(-11.58, abs=0.01)          # the whole phase
    assert p.core_speed == pytest.approx(-17.9, rel=0.03)      # what is reported


@needs_binary
def test_near_the_seed_is_warned(tmp_path):
    a = analyze_table(simulate(tmp_path, 5, tubulin=8, time_limit=600))
    assert "near_seed" in a.warning_codes
    assert "near_seed" not in analyze_table(simulate(tmp_path, 5)).warning_codes


@needs_binary
def test_seed_distance_is_not_the_hysteresis(tmp_path):
    table = simulate(tmp_path, 1)
    base = analyze_table(table)
    fine = analyze_table(table, Settings(hysteresis=0.01))
    assert base.complete_depolymerisations == 11 and base.rescue.count == 0
    # A fine hysteresis used to turn every complete depolymerisation into a rescue.
    assert fine.complete_depolymerisations == 11


@needs_binary
def test_coarse_rows_are_warned_and_keep_their_depolymerisations(tmp_path):
    table = simulate(tmp_path, 1)
    t = table["time"]
    keep = np.r_[True, np.diff(np.floor(t / 10)) > 0]         # one row per 10 s
    thin = analyze_table(table.iloc[keep].reset_index(drop=True))
    assert "coarse_rows" in thin.warning_codes
    assert thin.complete_depolymerisations >= 8 and thin.rescue.count <= 2
    assert "coarse_rows" not in analyze_table(table).warning_codes


def test_cut_phases_are_warned():
    t = np.arange(0.0, 600.0, 0.5)
    a = analyze_table(make_table(t, np.round((0.01 + 2 / 60 * t) * PER_UM).astype(int)))
    assert "cut_phases" in a.warning_codes
    assert a.growth_lifetime.events == 0 and a.growth_lifetime.censored == 1


def fall_record(tops, grow=2.0, shrink=53.0, slow=2.2, slow_s=2.4, dt=0.05):
    """Growth from the seed to each top, the cap's slow start of a fall
    (``slow`` µm/min for ``slow_s`` s), then the fall to the seed at
    ``shrink`` µm/min and 5 s at the seed."""
    t, L, now = [], [], 0.0
    for top in tops:
        pieces = [(60 * top / grow, grow), (slow_s, -slow),
                  (60 * (top - slow / 60 * slow_s) / shrink, -shrink), (5.0, 0.0)]
        x = 0.0
        for seconds, v in pieces:
            s = np.arange(0.0, seconds, dt)
            t.append(now + s)
            L.append(np.maximum(x + v / 60 * s, 0.0))
            now += seconds
            x = max(x + v / 60 * seconds, 0.0)
    return np.concatenate(t), np.concatenate(L)


def test_a_fast_fall_to_the_seed_stays_a_catastrophe():
    # Falls from 1.6 um at 53 um/min last about 1.8 s after the slow start.
    t, L = fall_record([1.6] * 4, slow_s=0.1)
    a = analyze_table(make_table(t, np.round(0.01 * PER_UM + L * PER_UM).astype(int)))
    assert a.catastrophe.count == 4 and a.complete_depolymerisations == 4
    assert sum(a.growth_lifetimes[1]) == 4


@pytest.mark.parametrize("short", [
    [0.6, 0.7, 0.5, 0.6, 0.8],
    [1.3, 1.2, 1.4, 1.2, 1.3],      # their cores alone: about 44 um/min
])
def test_short_falls_do_not_pull_the_shortening_speed_down(short):
    # Falls under 1.5 um are mostly the slow start; the long ones give the speed.
    tops = [short[0], 10.0, short[1], short[2], 12.0, short[3], short[4], 9.0]
    t, L = fall_record(tops)
    a = analyze_table(make_table(t, np.round(0.01 * PER_UM + L * PER_UM).astype(int)))
    assert a.count("shortening") == 8 and a.shortening_speed.n == 3
    assert a.shortening_speed.mean == pytest.approx(53.0, rel=0.01)


@needs_binary
def test_rows_far_apart_in_length_are_warned(tmp_path):
    env = dict(os.environ, MTSIM_SEED="1", MTSIM_PROGRESS="0")
    with open(tmp_path / "t.txt", "wb") as out:            # a row every 1000 tubulins
        subprocess.run([BIN, "8", "0", "1", "100000000", "1800", "1000000", "1000000",
                        "1000", "0", *"5 10 8 11.5 -7 -7 0 0 0.4".split()],
                       stdout=out, env=env, check=True, timeout=120)
    a = analyze_table(read_table(tmp_path / "t.txt"))
    assert "coarse_steps" in a.warning_codes, a.warnings


@needs_binary
def test_accuracy_against_the_cap_reference(tmp_path):
    """A small accuracy study (the full one: validation/accuracy.py), and
    the same runs observed as a microscope would record them against their
    unobserved analysis."""
    for index, name in ((0, "default"), (2, "frequent rescues"), (6, "fast shortening")):
        r = run_set(BIN, name, index, runs=4, time_limit=1800, jobs=2, workdir=str(tmp_path))
        assert r.catastrophes[1] >= 10
        checks = r.checks()
        assert checks["growth"] and all(checks.values()), (name, r)
        rel = abs(r.shortening[0] / r.shortening[1] - 1)
        assert rel <= TARGETS["shortening"]
        if name == "fast shortening":
            # 2.6 um a frame: no fall has a measured core, and the speed is
            # that of the few falls with frames well inside them.
            measured, interior, falls = r.observed_falls
            assert measured == 0 and 0 < interior < 0.1 * falls, r.observed_falls
        assert all(r.observed_checks().values()), (name, r)


def test_a_csv_table_past_ten_thousand_seconds_is_analysed_whole(tmp_path):
    t = np.arange(0.5, 12000.0, 0.5)
    phase = t % 600                 # 20 cycles: 580 s up at 2 um/min, 20 s down at 58
    L = np.where(phase < 580, 2 / 60 * phase, 2 / 60 * 580 * (600 - phase) / 20)
    n = np.round((0.01 + L) * PER_UM).astype(int)
    lines = ["# mtsim 0.2.0 seed=7 args=8 0 1 0 12000 1000000 1 50 0",
             "event,time,n_tub,n_gtp,tip_spread,n_gdp_top,n_corner,n_truecorner"]
    lines += [f"{1000 * (k + 1)},{x!r},{m},{min(m, 100)},1.5,0,3,1"
              for k, (x, m) in enumerate(zip(t, n))]
    path = tmp_path / "long.csv"
    path.write_text("\n".join(lines) + "\n# simulation time limit reached\n")
    d = analyze_table(path).to_dict()
    assert d["simulated_time_s"] == t[-1] and d["events"] == 1000 * len(t)
    assert d["catastrophe"]["count"] == 20 and not any("overflow" in w["code"] for w in d["warnings"])


@needs_binary
def test_the_simulators_csv_table(tmp_path):
    env = dict(os.environ, MTSIM_SEED="3", MTSIM_PROGRESS="0", MTSIM_TABLE=str(tmp_path / "t.csv"))
    with open(tmp_path / "t.txt", "wb") as out:
        subprocess.run([BIN, "8", "0", "1", "300000", "3600", "1000000", "1", "50", "0",
                        *"5 10 8 11.5 -7 -7 0 0 0.4".split()],
                       stdout=out, env=env, check=True, timeout=120)
    fixed, full = read_table(tmp_path / "t.txt"), read_table(tmp_path / "t.csv")
    assert full.full_precision and full.seed == 3 and full.stop_message == fixed.stop_message
    assert full.stop_reason == "event_limit" and 290000 < int(full["event"].iloc[-1]) <= 300000
    np.testing.assert_array_equal(full["n_tub"], fixed["n_tub"])
    np.testing.assert_allclose(full["time"], fixed["time"], atol=5e-6)
    d = analyze_table(full).to_dict()
    # The event-limit stop comes after the last row: every one of the limit's events ran.
    assert d["events"] == 300000
    from mtsim.cli import plot
    assert plot.main([str(tmp_path / "t.csv"), "-o", str(tmp_path / "t.png")]) == 0
    assert d["catastrophe"]["count"] == analyze_table(fixed).catastrophe.count
