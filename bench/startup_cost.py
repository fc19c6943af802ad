#!/usr/bin/env python3
"""CPU seconds of a sweep batch job's start-up: a fresh interpreter that
imports what the job loads before its first analysis (mtsim.sweep.batch,
then mtsim.analysis.options).

    bench/startup_cost.py PYTHON_DIR [PYTHON_DIR ...] [--pairs 21] [--modules M,M]

runs the import once per package directory in turn, ``pairs`` times (the
trees alternate, so that a shared machine's load falls on all of them
alike), and prints per tree the median, minimum and maximum of the child's
user + system CPU, and the median per-pair difference to the first tree.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys

MODULES = "mtsim.sweep.batch,mtsim.analysis.options"


def one_start(package: str, modules: str) -> float:
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    code = "; ".join(f"__import__({m!r})" for m in modules.split(","))
    subprocess.run([sys.executable, "-c", code], cwd=package, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("packages", nargs="+", metavar="PYTHON_DIR")
    p.add_argument("--pairs", type=int, default=21)
    p.add_argument("--modules", default=MODULES)
    args = p.parse_args(argv)
    packages = [os.path.abspath(x) for x in args.packages]
    for package in packages:
        one_start(package, args.modules)          # the files into the page cache
    cpu = {package: [] for package in packages}
    for _ in range(args.pairs):
        for package in packages:
            cpu[package].append(one_start(package, args.modules))
    first = cpu[packages[0]]
    for package in packages:
        c = cpu[package]
        diff = statistics.median(b - a for a, b in zip(first, c))
        print(f"{package}: start-up CPU median {statistics.median(c):.3f} s "
              f"(min {min(c):.3f}, max {max(c):.3f}) over {args.pairs}; "
              f"median per-pair difference to the first {diff:+.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
