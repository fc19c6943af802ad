"""One line of the validation table: a prediction, a measurement, its error."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Iterable, List, Optional

from scipy import stats


@dataclass
class Result:
    """Predicted against measured.

    ``se`` is the standard error of ``measured`` (of the difference when the
    prediction is exact); z = (measured - predicted) / se, and the line fails
    when |z| > ``bound``, or when the standard error could not be measured
    (zero or not finite: the run never showed the fluctuation it samples).
    An ``exact`` line is an identity: it passes only when measured equals
    predicted.  For a chi-square line,
    ``predicted`` is the degrees of freedom, ``measured`` the statistic and z
    the normal quantile of its upper-tail probability.
    """

    check: str
    quantity: str
    predicted: float
    measured: float
    se: float
    bound: float
    unit: str = ""
    z_override: Optional[float] = None
    exact: bool = False

    @property
    def z(self) -> float:
        if self.z_override is not None:
            return self.z_override
        if self.exact:
            return 0.0 if self.measured == self.predicted else math.inf
        if not (math.isfinite(self.se) and self.se > 0 and math.isfinite(self.measured)):
            return math.inf
        return (self.measured - self.predicted) / self.se

    @property
    def passed(self) -> bool:
        z = self.z
        return math.isfinite(z) and abs(z) <= self.bound


def chi_square(check: str, quantity: str, statistic: float, dof: int, bound: float) -> Result:
    """A chi-square goodness of fit as a Result: z from its upper-tail probability."""
    p = stats.chi2.sf(statistic, dof)
    z = float(stats.norm.isf(p)) if p > 0 else math.inf
    return Result(check, quantity, dof, statistic, math.sqrt(2.0 * dof), bound,
                  unit="chi2 (dof)", z_override=max(z, 0.0) if math.isfinite(z) else z)


def _fmt(v: float) -> str:
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "-"
    if v == 0:
        return "0"
    a = abs(v)
    if a >= 1e5 or a < 1e-3:
        return f"{v:.4g}"
    return f"{v:.6g}" if a >= 100 else f"{v:.5g}"


def _z_text(r: Result) -> str:
    if r.exact:
        return "exact" if r.passed else "differs"
    return "inf" if not math.isfinite(r.z) else f"{r.z:+.2f}"


def markdown(results: Iterable[Result]) -> str:
    """The results as a Markdown table."""
    lines = ["| check | quantity | predicted | measured | SE | z | bound | |",
             "|---|---|---:|---:|---:|---:|---:|---|"]
    for r in results:
        zs = _z_text(r)
        unit = f" ({r.unit})" if r.unit else ""
        lines.append(f"| {r.check} | {r.quantity}{unit} | {_fmt(r.predicted)} | {_fmt(r.measured)} | "
                     f"{'-' if r.exact else _fmt(r.se)} | {zs} | {r.bound:g} | "
                     f"{'pass' if r.passed else '**FAIL**'} |")
    return "\n".join(lines)


def text(results: List[Result]) -> str:
    """The results as a plain-text table for a terminal."""
    rows = [("check", "quantity", "predicted", "measured", "SE", "z", "bound", "")]
    for r in results:
        zs = _z_text(r)
        q = r.quantity + (f" ({r.unit})" if r.unit else "")
        rows.append((r.check, q, _fmt(r.predicted), _fmt(r.measured),
                     "-" if r.exact else _fmt(r.se), zs, f"{r.bound:g}",
                     "pass" if r.passed else "FAIL"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    out = []
    for row in rows:
        out.append("  ".join(c.ljust(w) if i < 2 else c.rjust(w)
                             for i, (c, w) in enumerate(zip(row, widths))).rstrip())
    return "\n".join(out)
