"""mtsim-observe: simulated tables as a microscope records them, in a trace file."""

from __future__ import annotations

import argparse
import os
import sys

from ..analysis.analyze import TUBULINS_PER_UM
from ..analysis.observe import observe
from ..io.arguments import non_negative, positive
from ..io.readers import read_table
from ..io.traces import write_traces
from .common import OneLineParser, add_table_options, add_version_option, run_command


def _seed(text: str) -> int:
    try:
        k = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}")
    if k < 0:
        raise argparse.ArgumentTypeError(f"must be a non-negative integer: {text!r}")
    return k


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog="mtsim-observe",
        description="Turn tables of mtsim runs into a trace file (trace,time_s,length_um) "
                    "as a microscope would record them: the length at frames from a "
                    "random phase (interpolated between rows), with Gaussian localisation "
                    "noise, and empty where the tube is shorter than the detection limit. "
                    "Trace i draws from numpy's generator seeded by (seed, i), so each "
                    "trace is the same however many tables are given.",
        epilog="Exit status: 0 on success, 2 for bad options, an unreadable or malformed "
               "table, or output that cannot be written (an existing output is replaced "
               "only once the new file is complete); 130 interrupted.")
    p.add_argument("tables", metavar="TABLE", nargs="+",
                   help="standard output of mtsim or its MTSIM_TABLE CSV, one per trace")
    p.add_argument("-o", "--output", required=True, metavar="TRACES",
                   help="trace file to write; - writes standard output")
    p.add_argument("--frame-interval", type=positive, required=True, metavar="S",
                   help="time between frames, in seconds")
    p.add_argument("--noise-um", type=non_negative, required=True, metavar="SD",
                   help="localisation noise, a standard deviation in micrometres")
    p.add_argument("--detect-um", type=non_negative, default=0.0, metavar="L",
                   help="lengths under this are not detected (default 0)")
    p.add_argument("--seed", type=_seed, required=True, metavar="K",
                   help="seed of the frames' phases and the noise")
    p.add_argument("--tubulins-per-um", type=positive, default=TUBULINS_PER_UM, metavar="N",
                   help="tubulins per micrometre (default %(default)g)")
    add_table_options(p)
    add_version_option(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)

    def body():
        tables = [read_table(path, lenient=args.lenient) for path in args.tables]
        traces = observe(tables, args.frame_interval, args.noise_um, args.detect_um,
                         seed=args.seed, tubulins_per_um=args.tubulins_per_um)
        names = list(dict.fromkeys(traces["trace"]))
        comments = [f"mtsim-observe frame_interval_s={args.frame_interval:g} "
                    f"noise_um={args.noise_um:g} detect_um={args.detect_um:g} "
                    f"seed={args.seed} tubulins_per_um={args.tubulins_per_um:g}"]
        comments += [f"trace {k} {name}: {os.path.abspath(path)}"
                     for k, (name, path) in enumerate(zip(names, args.tables))]
        try:
            write_traces(traces, args.output, comments)
        except OSError as exc:
            raise OSError(exc.errno, exc.strerror, args.output) from None
        return 0
    return run_command(parser.prog, body)


if __name__ == "__main__":
    sys.exit(main())
