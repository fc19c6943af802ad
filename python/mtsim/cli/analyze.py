"""mtsim-analyze: dynamic-instability statistics of an mtsim table."""

from __future__ import annotations

import argparse
import sys

from ..analysis.options import add_max_rows_option, add_observe_options, analyze_input, json_text
from .common import (OneLineParser, add_settings_options, add_table_options,
                     add_version_option, run_command)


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
    add_observe_options(p)
    add_max_rows_option(p)
    p.add_argument("--json", action="store_true", help="print JSON instead of a table")
    p.add_argument("--phases", action="store_true",
                   help="also list every phase in the text report")
    add_version_option(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)

    def body():
        result = analyze_input(args.table, args)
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
