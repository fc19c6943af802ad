import math
import warnings

import numpy as np
import pytest
from scipy import stats as scipy_stats

from mtsim.analysis.stats import (age_exposure, gamma_fit, garwood_interval, kaplan_meier,
                         linear_fit, poisson_rate, ratio, ratios, weighted_mean)
from mtsim.analysis import stats as stats_mod


def poisson_cdf(k, mu):
    return sum(math.exp(-mu + j * math.log(mu) - math.lgamma(j + 1)) for j in range(k + 1))


@pytest.mark.parametrize("k", [0, 1, 2, 5, 30, 200])
def test_garwood_interval_definition(k):
    low, high = garwood_interval(k, 0.95)
    # high: P(X <= k | high) = 2.5%; low: P(X >= k | low) = 2.5%.
    assert poisson_cdf(k, high) == pytest.approx(0.025, rel=1e-9)
    if k == 0:
        assert low == 0.0 and high == pytest.approx(-math.log(0.025), rel=1e-12)
    else:
        assert 1 - poisson_cdf(k - 1, low) == pytest.approx(0.025, rel=1e-8)
    assert low < k < high or k == 0


@pytest.mark.parametrize("level", [0.95, 0.5, 0.99, 1e-6, 1 - 1e-9])
def test_garwood_interval_is_chi2s_quantiles_to_the_bit(level):
    a = 1.0 - level
    for k in list(range(0, 400)) + [10 ** 4, 10 ** 7]:
        low = 0.0 if k == 0 else float(scipy_stats.chi2.ppf(a / 2, 2.0 * k)) / 2.0
        high = float(scipy_stats.chi2.ppf(1 - a / 2, 2.0 * k + 2.0)) / 2.0
        assert garwood_interval(k, level) == (low, high)


LEVELS = [0.95, 0.5, 0.9, 0.99, 1e-6, 1 - 1e-9]


def test_quantiles_are_scipy_stats_own_to_the_bit():
    for level in LEVELS:
        q = 0.5 + level / 2.0
        assert stats_mod._t_quantile(q, 1) == float(scipy_stats.t.ppf(q, 1))
        for df in list(range(1, 300)) + [10 ** 4, 10 ** 7]:
            assert stats_mod._t_quantile(q, df) == float(scipy_stats.t.ppf(q, df)), (level, df)
        assert float(stats_mod.special.ndtri(q)) == float(scipy_stats.norm.ppf(q))
        assert float(stats_mod.special.gammaincinv(0.5, level)) == \
            float(scipy_stats.chi2.ppf(level, 1)) / 2.0


@pytest.mark.parametrize("shape, rate", [(0.3, 0.01), (1.0, 2.0), (3.0, 0.02), (400.0, 7.0)])
def test_gamma_survival_is_scipys_to_the_bit(shape, rate):
    g = stats_mod.GammaFit(shape, rate)
    t = np.concatenate([[-1.0, -0.0, 0.0, 1e-300, np.inf, -np.inf, np.nan],
                        np.random.default_rng(3).exponential(shape / rate, 500)])
    want = scipy_stats.gamma.sf(t, shape, scale=1.0 / rate)
    assert np.array_equal(g.survival(t), want, equal_nan=True)
    assert type(g.survival(5.0)) is type(scipy_stats.gamma.sf(5.0, shape, scale=1 / rate))
    assert g.survival(5.0) == scipy_stats.gamma.sf(5.0, shape, scale=1.0 / rate)


def test_poisson_rate_scales_with_exposure():
    r = poisson_rate(4, 200.0)
    low, high = garwood_interval(4)
    assert (r.rate, r.low, r.high) == (0.02, low / 200.0, high / 200.0)
    empty = poisson_rate(0, 0.0)
    assert empty.rate is None and empty.low is None and empty.count == 0
    with pytest.raises(ValueError):
        garwood_interval(-1)


def test_weighted_mean_equal_weights_is_classical():
    x = [2.0, 2.5, 1.5]
    m = weighted_mean(x, [7.0, 7.0, 7.0])
    sd = float(np.std(x, ddof=1))
    half = 4.302652729749464 * sd / math.sqrt(3)    # t(0.975, 2 df)
    assert (m.n, m.mean) == (3, 2.0)
    assert m.sd == pytest.approx(sd) and m.low == pytest.approx(2.0 - half)
    assert m.high == pytest.approx(2.0 + half)


