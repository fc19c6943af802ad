"""Estimates with their intervals, on scipy's special functions and optimisers.

Every result carries its interval and, where there is a choice, the method:

* :func:`poisson_rate`: a count over an exposure, exact (Garwood) interval;
* :func:`weighted_mean`: a duration-weighted mean of phase values, Student t;
* :func:`ratio`: a share of pooled totals (a time fraction, a dynamicity),
  percentile bootstrap over independent units, so a fraction's interval
  stays inside [0, 1];
* :func:`kaplan_meier`: survival of lifetimes with right censoring, with a
  log-log (Kalbfleisch-Prentice) pointwise interval inside [0, 1];
* :func:`gamma_fit`: maximum-likelihood gamma law of censored lifetimes,
  intervals from the profile likelihood;
* :func:`binned_hazard`: events per exposure in bins of a covariate;
* :func:`linear_fit`: least-squares line with t intervals, and the root of
  the line with Fieller's interval.

The quantiles and the gamma law's survival are scipy.stats' distributions'
own special functions (t.ppf is stdtrit, norm.ppf ndtri, chi2.ppf
2 gammaincinv, gamma.sf gammaincc; the same bits), called without the
distributions' argument checks and without importing scipy.stats, which
would add about 0.09 s of CPU to the start of every process that analyses (a
sweep's batch jobs); only :func:`linear_fit` imports it.
"""

from __future__ import annotations

import functools
import math
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

import numpy as np
from scipy import optimize, special

__all__ = ["garwood_interval", "Rate", "poisson_rate", "Mean", "weighted_mean",
           "Ratio", "ratio", "ratios", "Survival", "kaplan_meier", "GammaFit", "gamma_fit",
           "GAMMA_TOO_FEW", "GAMMA_SHAPE_LIMIT", "GAMMA_NUMERICAL", "GAMMA_OPEN_INTERVAL",
           "Hazard", "binned_hazard", "LinearFit", "linear_fit"]

LEVEL = 0.95
BOOTSTRAP_RESAMPLES = 2000
BOOTSTRAP_SEED = 20240601      # fixed, so that a report is reproducible
GAMMA_LOG_SHAPE = (-7.0, 9.2)  # gamma shapes from 0.001 to 10^4


def _t_quantile(q: float, df: int) -> float:
    """Student t's quantile, scipy.stats.t.ppf(q, df) for 0 < q < 1."""
    return float(special.stdtrit(df, q))


def _check_level(level: float) -> None:
    if not 0.0 < level < 1.0:
        raise ValueError("confidence level must be strictly between 0 and 1")


def garwood_interval(count: int, level: float = LEVEL):
    """Exact (Garwood) interval for the mean of a Poisson count:
    chi2(a/2, 2k)/2 (0 for k = 0) to chi2(1 - a/2, 2k + 2)/2, a = 1 - level."""
    if count < 0 or int(count) != count:
        raise ValueError("a Poisson count is a non-negative integer")
    _check_level(level)
    alpha = 1.0 - level
    # chi2.ppf(q, 2k) / 2 is scipy's 2 gammaincinv(k, q) / 2, to the bit (the
    # factors of 2 are exact), without the distribution's checks on each call.
    low = 0.0 if count == 0 else float(special.gammaincinv(float(count), alpha / 2.0))
    high = float(special.gammaincinv(float(count) + 1.0, 1.0 - alpha / 2.0))
    return low, high


@dataclass
class Rate:
    """Events per unit exposure with an exact Poisson confidence interval."""

    count: int
    exposure: float              # seconds
    rate: Optional[float]        # per second; None without exposure
    low: Optional[float]
    high: Optional[float]
    level: float = LEVEL

    @property
    def per_s(self) -> Optional[float]:
        return self.rate

    @property
    def per_min(self) -> Optional[float]:
        return None if self.rate is None else 60.0 * self.rate

    def as_dict(self) -> dict:
        return {"count": self.count, "exposure_s": self.exposure,
                "per_s": self.rate, "ci_low_per_s": self.low,
                "ci_high_per_s": self.high, "level": self.level,
                "method": "exact Poisson (Garwood)"}


