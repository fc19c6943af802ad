"""mtsim-analyze: dynamic-instability statistics of an mtsim table."""

from __future__ import annotations

import argparse
import sys

from ..analysis.analyze import analyze_table
from ..analysis.observe import Observation, observe
from ..analysis.options import json_text
from ..analysis.traces import analyze_traces
from ..io.readers import read_table
from ..io.traces import is_trace_path, read_traces
from .common import (OneLineParser, add_settings_options, add_table_options,
                     add_version_option, non_negative, positive, run_command,
                     settings_from)


def _observation(text: str) -> Observation:
    try:
        s, sd, detect = (float(x) for x in text.split(","))
        return Observation(s, sd, detect)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(
            f"expected FRAME_S,NOISE_UM,DETECT_UM, e.g. 3,0.05,0.3 ({exc}): {text!r}")


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog="mtsim-analyze",
        description="Growth and shortening speeds, catastrophe and rescue frequencies, "
                    "lifetimes and the GTP cap from a table of an mtsim run; or, from a "
                    "trace file (header trace,time_s,length_um), the same statistics of "
                    "every trace and of all traces pooled.",
        epilog="Exit status: 0 on success; 2 for bad options, an unreadable, malformed "
               "or unusable table or trace file (a broken row is named by its line), or "
               "output that cannot be written; 130 interrupted.")
    p.add_argument("table", metavar="TABLE",
                   help="standard output of mtsim, its MTSIM_TABLE CSV, or a trace "
                        "file; - reads standard input")
    add_settings_options(p)
    add_table_options(p)
    p.add_argument("--frame-interval", type=positive, metavar="S",
                   help="trace files: the time between frames (default: the median "
                        "time between a trace's frames)")
    p.add_argument("--noise-um", type=non_negative, metavar="SD",
                   help="trace files: the localisation noise, a standard deviation "
                        "(default: measured from the traces)")
    p.add_argument("--observe", type=_observation, metavar="S,SD,L",
                   help="tables: analyse the table as a microscope records it (frames "
                        "every S s, noise SD um, lengths under L um not detected; see "
                        "mtsim-observe), as a trace file with that frame interval and noise")
    p.add_argument("--observe-seed", type=int, metavar="K",
                   help="with --observe: the observation's seed (default: the run's seed "
                        "from its CSV table, else 0)")
    p.add_argument("--json", action="store_true", help="print JSON instead of a table")
    p.add_argument("--phases", action="store_true",
                   help="also list every phase in the text report")
    add_version_option(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)

    def body():
        if is_trace_path(args.table):
            if args.observe:
                raise ValueError("--observe goes with a table, not a trace file")
            result = analyze_traces(read_traces(args.table), settings_from(args),
                                    args.frame_interval, args.noise_um)
        elif args.observe:
            table = read_table(args.table, lenient=args.lenient)
            o = args.observe
            seed = args.observe_seed if args.observe_seed is not None else (table.seed or 0)
            traces = observe([table], o.frame_interval_s, o.noise_um, o.detect_um, seed=seed,
                             tubulins_per_um=args.tubulins_per_um)
            traces.attrs["path"] = table.path
            result = analyze_traces(traces, settings_from(args), o.frame_interval_s,
                                    o.noise_um)
        else:
            result = analyze_table(read_table(args.table, lenient=args.lenient),
                                   settings_from(args))
        if args.json:
            sys.stdout.write(json_text(result))
        else:
            sys.stdout.write(result.format_text(with_phases=args.phases))
        sys.stdout.flush()
        for w in result.warnings:
            print(f"{parser.prog}: warning: {w}", file=sys.stderr)
        return 0
    return run_command(parser.prog, body)


if __name__ == "__main__":
    sys.exit(main())
