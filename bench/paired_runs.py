#!/usr/bin/env python3
"""Paired runs of two binaries on one workload: the two alternate on one pinned
core (the order swapped every pair), and the median of the per-pair time ratio
NEW / BASE is printed with its range. Pairs cancel the drift of a shared
machine that whole medians taken minutes apart do not.

usage: bench/paired_runs.py [--pairs 21] [--core CPU] BASE NEW W1|W1t|W2
W1, W1t and W2 are the workloads of run_workloads.py (W1t: W1 with the table
file, MTSIM_TABLE, in a temporary directory; BASE NEW can be one binary twice
with W1 and W1t to price the table file, see --base-workload).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_workloads import SEED, WORKLOADS  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=21)
    ap.add_argument("--core", default=str(max(os.sched_getaffinity(0))),
                    help="the CPU both binaries are pinned to (taskset -c; default: the last this process may use)")
    ap.add_argument("base")
    ap.add_argument("new")
    ap.add_argument("workload", choices=["W1", "W1t", "W2"])
    ap.add_argument("--base-workload", choices=["W1", "W1t", "W2"],
                    help="the workload of BASE, when it is not that of NEW")
    opts = ap.parse_args()
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50", "MTSIM_TABLE")}
    env.update(MTSIM_SEED=SEED, MTSIM_PROGRESS="0")
    work = tempfile.TemporaryDirectory(prefix="mtsim-pairs-")

    def wall(binary, workload):
        run_env = dict(env, MTSIM_TABLE=os.path.join(work.name, "table.csv")) if workload == "W1t" else env
        t0 = time.perf_counter()
        subprocess.run(["taskset", "-c", opts.core, binary] + WORKLOADS[workload],
                       stdout=subprocess.DEVNULL, env=run_env, check=True)
        return time.perf_counter() - t0

    base_workload = opts.base_workload or opts.workload
    base, new, ratios = [], [], []
    for i in range(opts.pairs):
        if i % 2 == 0:
            b = wall(opts.base, base_workload)
            n = wall(opts.new, opts.workload)
        else:
            n = wall(opts.new, opts.workload)
            b = wall(opts.base, base_workload)
        base.append(b)
        new.append(n)
        ratios.append(n / b)
    shown = opts.workload + (f" against base {base_workload}" if base_workload != opts.workload else "")
    print(f"{shown}, {opts.pairs} pairs on CPU {opts.core}: base median {statistics.median(base):.3f} s, "
          f"new median {statistics.median(new):.3f} s; new/base per pair: median {statistics.median(ratios):.4f}, "
          f"range {min(ratios):.4f} to {max(ratios):.4f}")


if __name__ == "__main__":
    main()