def poisson_rate(count: int, exposure: float, level: float = LEVEL) -> Rate:
    """Rate count/exposure with its Garwood interval (None when exposure is 0)."""
    if exposure <= 0:
        return Rate(int(count), float(exposure), None, None, None, level)
    low, high = garwood_interval(count, level)
    return Rate(int(count), float(exposure), count / exposure, low / exposure,
                high / exposure, level)


@dataclass
class Mean:
    """Weighted mean of per-phase values with its spread and t interval."""

    n: int                       # number of phases
    mean: Optional[float]
    sd: Optional[float]          # weighted standard deviation across phases
    low: Optional[float]
    high: Optional[float]
    level: float = LEVEL

    def as_dict(self) -> dict:
        return {"n": self.n, "mean": self.mean, "sd": self.sd,
                "ci_low": self.low, "ci_high": self.high, "level": self.level}


def weighted_mean(values: Sequence[float], weights: Sequence[float],
                  level: float = LEVEL) -> Mean:
    """Weighted mean, weighted standard deviation and a t confidence interval.

    Meant for phase speeds weighted by phase duration, whose scatter shrinks
    as phases get longer (Var x_i proportional to 1 / w_i):

        mean = sum w x / sum w
        sd^2 = n / (n - 1) * sum w (x - mean)^2 / sum w
        interval: mean +- t(level, n - 1) * sd / sqrt(n)

    sd is the spread expected of a phase of average weight, and sd^2 / n the
    variance of the mean under that model.  sd and the interval need n >= 2.
    """
    x = np.asarray(values, dtype=float)
    w = np.asarray(weights, dtype=float)
    if x.shape != w.shape:
        raise ValueError("values and weights differ in length")
    if not (w >= 0).all():
        raise ValueError("weights must be non-negative")
    n = len(x)
    total = float(w.sum())
    if n == 0 or total <= 0:
        return Mean(n, None, None, None, None, level)
    mean = float(w @ x) / total
    if n < 2:
        return Mean(n, mean, None, None, None, level)
    sd = math.sqrt(n / (n - 1.0) * float(w @ (x - mean) ** 2) / total)
    half = _t_quantile(0.5 + level / 2.0, n - 1) * sd / math.sqrt(n)
    return Mean(n, mean, sd, mean - half, mean + half, level)


@dataclass
class Ratio:
    """sum(part) / sum(whole) over units, with a bootstrap interval."""

    value: Optional[float]
    low: Optional[float]
    high: Optional[float]
    units: int
    level: float = LEVEL

    def as_dict(self) -> dict:
        return {"value": self.value, "ci_low": self.low, "ci_high": self.high,
                "units": self.units, "level": self.level,
                "method": f"percentile bootstrap over {self.units} units"}


@functools.lru_cache(maxsize=4)
def _resamples(n: int) -> np.ndarray:
    """The bootstrap's unit indices for n units: seeded, so the same for
    every ratio over n units (an analysis pools five over its cycles)."""
    idx = np.random.default_rng(BOOTSTRAP_SEED).integers(0, n, size=(BOOTSTRAP_RESAMPLES, n))
    idx.setflags(write=False)
    return idx


def ratio(part: Sequence[float], whole: Sequence[float], level: float = LEVEL) -> Ratio:
    """Pooled ratio sum(part)/sum(whole) with a percentile bootstrap interval.

    The units (time blocks of a run, runs of a sweep point) are resampled
    with replacement; each resample's pooled ratio lies between the smallest
    and the largest unit ratio, so a fraction's interval stays in [0, 1] and
    a positive quantity's stays positive.  The resampling is seeded: the same
    input gives the same interval.  No interval for fewer than two units.
    """
    return ratios([part], whole, level)[0]


def ratios(parts: Sequence[Sequence[float]], whole: Sequence[float],
           level: float = LEVEL) -> List[Ratio]:
    """:func:`ratio` of each part over one whole, which is resampled once."""
    w = np.asarray(whole, dtype=float)
    ps = [np.asarray(part, dtype=float) for part in parts]
    if any(p.shape != w.shape for p in ps):
        raise ValueError("part and whole differ in length")
    _check_level(level)
    n = len(w)
    total = float(w.sum())
    if n == 0 or total <= 0:
        return [Ratio(None, None, None, n, level) for _ in ps]
    if n < 2:
        return [Ratio(float(p.sum()) / total, None, None, n, level) for p in ps]
    idx = _resamples(n)
    ws = w[idx].sum(axis=1)
    alpha = 1.0 - level
    out = []
    for p in ps:
        rs = p[idx].sum(axis=1)[ws > 0] / ws[ws > 0]
        low, high = np.quantile(rs, [alpha / 2.0, 1.0 - alpha / 2.0])
        out.append(Ratio(float(p.sum()) / total, float(low), float(high), n, level))
    return out