def test_weighted_mean_weights_by_duration():
    # 100 s at 2 and 300 s at 3: the mean over time is 2.75.
    m = weighted_mean([2.0, 3.0], [100.0, 300.0])
    assert m.mean == pytest.approx(2.75)
    # sd^2 = n/(n-1) * sum w (x - m)^2 / sum w = 2 * 75 / 400
    assert m.sd == pytest.approx(math.sqrt(2 * (100 * 0.75 ** 2 + 300 * 0.25 ** 2) / 400))
    assert m.high - m.mean == pytest.approx(12.706204736174696 * m.sd / math.sqrt(2))


@pytest.mark.parametrize("x, w, mean", [([], [], None), ([1.5], [3.0], 1.5),
                                        ([1.0, 2.0], [0.0, 0.0], None)])
def test_weighted_mean_too_few(x, w, mean):
    m = weighted_mean(x, w)
    assert m.mean == mean and m.sd is None and m.low is None and m.high is None


def test_weighted_mean_rejects_bad_weights():
    with pytest.raises(ValueError):
        weighted_mean([1.0, 2.0], [1.0, -1.0])
    with pytest.raises(ValueError):
        weighted_mean([1.0, 2.0], [1.0])


@pytest.mark.parametrize("part, whole", [
    ([0.0, 0.0, 0.0], [10.0, 20.0, 5.0]),        # never in the state
    ([10.0, 20.0, 5.0], [10.0, 20.0, 5.0]),      # always
    ([0.0, 19.0, 1.0], [10.0, 20.0, 1.0]),       # mostly 0 and 1: a t interval leaves [0, 1]
    ([1.0, 0.0], [1.0, 100.0]),
])
def test_ratio_interval_stays_in_the_unit_interval(part, whole):
    r = ratio(part, whole)
    assert r.value == pytest.approx(sum(part) / sum(whole))
    assert 0.0 <= r.low <= r.value <= r.high <= 1.0
    assert ratio(part, whole).low == r.low          # seeded: reproducible
    assert ratio(part[:1], whole[:1]).low is None


def test_ratios_over_one_whole_are_each_ratio():
    rng = np.random.default_rng(5)
    whole = rng.uniform(1.0, 100.0, 40)
    parts = [rng.uniform(0.0, 1.0, 40) * whole for _ in range(3)] + [np.zeros(40)]
    for together, part in zip(ratios(parts, whole), parts):
        assert together == ratio(part, whole)
    for n, scale in ((1, 1.0), (3, 0.0)):            # one unit; no whole
        assert ratios([p[:n] for p in parts], whole[:n] * scale) == \
            [ratio(p[:n], whole[:n] * scale) for p in parts]
    with pytest.raises(ValueError, match="differ in length"):
        ratios([whole, whole[:-1]], whole)


def test_kaplan_meier_counts_ties_and_censoring_at_event_times():
    rng = np.random.default_rng(8)
    d = np.round(rng.exponential(5.0, 300))          # many ties
    d[:3] = np.inf
    e = rng.random(300) < 0.6
    km = kaplan_meier(d, e)
    times = np.unique(d[e])
    at_risk = [(d >= t).sum() for t in times]
    deaths = [((d == t) & e).sum() for t in times]
    assert km.time.tolist() == times.tolist() and km.at_risk.tolist() == at_risk
    assert km.survival.tolist() == np.cumprod(1.0 - np.array(deaths) / np.array(at_risk,
                                                                              float)).tolist()


def test_kaplan_meier_by_hand():
    # 2, 3+, 4, 4, 6+: S(2) = 4/5, S(4) = 4/5 * 1/3 (3 at risk, 2 events).
    km = kaplan_meier([2, 3, 4, 4, 6], [True, False, True, True, False])
    assert km.time.tolist() == [2, 4] and km.at_risk.tolist() == [5, 3]
    assert km.survival == pytest.approx([0.8, 0.8 / 3])
    assert (km.events, km.censored, km.median) == (3, 2, 4.0)
    assert (km.low >= 0).all() and (km.high <= 1).all() and (km.low <= km.survival).all()


def test_gamma_fit_recovers_shape_with_censoring():
    rng = np.random.default_rng(3)
    d = rng.gamma(3.0, 1 / 0.02, 400)
    censor = rng.uniform(0, 600, 400)
    observed = d <= censor
    g = gamma_fit(np.minimum(d, censor), observed)
    assert g.shape_low < 3.0 < g.shape_high and g.rate_low < 0.02 < g.rate_high
    assert 0 < g.shape_low and g.shape_high < 6
    # Ignoring the censoring would bias the mean low.
    naive = gamma_fit(np.minimum(d, censor), np.ones(400, bool))
    assert naive.mean < 0.9 * g.mean
    assert gamma_fit([5.0], [True]).shape is None
    assert gamma_fit([300.0, 300.5], [True, True]).shape is None    # shape without bound


