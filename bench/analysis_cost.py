#!/usr/bin/env python3
"""CPU seconds of one phase analysis of a one-hour table, inside a process
that has already imported everything (as in a sweep's batch job).

    bench/analysis_cost.py BINARY [--seed 7] [--repeats 7] [--time-limit 3600]
                           [--tubulin-uM C] [--cold] [--profile]

runs BINARY once with the default parameters (a row every 1 s or 50
tubulins; at another tubulin concentration with --tubulin-uM), reads its
full-precision table and prints the median, minimum and maximum CPU time of
``repeats`` analyses of it, and where the time goes (cProfile's top entries,
with --profile).  The segmentation keeps the break rows of each phase length
it has seen; --cold forgets them before each analysis, as a process does
that meets a table whose phase lengths are all new to it.
"""

import argparse
import os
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
    args = p.parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        table = read_table(one_hour_table(args.binary, args.seed, args.time_limit, tmp,
                                          args.tubulin_uM))
    cpu = cpu_seconds(table, args.repeats, args.cold)
    print(f"{len(table)} rows, {table['time'].iloc[-1]:.0f} s simulated: analysis CPU "
          f"median {statistics.median(cpu):.4f} s (min {min(cpu):.4f}, max {max(cpu):.4f}) "
          f"over {args.repeats} repeats{' (cold)' if args.cold else ''}")
    if args.profile:
        import cProfile
        import pstats
        prof = cProfile.Profile()
        prof.runcall(analyze_table, table)
        pstats.Stats(prof).sort_stats("cumtime").print_stats(15)
    return 0


if __name__ == "__main__":
    sys.exit(main())
