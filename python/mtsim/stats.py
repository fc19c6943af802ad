"""Small statistics toolkit: chi-square and Student t quantiles, Poisson and
mean confidence intervals, written with :mod:`math` only.

The distribution functions use the classic series / continued-fraction
expansions of the regularized incomplete gamma and beta functions; quantiles
are found by bisection on the distribution function, which is monotone, to
full double precision.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Sequence

__all__ = [
    "gamma_p",
    "beta_i",
    "chi2_cdf",
    "chi2_ppf",
    "t_cdf",
    "t_ppf",
    "garwood_interval",
    "Rate",
    "poisson_rate",
    "Mean",
    "weighted_mean",
]

_EPS = 1e-15
_MAX_ITER = 10000
_TINY = 1e-300


def _lentz_step(d: float, c: float, a_n: float, b_n: float) -> tuple[float, float]:
    """One step of the modified Lentz method for a continued fraction
    b_0 + a_1/(b_1 + a_2/(b_2 + ...)): the new 1/D and C after the term
    a_n/(b_n + ...), each kept away from zero."""
    d = b_n + a_n * d
    d = _TINY if abs(d) < _TINY else d
    c = b_n + a_n / c
    c = _TINY if abs(c) < _TINY else c
    return 1.0 / d, c


def gamma_p(a: float, x: float) -> float:
    """Regularized lower incomplete gamma function P(a, x), a > 0, x >= 0."""
    if a <= 0:
        raise ValueError("gamma_p needs a > 0")
    if x < 0:
        raise ValueError("gamma_p needs x >= 0")
    if x == 0:
        return 0.0
    if math.isinf(x):
        return 1.0
    log_front = a * math.log(x) - x - math.lgamma(a)
    if x < a + 1.0:
        # Series: P = x^a e^-x / Gamma(a+1) * sum x^n / ((a+1)...(a+n))
        term = total = 1.0 / a
        ap = a
        for _ in range(_MAX_ITER):
            ap += 1.0
            term *= x / ap
            total += term
            if abs(term) < abs(total) * _EPS:
                break
        return min(1.0, total * math.exp(log_front))
    # Continued fraction for Q = 1 - P (modified Lentz).
    b = x + 1.0 - a
    c = 1.0 / _TINY
    d = 1.0 / b
    h = d
    for i in range(1, _MAX_ITER):
        b += 2.0
        d, c = _lentz_step(d, c, -i * (i - a), b)
        delta = d * c
        h *= delta
        if abs(delta - 1.0) < _EPS:
            break
    return max(0.0, 1.0 - math.exp(log_front) * h)


def _beta_cf(a: float, b: float, x: float) -> float:
    qab, qap, qam = a + b, a + 1.0, a - 1.0
    c = 1.0
    d = 1.0 - qab * x / qap
    d = _TINY if abs(d) < _TINY else d
    d = 1.0 / d
    h = d
    for m in range(1, _MAX_ITER):
        m2 = 2 * m
        d, c = _lentz_step(d, c, m * (b - m) * x / ((qam + m2) * (a + m2)), 1.0)
        h *= d * c
        d, c = _lentz_step(d, c, -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2)), 1.0)
        delta = d * c
        h *= delta
        if abs(delta - 1.0) < _EPS:
            break
    return h


def beta_i(a: float, b: float, x: float) -> float:
    """Regularized incomplete beta function I_x(a, b), a, b > 0, 0 <= x <= 1."""
    if a <= 0 or b <= 0:
        raise ValueError("beta_i needs a > 0 and b > 0")
    if not 0.0 <= x <= 1.0:
        raise ValueError("beta_i needs 0 <= x <= 1")
    if x == 0.0 or x == 1.0:
        return x
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                     + a * math.log(x) + b * math.log1p(-x))
    if x < (a + 1.0) / (a + b + 2.0):
        return front * _beta_cf(a, b, x) / a
    return 1.0 - front * _beta_cf(b, a, 1.0 - x) / b


def chi2_cdf(x: float, df: float) -> float:
    """Distribution function of the chi-square law with ``df`` degrees of freedom."""
    if df <= 0:
        raise ValueError("chi-square needs df > 0")
    return 0.0 if x <= 0 else gamma_p(df / 2.0, x / 2.0)


def t_cdf(x: float, df: float) -> float:
    """Distribution function of Student's t law with ``df`` degrees of freedom."""
    if df <= 0:
        raise ValueError("Student t needs df > 0")
    if x == 0:
        return 0.5
    tail = 0.5 * beta_i(df / 2.0, 0.5, df / (df + x * x))
    return 1.0 - tail if x > 0 else tail


