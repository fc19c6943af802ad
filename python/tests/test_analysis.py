import json
import math

import numpy as np
import pytest

from conftest import make_table
from mtsim.analysis.analyze import AnalysisError, Settings, analyze_table
from mtsim.analysis.segment import CORE_CHUNK, core_fits, segment
from mtsim.analysis import segment as segment_mod
from mtsim.analysis.stats import garwood_interval

PER_UM = 1625.0
SEED_LEVEL = 0.01   # µm: what is left at the seed


DT, NOISE = 0.5, 0.02   # s between rows, µm of noise


def synthetic(pieces, dt=DT, noise=NOISE, l0=SEED_LEVEL, seed=7):
    """Piecewise-linear L(t) from (duration s, speed µm/min) pieces, sampled every
    dt with Gaussian noise, as (t, n_tub, true breakpoint times)."""
    t = np.arange(0.0, sum(d for d, _ in pieces) + dt / 2, dt)
    L = np.full_like(t, l0)
    t0, level, breaks = 0.0, l0, [0.0]
    for duration, speed in pieces:
        inside = t > t0
        L[inside] = level + speed / 60.0 * (np.minimum(t[inside], t0 + duration) - t0)
        t0 += duration
        level += speed / 60.0 * duration
        breaks.append(t0)
    L += np.random.default_rng(seed).normal(0.0, noise, len(t))
    return t, np.maximum(np.round(L * PER_UM), 0).astype(int), breaks


G, S, P = "growth", "shortening", "pause"

CASES = {
    # name: (pieces, options, kinds, catastrophes, rescues, to the seed)
    "sawtooth": ([(300, 2), (30, -20), (300, 2), (30, -20), (120, 2)], {},
                 [G, S, G, S, G], 2, 0, 2),
    "rescue": ([(300, 2), (18, -20), (240, 2), (36, -20), (60, 2)], {},
               [G, S, G, S, G], 2, 1, 1),
    "pause before catastrophe": ([(300, 2), (60, 0), (30, -20), (60, 2)], {},
                                 [G, P, S, G], 1, 0, 1),
    "pause inside growth": ([(200, 2), (60, 0), (200, 2)], {}, [G, P, G], 0, 0, 0),
    "ends mid-shortening": ([(300, 2), (15, -20)], {}, [G, S], 1, 0, 0),
    "never catastrophes": ([(600, 2)], {}, [G], 0, 0, 0),
    "dip within tolerance": ([(150, 2), (3, -2), (150, 2)], {}, [G], 0, 0, 0),
    "slow dip within tolerance": ([(150, 2), (6, -1.5), (150, 2)], {}, [G, P, G], 0, 0, 0),
    "short drop before pause": ([(200, 2), (1.5, -30), (20, 0)], {"min_duration": 3.0},
                                [G, P], 0, 0, 0),
    "short drop absorbed": ([(150, 2), (1.5, -30), (150, 2)], {"min_duration": 2.0},
                            [G], 0, 0, 0),
    "short drop kept": ([(150, 2), (1.5, -30), (150, 2)], {"min_duration": 1.0},
                        [G, S, G], 1, 1, 0),
    "starts shortening": ([(30, -20), (200, 2)], {}, [S, G], 0, 0, 1),
}


@pytest.mark.parametrize("name", list(CASES))
def test_segmentation_and_counts(name):
    pieces, options, kinds, cats, rescues, to_seed = CASES[name]
    l0 = SEED_LEVEL if pieces[0][1] >= 0 else 10.0 + SEED_LEVEL
    t, n, breaks = synthetic(pieces, l0=l0)
    a = analyze_table(make_table(t, n), Settings(**options))
    assert [p.kind for p in a.phases] == kinds
    assert (a.catastrophe.count, a.rescue.count, a.complete_depolymerisations) == \
        (cats, rescues, to_seed)

    # Phase boundaries fall on the true switch times (within what the noise
    # allows at a corner) and each phase has the speed it was built with, to
    # 2% plus four standard errors of a least-squares slope.
    if len(kinds) == len(pieces):
        for p, (duration, speed), b0, b1 in zip(a.phases, pieces, breaks, breaks[1:]):
            assert abs(p.t0 - b0) <= 3.0 and abs(p.t1 - b1) <= 3.0
            se = 60 * NOISE / duration * math.sqrt(12 / (duration / DT))
            assert p.speed == pytest.approx(speed, abs=0.02 * abs(speed) + 0.1 + 4 * se)

    grow_time = sum(p.duration for p in a.phases if p.kind == G)
    assert a.catastrophe.exposure == pytest.approx(grow_time)
    assert a.time_in[G] + a.time_in[S] + a.time_in[P] == pytest.approx(t[-1] - t[0])
    low, high = garwood_interval(cats)
    assert a.catastrophe.rate == pytest.approx(cats / grow_time)
    assert (a.catastrophe.low, a.catastrophe.high) == \
        pytest.approx((low / grow_time, high / grow_time))


