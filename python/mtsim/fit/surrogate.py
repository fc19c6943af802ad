"""Quadratic surrogates of one statistic over the fitted parameters, each
with the noise model of its statistic.

The logarithm of the statistic is a full quadratic in the scaled coordinates
u = (x - centre) / half_width of a box (x: the bond in kT, or ln of a rate).

* Speeds: weighted least squares of ln(speed), with weights equal to the
  run's time in the phase (the variance of a duration-weighted mean speed
  falls as one over that time); the scale of the variance is estimated from
  the residuals, so that a lack of fit widens the surrogate's error.
* Frequencies: a Poisson regression of the count on its exposure,
  count ~ Poisson(exposure * exp(q(u))), fitted by maximum likelihood, with
  the dispersion (deviance over the degrees of freedom, at least 1)
  scaling its covariance.

A small ridge on the non-constant coefficients keeps the fit defined where
a frequency is zero over much of the box.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

import numpy as np
from scipy import optimize

__all__ = ["Box", "Surrogate", "fit_speed", "fit_rate", "n_coefficients"]

RIDGE = 1e-4


def n_coefficients(d: int) -> int:
    return (d + 1) * (d + 2) // 2


@dataclass(frozen=True)
class Box:
    low: np.ndarray
    high: np.ndarray

    @property
    def centre(self) -> np.ndarray:
        return (self.low + self.high) / 2

    @property
    def half(self) -> np.ndarray:
        return (self.high - self.low) / 2

    def scaled(self, x: np.ndarray) -> np.ndarray:
        return (np.asarray(x, dtype=float) - self.centre) / self.half

    def contains(self, x: np.ndarray, slack: float = 1e-9) -> np.ndarray:
        u = self.scaled(np.atleast_2d(x))
        return np.all(np.abs(u) <= 1 + slack, axis=1)


def _features(u: np.ndarray) -> np.ndarray:
    """1, u_i, u_i u_j (i <= j) for each row of u."""
    u = np.atleast_2d(u)
    n, d = u.shape
    cols = [np.ones(n)] + [u[:, i] for i in range(d)]
    cols += [u[:, i] * u[:, j] for i in range(d) for j in range(i, d)]
    return np.column_stack(cols)


def _feature_gradient(u: np.ndarray) -> np.ndarray:
    """d features / d u at one point: shape (p, d)."""
    d = len(u)
    rows = [np.zeros(d)] + [np.eye(d)[i] for i in range(d)]
    for i in range(d):
        for j in range(i, d):
            g = np.zeros(d)
            g[i] += u[j]
            g[j] += u[i]
            rows.append(g)
    return np.array(rows)


@dataclass
class Surrogate:
    """ln(statistic) = features(u) . beta, with covariance ``cov`` of beta."""
    kind: str
    box: Box
    beta: np.ndarray
    cov: np.ndarray
    dispersion: float          # residual variance factor (speeds: per second of phase time)
    n_points: int

    def log_value(self, x: np.ndarray) -> np.ndarray:
        return _features(self.box.scaled(np.atleast_2d(x))) @ self.beta

    def value(self, x: np.ndarray) -> np.ndarray:
        return np.exp(self.log_value(x))

    def log_variance(self, x: np.ndarray) -> np.ndarray:
        """Variance of the surrogate's ln(statistic) from its coefficients' uncertainty."""
        f = _features(self.box.scaled(np.atleast_2d(x)))
        return np.einsum("ij,jk,ik->i", f, self.cov, f)

    def log_gradient(self, x: np.ndarray) -> np.ndarray:
        """d ln(statistic) / d x at one point."""
        u = self.box.scaled(x)
        return (_feature_gradient(u).T @ self.beta) / self.box.half


def _ridge(p: int, n: int) -> np.ndarray:
    r = np.full(p, RIDGE * n)
    r[0] = 0.0
    return np.diag(r)


def fit_speed(box: Box, x: np.ndarray, speed: np.ndarray, phase_time: np.ndarray) -> Optional[Surrogate]:
    """Weighted least squares of ln(speed); None with too few points."""
    x, speed, w = np.atleast_2d(x), np.asarray(speed, float), np.asarray(phase_time, float)
    F = _features(box.scaled(x))
    n, p = F.shape
    if n <= p:
        return None
    y = np.log(speed)
    A = F.T @ (w[:, None] * F) + _ridge(p, n) * np.mean(w)
    beta = np.linalg.solve(A, F.T @ (w * y))
    r = y - F @ beta
    scale = float(np.sum(w * r * r) / (n - p))
    cov = scale * np.linalg.inv(A)
    return Surrogate("speed", box, beta, cov, scale, n)


def fit_rate(box: Box, x: np.ndarray, count: np.ndarray, exposure: np.ndarray) -> Optional[Surrogate]:
    """Poisson regression of counts on exposure; None with too few points or no events."""
    x, k, e = np.atleast_2d(x), np.asarray(count, float), np.asarray(exposure, float)
    F = _features(box.scaled(x))
    n, p = F.shape
    if n <= p or k.sum() == 0:
        return None
    R = _ridge(p, n)
    offset = np.log(e)
    beta0 = np.zeros(p)
    beta0[0] = np.log(k.sum() / e.sum())

    def nll(beta):
        eta = np.clip(F @ beta + offset, -700, 700)
        mu = np.exp(eta)
        value = np.sum(mu - k * eta) + 0.5 * beta @ R @ beta
        grad = F.T @ (mu - k) + R @ beta
        return value, grad

    def hess(beta):
        mu = np.exp(np.clip(F @ beta + offset, -700, 700))
        return F.T @ (mu[:, None] * F) + R

    res = optimize.minimize(nll, beta0, jac=True, hess=hess, method="trust-exact",
                            options={"gtol": 1e-8, "maxiter": 500})
    beta = res.x
    mu = np.exp(np.clip(F @ beta + offset, -700, 700))
    terms = np.where(k > 0, k * np.log(np.where(k > 0, k, 1.0) / np.maximum(mu, 1e-300)), 0.0)
    deviance = 2.0 * float(np.sum(terms - (k - mu)))
    dispersion = max(1.0, deviance / (n - p))
    cov = dispersion * np.linalg.inv(hess(beta))
    return Surrogate("rate", box, beta, cov, dispersion, n)
