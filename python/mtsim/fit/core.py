"""The staged fit: designs over a shrinking box, surrogates, the best fit,
its uncertainty, its identifiability, and a validation run.

1. Stage 1 spreads a Latin hypercube (optimised for centred discrepancy)
   over the bounds, in x: the bond in kT, or ln of a rate or concentration.
   Every design point is simulated under every condition.
2. Per condition and statistic, a quadratic surrogate of ln(statistic) is
   fitted to the points inside the stage's box (surrogate.py), and
   chi2(x) = sum ((surrogate(x) - target) / error)^2 is minimised in the box.
3. The next box is the best fit +- 4 standard errors, inside the last box
   (it moves instead when the fit sits on one of its inner faces); a new
   design fills it.  The fit has converged when the next box would not be
   smaller than 0.7 of the last in any direction, from stage 2 on (stage 1
   runs a quarter of the time, over a box where a quadratic is rough).
4. Uncertainty: a Laplace approximation of the surrogate likelihood at the
   best fit, cov = (J^T J + P)^-1 with the Gauss-Newton Hessian, J the
   sensitivities d statistic / d x divided by the error sqrt(target error^2
   + surrogate error^2), P the bounds as a uniform prior (variance width^2
   / 12).  The singular values of J tell which combinations of parameters
   the targets fix.
5. Validation: replicate runs at the best fit, each statistic pooled over
   them with its interval, against the targets, with a chi2.

Simulated time: the total time of a stage's design is chosen so that the
surrogate's error at the fit is about 0.7 of the target's error: for a
frequency f with relative error r, ln f of one point of exposure E has
variance 1/(f E), and a regression with p coefficients on N points predicts
with about p/N of one point's variance, so N E >= p / (f (0.7 r)^2); for a
speed, the runs' own scatter of phase speeds per second of phase time
(median over the design points in the box) takes the place of 1/f.  Stage
1 uses a quarter of that.  Each run is at
most MAX_RUN_S long (the table's clock prints four digits of seconds), so
more time means more design points.
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple

import numpy as np
from scipy import optimize, stats as sps
from scipy.stats import qmc

from ..analysis.stats import kaplan_meier
from .engine import Executor, SweepCost, SweepRun
from .surrogate import Box, Surrogate, fit_rate, fit_speed, n_coefficients
from ..io.notes import Note
from .targets import STATISTICS, Targets, TargetsError, log_noise, observation

__all__ = ["Fit", "FitResult", "DesignPoint", "NoSurrogate", "pooled", "MAX_RUN_S"]

MAX_RUN_S = 9000.0
MIN_RUN_S = 600.0
MAX_POINTS = 240
# Variance of ln(speed) per second of phase time before any run measured it:
# growth 0.75 % and shortening 1.1 % per simulated hour of the default set.
PRIOR_LOG_VARIANCE = {"growth": 0.0075 ** 2 * 3600 * 0.88,
                      "shortening": 0.011 ** 2 * 3600 * 0.12,
                      "growth_lifetime_gamma_shape": 0.25 ** 2 * 3600 * 0.88}
PRIOR_FRACTION = {"growth": 0.85, "shortening": 0.15}
# CPU seconds per simulated second of the default set: sizes the jobs.
PRIOR_CPU_PER_SIM_S = 1.4 / 3600
SIGMAS = 4.0
# The surrogate's error aimed at, relative to the target's: the fit's errors
# then come out sqrt(1 + 0.7^2) = 1.22 times those of a perfect surrogate.
ERROR_RATIO = 0.7
SHRINK_DONE = 0.7
# Identifiability is warned when the weighted sensitivities' condition number
# (largest over smallest singular value) exceeds CONDITION_WARN, or when two
# fitted parameters correlate more than CORRELATION_WARN in absolute value.
CONDITION_WARN = 30.0
CORRELATION_WARN = 0.9
# A run stopped by the height limit ends its measurement early: where the
# Kaplan-Meier estimate over a condition's runs in the next box (a run that
# did not stop censored at its end, so that short runs say nothing of later
# stops) has a share HEIGHT_SHARE of them stopped by some time, the next
# runs are made HEIGHT_MARGIN times that time long.
HEIGHT_MARGIN = 0.8
HEIGHT_SHARE = 0.25
# Stable warning codes (the codes of FitResult.warnings).
W_ANALYSIS_FAILED = "run_analysis_failed"
W_BOUND = "parameter_on_bound"
W_BUDGET = "time_capped"
W_HEIGHT = "height_limit_reached"
W_IDENTIFIABILITY = "poorly_identified"
W_UNPRODUCED = "target_unproduced"
W_SURROGATE = "surrogate_error_understated"
W_MISFIT = "validation_misfit"
W_UNREACHABLE = "target_unreachable"


@dataclass
class DesignPoint:
    stage: int
    index: int
    x: np.ndarray
    values: Dict[str, float]
    # condition index -> statistic -> (value, count or weight, exposure s)
    observed: Dict[int, Dict[str, Tuple[float, float, float]]] = field(default_factory=dict)
    runs: Dict[int, SweepRun] = field(default_factory=dict)
    fractions: Dict[int, Dict[str, float]] = field(default_factory=dict)
    noise: Dict[int, Dict[str, float]] = field(default_factory=dict)      # log_noise


@dataclass
class Stage:
    index: int
    box: Box
    points: int
    time_s: float
    best_x: Optional[np.ndarray] = None
    chi2: Optional[float] = None
    cost: Optional[SweepCost] = None


@dataclass
class FitResult:
    targets: Targets
    converged: bool
    notes: List[str]                      # why it did not converge
    warnings: List[Note]                  # each with its code (W_*)
    x: np.ndarray
    cov_x: np.ndarray
    sensitivity: np.ndarray               # J: weighted d statistic / d x
    target_rows: List[Tuple[int, str]]    # (condition, statistic) of J's rows
    predicted: Dict[Tuple[int, str], Tuple[float, float]]   # surrogate value, sd
    chi2_surrogate: float
    own_best: Dict[int, float]            # per condition: its own minimal surrogate chi2
    stages: List[Stage]
    design: List[DesignPoint]
    surrogates: Dict[Tuple[int, str], Surrogate]
    validation: Dict[Tuple[int, str], dict] = field(default_factory=dict)
    validation_runs: Dict[int, List[SweepRun]] = field(default_factory=dict)
    costs: List[SweepCost] = field(default_factory=list)
    wall_s: float = 0.0
    # (condition, statistic) -> why the validation has no value for it
    unproduced: Dict[Tuple[int, str], str] = field(default_factory=dict)
    # (condition, statistic) -> surrogate at the fit against the validation
    surrogate_check: Dict[Tuple[int, str], dict] = field(default_factory=dict)
    # sweep name -> condition -> runs stopped by the height limit
    height_stops: Dict[str, Dict[int, int]] = field(default_factory=dict)
    cov_x_surrogate: Optional[np.ndarray] = None           # before the widening

    @property
    def free(self):
        return self.targets.free

    @property
    def codes(self) -> List[str]:
        """The warnings' codes, in order."""
        return [w.code for w in self.warnings]

    @property
    def values(self) -> Dict[str, float]:
        return {p.name: p.from_x(xi) for p, xi in zip(self.free, self.x)}

    @property
    def se_x(self) -> np.ndarray:
        return np.sqrt(np.maximum(np.diag(self.cov_x), 0.0))

    def standard_errors(self) -> Dict[str, float]:
        """In the parameter's own unit (for log-scaled ones: value times the error of ln)."""
        return {p.name: (p.from_x(xi) * s if p.log else s)
                for p, xi, s in zip(self.free, self.x, self.se_x)}

    def intervals(self, level: float = 0.95) -> Dict[str, Tuple[float, float]]:
        """Normal intervals in x, mapped back (so a rate's interval stays positive)."""
        z = sps.norm.ppf(0.5 + level / 2)
        return {p.name: (p.from_x(xi - z * s), p.from_x(xi + z * s))
                for p, xi, s in zip(self.free, self.x, self.se_x)}

    @property
    def correlation(self) -> np.ndarray:
        s = self.se_x
        with np.errstate(invalid="ignore", divide="ignore"):
            c = self.cov_x / np.outer(s, s)
        return np.where(np.isfinite(c), c, 0.0)

    @property
    def precision(self) -> np.ndarray:
        """The inverse of ``cov_x``: J^T J plus the bounds' uniform prior."""
        return np.linalg.inv(self.cov_x)

    def singular(self):
        """Singular values (one per fitted parameter, 0 for a direction no
        target moves) and right vectors (rows) of the weighted sensitivities."""
        _, sv, vt = np.linalg.svd(self.sensitivity, full_matrices=True)
        return np.concatenate([sv, np.zeros(vt.shape[0] - sv.size)]), vt

    def validation_chi2(self) -> Optional[Tuple[float, int, Optional[float]]]:
        """chi2 over every target: pulls squared, and ``unproduced_chi2`` for
        each target the validation did not produce; dof = targets - free."""
        if not self.validation:
            return None
        chi2 = math.fsum(self._term(k) for k in self.validation)
        n = len(self.validation)
        dof = n - len(self.free)
        return chi2, dof, (float(sps.chi2.sf(chi2, dof)) if dof > 0 else None)

    def _term(self, key) -> float:
        v = self.validation[key]
        if v.get("pull") is not None:
            return v["pull"] ** 2
        return self.targets.unproduced_chi2

    def condition_chi2(self, c: int) -> Dict[str, Optional[float]]:
        """Surrogate chi2 of condition c at the joint fit, its own best, and the validation's."""
        cond = self.targets.conditions[c]
        at_fit = math.fsum(((self.predicted[(c, s)][0] - t) / e) ** 2
                           for s, (t, e) in cond.targets.items() if (c, s) in self.predicted)
        val = [self._term((c, s)) for s in cond.targets if (c, s) in self.validation]
        return {"surrogate": at_fit, "own_best": self.own_best.get(c),
                "validation": math.fsum(val) if val else None}

    def warn(self, code: str, text: str) -> None:
        self.warnings.append(Note(code, text))