def _bisect(f, p: float, lo: float, hi: float) -> float:
    """Solve f(x) = p for increasing f on [lo, hi] (hi is grown as needed)."""
    while f(hi) < p:
        lo, hi = hi, hi * 2.0
    for _ in range(2000):
        mid = 0.5 * (lo + hi)
        if mid == lo or mid == hi:
            break
        if f(mid) < p:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def _check_p(p: float) -> None:
    if not 0.0 < p < 1.0:
        raise ValueError("probability must be strictly between 0 and 1")


def chi2_ppf(p: float, df: float) -> float:
    """Quantile of the chi-square law: the x with chi2_cdf(x, df) = p."""
    _check_p(p)
    if df <= 0:
        raise ValueError("chi-square needs df > 0")
    return _bisect(lambda x: chi2_cdf(x, df), p, 0.0, max(1.0, 2.0 * df))


def t_ppf(p: float, df: float) -> float:
    """Quantile of Student's t law."""
    _check_p(p)
    if df <= 0:
        raise ValueError("Student t needs df > 0")
    if p == 0.5:
        return 0.0
    if p < 0.5:
        return -t_ppf(1.0 - p, df)
    return _bisect(lambda x: t_cdf(x, df), p, 0.0, 1.0)


def garwood_interval(count: int, level: float = 0.95):
    """Exact (Garwood) confidence interval for the mean of a Poisson count.

    Returns (low, high) with low = chi2_ppf(a/2, 2k)/2 (0 for k = 0) and
    high = chi2_ppf(1 - a/2, 2k + 2)/2, where a = 1 - level.
    """
    if count < 0 or int(count) != count:
        raise ValueError("a Poisson count is a non-negative integer")
    _check_p(level)
    alpha = 1.0 - level
    low = 0.0 if count == 0 else chi2_ppf(alpha / 2.0, 2.0 * count) / 2.0
    high = chi2_ppf(1.0 - alpha / 2.0, 2.0 * count + 2.0) / 2.0
    return low, high


@dataclass
class Rate:
    """Events per unit exposure with an exact Poisson confidence interval."""

    count: int
    exposure: float              # seconds
    rate: Optional[float]        # per second; None without exposure
    low: Optional[float]
    high: Optional[float]
    level: float = 0.95

    def as_dict(self) -> dict:
        return {"count": self.count, "exposure_s": self.exposure,
                "per_s": self.rate, "ci_low_per_s": self.low,
                "ci_high_per_s": self.high, "level": self.level}


def poisson_rate(count: int, exposure: float, level: float = 0.95) -> Rate:
    """Rate count/exposure with its Garwood interval (None when exposure is 0)."""
    if exposure <= 0:
        return Rate(count, float(exposure), None, None, None, level)
    low, high = garwood_interval(count, level)
    return Rate(count, float(exposure), count / exposure, low / exposure,
                high / exposure, level)


@dataclass
class Mean:
    """Weighted mean of per-phase values with its spread and t interval."""

    n: int                       # number of phases
    mean: Optional[float]
    sd: Optional[float]          # weighted standard deviation across phases
    low: Optional[float]
    high: Optional[float]
    level: float = 0.95

    def as_dict(self) -> dict:
        return {"n": self.n, "mean": self.mean, "sd": self.sd,
                "ci_low": self.low, "ci_high": self.high, "level": self.level}


def weighted_mean(values: Sequence[float], weights: Sequence[float],
                  level: float = 0.95) -> Mean:
    """Weighted mean, weighted standard deviation and a t confidence interval.

    Meant for phase speeds weighted by phase duration, whose scatter shrinks
    as phases get longer (Var x_i proportional to 1 / w_i):

        mean = sum w x / sum w
        sd^2 = n / (n - 1) * sum w (x - mean)^2 / sum w
        interval: mean +- t(level, n - 1) * sd / sqrt(n)

    sd is the spread expected of a phase of average weight, and sd^2 / n the
    variance of the mean under that model.  sd and the interval need n >= 2.
    """
    xs = [float(x) for x in values]
    ws = [float(w) for w in weights]
    if len(xs) != len(ws):
        raise ValueError("values and weights differ in length")
    if any(not w >= 0 for w in ws):
        raise ValueError("weights must be non-negative")
    n = len(xs)
    total = sum(ws)
    if n == 0 or total <= 0:
        return Mean(n, None, None, None, None, level)
    mean = sum(w * x for w, x in zip(ws, xs)) / total
    if n < 2:
        return Mean(n, mean, None, None, None, level)
    var = n / (n - 1.0) * sum(w * (x - mean) ** 2 for w, x in zip(ws, xs)) / total
    sd = math.sqrt(var)
    half = t_ppf(0.5 + level / 2.0, n - 1.0) * sd / math.sqrt(n)
    return Mean(n, mean, sd, mean - half, mean + half, level)
