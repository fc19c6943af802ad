#!/usr/bin/env python3
"""Every analysis output of many one-hour tables, written to files so that
two trees' outputs can be compared byte for byte.

    bench/analysis_identity.py BINARY OUT_DIR [--package PYTHON_DIR] [--tables DIR]
                               [--quick]
    diff -r OUT_A OUT_B

The tables (one hour, a row every 1 s or 50 tubulins) are the default set at
6, 8, 9, 10 and 12 uM, ``g_long_gdp`` 12.5 and 13, the slower and the
frequent-rescue presets, seeds 7, 11 and 23 (``--quick``: seed 7 only); they
are simulated once into ``--tables`` (default OUT_DIR/tables) and reused.
For each table it writes ``mtsim-analyze``'s text report with ``--phases``
and its ``--json`` at four settings (the defaults; ``--hysteresis 0.1
--min-duration 5``; ``--observe 3,0.05,0.5``; the observed table written as a
trace file and analysed as one), and the pooled figures of each set's runs
(``pooling.summary_row``, whose gamma fit pools the runs' lifetimes).  Then
``stats.txt``: the ``repr`` of gamma fits of small, censored and awkward
samples (ties, a long censored lifetime, intervals that reach the searched
range, 300 random sets of 2 to 7 lifetimes) and of samples of up to 2,000
lifetimes, of weighted means,
Kaplan-Meier estimates, the gamma law's survival, line fits and Poisson
intervals, every float printed with ``repr`` (all its
bits).  The analysis is imported from PYTHON_DIR (default: this tree's), so
that one script serves an old tree and a new one.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SETS = {
    "default": {}, "u6": {"tubulin_uM": 6}, "u8": {"tubulin_uM": 8},
    "u9": {"tubulin_uM": 9}, "u12": {"tubulin_uM": 12},
    "gdp12.5": {"g_long_gdp": 12.5}, "gdp13": {"g_long_gdp": 13},
    "slower": "slower", "rescues": "rescues",
}
SEEDS = (7, 11, 23)
SETTINGS = {
    "plain": [],
    "fine": ["--hysteresis", "0.1", "--min-duration", "5"],
    "observed": ["--observe", "3,0.05,0.5"],
}


def make_tables(binary, directory, seeds):
    from mtsim.runs.parameters import PRESETS, arguments
    os.makedirs(directory, exist_ok=True)
    out = {}
    for name, change in SETS.items():
        base = PRESETS[change] if isinstance(change, str) else \
            {**PRESETS["default"], **change}
        values = {**base, "time_limit": 3600.0, "event_limit": 10 ** 9}
        for seed in seeds:
            path = os.path.join(directory, f"{name}-s{seed}.csv")
            if not os.path.exists(path):
                env = dict(os.environ, MTSIM_SEED=str(seed), MTSIM_TABLE=path + ".tmp")
                subprocess.run([binary, *arguments(values)], env=env, check=True,
                               stdout=subprocess.DEVNULL)
                os.replace(path + ".tmp", path)
            out.setdefault(name, []).append(path)
    return out


def analysis_outputs(tables, out_dir):
    from mtsim.analysis.observe import observe
    from mtsim.analysis.options import analyze_input, json_text, parse_options
    from mtsim.analysis.pooling import RunFigures, summary_row
    from mtsim.io.readers import read_table
    from mtsim.io.traces import write_traces
    for name, paths in tables.items():
        figures = []
        for path in paths:
            stem = os.path.join(out_dir, os.path.basename(path)[:-4])
            for setting, options in SETTINGS.items():
                args = parse_options(options)
                result = analyze_input(path, args)
                with open(f"{stem}.{setting}.json", "w") as f:
                    f.write(json_text(result))
                with open(f"{stem}.{setting}.txt", "w") as f:
                    f.write(result.format_text(with_phases=True))
                if setting == "plain":
                    figures.append(RunFigures.from_analysis(result))
            table = read_table(path)
            trace_path = os.path.basename(stem) + ".traces.csv"    # the same "input" in every tree
            write_traces(observe([table], 2.0, 0.04, 0.3, seed=5), trace_path)
            result = analyze_input(trace_path, parse_options([]))
            with open(f"{stem}.tracefile.json", "w") as f:
                f.write(json_text(result))
            with open(f"{stem}.tracefile.txt", "w") as f:
                f.write(result.format_text(with_phases=True))
            os.remove(trace_path)
        with open(os.path.join(out_dir, f"{name}.pooled.txt"), "w") as f:
            for key, value in summary_row(figures).items():
                f.write(f"{key} {value!r}\n")


def gamma_samples():
    """Lifetimes (durations, observed) of the awkward kinds."""
    import numpy as np
    rng = np.random.default_rng(2024)
    out = [
        ([5.0], [True]), ([300.0, 300.5], [True, True]), ([1.0, 2.0], [True, True]),
        ([1.0, 2.0, 3.0], [True, True, False]),
        ([752.5, 760.8, 2570.6], [True, True, False]),
        ([10.0, 10.0, 20.0, 20.0, 20.0], [True] * 5),
        ([100.0] * 20 + [101.0], [True] * 21),                 # shape towards its bound
        ([1e-3, 1e4, 2e4], [True, True, True]),                # shape towards 0
        ([1.0, 2.0, 1e6], [True, True, False]),
        ([3.0, 0.0, -1.0, float("inf"), 4.0], [True] * 5),     # left out: not positive, finite
        ([590.0] * 10 + [600.0] * 10 + [610.0] * 10, [True] * 30),
        ([590.0] * 10 + [600.0] * 10 + [610.0] * 10 + [597.0], [True] * 30 + [False]),
    ]
    for _ in range(300):                 # small sets over five decades: every branch
        n = int(rng.integers(2, 8))
        d = np.round(np.exp(rng.uniform(0.0, 9.0, n)), 1)
        if rng.random() < 0.3:
            d[:] = d[0] * (1 + rng.uniform(0.0, 0.02, n))          # nearly equal
        out.append((d.tolist(), (rng.random(n) < rng.uniform(0.3, 1.0)).tolist()))
    for n in (2, 3, 4, 5, 7, 10, 20, 50, 200, 2000):
        for shape in (0.3, 1.0, 3.0, 30.0):
            d = rng.gamma(shape, 100.0, n)
            for frac in (1.0, 0.7, 0.3):
                out.append((d.tolist(), (rng.random(n) < frac).tolist()))
    return out


def stats_outputs(out_dir):
    import numpy as np
    from mtsim.analysis import stats
    rng = np.random.default_rng(99)
    lines = []
    for d, e in gamma_samples():
        g = stats.gamma_fit(d, e)
        lines.append(repr(g))
        if g.shape is not None:
            lines.append(repr(g.survival(np.array([-1.0, 0.0, 1.0, 50.0, 500.0, 1e5,
                                                   np.inf, np.nan])).tolist()))
            lines.append(repr(g.survival(120.0)))
    for level in (0.5, 0.9, 0.95, 0.99):
        for n in (1, 2, 3, 5, 30, 1000):
            x, w = rng.normal(10, 3, n), rng.random(n) * 100
            lines.append(repr(stats.weighted_mean(x, w, level)))
            lines.append(repr(stats.linear_fit(np.arange(n) + rng.random(n), x, level)))
            lines.append(repr(stats.linear_fit(np.arange(n), 0.5 - 0.01 * np.arange(n)
                                               + 0.001 * rng.normal(size=n), level)))
            d = rng.exponential(100, n)
            km = stats.kaplan_meier(np.round(d, -1), rng.random(n) < 0.6, level)
            lines.append(repr(km.as_dict()))
        for k in (0, 1, 2, 10, 100):
            lines.append(repr(stats.poisson_rate(k, 123.4, level)))
    with open(os.path.join(out_dir, "stats.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("binary")
    p.add_argument("out_dir")
    p.add_argument("--package", default=os.path.join(HERE, "..", "python"))
    p.add_argument("--tables")
    p.add_argument("--quick", action="store_true", help="seed 7 only")
    args = p.parse_args(argv)
    sys.path.insert(0, os.path.abspath(args.package))
    out_dir = os.path.abspath(args.out_dir)
    os.makedirs(out_dir, exist_ok=True)
    tables = make_tables(args.binary, os.path.abspath(args.tables or os.path.join(out_dir, "tables")),
                         SEEDS[:1] if args.quick else SEEDS)
    os.chdir(out_dir)
    stats_outputs(out_dir)
    analysis_outputs(tables, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