def test_sawtooth_summary():
    t, n, _ = synthetic([(300, 2), (30, -20), (300, 2), (30, -20), (120, 2)])
    a = analyze_table(make_table(t, n))
    assert a.growth_speed.mean == pytest.approx(2.0, abs=0.03)
    assert a.shortening_speed.mean == pytest.approx(20.0, abs=0.5)   # positive speed
    assert a.growth_speed.n == 3 and a.shortening_speed.n == 2
    assert a.growth_speed.low < 2.0 < a.growth_speed.high
    assert a.fractions[G].value == pytest.approx(720 / 780, abs=0.01)
    assert a.rescue.count == 0 and a.rescue.exposure == pytest.approx(60, abs=1.5)
    assert a.rescue.high == pytest.approx(-math.log(0.025) / a.rescue.exposure)
    # Two triangles 10 µm high (mean 5 µm), then a ramp up to 4 µm.
    expected = (2 * (300 * 5 + 30 * 5) + 120 * 2) / 780 + SEED_LEVEL
    assert a.mean_length == pytest.approx(expected, abs=0.02)


def test_without_shortening_speeds_and_rescue_are_undefined():
    t, n, _ = synthetic([(600, 2)])
    d = analyze_table(make_table(t, n)).to_dict()
    assert d["shortening_speed_um_per_min"]["mean"] is None
    assert d["rescue"]["per_s"] is None and d["rescue"]["count"] == 0
    assert d["catastrophe"]["ci_high_per_s"] == pytest.approx(-math.log(0.025) / 600)
    json.dumps(d, allow_nan=False)


def test_tubulins_per_um_scales_lengths_and_speeds():
    t, n, _ = synthetic([(300, 2), (30, -20), (120, 2)])
    a = analyze_table(make_table(t, n), Settings(tubulins_per_um=2 * PER_UM, hysteresis=0.1))
    assert a.growth_speed.mean == pytest.approx(1.0, abs=0.02)
    assert a.max_length == pytest.approx(5.0, abs=0.05)


@pytest.mark.parametrize("seed, tolerance, min_duration", [
    (1, 0.0, 2.0), (2, 0.05, 5.0), (3, 0.2, 2.0), (4, 0.0, 0.0)])
def test_segmentation_invariants_on_random_walks(seed, tolerance, min_duration):
    rng = np.random.default_rng(seed)
    t = np.cumsum(rng.uniform(0.0, 1.0, 3000))
    L = np.cumsum(rng.normal(0.0, 0.08, 3000)) + rng.normal(0.0, 0.02) * t
    phases = segment(t, L, tolerance, min_duration, 0.5)
    # The phases tile the record, on rows, and neighbours differ in kind.
    assert phases[0].start == 0 and phases[-1].end == len(t) - 1
    for p, q in zip(phases, phases[1:]):
        assert p.end == q.start and p.kind != q.kind
    # No phase is shorter than the minimum duration (unless it is alone).
    assert len(phases) == 1 or min(p.duration for p in phases) >= min_duration
    for p in phases:
        assert p.speed == pytest.approx(60 * np.polyfit(t[p.start:p.end + 1],
                                                        L[p.start:p.end + 1], 1)[0])
        if p.kind != "pause":
            assert abs(p.speed) >= 0.5 and (p.speed > 0) == (p.kind == "growth")


def three_pieces(n, first, last, rng):
    """n rows 1 s apart: slow (0.1/row) to row ``first``, fast (1/row) to row
    ``last``, slow again, with a little noise."""
    k = np.arange(n, dtype=float)
    L = 0.1 * np.minimum(k, first) + np.clip(k - first, 0, last - first) \
        + 0.1 * np.maximum(k - last, 0)
    return k, L + rng.normal(0.0, 1e-3, n)


