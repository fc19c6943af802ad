#!/usr/bin/env python3
"""CPU seconds of one phase analysis of a one-hour table, inside a process
that has already imported everything (as in a sweep's batch job).

    bench/analysis_cost.py BINARY [--seed 7] [--repeats 7] [--time-limit 3600]
                           [--tubulin-uM C] [--cold] [--profile]
                           [--against OTHER_TREE [--pairs 8]] [--gamma [N,N...]]

runs BINARY once with the default parameters (a row every 1 s or 50
tubulins; at another tubulin concentration with --tubulin-uM), reads its
full-precision table and prints the median, minimum and maximum CPU time of
``repeats`` analyses of it, and where the time goes (cProfile's top entries,
with --profile).  The segmentation keeps the break rows of each phase length
it has seen; --cold forgets them before each analysis, as a process does
that meets a table whose phase lengths are all new to it.

--gamma also times the gamma fit alone: of the table's growth lifetimes,
and of seeded samples of N lifetimes (shape 2, mean 200 s, 90 % observed).

--against runs OTHER_TREE's bench/analysis_cost.py and this one in turn
(``pairs`` times, which goes first alternating), each with the same options
in a process of its own, and prints each tree's median of their medians,
the lowest and highest median, and the per-pair ratio (this tree / the
other): its median and range.  On a shared machine one median wanders with
the load; the pairs share it.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from mtsim.analysis import segment  # noqa: E402
from mtsim.analysis.analyze import analyze_table  # noqa: E402
from mtsim.io.readers import read_table  # noqa: E402
from mtsim.runs.parameters import PRESETS, arguments  # noqa: E402


def one_hour_table(binary: str, seed: int, time_limit: float, directory: str,
                   tubulin_uM: float) -> str:
    values = {**PRESETS["default"], "time_limit": time_limit, "event_limit": 10 ** 9,
              "tubulin_uM": tubulin_uM}
    path = os.path.join(directory, "table.csv")
    env = dict(os.environ, MTSIM_SEED=str(seed), MTSIM_TABLE=path)
    subprocess.run([binary, *arguments(values)], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return path


def cpu_seconds(table, repeats: int, cold: bool):
    analyze_table(table)                 # warm: first-call costs of scipy
    out = []
    for _ in range(repeats):
        if cold:
            segment._core_breaks.cache_clear()
        c0 = time.process_time()
        analyze_table(table)
        out.append(time.process_time() - c0)
    return out


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("binary")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--repeats", type=int, default=7)
    p.add_argument("--time-limit", type=float, default=3600.0)
    p.add_argument("--tubulin-uM", type=float, default=PRESETS["default"]["tubulin_uM"])
    p.add_argument("--cold", action="store_true",
                   help="forget the break rows of the phase lengths seen before each analysis")
    p.add_argument("--profile", action="store_true")
    p.add_argument("--gamma", nargs="?", const="", metavar="N,N",
                   help="also time the gamma fit of the growth lifetimes, and of N lifetimes")
    p.add_argument("--against", metavar="OTHER_TREE",
                   help="interleave pairs of runs of OTHER_TREE's script and this one")
    p.add_argument("--pairs", type=int, default=8)
    args = p.parse_args(argv)
    if args.against:
        return pairs(args, argv if argv is not None else sys.argv[1:])
    with tempfile.TemporaryDirectory() as tmp:
        table = read_table(one_hour_table(args.binary, args.seed, args.time_limit, tmp,
                                          args.tubulin_uM))
    cpu = cpu_seconds(table, args.repeats, args.cold)
    print(f"{len(table)} rows, {table['time'].iloc[-1]:.0f} s simulated: analysis CPU "
          f"median {statistics.median(cpu):.4f} s (min {min(cpu):.4f}, max {max(cpu):.4f}) "
          f"over {args.repeats} repeats{' (cold)' if args.cold else ''}")
    if args.gamma is not None:
        gamma_cost(table, args.gamma, args.repeats)
    if args.profile:
        import cProfile
        import pstats
        prof = cProfile.Profile()
        prof.runcall(analyze_table, table)
        pstats.Stats(prof).sort_stats("cumtime").print_stats(15)
    return 0


def gamma_cost(table, sizes: str, repeats: int) -> None:
    import numpy as np
    from mtsim.analysis.stats import gamma_fit
    life = analyze_table(table).to_dict()["growth_lifetimes"]
    samples = [("the growth lifetimes", life["duration_s"], life["catastrophe"])]
    rng = np.random.default_rng(11)
    for n in (int(x) for x in sizes.split(",") if x):
        samples.append((f"{n} lifetimes", rng.gamma(2.0, 100.0, n), rng.random(n) < 0.9))
    for name, d, e in samples:
        gamma_fit(d, e)
        cpu = []
        for _ in range(repeats):
            c0 = time.process_time()
            gamma_fit(d, e)
            cpu.append(time.process_time() - c0)
        print(f"gamma fit of {name} ({len(d)}): CPU median {statistics.median(cpu):.4f} s "
              f"(min {min(cpu):.4f}, max {max(cpu):.4f})")


def pairs(args, argv) -> int:
    options, skip = [], False
    for a in argv:                       # this run's options, less --against and --pairs
        if skip:
            skip = False
        elif a in ("--against", "--pairs"):
            skip = True
        elif not a.startswith(("--against=", "--pairs=")) and a != "--profile":
            options.append(a)
    scripts = {"other": os.path.join(os.path.abspath(args.against), "bench", "analysis_cost.py"),
               "this": os.path.abspath(__file__)}
    medians = {"other": [], "this": []}
    for k in range(args.pairs):
        for which in (("other", "this") if k % 2 == 0 else ("this", "other")):
            out = subprocess.run([sys.executable, scripts[which], *options], check=True,
                                 capture_output=True, text=True).stdout
            medians[which].append(float(re.search(r"median ([0-9.]+) s", out).group(1)))
    for which in ("other", "this"):
        m = medians[which]
        print(f"{which} ({os.path.dirname(os.path.dirname(scripts[which]))}): median of "
              f"{len(m)} medians {statistics.median(m):.4f} s (lowest {min(m):.4f}, "
              f"highest {max(m):.4f})")
    ratio = [b / a for a, b in zip(medians["other"], medians["this"])]
    print(f"per-pair ratio this / other: median {statistics.median(ratio):.3f} "
          f"(range {min(ratio):.3f} to {max(ratio):.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
