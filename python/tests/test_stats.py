import math

import numpy as np
import pytest

from mtsim.stats import (chi2_cdf, chi2_ppf, garwood_interval, poisson_rate, t_cdf,
                         t_ppf, weighted_mean)


@pytest.mark.parametrize("p", [0.001, 0.025, 0.5, 0.975, 0.999])
def test_quantiles_against_closed_forms(p):
    # chi-square with 2 df is exponential; t with 1 df is Cauchy; t with 2 df
    # has t_p = (2p - 1) / sqrt(2 p (1 - p)).
    assert chi2_ppf(p, 2) == pytest.approx(-2 * math.log1p(-p), rel=1e-12)
    assert t_ppf(p, 1) == pytest.approx(math.tan(math.pi * (p - 0.5)), rel=1e-10, abs=1e-12)
    assert t_ppf(p, 2) == pytest.approx((2 * p - 1) / math.sqrt(2 * p * (1 - p)),
                                        rel=1e-10, abs=1e-12)


@pytest.mark.parametrize("df", [0.5, 1, 3, 7.5, 40, 400])
def test_quantiles_invert_distribution(df):
    for p in (0.01, 0.3, 0.9, 0.995):
        assert chi2_cdf(chi2_ppf(p, df), df) == pytest.approx(p, abs=1e-12)
        assert t_cdf(t_ppf(p, df), df) == pytest.approx(p, abs=1e-12)
    # chi-square with 1 df is the square of a standard normal.
    assert chi2_cdf(1.959963984540054 ** 2, 1) == pytest.approx(0.95, abs=1e-12)


def test_t_tends_to_normal():
    assert t_ppf(0.975, 1e7) == pytest.approx(1.959963984540054, rel=1e-6)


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
