"""mtsim-analyze: dynamic-instability statistics of an mtsim table."""

from __future__ import annotations

import argparse
import sys

from ..analysis.analyze import analyze_table
from ..analysis.options import json_text
from ..io.readers import read_table
from .common import (OneLineParser, add_settings_options, add_table_options,
                     add_version_option, run_command,
                     settings_from)


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog="mtsim-analyze",
        description="Growth and shortening speeds, catastrophe and rescue frequencies, "
                    "lifetimes and the GTP cap from a table of an mtsim run.",
        epilog="Exit status: 0 on success; 2 for bad options, an unreadable, malformed "
               "or unusable table (a broken row is named by its line), or output that "
               "cannot be written; 130 interrupted.")
    p.add_argument("table", metavar="TABLE",
                   help="standard output of mtsim, or its MTSIM_TABLE CSV; - reads "
                        "standard input")
    add_settings_options(p)
    add_table_options(p)
    p.add_argument("--json", action="store_true", help="print JSON instead of a table")
    p.add_argument("--phases", action="store_true",
                   help="also list every phase in the text report")
    add_version_option(p)
    return p


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)

    def body():
        result = analyze_table(read_table(args.table, lenient=args.lenient), settings_from(args))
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
