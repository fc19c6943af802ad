"""Command line of the validation runner (validation/run)."""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

from mtsim.runs.binary import BinaryNotFound, find_binary

from . import checks
from . import simulate as sim
from .result import markdown, text

CHECKS = {
    "1": checks.independent_protofilaments,
    "2": checks.critical_independent,
    "3": checks.critical_lateral,
    "4": checks.gtp_cap,
    "5": checks.rate_law,
}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="validation/run",
                                     description="Physics validation of mtsim with fixed seeds.")
    parser.add_argument("--quick", action="store_true", help="fewer, shorter runs (under a minute)")
    parser.add_argument("--mtsim", metavar="PATH",
                        help="the simulator (default $MTSIM_BIN, else mtsim on the path, "
                             "else build/release/mtsim)")
    parser.add_argument("--only", metavar="N[,N..]", help=f"run only these checks ({', '.join(CHECKS)})")
    parser.add_argument("--jobs", type=int, default=sim.available_cores(),
                        help="simulator runs at once (default: the CPUs this process may use)")
    parser.add_argument("--markdown", metavar="FILE", help="also write the table as Markdown")
    parser.add_argument("--figures", metavar="DIR", help="draw the figures into DIR")
    args = parser.parse_args(argv)

    try:
        binary = Path(find_binary(args.mtsim))
    except BinaryNotFound as e:
        print(f"validation/run: {e}", file=sys.stderr)
        return 2
    selected = args.only.split(",") if args.only else list(CHECKS)
    unknown = [c for c in selected if c not in CHECKS]
    if unknown:
        print(f"validation/run: unknown check {', '.join(unknown)}; the checks are "
              f"{', '.join(CHECKS)}", file=sys.stderr)
        return 2

    ctx = checks.Context(binary=binary, quick=args.quick, workers=max(1, args.jobs))
    results = []
    start = time.monotonic()
    for key in selected:
        t0 = time.monotonic()
        try:
            found = CHECKS[key](ctx)
        except sim.SimulationError as exc:
            print(f"validation/run: check {key}: {exc}", file=sys.stderr)
            return 2
        results.extend(found)
        print(f"check {key}: {time.monotonic() - t0:.1f} s", file=sys.stderr)
    print(text(results))
    for note in ctx.notes:
        print(note)
    failed = [r for r in results if not r.passed]
    mode = "quick" if args.quick else "full"
    print(f"\n{len(results) - len(failed)} of {len(results)} lines pass (|z| <= bound), "
          f"{mode} run, {time.monotonic() - start:.0f} s, simulator {binary}")
    if args.markdown:
        notes = "".join(f"\n- {note}" for note in ctx.notes)
        Path(args.markdown).write_text(markdown(results) + "\n" + notes + "\n")
    if args.figures:
        from . import figures
        figures.draw(ctx.data, Path(args.figures))
    return 1 if failed else 0
