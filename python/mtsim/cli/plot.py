"""mtsim-plot: a picture of an mtsim run."""

from __future__ import annotations

import argparse
import re
import sys

from ..analysis.traces import analyze_traces
from ..io.arguments import positive
from ..io.readers import read_snapshots, read_table
from ..io.traces import is_trace_path, read_traces
from ..plots.run import image_format, plot_run
from ..plots.traces import plot_traces
from .common import (OneLineParser, add_settings_options, add_table_options,
                     add_version_option, run_command,
                     settings_from)


def _size(text: str):
    m = re.fullmatch(r"\s*(\d+)\s*[xX]\s*(\d+)\s*", text)
    if not m or int(m.group(1)) == 0 or int(m.group(2)) == 0:
        raise argparse.ArgumentTypeError(f"expected WxH in pixels, e.g. 1200x900: {text!r}")
    return int(m.group(1)), int(m.group(2))


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog="mtsim-plot",
        description="Plot an mtsim run: length with its phases shaded, the GTP "
                    "tubulin count and, with --snapshots, the tip lattice over time; "
                    "or a trace file: each trace's length with its phases and the "
                    "pooled growth-lifetime survival.",
        epilog="Exit status: 0 on success, 2 for bad options or an unreadable, "
               "malformed or unusable input, an image too large, or output that "
               "cannot be written; 130 interrupted.")
    p.add_argument("table", metavar="TABLE", help="standard output of mtsim, its "
                                                  "MTSIM_TABLE CSV, or a trace file; - reads "
                                                  "standard input")
    p.add_argument("--snapshots", metavar="FORT50", help="snapshot file (fort.50)")
    p.add_argument("-o", "--output", required=True, metavar="OUT",
                   help="image to write: .png, .svg or .pdf")
    p.add_argument("--size", type=_size, metavar="WxH",
                   help="image size in pixels (at --dpi)")
    p.add_argument("--width-in", type=positive, metavar="IN",
                   help="width in inches (default 10)")
    p.add_argument("--height-in", type=positive, metavar="IN",
                   help="height in inches (default from the number of panels)")
    p.add_argument("--dpi", type=positive, default=100.0, help="dots per inch (default 100)")
    p.add_argument("--layers", choices=("relative", "absolute"), default="relative",
                   help="tip image layers counted from each frame's top layer, or "
                        "absolute (default relative)")
    p.add_argument("--statistics", action="store_true",
                   help="add the growth-lifetime survival with its gamma fit and the "
                        "catastrophe-triggered cap average")
    add_settings_options(p)
    add_version_option(p)
    add_table_options(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.size and (args.width_in or args.height_in):
        parser.error("--size cannot be combined with --width-in/--height-in")
    try:
        image_format(args.output)
    except ValueError as exc:
        parser.error(str(exc))
    if args.size:
        width_in, height_in = args.size[0] / args.dpi, args.size[1] / args.dpi
    else:
        width_in, height_in = args.width_in or 10.0, args.height_in

    def body():
        import matplotlib
        matplotlib.use("Agg")
        if is_trace_path(args.table):
            if args.snapshots:
                raise ValueError("--snapshots goes with a table, not a trace file")
            traces = read_traces(args.table)
            result = analyze_traces(traces, settings_from(args))
            try:
                plot_traces(result, traces, args.output, width_in, height_in, args.dpi)
            except OSError as exc:
                raise OSError(exc.errno, exc.strerror, args.output) from None
            for w in result.warnings:
                print(f"{parser.prog}: warning: {w}", file=sys.stderr)
            return 0
        table = read_table(args.table, lenient=args.lenient)
        snaps = read_snapshots(args.snapshots) if args.snapshots else None
        try:
            plot_run(table, args.output, snaps, width_in, height_in, args.dpi, args.layers,
                     settings_from(args), args.statistics)
        except OSError as exc:
            raise OSError(exc.errno, exc.strerror, args.output) from None
        for w in table.warnings + (snaps.warnings if snaps else []):
            print(f"{parser.prog}: warning: {w}", file=sys.stderr)
        return 0
    return run_command(parser.prog, body)


if __name__ == "__main__":
    sys.exit(main())