# ---------------------------------------------------------------------------
# Lifetimes
# ---------------------------------------------------------------------------

@dataclass
class Survival:
    """Kaplan-Meier survival S(t) just after each distinct event time."""

    time: np.ndarray
    survival: np.ndarray
    low: np.ndarray
    high: np.ndarray
    at_risk: np.ndarray
    events: int
    censored: int
    median: Optional[float]
    level: float = LEVEL

    def as_dict(self) -> dict:
        return {"events": self.events, "censored": self.censored,
                "median_s": self.median, "level": self.level,
                "method": "Kaplan-Meier, log-log interval",
                "time_s": self.time.tolist(), "survival": self.survival.tolist(),
                "ci_low": self.low.tolist(), "ci_high": self.high.tolist(),
                "at_risk": self.at_risk.tolist()}


def kaplan_meier(durations: Sequence[float], observed: Sequence[bool],
                 level: float = LEVEL) -> Survival:
    """Kaplan-Meier estimate of the survival of lifetimes ``durations``;
    ``observed`` is False for a lifetime cut short (right-censored).

    Greenwood's variance on the log(-log S) scale gives a pointwise interval
    inside [0, 1]; where S = 1 or 0 the interval collapses to the point.
    """
    d = np.asarray(durations, dtype=float)
    e = np.asarray(observed, dtype=bool)
    if d.shape != e.shape:
        raise ValueError("durations and observed differ in length")
    times, deaths = np.unique(d[e], return_counts=True)
    at_risk = (len(d) - np.sort(d).searchsorted(times, side="left")).astype(float)
    deaths = deaths.astype(float)
    s = np.cumprod(1.0 - deaths / at_risk)
    with np.errstate(divide="ignore", invalid="ignore"):
        green = np.cumsum(deaths / (at_risk * (at_risk - deaths)))
        z = float(special.ndtri(0.5 + level / 2.0))      # scipy.stats.norm.ppf
        se = np.sqrt(green) / np.abs(np.log(s))
        low = s ** np.exp(z * se)
        high = s ** np.exp(-z * se)
    inside = (s > 0) & (s < 1) & np.isfinite(se)
    low = np.where(inside, low, s)
    high = np.where(inside, high, s)
    below = np.flatnonzero(s <= 0.5)
    median = float(times[below[0]]) if below.size else None
    return Survival(times, s, low, high, at_risk.astype(int), int(e.sum()),
                    int((~e).sum()), median, level)


# Why a gamma fit has no estimate (``GammaFit.reason``), stable codes:
GAMMA_TOO_FEW = "gamma_too_few_events"        # fewer than two distinct observed lifetimes
GAMMA_SHAPE_LIMIT = "gamma_shape_at_limit"     # the likelihood rises toward a shape of 0.001 or 10^4
GAMMA_NUMERICAL = "gamma_numerical_failure"    # the optimiser found no finite maximum
# An estimate whose interval runs past the searched range on one side has
# that side None and carries this code in ``GammaFit.warning``.
GAMMA_OPEN_INTERVAL = "gamma_interval_open"


