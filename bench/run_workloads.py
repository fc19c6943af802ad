#!/usr/bin/env python3
"""Whole-run benchmark of the real binary: events per second, peak RSS and
start-up time on three workloads, medians of repeated runs.

  W1  default parameters, 10^7 events, detail off
  W1t W1 with the table file (MTSIM_TABLE) in a temporary directory
  W2  growth only, runs to the height limit (every layer new)
  W3  default parameters, detail on, 10^6 events, trace to a temporary file
  start-up: event limit 0

usage: bench/run_workloads.py [--runs 5] BINARY [BINARY ...]
Several binaries are measured side by side, interleaved run by run; each one
after the first is also given as the median of its per-run wall-time ratios to
the first (run k of both made under the same conditions).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

DEFAULT = "5 10 8 11.5 -7 -7 0 0 0.4".split()
GROWTH = "5 20 6 11.5 -7 -7 0 0 0.1".split()
WORKLOADS = {
    "W1": ["8", "0", "1", "10000000", "1e9", "1000000", "1", "50", "0"] + DEFAULT,
    "W1t": ["8", "0", "1", "10000000", "1e9", "1000000", "1", "50", "0"] + DEFAULT,
    "W2": ["8", "0", "1", "100000000", "1e9", "1000000", "1", "50", "0"] + GROWTH,
    "W3": ["8", "1", "1", "1000000", "1e9", "1000000", "1", "50", "0"] + DEFAULT,
    "startup": ["8", "0", "1", "0", "1e9", "1000000", "1", "50", "0"] + DEFAULT,
}
SEED = "1"


def run(binary, args, workdir, env_extra=None):
    """Wall seconds and peak RSS (MB) of one run."""
    env = {k: v for k, v in os.environ.items() if k not in ("FORT55", "FORT50", "MTSIM_PROGRESS")}
    env["MTSIM_SEED"] = SEED
    env.update(env_extra or {})
    with open(os.devnull, "wb") as null:
        t0 = time.perf_counter()
        p = subprocess.Popen([binary] + args, cwd=workdir, env=env, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{binary} failed on {' '.join(args)}: {p.stderr.read().decode()}")
    return wall, usage.ru_maxrss / 1024.0


def events_of(binary, args, workdir):
    """Events a run executes: its trace has one record per event."""
    traced = list(args)
    traced[1] = "1"
    trace = os.path.join(workdir, "count.55")
    run(binary, traced, workdir, {"FORT55": trace, "FORT50": os.devnull})
    with open(trace, "rb") as f:
        n = sum(1 for _ in f)
    os.unlink(trace)
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("binaries", nargs="+")
    opts = ap.parse_args()
    binaries = [os.path.abspath(b) for b in opts.binaries]
    ceiling_bin = os.path.join(os.path.dirname(binaries[0]), "bench", "write_ceiling")

    with tempfile.TemporaryDirectory(prefix="mtsim-bench-") as work:
        events = {"W1": 10_000_000, "W1t": 10_000_000, "W3": 1_000_000,
                  "W2": events_of(binaries[0], WORKLOADS["W2"], work)}
        results = {b: {w: [] for w in WORKLOADS} for b in binaries}
        for _ in range(opts.runs):
            for w, args in WORKLOADS.items():
                for b in binaries:
                    extra = {"W3": {"FORT55": os.path.join(work, "trace.55"), "FORT50": os.path.join(work, "snap.50")},
                             "W1t": {"MTSIM_TABLE": os.path.join(work, "table.csv")}}.get(w)
                    reps = 10 if w == "startup" else 1
                    for _ in range(reps):
                        results[b][w].append(run(b, args, work, extra))
        ceiling = None
        if os.path.exists(ceiling_bin):
            out = [float(subprocess.check_output([ceiling_bin, os.path.join(work, "ceiling"), "1000000"]))
                   for _ in range(opts.runs)]
            ceiling = statistics.median(out)

    print(f"W2 executes {events['W2']} events; medians of {opts.runs} runs")
    print(f"{'binary':<40} {'workload':<8} {'events/s':>12} {'wall s':>8} {'peak RSS MB':>12}")
    for b in binaries:
        for w in WORKLOADS:
            wall = statistics.median(r[0] for r in results[b][w])
            rss = max(r[1] for r in results[b][w])
            rate = f"{events[w] / wall:12.0f}" if w in events else f"{'':>12}"
            shown = w if w != "startup" else "start-up"
            print(f"{os.path.relpath(b):<40} {shown:<8} {rate} {wall:8.3f} {rss:12.1f}")
    for b in binaries[1:]:
        for w in WORKLOADS:
            ratios = [r[0] / r0[0] for r, r0 in zip(results[b][w], results[binaries[0]][w])]
            print(f"{os.path.relpath(b):<40} {w:<8} wall time / first binary's: median {statistics.median(ratios):.3f}"
                  f" (per-run {min(ratios):.3f} .. {max(ratios):.3f})")
    if ceiling:
        print(f"write ceiling: {ceiling:.0f} records/s of 179 bytes (one write each)")


if __name__ == "__main__":
    main()