def test_age_exposure_splits_lifetimes_over_bins():
    ex, ev = age_exposure([5.0, 15.0, 25.0], [True, False, True], [0, 10, 20, np.inf])
    assert ex.tolist() == [25.0, 15.0, 5.0] and ev.tolist() == [1, 0, 1]


def test_linear_fit_and_root_interval():
    x = np.repeat([6.0, 8.0, 10.0, 12.0], 3)
    y = 0.4 * x - 1.6 + np.random.default_rng(1).normal(0, 0.05, x.size)
    f = linear_fit(x, y)
    assert f.slope_low < 0.4 < f.slope_high and f.intercept_low < -1.6 < f.intercept_high
    assert f.root == pytest.approx(-f.intercept / f.slope)
    assert f.root_low < 4.0 < f.root_high
    flat = linear_fit(x, np.random.default_rng(2).normal(0, 1, x.size))
    assert flat.root_low is None          # slope not distinct from 0: no bounded interval


def test_gamma_fit_survives_a_long_censored_lifetime_beside_two_close_ones():
    # Two observed lifetimes 8 s apart and one censored three times longer:
    # the moments' start is impossible for the censored one, the estimate exists.
    g = gamma_fit([752.5, 760.8, 2570.6], [True, True, False])
    assert g.reason is None and g.events == 2 and g.censored == 1
    assert g.shape_low < g.shape < g.shape_high and g.rate_low < g.rate < g.rate_high


@pytest.mark.parametrize("durations, observed, reason", [
    ([5.0], [True], stats_mod.GAMMA_TOO_FEW),
    ([300.0, 300.0, 900.0], [True, True, False], stats_mod.GAMMA_TOO_FEW),
    ([752.5, 760.8, 100.0], [True, True, False], stats_mod.GAMMA_SHAPE_LIMIT),
    ([300.0, 300.5], [True, True], stats_mod.GAMMA_SHAPE_LIMIT),
])
def test_gamma_fit_without_an_estimate_says_why(durations, observed, reason):
    g = gamma_fit(durations, observed)
    assert (g.shape, g.rate, g.reason) == (None, None, reason) and g.detail


def test_gamma_fit_is_total_over_small_lifetime_sets():
    """No exception on any small set of finite lifetimes; an estimate has an
    interval around it (or an open side flagged), a missing one a reason."""
    rng = np.random.default_rng(20261230)
    seen = set()
    for _ in range(60):
        n = int(rng.integers(2, 7))
        d = np.round(np.exp(rng.uniform(0.0, 9.0, n)), 1)
        if rng.random() < 0.3:                       # nearly equal lifetimes
            d[:] = d[0] * (1 + rng.uniform(0.0, 0.02, n))
        g = gamma_fit(d, rng.random(n) < 0.7)
        seen.add(g.reason)
        if g.shape is None:
            assert g.reason in (stats_mod.GAMMA_TOO_FEW, stats_mod.GAMMA_SHAPE_LIMIT,
                                stats_mod.GAMMA_NUMERICAL)
            continue
        assert g.reason is None and math.isfinite(g.log_likelihood)
        for low, value, high in ((g.shape_low, g.shape, g.shape_high),
                                 (g.rate_low, g.rate, g.rate_high)):
            assert (low is None or 0 < low < value) and (high is None or value < high)
            if low is None or high is None:
                assert g.warning == stats_mod.GAMMA_OPEN_INTERVAL
    assert None in seen and len(seen) >= 3           # the search reached every branch


def test_gamma_fit_of_lifetimes_of_three_values_ends_its_interval_search():
    # Lifetimes of three values, as regular frames give: the shape is large
    # and its profile search goes far out; it ends with an interval around it.
    d = [42.0] * 10 + [45.0] * 10 + [51.0] * 10
    narrow = gamma_fit(d, [True] * 30)
    assert narrow.shape > 50 and narrow.shape_low < narrow.shape < narrow.shape_high
    # One long survivor beside them forbids so narrow a law.
    wide = gamma_fit(d + [597.0], [True] * 30 + [False])
    assert wide.reason is None and wide.shape_low < wide.shape < min(wide.shape_high, 5.0)


def test_gamma_fit_keeps_numpys_error_state_and_warns_nothing():
    # A lifetime censored far in the tail: the survival underflows to 0 at
    # many points of the search, whose log is -inf (an impossible point).
    d, e = [1.0, 1.1, 1.2, 1.3, 5e4], [True, True, True, True, False]
    before = np.geterr()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quiet = gamma_fit(d, e)
    assert np.geterr() == before
    with np.errstate(all="raise"):
        assert gamma_fit(d, e) == quiet
        assert np.geterr()["divide"] == "raise"