@dataclass
class GammaFit:
    """Gamma law of lifetimes, density rate^k t^(k-1) e^(-rate t) / Gamma(k).

    ``shape`` and ``rate`` are None where no estimate exists; ``reason`` then
    gives the code (GAMMA_TOO_FEW, GAMMA_SHAPE_LIMIT, GAMMA_NUMERICAL) and
    ``detail`` the words."""

    shape: Optional[float]
    rate: Optional[float]        # per second
    shape_low: Optional[float] = None
    shape_high: Optional[float] = None
    rate_low: Optional[float] = None
    rate_high: Optional[float] = None
    events: int = 0
    censored: int = 0
    log_likelihood: Optional[float] = None
    level: float = LEVEL
    reason: Optional[str] = None
    warning: Optional[str] = None
    detail: Optional[str] = None

    @property
    def mean(self) -> Optional[float]:
        return None if self.shape is None else self.shape / self.rate

    def survival(self, t) -> np.ndarray:
        """P(lifetime > t): scipy.stats.gamma.sf(t, shape, scale=1/rate)."""
        x = np.asarray(t, dtype=float) / (1.0 / self.rate)
        return np.where(x <= 0, 1.0, special.gammaincc(self.shape, np.maximum(x, 0.0)))[()]

    def as_dict(self) -> dict:
        return {"shape": self.shape, "shape_ci": [self.shape_low, self.shape_high],
                "rate_per_s": self.rate, "rate_ci_per_s": [self.rate_low, self.rate_high],
                "mean_s": self.mean, "events": self.events, "censored": self.censored,
                "log_likelihood": self.log_likelihood, "level": self.level,
                "reason": self.reason, "warning": self.warning, "detail": self.detail,
                "method": "maximum likelihood with right censoring, "
                          "profile-likelihood intervals"}


# ln(rate) is searched within this distance of its starting value (e^30).
GAMMA_LOG_RATE_SPAN = 30.0
_HUGE = 1e300


def _without_fp_warnings(f):
    """f called under np.errstate(all="ignore").  On numpy 1.x errstate's
    Python wrappers cost a fifth of a call of the likelihood, so there the
    error object it would set is set directly."""
    if not hasattr(np, "seterrobj"):
        def quiet(*args):
            with np.errstate(all="ignore"):
                return f(*args)
        return quiet
    with np.errstate(all="ignore"):
        off = list(np.geterrobj())

    def quiet(*args):
        saved = list(np.geterrobj())
        np.seterrobj(off)
        try:
            return f(*args)
        finally:
            np.seterrobj(saved)
    return quiet


def _gamma_nll(d: np.ndarray, e: np.ndarray):
    """Negative log-likelihood in (ln shape, ln rate); finite everywhere
    (a point where it cannot be evaluated counts as impossible, _HUGE).  The
    terms are scipy.stats.gamma's logpdf and logsf, written with
    scipy.special: the same values, without the distribution's argument
    checks on every one of the fit's many calls.  A point the optimisers
    ask for again is answered from a memo."""
    de, dc = d[e], d[~e]
    memo = {}

    @_without_fp_warnings
    def loglik(k: float, scale: float) -> float:
        x = de / scale
        ll = float(np.add.reduce(special.xlogy(k - 1.0, x) - x - special.gammaln(k)
                                 - np.log(scale)))
        if dc.size:
            ll += float(np.add.reduce(np.log(special.gammaincc(k, dc / scale))))
        return ll

    def nll(theta):
        a, b = float(theta[0]), float(theta[1])
        if not (math.isfinite(a) and math.isfinite(b)) or abs(a) > 700 or abs(b) > 700:
            return _HUGE
        value = memo.get((a, b))
        if value is None:
            ll = loglik(math.exp(a), 1.0 / math.exp(b))
            value = memo[(a, b)] = -ll if math.isfinite(ll) else _HUGE
        return value
    return nll


def gamma_fit(durations: Sequence[float], observed: Sequence[bool],
              level: float = LEVEL) -> GammaFit:
    """Maximum-likelihood gamma fit of right-censored lifetimes.

    The likelihood is the product of densities of the observed lifetimes and
    survivals of the censored ones; shapes are sought from 0.001 to 10^4 and
    rates within e^30 of the moments' estimate.  Each parameter's interval is
    where the profile log-likelihood stays within chi2(level, 1)/2 of its
    maximum, so both stay positive; a side that does not close inside the
    searched range is None (warning GAMMA_OPEN_INTERVAL).

    Total: on any finite input it returns; with fewer than two distinct
    observed lifetimes, a maximum at a shape limit or no finite maximum the
    estimate is None with its ``reason``.  Lifetimes that are not positive
    and finite are left out.
    """
    d = np.asarray(durations, dtype=float)
    e = np.asarray(observed, dtype=bool)
    if d.shape != e.shape:
        raise ValueError("durations and observed differ in length")
    keep = np.isfinite(d) & (d > 0)
    d, e = d[keep], e[keep]
    n_obs, n_cens = int(e.sum()), int((~e).sum())

    def none(reason, detail):
        return GammaFit(None, None, events=n_obs, censored=n_cens, level=level,
                        reason=reason, detail=detail)

    if n_obs < 2 or np.ptp(d[e]) == 0:
        return none(GAMMA_TOO_FEW, f"{n_obs} observed lifetime(s), at least two distinct "
                                   f"ones are needed")
    try:
        return _gamma_fit(d, e, level, n_obs, n_cens, none)
    except (ArithmeticError, ValueError, np.linalg.LinAlgError) as exc:
        # The guards above keep the numbers finite; this is the last line.
        return none(GAMMA_NUMERICAL, f"{type(exc).__name__}: {exc}")