def test_core_fits_of_many_phases_are_those_of_each_alone():
    """Phases of many lengths in one evaluation (several grid shapes, more
    ranges than one chunk, short ones with no core): each finds its own
    transitions, exactly as when fitted alone; a flat phase, whose pairs all
    fit equally, takes the first pair of breaks."""
    rng = np.random.default_rng(11)
    ts, Ls, ranges, expected = [], [], [], []
    at = 0
    for n in [11, 12, 13, 40, 41, 57, 60, 97, 150, 196, 197, 250, 400, 900, 5, 40]:
        first, last = max(2, n // 8), n - max(2, n // 8) - 1
        k, L = three_pieces(n, first, last, rng)
        ts.append(k + (ts[-1][-1] + 1 if ts else 0.0))
        Ls.append(L)
        ranges.append((at, at + n - 1))
        expected.append((first, last) if n >= 12 else None)
        at += n
    for n in (12, 48, 300):                       # flat: every pair ties
        ts.append(np.arange(n) + ts[-1][-1] + 1)
        Ls.append(np.full(n, 2.0))
        ranges.append((at, at + n - 1))
        expected.append((2, n - n // 4 - 1))
        at += n
    t, L = np.concatenate(ts), np.concatenate(Ls)
    together = core_fits(t, L, ranges)
    assert sum(min(48, (j - i + 1) // 4 - 1) ** 2 for i, j in ranges if j - i >= 11) \
        > 2 * CORE_CHUNK
    for (i, j), got, want in zip(ranges, together, expected):
        assert got == core_fits(t, L, [(i, j)])[0]
        if want is None:
            assert got is None
        elif np.ptp(L[i:j + 1]) == 0:
            assert got == want
        else:                                     # a break lies on the grid (every row
            grid = (j - i + 1) / 4 / 48            # up to 196 rows, then sparser)
            assert abs(got[0] - want[0]) <= 1 + grid and abs(got[1] - want[1]) <= 1 + grid


@pytest.mark.parametrize("n", [12, 13, 15, 16, 99, 195, 196, 197, 1000, 4097, 123457])
def test_core_breaks_are_evenly_spaced_rows(n):
    quarter = n // 4
    count = min(48, quarter - 1)
    a, b = segment_mod._core_breaks(n)
    assert a.tolist() == np.unique(np.linspace(2, quarter, count).astype(int)).tolist()
    assert b.tolist() == np.unique(np.linspace(n - quarter, n - 2, count).astype(int)).tolist()


def test_segment_rejects_bad_input():
    with pytest.raises(ValueError, match="decrease"):
        segment([0.0, 2.0, 1.0], [0.0, 1.0, 2.0])
    with pytest.raises(ValueError, match="finite"):
        segment([0.0, float("nan")], [0.0, 1.0])
    assert segment([5.0], [1.0]) == []


@pytest.mark.parametrize("t, n", [([], []), ([1.0], [30]), ([2.0, 2.0], [30, 31])])
def test_a_table_without_phases_has_null_statistics(t, n):
    d = analyze_table(make_table(np.array(t), np.array(n, dtype=int))).to_dict()
    assert d["phases"] == [] and d["growth_speed_um_per_min"]["mean"] is None
    assert d["catastrophe"]["per_s"] is None and d["time_fraction"]["growth"] is None
    assert "no_phases" in {w["code"] for w in d["warnings"]}
    json.dumps(d, allow_nan=False)


@pytest.mark.parametrize("t, n, words", [
    ([float("nan"), float("nan")], [30, 31], "first row"),
    ([1.0, 3.0, 2.0], [30, 31, 32], "decreases at row 3"),
])
def test_unusable_tables(t, n, words):
    with pytest.raises(AnalysisError, match=words):
        analyze_table(make_table(np.array(t), np.array(n)))


def test_overflowed_times_are_cut_off(golden):
    a = analyze_table(golden("ties_extreme"))
    assert a.rows == 19884 and a.rows_used == 292
    assert a.t_end == pytest.approx(9857.94166)
    assert "time_overflow" in a.warning_codes
    assert any("analysed the first 292" in w.message for w in a.warnings)


def test_default_parameter_run(golden):
    """10^6 events of the default parameters: growth about 2.3 µm/min, shortening
    16-18 µm/min, a catastrophe every few minutes, shrinkages back to the seed."""
    a = analyze_table(golden("default_1M"))
    assert 2.0 < a.growth_speed.mean < 2.6
    assert 14.0 < a.shortening_speed.mean < 19.0
    assert a.catastrophe.count == 2 and a.complete_depolymerisations == 2
    assert 1 / 600 < a.catastrophe.rate < 1 / 120
    assert a.t_end == pytest.approx(740.50666)
    assert a.fractions[G].value > 0.8


def test_cap_reference_marks_transitions_by_the_cap():
    from mtsim.analysis.reference import cap_reference
    t = np.arange(0.0, 100.0, 0.5)
    gtp = np.full(t.size, 150)
    L = 5 + 2 / 60 * t
    gtp[(t >= 20) & (t < 30)] = 0        # catastrophe, then a rescue at 30 s, 2.7 um up
    gtp[(t >= 24) & (t < 25)] = 12       # a half-second flicker inside it: no rescue
    gtp[(t >= 60) & (t < 80)] = 0        # catastrophe, ends at the seed
    L = np.where((t >= 20) & (t < 30), L[t == 20][0] - 18 / 60 * (t - 20), L)
    L = np.where((t >= 60) & (t < 80), np.maximum(0.01, 3 - 18 / 60 * (t - 60)), L)
    ref = cap_reference(t, L, gtp)
    assert (ref.catastrophes, ref.rescues, ref.complete_depolymerisations) == (2, 1, 1)
    assert [e.capped for e in ref.episodes] == [True, False, True, False, True]
    assert ref.growth_speed == pytest.approx(2.0, rel=1e-6)


def test_cap_reference_growth_speed_leaves_out_the_seed_and_the_caps_loss():
    """Capped from the seed on: 5 s at the seed, 20 s of growth at 2 um/min,
    4 s shortening at 6 um/min while the cap goes, then uncapped down to the
    seed at 50 um/min; and a capped excursion of 0.1 um that never leaves
    the seed.  Only the 2 um/min growth is the growth speed."""
    from mtsim.analysis.reference import cap_reference
    dt, seed = 0.1, 0.01
    pieces = []                             # (duration s, um/min, capped)
    for _ in range(3):
        pieces += [(5, 0, True), (20, 2, True), (4, -6, True), (None, -50, False)]
    pieces += [(3, 2, True), (1, -6, True), (None, -50, False), (5, 0, True)]
    t, L, gtp, x, now = [], [], [], seed, 0.0
    for duration, v, capped in pieces:
        n = int(round(duration / dt)) if duration else \
            max(int(np.ceil((x - seed) / (-v / 60 * dt))), 1)
        for _ in range(n):
            t.append(now)
            L.append(x)
            gtp.append(150 if capped else 0)
            now += dt
            x = max(x + v / 60 * dt, seed)
    ref = cap_reference(t, L, gtp)
    assert (ref.catastrophes, ref.complete_depolymerisations) == (4, 4)
    assert ref.growth_speed == pytest.approx(2.0, rel=1e-9)
    assert ref.capped_growth_speed < 1.9            # the seed's and the cap's loss mixed in
    # Each growth from its last row within 0.2 um of the seed to its top.
    assert ref.growth_fit_time == pytest.approx(3 * (20 - 0.19 / (2 / 60)), abs=3 * 2 * dt)
    assert ref.growth_time == pytest.approx(3 * 29 + 9, abs=4 * dt)


def test_catastrophe_triggered_average():
    from mtsim.analysis.analyze import triggered_average
    t = np.arange(0.0, 200.0, 0.5)
    y = np.where((t % 100) < 60, 100.0, 0.0)          # the cap drops at 60 s and 160 s
    tr = triggered_average(t, {"n_gtp": y}, [60.0, 160.0])
    lag = np.asarray(tr["lag_s"])
    mean = np.asarray(tr["n_gtp"]["mean"])
    assert lag[0] == -30 and lag[-1] == 10 and tr["n"] == [2] * len(lag)
    assert (mean[lag < 0] == 100).all() and (mean[lag >= 0.5] == 0).all()
    assert triggered_average(t, {"n_gtp": y}, [5.0])["n"][0] == 0   # -25 s is before the record
