#!/usr/bin/python3
"""Accuracy of the length-based analysis against the cap reference.

Runs the simulator on parameter sets (the presets of
``mtsim.runs.parameters`` and the default set at 8 and 12 µM tubulin),
analyses each table twice, by the length record
(:func:`mtsim.analysis.analyze.analyze_table`) and by the GTP cap
(:func:`mtsim.analysis.reference.cap_reference`), and pools each set's figures over
its runs (speeds weighted by each run's phase time, the package's pooling
rule, :mod:`mtsim.analysis.pooling`; counts summed): growth and shortening
speed, catastrophe, rescue and complete-depolymerisation counts, and the
analysis's CPU time per simulated hour.  The reference's growth speed is
that of the capped tube growing away from the seed (its module says why);
the table also gives its slope over whole capped episodes, and the share
of the capped time the growth speed is fitted over.  Seeds are 1000 * set + run, so a
study is reproduced exactly.

Each table is also observed as a microscope would record it
(:func:`mtsim.analysis.observe.observe`: 3 s frames, 50 nm of noise, 0.3 µm
detection by default; the run's seed seeds the observation) and analysed as
a trace (:func:`mtsim.analysis.traces.analyze_traces`, noise measured from
the trace); the second table compares that with the analysis of the same
tables unobserved, and counts the observed shortening phases whose speed
the frames can measure: with a measured core (1.5 µm over 12 frames), with
at least two interior frames (the trace analysis's speed where no core is
measured), and all.

    /usr/bin/python3 validation/accuracy.py build/release/mtsim \\
        [--runs 24] [--time-limit 3600] [--jobs 4] [--sets NAME ...] [--hysteresis UM] \\
        [--frame-interval S] [--noise-um SD] [--detect-um L]

prints the tables written into python/README.md.  A study script on top of the
package (runs and analysis), not part of it.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from mtsim.analysis.analyze import Settings, analyze_table  # noqa: E402
from mtsim.analysis.observe import Observation, observe  # noqa: E402
from mtsim.analysis.pooling import pool_rate, pool_speed  # noqa: E402
from mtsim.analysis.reference import cap_reference  # noqa: E402
from mtsim.analysis.traces import analyze_traces  # noqa: E402
from mtsim.io.readers import read_table  # noqa: E402
from mtsim.runs.parameters import PRESETS, arguments  # noqa: E402

__all__ = ["PARAMETER_SETS", "SetResult", "run_set", "main"]

#: name -> the parameter values (all 17): the presets, and the default set
#: at two other tubulin concentrations.
PARAMETER_SETS = {
    "default": PRESETS["default"],
    "slower": PRESETS["slower"],
    "frequent rescues": PRESETS["rescues"],
    "growth only": PRESETS["growth_only"],
    "8 uM tubulin": {**PRESETS["default"], "tubulin_uM": 8},
    "12 uM tubulin": {**PRESETS["default"], "tubulin_uM": 12},
    "fast shortening": {**PRESETS["default"], "g_long_gdp": 12.5},
}

#: Targets: relative agreement of the pooled length-based figure.
TARGETS = {"growth": 0.01, "shortening": 0.02, "counts": 0.05}
#: Targets of the observed analysis against the unobserved one of the same runs.
OBSERVED_TARGETS = {"growth": 0.02, "shortening": 0.03, "catastrophe frequency": 0.10}
MICROSCOPE = Observation(3.0, 0.05, 0.3)


@dataclass
class SetResult:
    name: str
    runs: int
    sim_hours: float
    growth: tuple          # (length-based, reference) µm/min
    shortening: tuple
    catastrophes: tuple    # (length-based, reference) counts
    rescues: tuple
    to_seed: tuple
    cpu_s: float           # analysis CPU seconds
    near_seed_warned: int  # runs with the near-seed warning
    capped_growth: float   # the reference's growth speed over whole capped episodes
    growing_share: float   # share of the capped time growing away from the seed
    # Observed / unobserved (length-based) of the same runs:
    observed_growth: tuple = (None, None)
    observed_shortening: tuple = (None, None)
    observed_catastrophe_frequency: tuple = (None, None)   # per min of growth
    observed_catastrophes: tuple = (0, 0)
    observed_rescues: tuple = (0, 0)
    observed_to_seed: tuple = (0, 0)
    observed_falls: tuple = (0, 0, 0)    # shortening phases: measured core, interior, all
    observation: Observation = MICROSCOPE

    @staticmethod
    def _rel(pair):
        a, b = pair
        if a is None or b is None:
            return None
        return 0.0 if a == b else (a - b) / b if b else float("inf")

    def checks(self) -> dict:
        """Target -> met, for the figures this set has."""
        out = {}
        for key, pair, limit in (("growth", self.growth, TARGETS["growth"]),
                                 ("shortening", self.shortening, TARGETS["shortening"])):
            r = self._rel(pair)
            if r is not None:
                out[key] = abs(r) <= limit
        for key in ("catastrophes", "rescues"):
            a, b = getattr(self, key)
            out[key] = abs(a - b) <= max(TARGETS["counts"] * b, 1)
        return out

    def observed_checks(self) -> dict:
        out = {}
        for key, pair in (("growth", self.observed_growth),
                          ("shortening", self.observed_shortening),
                          ("catastrophe frequency", self.observed_catastrophe_frequency)):
            r = self._rel(pair)
            if r is not None:
                out[key] = abs(r) <= OBSERVED_TARGETS[key]
        a, b = self.observed_catastrophes
        if abs(a - b) <= 1:                 # a frequency of a few counts: within one
            out["catastrophe frequency"] = True
        return out


def _speed(analyses, kind):
    """The analyses' speeds of a kind, pooled by the package's rule."""
    return pool_speed([getattr(a, f"{kind}_speed").mean for a in analyses],
                      [a.time_in[kind] for a in analyses]).mean


def _frequency(analyses):
    """Pooled catastrophes per minute of growth."""
    return pool_rate([a.catastrophe.count for a in analyses],
                     [a.time_in["growth"] for a in analyses]).per_min


def _falls(traces) -> tuple:
    """(measured cores, others with interior frames, all) of the shortening
    phases of trace analyses."""
    short = [(p, x) for r in traces for a, xs in zip(r.traces, r.interiors)
             for p, x in zip(a.phases, xs) if p.kind == "shortening"]
    return (sum(p.core_measured for p, _ in short),
            sum(x is not None and not p.core_measured for p, x in short), len(short))


def run_set(mtsim: str, name: str, index: int, runs: int, time_limit: float,
            jobs: int = 4, settings: Settings = Settings(), workdir=None,
            observation: Observation = MICROSCOPE) -> SetResult:
    args = [mtsim, *arguments({**PARAMETER_SETS[name], "event_limit": 10 ** 9,
                               "time_limit": float(time_limit)})]

    def one(run: int):
        env = dict(os.environ, MTSIM_SEED=str(1000 * index + run), MTSIM_PROGRESS="0")
        path = os.path.join(workdir, f"{index}.{run}.txt")
        with open(path, "wb") as out:
            subprocess.run(args, stdout=out, env=env, check=True)
        table = read_table(path)
        c0 = time.thread_time()
        a = analyze_table(table, settings)
        cpu = time.thread_time() - c0
        t = table["time"].to_numpy()
        L = table["n_tub"].to_numpy() / settings.tubulins_per_um
        ref = cap_reference(t, L, table["n_gtp"].to_numpy(),
                            seed_distance=settings.seed_distance)
        seen = observe([table], observation.frame_interval_s, observation.noise_um,
                       observation.detect_um, seed=1000 * index + run,
                       tubulins_per_um=settings.tubulins_per_um)
        return a, ref, cpu, analyze_traces(seen, settings)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        done = list(pool.map(one, range(runs)))
    results = [x[:3] for x in done]
    seen = [x[3].pooled for x in done]
    mine = [a for a, _, _ in results]
    capped_time = sum(r.growth_time for _, r, _ in results)
    hours = sum(a.span for a, _, _ in results) / 3600.0
    gl = pool_speed([a.growth_speed.mean for a, _, _ in results],
                    [a.time_in["growth"] for a, _, _ in results]).mean
    sl = pool_speed([a.shortening_speed.mean for a, _, _ in results],
                    [a.time_in["shortening"] for a, _, _ in results]).mean
    gr = pool_speed([r.growth_speed for _, r, _ in results],
                    [r.growth_time for _, r, _ in results]).mean
    sr = pool_speed([r.shortening_speed for _, r, _ in results],
                    [r.shortening_time for _, r, _ in results]).mean
    return SetResult(
        name, runs, hours, (gl, gr), (sl, sr),
        (sum(a.catastrophe.count for a, _, _ in results),
         sum(r.catastrophes for _, r, _ in results)),
        (sum(a.rescue.count for a, _, _ in results), sum(r.rescues for _, r, _ in results)),
        (sum(a.complete_depolymerisations for a, _, _ in results),
         sum(r.complete_depolymerisations for _, r, _ in results)),
        sum(c for _, _, c in results),
        sum("near_seed" in a.warning_codes for a, _, _ in results),
        pool_speed([r.capped_growth_speed for _, r, _ in results],
                   [r.growth_time for _, r, _ in results]).mean,
        sum(r.growth_fit_time for _, r, _ in results) / capped_time
        if capped_time > 0 else 0.0,
        observed_growth=(_speed(seen, "growth"), gl),
        observed_shortening=(_speed(seen, "shortening"), sl),
        observed_catastrophe_frequency=(_frequency(seen), _frequency(mine)),
        observed_catastrophes=(sum(a.catastrophe.count for a in seen),
                               sum(a.catastrophe.count for a in mine)),
        observed_rescues=(sum(a.rescue.count for a in seen),
                          sum(a.rescue.count for a in mine)),
        observed_to_seed=(sum(a.complete_depolymerisations for a in seen),
                          sum(a.complete_depolymerisations for a in mine)),
        observed_falls=_falls([x[3] for x in done]), observation=observation)


def _cell(pair, digits=4):
    a, b = pair
    if a is None or b is None:
        return "-"
    rel = SetResult._rel(pair)
    return f"{a:.{digits}g} / {b:.{digits}g} ({100 * rel:+.1f}%)"


def _targets_met(checks) -> str:
    """The targets a set met, then those it missed in bold."""
    met = ", ".join(k for k, ok in checks.items() if ok) or "none"
    missed = [k for k, ok in checks.items() if not ok]
    return met + ("; **missed: " + ", ".join(missed) + "**" if missed else "")


def format_table(results) -> str:
    lines = ["| set | runs | sim. h | growth µm/min | shortening µm/min | catastrophes | "
             "rescues | to the seed | reference over whole capped episodes | "
             "capped time growing away from the seed | targets met | analysis s per h |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        met = _targets_met(r.checks())
        if r.near_seed_warned:
            met += f" (near-seed warning in {r.near_seed_warned} runs)"
        lines.append(
            f"| {r.name} | {r.runs} | {r.sim_hours:.2f} | {_cell(r.growth)} | "
            f"{_cell(r.shortening)} | {r.catastrophes[0]} / {r.catastrophes[1]} | "
            f"{r.rescues[0]} / {r.rescues[1]} | {r.to_seed[0]} / {r.to_seed[1]} | "
            f"{_cell((r.growth[0], r.capped_growth))} | "
            f"{100 * r.growing_share:.1f}% | {met} | "
            f"{r.cpu_s / r.sim_hours:.2f} |")
    return "\n".join(lines) + "\n"


def format_observed_table(results) -> str:
    """Observed against unobserved analysis of the same runs."""
    lines = ["| set | runs | growth µm/min | shortening µm/min | catastrophes per min | "
             "rescues | to the seed | observed falls: measured / interior / all | "
             "targets met |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        met = _targets_met(r.observed_checks())
        lines.append(
            f"| {r.name} | {r.runs} | {_cell(r.observed_growth)} | "
            f"{_cell(r.observed_shortening)} | {_cell(r.observed_catastrophe_frequency)} | "
            f"{r.observed_rescues[0]} / {r.observed_rescues[1]} | "
            f"{r.observed_to_seed[0]} / {r.observed_to_seed[1]} | "
            f"{' / '.join(str(n) for n in r.observed_falls)} | {met} |")
    return "\n".join(lines) + "\n"


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="validation/accuracy.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("mtsim", help="the simulator binary")
    p.add_argument("--runs", type=int, default=24)
    p.add_argument("--time-limit", type=float, default=3600.0)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--sets", nargs="*", default=list(PARAMETER_SETS),
                   help="names of parameter sets (default all)")
    p.add_argument("--hysteresis", type=float, default=Settings().hysteresis,
                   help="the length-based analysis's hysteresis, um")
    p.add_argument("--frame-interval", type=float, default=MICROSCOPE.frame_interval_s,
                   help="the observation's frame interval, s")
    p.add_argument("--noise-um", type=float, default=MICROSCOPE.noise_um,
                   help="the observation's localisation noise (sd), um")
    p.add_argument("--detect-um", type=float, default=MICROSCOPE.detect_um,
                   help="the observation's detection limit, um")
    args = p.parse_args(argv)
    observation = Observation(args.frame_interval, args.noise_um, args.detect_um)
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.sets:
            index = list(PARAMETER_SETS).index(name)
            results.append(run_set(args.mtsim, name, index, args.runs, args.time_limit,
                                   args.jobs, Settings(hysteresis=args.hysteresis),
                                   workdir=tmp, observation=observation))
            print(f"done: {name}", file=sys.stderr)
    sys.stdout.write(format_table(results))
    sys.stdout.write(f"\nObserved ({observation.frame_interval_s:g} s frames, "
                     f"{1000 * observation.noise_um:g} nm noise, "
                     f"{observation.detect_um:g} um detection) / unobserved, same runs:\n\n")
    sys.stdout.write(format_observed_table(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