def _gamma_fit(d, e, level, n_obs, n_cens, none) -> GammaFit:
    nll = _gamma_nll(d, e)
    # Start from the moments of the observed lifetimes; the shape is bounded
    # (lifetimes of almost equal length drive it to infinity: no fit then).
    m, v = float(d[e].mean()), float(d[e].var())
    k0 = min(max(m * m / v, 0.05), 1e3) if v > 0 else 1.0
    x0 = [math.log(k0), math.log(k0 / m)]
    rate_range = (x0[1] - GAMMA_LOG_RATE_SPAN, x0[1] + GAMMA_LOG_RATE_SPAN)
    ranges = (GAMMA_LOG_SHAPE, rate_range)
    # Also from the exponential law's estimate (shape 1, events over total
    # time), which stays finite where a long censored lifetime makes the
    # moments' start impossible.
    x1 = [0.0, min(max(math.log(n_obs / float(d.sum())), rate_range[0]), rate_range[1])]
    best = min((optimize.minimize(nll, x, method="L-BFGS-B", bounds=list(ranges))
                for x in (x0, x1)), key=lambda res: float(res.fun))
    if not GAMMA_LOG_SHAPE[0] + 1e-3 < best.x[0] < GAMMA_LOG_SHAPE[1] - 1e-3:
        return none(GAMMA_SHAPE_LIMIT, f"the likelihood rises toward a shape of "
                                       f"{math.exp(best.x[0]):.3g}")
    best = optimize.minimize(nll, best.x, method="Nelder-Mead", bounds=list(ranges),
                             options={"xatol": 1e-8, "fatol": 1e-10, "maxiter": 400})
    lk, lr = (float(x) for x in best.x)
    floor = float(best.fun)
    if not GAMMA_LOG_SHAPE[0] + 1e-3 < lk < GAMMA_LOG_SHAPE[1] - 1e-3:
        return none(GAMMA_SHAPE_LIMIT, f"the likelihood rises toward a shape of "
                                       f"{math.exp(lk):.3g}")
    if not floor < _HUGE / 2 or not rate_range[0] < lr < rate_range[1]:
        return none(GAMMA_NUMERICAL, "no finite maximum of the likelihood inside the "
                                     "searched range")
    # chi2.ppf(level, 1) / 2, which is 2 gammaincinv(1/2, level) / 2.
    limit = float(special.gammaincinv(0.5, level))

    profiled = {}

    def profile(which: int, value: float) -> float:
        # brentq first profiles the ends of the step that brackets the root,
        # profiled already (but for the centre): answered from a memo.
        if (which, value) not in profiled:
            lo, hi = ranges[1 - which]
            inner = optimize.minimize_scalar(
                lambda x: nll([value, x] if which == 0 else [x, value]),
                bounds=(lo, hi), method="bounded", options={"xatol": 1e-9})
            profiled[(which, value)] = float(inner.fun) - floor - limit
        return profiled[(which, value)]

    open_sides = []

    def bound(which: int, centre: float, step: float) -> Optional[float]:
        edge = ranges[which][0 if step < 0 else 1]
        near = centre
        while True:
            far = near + step
            last = (far <= edge) if step < 0 else (far >= edge)
            if last:
                far = edge
            if profile(which, far) > 0:
                lo, hi = sorted((near, far))
                return math.exp(optimize.brentq(lambda x: profile(which, x), lo, hi,
                                                xtol=1e-8))
            if last:
                open_sides.append(f"{('shape', 'rate')[which]} "
                                  f"{('below', 'above')[step > 0]}")
                return None
            near, step = far, step * 1.6

    out = GammaFit(math.exp(lk), math.exp(lr),
                   bound(0, lk, -0.05), bound(0, lk, 0.05),
                   bound(1, lr, -0.05), bound(1, lr, 0.05),
                   events=n_obs, censored=n_cens, log_likelihood=-floor, level=level)
    if open_sides:
        out.warning = GAMMA_OPEN_INTERVAL
        out.detail = "the interval does not close inside the searched range: " + \
            ", ".join(open_sides)
    return out


