#!/usr/bin/env python3
"""Paired runs of two binaries on one workload: the two alternate on one pinned
core (the order swapped every pair), and the median of the per-pair time ratio
NEW / BASE is printed with its range. Pairs cancel the drift of a shared
machine that whole medians taken minutes apart do not.

usage: bench/paired_runs.py [--pairs 21] [--core 6] BASE NEW W1|W2
W1 and W2 are the workloads of run_workloads.py.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_workloads import SEED, WORKLOADS  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=21)
    ap.add_argument("--core", default="6", help="the CPU both binaries are pinned to (taskset -c)")
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("workload", choices=["W1", "W2"])
    opts = ap.parse_args()
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50")}
    env.update(MTSIM_SEED=SEED, MTSIM_PROGRESS="0")

    def wall(binary):
        t0 = time.perf_counter()
        subprocess.run(["taskset", "-c", opts.core, binary] + WORKLOADS[opts.workload],
                       stdout=subprocess.DEVNULL, env=env, check=True)
        return time.perf_counter() - t0

    base, new, ratios = [], [], []
    for i in range(opts.pairs):
        if i % 2 == 0:
            b = wall(opts.base)
            n = wall(opts.new)
        else:
            n = wall(opts.new)
            b = wall(opts.base)
        base.append(b)
        new.append(n)
        ratios.append(n / b)
    print(f"{opts.workload}, {opts.pairs} pairs on CPU {opts.core}: base median {statistics.median(base):.3f} s, "
          f"new median {statistics.median(new):.3f} s; new/base per pair: median {statistics.median(ratios):.4f}, "
          f"range {min(ratios):.4f} to {max(ratios):.4f}")


if __name__ == "__main__":
    main()