def _say(text: str) -> None:
    print(f"mtsim-fit: {text}", file=sys.stderr, flush=True)


class Fit:
    """One fit of ``targets``, simulating through ``executor``."""

    def __init__(self, targets: Targets, executor: Executor, max_stages: int = 4,
                 say: Callable[[str], None] = _say, max_hours: Optional[float] = None,
                 refuse_unreachable: Optional[bool] = None):
        """``max_hours``: at most this many simulated hours per condition and
        stage (default: what the target errors ask for, up to MAX_POINTS runs).
        ``refuse_unreachable``: a target outside everything stage 1 produced
        over the bounds stops the fit (TargetsError); False goes on to the
        best compromise, with a warning (default: the targets' ``unreachable``)."""
        self.refuse_unreachable = (targets.unreachable == "stop" if refuse_unreachable is None
                                   else refuse_unreachable)
        self.t = targets
        self.max_hours = max_hours
        self.warnings: List[Note] = []
        self.height_stops: Dict[str, Dict[int, int]] = {}
        # Every run: (x, condition, end s, stopped by the height limit).
        self.run_ends: List[Tuple[np.ndarray, int, float, bool]] = []
        self.ex = executor
        self.max_stages = max_stages
        self.say = say
        self.d = len(targets.free)
        self.p = n_coefficients(self.d)
        self.bounds = Box(np.array([f.x_bounds[0] for f in targets.free]),
                          np.array([f.x_bounds[1] for f in targets.free]))
        self.design: List[DesignPoint] = []
        self.stages: List[Stage] = []
        self.cpu_per_sim_s = PRIOR_CPU_PER_SIM_S
        self.rows = [(c.index, s) for c in targets.conditions for s in c.targets]

    # -- simulation -------------------------------------------------------

    def _values(self, x: np.ndarray) -> Dict[str, float]:
        return {f.name: f.from_x(xi) for f, xi in zip(self.t.free, x)}

    def _simulate(self, name: str, seed: int, xs: List[np.ndarray], replicates: int,
                  time_s: float, conditions=None) -> Tuple[List[List[List[SweepRun]]], SweepCost]:
        """runs[i][c] = the replicates of point i under condition c (of
        ``conditions``, default all; the others get none)."""
        points = []
        for i, x in enumerate(xs):
            for c in (self.t.conditions if conditions is None else conditions):
                points.append((f"p{i:03d}-c{c.index}", self.t.values(c, self._values(x))))
        # Jobs are sized by the nominal cost, not the measured one, so that the
        # sweeps (and a fit run again, which Snakemake then resumes) do not
        # depend on how fast the machine was.
        runs, cost = self.ex.run(name, seed, points, replicates, time_s, PRIOR_CPU_PER_SIM_S,
                                 self.t.analyze_args)
        if cost.simulated_s > 0 and cost.simulation_cpu_s > 0:
            self.cpu_per_sim_s = cost.simulation_cpu_s / cost.simulated_s
        out = [[[] for _ in self.t.conditions] for _ in xs]
        failed = []
        for r in runs:
            i, c = r.point[1:].split("-c")
            if r.analysis_failed:
                failed.append(r)
                continue
            out[int(i)][int(c)].append(r)
            figures = r.figures
            stopped = figures.stop_reason == "height_limit"
            end = figures.sim_time_s or 0.0
            self.run_ends.append((xs[int(i)], int(c), end, stopped))
            if stopped:
                stops = self.height_stops.setdefault(name, {})
                stops[int(c)] = stops.get(int(c), 0) + 1
        if failed:
            self._warn(W_ANALYSIS_FAILED,
                       f"{name}: the analysis of {len(failed)} of {len(runs)} run(s) failed and "
                       f"they are left out (first: {failed[0].directory}: "
                       f"{failed[0].stats['analysis_failed'].get('error', 'see its analyze.log')})")
        for c, k in sorted(self.height_stops.get(name, {}).items()):
            ends = [e for _, cc, e, st in self.run_ends[-len(runs):] if st and cc == c]
            then = ("its statistics cover the time before the stop only" if name == "validation"
                    else f"where a share of {HEIGHT_SHARE:g} of a condition's runs in the "
                         f"next box stop so by some time (Kaplan-Meier), its next runs are "
                         f"{HEIGHT_MARGIN:g} times that long")
            self._warn(W_HEIGHT,
                       f"{name}: {k} of {len(xs) * replicates} run(s) of "
                       f"{self.t.conditions[c].label} stopped at the height limit, after "
                       f"{min(ends) / 60:.0f} to {max(ends) / 60:.0f} min of "
                       f"{time_s / 60:.0f}; {then}")
        return out, cost

    def _warn(self, code: str, text: str) -> None:
        self.warnings.append(Note(code, text))
        self.say(f"warning: {text}")

    def _run_length(self, time_s: float, box: Box) -> float:
        """``time_s``, or HEIGHT_MARGIN times the time by which a share
        HEIGHT_SHARE of a condition's runs inside ``box`` have stopped at the
        height limit, by the Kaplan-Meier estimate over those runs (the
        shortest such length over the conditions)."""
        caps = []
        for c in self.t.conditions:
            inside = [(e, st) for x, cc, e, st in self.run_ends
                      if cc == c.index and box.contains(x)[0] and e > 0]
            if not any(st for _, st in inside):
                continue
            km = kaplan_meier([e for e, _ in inside], [st for _, st in inside])
            reached = np.flatnonzero(km.survival <= 1.0 - HEIGHT_SHARE)
            if reached.size:
                caps.append(HEIGHT_MARGIN * float(km.time[reached[0]]))
        return max(60.0, min([time_s] + caps))

    def _stage_seed(self, k: int) -> int:
        # Stage k's sweep has master seed 1000 * master_seed + k (the validation k = 0).
        return 1000 * self.t.master_seed + k

    # -- time per point ---------------------------------------------------

    def _fraction(self, phase: str, box: Optional[Box]) -> float:
        fr = [p.fractions[c][phase] for p in self.design
              if box is None or box.contains(p.x)[0] for c in p.fractions]
        fr = [f for f in fr if f > 0]
        return float(np.median(fr)) if fr else PRIOR_FRACTION[phase]

    def _log_noise(self, c: int, s: str, phase: str, box: Optional[Box]) -> float:
        q = [p.noise[c][s] for p in self.design if s in p.noise.get(c, {})
             and (box is None or box.contains(p.x)[0])]
        if len(q) >= 3:
            return float(np.median(q))
        # Before any run: the default set's measured scatter (a gamma shape's
        # error from about 20 lifetimes an hour is taken as 25 %).
        return PRIOR_LOG_VARIANCE.get(s, PRIOR_LOG_VARIANCE[phase])

    def _required_time(self, box: Optional[Box], n_predicted: float) -> float:
        """Total simulated seconds per condition that make the predicted
        statistics' errors about ERROR_RATIO of the targets' (``n_predicted``
        = p for a design, 1 for the validation)."""
        need = MIN_RUN_S
        for c in self.t.conditions:
            for s, (value, err) in c.targets.items():
                stat = STATISTICS[s]
                frac = self._fraction(stat.phase, box)
                if stat.kind == "rate":
                    f_per_s = max(value, err) * stat.per_second
                    r = err / value if value > 0 else 1.0
                    per_s = 1.0 / f_per_s                # variance of ln f times exposure
                else:
                    r = err / value
                    per_s = self._log_noise(c.index, s, stat.phase, box)
                need = max(need, n_predicted * per_s / (frac * (ERROR_RATIO * r) ** 2))
        return need

    # -- surrogates and the best fit --------------------------------------

    def _surrogates(self, box: Box) -> Dict[Tuple[int, str], Surrogate]:
        out = {}
        inside = [p for p in self.design if box.contains(p.x)[0]]
        for c, s in self.rows:
            stat = STATISTICS[s]
            obs = [(p.x, p.observed[c][s]) for p in inside if s in p.observed.get(c, {})]
            if not obs:
                continue
            x = np.array([o[0] for o in obs])
            v = np.array([o[1] for o in obs])
            if stat.kind == "rate":
                sur = fit_rate(box, x, v[:, 1], v[:, 2] * stat.per_second)
            else:                       # weights: phase time, or 1 / variance of ln
                sur = fit_speed(box, x, v[:, 0], v[:, 1])
            if sur is not None:
                out[(c, s)] = sur
        return out

    def _priors(self):
        """(index of the free parameter, prior) of each prior."""
        where = {f.name: i for i, f in enumerate(self.t.free)}
        return [(where[p.name], p) for p in self.t.priors]

    def _chi2(self, surrogates, rows) -> Callable[[np.ndarray], float]:
        """chi2 of the targets in ``rows`` plus, in the joint fit's units,
        ((value - mean) / sd)^2 of each prior."""
        terms = [(surrogates[(c, s)], *self.t.conditions[c].targets[s]) for c, s in rows]
        priors = self._priors()

        def chi2(x):
            return math.fsum(((float(sur.value(x)[0]) - t) / e) ** 2 for sur, t, e in terms) + \
                math.fsum(((self.t.free[i].from_x(x[i]) - p.mean) / p.sd) ** 2 for i, p in priors)
        return chi2

    def _minimise(self, chi2, box: Box) -> Tuple[np.ndarray, float]:
        starts = [box.centre] + sorted((p.x for p in self.design if box.contains(p.x)[0]),
                                       key=chi2)[:6]
        best = None
        for x0 in starts:
            res = optimize.minimize(chi2, x0, method="L-BFGS-B",
                                    bounds=list(zip(box.low, box.high)))
            if best is None or res.fun < best.fun:
                best = res
        return np.asarray(best.x), float(best.fun)

    def _laplace(self, x, surrogates, extra_log_variance=None):
        """Weighted sensitivities J at x and the Gauss-Newton covariance
        (J^T J + P)^-1, P the precision of a uniform prior over the bounds
        (variance width^2 / 12 per parameter): a direction the targets do not
        fix keeps the width of the bounds instead of no error or an infinite one."""
        rows = []
        for c, s in self.rows:
            sur = surrogates[(c, s)]
            t, e = self.t.conditions[c].targets[s]
            m = float(sur.value(x)[0])
            lv = float(sur.log_variance(x)[0])
            if extra_log_variance:
                lv = max(lv, extra_log_variance.get((c, s), 0.0))
            var = e * e + m * m * lv
            rows.append(m * sur.log_gradient(x) / math.sqrt(var))
        J = np.array(rows)
        prior = np.diag(12.0 / (self.bounds.high - self.bounds.low) ** 2)
        for i, p in self._priors():
            f = self.t.free[i]
            slope = f.from_x(x[i]) if f.log else 1.0          # d value / d x
            prior[i, i] += (slope / p.sd) ** 2
        return J, np.linalg.inv(J.T @ J + prior)

    # -- the stages ---------------------------------------------------------

    def _design(self, box: Box, n: int, stage: int) -> List[np.ndarray]:
        rng = np.random.default_rng([self.t.master_seed, stage])
        u = qmc.LatinHypercube(d=self.d, optimization="random-cd", seed=rng).random(n)
        return list(box.low + u * (box.high - box.low))

    def _run_stage(self, k: int, box: Box) -> Stage:
        need = self._required_time(box, self.p)
        if k == 1:
            need /= 4
        n_min = max(int(math.ceil(2.5 * self.p)), 8)
        cap = MAX_POINTS * MAX_RUN_S if self.max_hours is None else self.max_hours * 3600
        time_s = self._run_length(min(MAX_RUN_S, max(MIN_RUN_S, min(need, cap) / n_min)), box)
        n = max(n_min, int(math.ceil(min(need, cap) / time_s)))
        if n > MAX_POINTS:
            n = MAX_POINTS
        got = n * time_s
        if got < need:
            # The surrogate's error scales as one over the square root of the time.
            ratio = ERROR_RATIO * math.sqrt(need / got)
            self._warn(W_BUDGET,
                       f"stage {k}: the target errors ask for {need / 3600:.0f} h per "
                       f"condition; it runs {n} points of {time_s / 3600:.2f} h "
                       f"({got / 3600:.0f} h), so the surrogate's error at the fit is about "
                       f"{ratio:.2g} of the targets' instead of {ERROR_RATIO:g}, and the "
                       f"fitted parameters' errors about "
                       f"{math.sqrt(1 + ratio ** 2) / math.sqrt(1 + ERROR_RATIO ** 2):.2g} "
                       f"times those the full time would give")
        # Points that fill the last round of jobs cost CPU but no wall time.  (So
        # the design depends on --cores: the same cores, or profile, give the
        # same fit.)
        conditions = len(self.t.conditions)
        n = max(n, self.ex.whole_rounds(n * conditions, time_s * PRIOR_CPU_PER_SIM_S) // conditions)
        runs = n * conditions
        self.say(f"stage {k}: {n} points x {len(self.t.conditions)} condition(s), "
                 f"{time_s / 3600:.2f} h each, about "
                 f"{runs * time_s * self.cpu_per_sim_s:.0f} CPU-s")
        xs = self._design(box, n, k)
        runs, cost = self._simulate(f"stage{k}", self._stage_seed(k), xs, 1, time_s)
        for i, x in enumerate(xs):
            p = DesignPoint(k, i, x, self._values(x))
            for c in self.t.conditions:
                if not runs[i][c.index]:          # its analysis failed: left out
                    continue
                run = runs[i][c.index][0]
                p.runs[c.index] = run
                f = run.figures
                span = f.span_s or 0.0
                times = {"growth": f.growth_time_s, "shortening": f.shortening_time_s}
                p.fractions[c.index] = {ph: (times[ph] or 0.0) / span if span else 0.0
                                        for ph in ("growth", "shortening")}
                p.observed[c.index] = {}
                for s in c.targets:
                    o = observation(STATISTICS[s], f)
                    if o is not None:
                        p.observed[c.index][s] = o
                    q = log_noise(STATISTICS[s], f)
                    if q is not None:
                        p.noise.setdefault(c.index, {})[s] = q
            self.design.append(p)
        self.say(f"stage {k}: {cost.simulation_cpu_s:.0f} CPU-s of simulation in "
                 f"{cost.wall_s:.0f} s, {cost.jobs} jobs")
        return Stage(k, box, n, time_s, cost=cost)

    def _reachable(self) -> None:
        """Refuse a target outside everything stage 1 produced over the bounds."""
        for c, s in list(self.rows):
            t, e = self.t.conditions[c].targets[s]
            seen = [p.observed[c][s][0] for p in self.design if s in p.observed.get(c, {})]
            stat = STATISTICS[s]
            key = f"conditions[{c}].{s}"
            if len(seen) <= self.p and not self.refuse_unreachable:
                self.rows.remove((c, s))
                what = "a gamma shape" if stat.kind == "estimate" else f"any {stat.phase}"
                self._warn(W_UNREACHABLE, f"{key}: only {len(seen)} of {len(self.design)} design "
                                          f"points have {what}, too few to model it: "
                                          f"left out of the fit, counted in the validation")
                continue
            if len(seen) <= self.p:
                raise TargetsError(f"{key}: only {len(seen)} of {len(self.design)} design points "
                                   f"have any {stat.phase}; too few to model it over the bounds")
            lo, hi = min(seen), max(seen)
            if (t - 2 * e > hi or t + 2 * e < lo) and not self.refuse_unreachable:
                self._warn(W_UNREACHABLE, f"{key}: the target {t:g} {stat.unit} is outside "
                                          f"what the design produces over the bounds "
                                          f"({lo:.3g} to {hi:.3g} {stat.unit})")
            elif t - 2 * e > hi or t + 2 * e < lo:
                raise TargetsError(f"{key}: the target {t:g} {stat.unit} is outside what the "
                                   f"design produces over the bounds ({lo:.3g} to {hi:.3g} "
                                   f"{stat.unit}); widen the bounds in fit, or free another "
                                   f"parameter")

    def _top_up(self, runs, x, planned_s: float) -> None:
        """Where a share of HEIGHT_SHARE or more of a condition's validation
        runs stopped at the height limit, add runs (sweep validation-2,
        master seed 1000 * master_seed + 500) of HEIGHT_MARGIN times their
        median stop until the condition has its planned simulated time."""
        short = {}
        for c in self.t.conditions:
            ends = [(f.sim_time_s or 0.0, f.stop_reason == "height_limit")
                    for f in (r.figures for r in runs[0][c.index])]
            stops = [e for e, st in ends if st and e > 0]
            if stops and len(stops) >= HEIGHT_SHARE * len(ends):
                short[c.index] = (HEIGHT_MARGIN * float(np.median(stops)),
                                  math.fsum(e for e, _ in ends))
        if not short:
            return
        length = max(60.0, min(v[0] for v in short.values()))
        more = max(int(math.ceil(max(0.0, planned_s - covered) / length))
                   for _, covered in short.values())
        if more == 0:
            return
        chosen = [c for c in self.t.conditions if c.index in short]
        added, _ = self._simulate("validation-2", 1000 * self.t.master_seed + 500, [x], more,
                                  length, chosen)
        for c in chosen:
            runs[0][c.index].extend(added[0][c.index])
        self._warn(W_HEIGHT, f"validation: {more} more run(s) of {length / 60:.0f} min at "
                             f"{', '.join(c.label for c in chosen)}, whose runs stopped at the "
                             f"height limit, to make up their planned "
                             f"{planned_s / 3600:.1f} h (sweep validation-2)")

    def _on_bounds(self, x) -> List[Tuple[str, str, float]]:
        out = []
        for f, xi, lo, hi in zip(self.t.free, x, self.bounds.low, self.bounds.high):
            if xi - lo < 1e-3 * (hi - lo):
                out.append((f.name, "lower", f.low))
            elif hi - xi < 1e-3 * (hi - lo):
                out.append((f.name, "upper", f.high))
        return out

    def run(self) -> FitResult:
        notes: List[str] = []
        box = self.bounds
        surrogates = None
        converged = False
        for k in range(1, self.max_stages + 1):
            stage = self._run_stage(k, box)
            self.stages.append(stage)
            if k == 1:
                self._reachable()
            surrogates = self._surrogates(box)
            missing = [r for r in self.rows if r not in surrogates]
            if missing and not self.refuse_unreachable and len(missing) < len(self.rows):
                # As over the bounds in stage 1: a target the box no longer
                # produces is left out from here and counted in the validation.
                for c, s in missing:
                    self.rows.remove((c, s))
                    self._warn(W_UNREACHABLE,
                               f"stage {k}: conditions[{c}].{s}: too few points inside the box "
                               f"have it to model it: left out of the fit from here, counted "
                               f"in the validation")
                missing = []
            if missing:
                c, s = missing[0]
                notes.append(f"stage {k}: too few points inside the box have conditions[{c}].{s} "
                             f"to model it")
                break
            x, chi2 = self._minimise(self._chi2(surrogates, self.rows), box)
            stage.best_x, stage.chi2 = x, chi2
            J, cov = self._laplace(x, surrogates)
            se = np.sqrt(np.maximum(np.diag(cov), 0.0))
            self.say(f"stage {k}: best chi2 {chi2:.2f} at " + ", ".join(
                f"{f.name}={f.from_x(xi):.4g}" for f, xi in zip(self.t.free, x)))
            for name, side, value in self._on_bounds(x):
                self._warn(W_BOUND, f"stage {k}: {name} rests on its {side} bound {value:.4g}; "
                                    f"widen the bounds in fit")
            new = self._next_box(box, x, se)
            if k >= 2 and np.all(new.half >= SHRINK_DONE * box.half - 1e-12) and \
                    np.all(np.abs(new.centre - box.centre) <= 0.3 * box.half):
                converged = True
                break
            box = new
        else:
            notes.append(f"the box was still shrinking after {self.max_stages} stage(s) "
                         f"(--max-stages)")
        if not surrogates or any(r not in surrogates for r in self.rows):
            raise NoSurrogate(notes[-1] if notes else "no surrogate could be fitted")
        x, chi2 = self.stages[-1].best_x, self.stages[-1].chi2
        if x is None:
            x, chi2 = self._minimise(self._chi2(surrogates, self.rows), box)
        J, cov = self._laplace(x, surrogates)
        for name, side, value in self._on_bounds(x):
            converged = False
            notes.append(f"{name} rests on its {side} bound {value:.4g}: widen the bounds in fit")
        # Each condition's own best, over the bounds: surrogates of every design point.
        own = {}
        if len(self.t.conditions) > 1:
            wide = self._surrogates(self.bounds)
            for c in self.t.conditions:
                rows = [(c.index, s) for s in c.targets]
                if all(r in wide for r in rows):
                    own[c.index] = self._minimise(self._chi2(wide, rows), self.bounds)[1]
        predicted = {}
        for c, s in self.rows:
            sur = surrogates[(c, s)]
            m = float(sur.value(x)[0])
            predicted[(c, s)] = (m, m * math.sqrt(float(sur.log_variance(x)[0])))
        result = FitResult(self.t, converged, notes, self.warnings, x, cov, J, list(self.rows),
                           predicted, chi2, own, self.stages, self.design, surrogates,
                           height_stops=self.height_stops)
        self._identifiability(result)
        return result

    def _next_box(self, box: Box, x: np.ndarray, se: np.ndarray) -> Box:
        half = np.minimum(box.half, np.maximum(SIGMAS * se, 0.02 * self.bounds.half))
        # On an inner face of the box the fit may lie beyond it: move, do not shrink.
        on_face = (np.minimum(x - box.low, box.high - x) < 0.02 * box.half) & \
                  ((box.low > self.bounds.low) | (box.high < self.bounds.high))
        half = np.where(on_face, box.half, half)
        low = np.clip(x - half, self.bounds.low, self.bounds.high - 2 * half)
        return Box(low, low + 2 * half)

    def _identifiability(self, result: FitResult) -> None:
        sv, vt = result.singular()
        if len(sv) > 1:
            cond = sv[0] / sv[-1] if sv[-1] > 0 else math.inf
            if cond > CONDITION_WARN:
                result.warn(W_IDENTIFIABILITY,
                            f"poorly identified: the singular values of the weighted "
                            f"sensitivities ({', '.join(f'{v:.3g}' for v in sv)}) span a factor "
                            f"{cond:.3g}, above {CONDITION_WARN:g}")
            corr = result.correlation
            for i in range(len(sv)):
                for j in range(i + 1, len(sv)):
                    if abs(corr[i, j]) > CORRELATION_WARN:
                        result.warn(W_IDENTIFIABILITY,
                                    f"poorly identified: {self.t.free[i].name} and "
                                    f"{self.t.free[j].name} correlate {corr[i, j]:+.2f} "
                                    f"(beyond ±{CORRELATION_WARN:g})")
        for s, v in zip(sv, vt):
            # Half-width of the bounds along v.
            width = 1.0 / math.sqrt(float(np.sum((v / self.bounds.half) ** 2)))
            sd = 1.0 / s if s > 0 else math.inf
            if sd > width / 2:
                v = v if v[np.argmax(np.abs(v))] > 0 else -v
                terms = sorted(zip(v, self.t.free), key=lambda a: -abs(a[0]))
                combo = " ".join(f"{'+' if a >= 0 else '-'} {abs(a):.2f}*{f.x_label}"
                                 for a, f in terms if abs(a) >= 0.1).lstrip("+ ")
                result.warn(
                    W_IDENTIFIABILITY,
                    f"the targets do not fix the combination {combo}: its error ({sd:.3g}) is "
                    f"more than half the bounds' width along it ({width:.3g}); fix one of "
                    f"these parameters in base, or add a condition or a statistic that "
                    f"separates them")

    # -- validation -----------------------------------------------------------

    def validate(self, result: FitResult) -> None:
        """Replicate runs at the best fit; statistics pooled over them, against the targets."""
        need = self._required_time(None, 1.0)
        cores = self.ex.cores or 1
        per_condition = max(2, int(math.ceil(cores / len(self.t.conditions))))
        if self.max_hours is not None:
            need = min(need, self.max_hours * 3600)
        near = self._next_box(self.stages[-1].box, result.x, result.se_x)
        longest = self._run_length(MAX_RUN_S, near)
        replicates = max(per_condition, int(math.ceil(need / longest)))
        time_s = min(longest, max(min(MIN_RUN_S, longest), need / replicates))
        self.say(f"validation: {replicates} runs x {len(self.t.conditions)} condition(s) of "
                 f"{time_s / 3600:.2f} h at the best fit")
        runs, cost = self._simulate("validation", self._stage_seed(0), [result.x], replicates,
                                    time_s)
        self._top_up(runs, result.x, replicates * time_s)
        extra = {}
        for c in self.t.conditions:
            got = runs[0][c.index]
            result.validation_runs[c.index] = got
            for s, (t, e) in c.targets.items():
                v = pooled(STATISTICS[s], got, t, e)
                result.validation[(c.index, s)] = v
                if v.get("pull") is None:
                    stat = STATISTICS[s]
                    phase_h = math.fsum(r.figures.phase_time_s(stat.phase) or 0.0
                                        for r in got) / 3600
                    why = (f"no {stat.phase} in {len(got)} run(s)" if phase_h == 0 else
                           f"{v.get('reason') or 'no estimate'}; {phase_h:.2g} h of "
                           f"{stat.phase} in {len(got)} run(s)")
                    result.unproduced[(c.index, s)] = why
                    continue
                if (c.index, s) not in result.predicted:         # not modelled
                    continue
                m, msd = result.predicted[(c.index, s)]
                val, se = v["value"], v["se"]
                if m > 0 and val > 0:
                    d = math.log(m) - math.log(val)
                    z = d / math.sqrt((msd / m) ** 2 + (se / val) ** 2)
                    result.surrogate_check[(c.index, s)] = {
                        "surrogate": m, "surrogate_sd": msd, "validation": val,
                        "validation_se": se, "z": z}
                    if abs(z) > 2:
                        # The error the surrogate showed: its miss less the validation's noise.
                        extra[(c.index, s)] = max(d * d - (se / val) ** 2, (msd / m) ** 2)
        for name, why in ((f"conditions[{c}].{s}", w) for (c, s), w in result.unproduced.items()):
            result.warn(W_UNPRODUCED, f"{name} is not produced at the fit ({why}); it counts "
                                      f"{self.t.unproduced_chi2:g} in the validation chi2")
        if extra:
            result.cov_x_surrogate = result.cov_x
            _, result.cov_x = self._laplace(result.x, result.surrogates, extra)
            worst = max(extra, key=lambda k: abs(result.surrogate_check[k]["z"]))
            w = result.surrogate_check[worst]
            result.warn(W_SURROGATE,
                        f"the surrogate misses the validation by more than twice its error "
                        f"for {len(extra)} target(s) (worst: conditions[{worst[0]}].{worst[1]}, "
                        f"{w['surrogate']:.4g} ± {w['surrogate_sd']:.2g} against "
                        f"{w['validation']:.4g} ± {w['validation_se']:.2g}); the parameters' "
                        f"intervals are widened by the error it showed")
        chi2, dof, p = result.validation_chi2()
        self.say(f"validation: chi2 {chi2:.2f}" + (f" for {dof} degree(s) of freedom, p = {p:.3g}"
                                                   if p is not None else ""))
        if p is not None and p < 0.01:
            worst = max(self.t.conditions, key=lambda c: result.condition_chi2(c.index)["validation"] or 0)
            if len(self.t.conditions) > 1:
                own = result.own_best.get(worst.index)
                result.warn(W_MISFIT,
                    f"the conditions cannot be fitted together (p = {p:.2g}): {worst.label} "
                    f"adds chi2 {result.condition_chi2(worst.index)['validation']:.1f} at the "
                    f"joint fit" + (f", {own:.1f} at its own best" if own is not None else ""))
            else:
                result.warn(W_MISFIT, f"the validation does not match the targets (p = {p:.2g})")


class NoSurrogate(RuntimeError):
    """Too few design points have a target statistic to model it: the fit
    cannot go on (the design so far is kept)."""


def pooled(stat, runs: List[SweepRun], target: float, error: float) -> dict:
    """A statistic over replicate runs, pooled by :mod:`mtsim.analysis.pooling`:
    frequencies as total count over total exposure with the Garwood 95%
    interval and error sqrt(count) / exposure;
    speeds as the phase-time weighted mean of the runs, with as error the
    larger of the runs' own phase scatter (combined) and, with three runs or
    more, the scatter between runs, and a normal 95% interval; the gamma
    shape of growth lifetimes from one fit of all the runs' lifetimes (the
    analysis' censored maximum likelihood), its error from its profile
    interval.  ``pull`` is the difference from the target over the combined
    error."""
    from ..analysis.pooling import pool_rate, pool_speed
    from ..analysis.stats import gamma_fit

    per_run = [(r, observation(stat, r.figures)) for r in runs]
    obs = [o for _, o in per_run if o is not None]
    if not obs and stat.kind != "estimate":     # a shape is fitted to all runs' lifetimes
        return {"value": None, "n": 0}
    if stat.kind == "rate":
        rate = pool_rate([int(round(o[1])) for o in obs], [o[2] for o in obs])
        k, exposure = rate.count, rate.exposure * stat.per_second
        value, low, high = (x / stat.per_second for x in (rate.rate, rate.low, rate.high))
        se = math.sqrt(max(k, 1)) / exposure
        out = {"value": value, "count": k, "exposure": exposure, "low": low, "high": high,
               "se": se}
    elif stat.kind == "estimate":
        life = [r.figures.lifetimes for r in runs]
        g = gamma_fit([d for x in life for d in x[0]], [c for x in life for c in x[1]])
        if g.shape is None or g.shape_low is None or g.shape_high is None:
            return {"value": None, "n": g.events, "reason": g.detail or g.reason,
                    "runs": len(runs)}
        se = g.shape * (math.log(g.shape_high) - math.log(g.shape_low)) / (2 * 1.959964)
        out = {"value": g.shape, "low": g.shape_low, "high": g.shape_high, "se": se,
               "n": g.events}
        obs = life
    else:
        m = pool_speed([o[0] for o in obs], [o[1] for o in obs])
        # The runs' own phase scatter, combined; with three runs or more the
        # scatter between the runs too, whichever is larger.
        within = [q * o[0] ** 2 / o[2] for q, o in
                  ((log_noise(stat, r.figures), o) for r, o in per_run)
                  if q is not None and o is not None]
        se_within = math.sqrt(1.0 / math.fsum(1.0 / v for v in within)) if within else None
        se_between = m.sd / math.sqrt(m.n) if m.sd is not None and m.n > 2 else None
        se = max((s for s in (se_within, se_between) if s is not None), default=None)
        if se is None:
            # Too few phases to tell their scatter: the default set's noise per
            # second of phase time.
            phase_s = math.fsum(o[2] for o in obs)
            se = m.mean * math.sqrt(PRIOR_LOG_VARIANCE[stat.phase] / phase_s)
        half = 1.959964 * se if se is not None else None
        out = {"value": m.mean, "low": m.mean - half if half else None,
               "high": m.mean + half if half else None, "se": se, "n": m.n}
    out["runs"] = len(obs)
    if out.get("se") is not None:
        out["pull"] = (out["value"] - target) / math.sqrt(error ** 2 + out["se"] ** 2)
    return out