@dataclass
class Hazard:
    """Events per second of exposure in bins of a covariate."""

    edges: np.ndarray
    events: np.ndarray
    exposure: np.ndarray
    label: str = ""
    level: float = LEVEL
    rates: List[Rate] = field(default_factory=list)

    def as_dict(self) -> dict:
        return {"covariate": self.label, "edges": self.edges.tolist(),
                "bins": [r.as_dict() for r in self.rates], "level": self.level}


def binned_hazard(edges: Sequence[float], exposure: Sequence[float],
                  events: Sequence[int], label: str = "", level: float = LEVEL) -> Hazard:
    """Hazard per bin: events / exposure with exact Poisson intervals."""
    edges = np.asarray(edges, dtype=float)
    ex = np.asarray(exposure, dtype=float)
    ev = np.asarray(events, dtype=int)
    return Hazard(edges, ev, ex, label, level,
                  [poisson_rate(int(k), float(x), level) for k, x in zip(ev, ex)])


def age_exposure(durations, observed, edges):
    """Exposure (s) and event counts per age bin of lifetimes (for the hazard by age)."""
    d = np.asarray(durations, dtype=float)
    e = np.asarray(observed, dtype=bool)
    lo, hi = np.asarray(edges[:-1], dtype=float), np.asarray(edges[1:], dtype=float)
    exposure = np.clip(d[:, None], lo, hi) - lo
    exposure = exposure.sum(axis=0)
    which = np.searchsorted(hi, d[e], side="left")
    events = np.bincount(which[which < len(hi)], minlength=len(hi))
    return exposure, events


# ---------------------------------------------------------------------------
# Straight line
# ---------------------------------------------------------------------------

@dataclass
class LinearFit:
    """y = intercept + slope x by least squares, with the x where y = 0."""

    n: int
    slope: Optional[float]
    slope_low: Optional[float]
    slope_high: Optional[float]
    intercept: Optional[float]
    intercept_low: Optional[float]
    intercept_high: Optional[float]
    root: Optional[float]
    root_low: Optional[float]
    root_high: Optional[float]
    level: float = LEVEL


def linear_fit(x: Sequence[float], y: Sequence[float], level: float = LEVEL) -> LinearFit:
    """Ordinary least squares with Student t intervals (n - 2 degrees of
    freedom); the root -intercept/slope with Fieller's interval, None where
    the slope is not significantly different from zero (unbounded interval)."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    n = len(x)
    none = LinearFit(n, *([None] * 9), level=level)
    if n < 3 or np.ptp(x) == 0:
        return none
    from scipy.stats import linregress     # here: only a sweep's aggregation fits lines
    res = linregress(x, y)
    tq = _t_quantile(0.5 + level / 2.0, n - 2)
    b, a = float(res.slope), float(res.intercept)
    sb, sa = float(res.stderr), float(res.intercept_stderr)
    # Covariance of (a, b): -mean(x) * sb^2.
    cab = -float(x.mean()) * sb * sb
    root = -a / b if b != 0 else None
    lo = hi = None
    # Fieller: the x0 with (a + b x0)^2 <= t^2 Var(a + b x0).
    qa = b * b - tq * tq * sb * sb
    if qa > 0 and root is not None:
        qb = 2.0 * (a * b - tq * tq * cab)
        qc = a * a - tq * tq * sa * sa
        disc = qb * qb - 4.0 * qa * qc
        if disc >= 0:
            r1 = (-qb - math.sqrt(disc)) / (2.0 * qa)
            r2 = (-qb + math.sqrt(disc)) / (2.0 * qa)
            lo, hi = min(r1, r2), max(r1, r2)
    return LinearFit(n, b, b - tq * sb, b + tq * sb, a, a - tq * sa, a + tq * sa,
                     root, lo, hi, level)

