"""mtsim-run: one run of the simulator by parameter name, with its analysis.

    mtsim-run --preset default --tubulin-uM 12 --time-limit 3600 --seed 5 -o DIR

writes into DIR the table (table.txt, standard output byte for byte), run.sh
that repeats the run, and stats.json (what ``mtsim-analyze --json`` gives),
then prints the analysis.  Exit status: 0; 2 for a bad option or parameter,
an unusable table, an output directory that cannot be made, that another run
is using, or that holds a run (without --force); the simulator's own status
when the run fails; 130 interrupted (SIGINT or SIGTERM).
"""

import argparse
import json
import os
import sys

from ..runs import parameters
from ..analysis.analyze import AnalysisError, analyze_table
from .common import (INTERRUPTED, OneLineParser, add_settings_options, add_version_option,
                     on_sigterm_interrupt, settings_from)
from ..io.files import write_atomic
from ..runs.api import (STATS_NAME, RunDirectoryError, RunError, choose_seed, execute,
                        mark_incomplete, resolve)
from ..runs.binary import BinaryNotFound, find_binary
from ..io.readers import FormatError

PROG = "mtsim-run"


def option(name: str) -> str:
    """The command-line option of a parameter: k_on -> --k-on, tubulin_uM -> --tubulin-uM."""
    return "--" + name.replace("_", "-")


def _reader(p: parameters.Parameter):
    def read(text: str):
        try:
            return int(text)
        except ValueError:
            if p.integer:
                raise argparse.ArgumentTypeError(f"{p.name}: expected an integer, not {text!r}")
        try:
            return float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{p.name}: expected a number, not {text!r}")
    read.__name__ = p.name
    return read


def build_parser() -> argparse.ArgumentParser:
    ap = OneLineParser(
        prog=PROG,
        description="Run mtsim by parameter name and analyse the run. Writes into DIR "
                    "table.txt (the table, byte for byte as mtsim prints it), run.sh "
                    "(repeats the run) and stats.json (mtsim-analyze --json); prints the analysis.",
        epilog="The simulator is --mtsim, else $MTSIM_BIN, else mtsim on the path, else the "
               "source tree's build/release/mtsim. A run that fails or is interrupted leaves DIR's "
               "previous run as it was, or INCOMPLETE in a new DIR. Exit status: 0; 2 for a "
               "bad option, parameter or table, or a DIR that is in use or holds a run "
               "(without --force); the simulator's status when the run fails; 130 "
               "interrupted.")
    ap.add_argument("-o", "--output", metavar="DIR", help="directory of the run (made if missing)")
    ap.add_argument("--force", action="store_true",
                    help="replace the run DIR holds (once this run has succeeded)")
    ap.add_argument("--preset", default="default", choices=list(parameters.PRESETS),
                    help="the parameter set the options below change (default %(default)s)")
    ap.add_argument("--seed", type=int, metavar="S",
                    help="MTSIM_SEED, 0..2147483647 (default: drawn, and recorded in run.sh)")
    ap.add_argument("--detail", action="store_true",
                    help="write the per-event trace fort.55 and snapshots fort.50 (--detail-output 1)")
    ap.add_argument("--mtsim", metavar="PATH", help="the simulator (default: $MTSIM_BIN, "
                    "else mtsim on the path, else the source tree's build)")
    ap.add_argument("--list-presets", action="store_true",
                    help="print the parameters, their units and defaults, and the presets")
    group = ap.add_argument_group("parameters (default: the preset's value)")
    for p in parameters.PARAMETERS:
        unit = f", {p.unit}" if p.unit else ""
        group.add_argument(option(p.name), dest=p.name, type=_reader(p), metavar="X",
                           help=f"{p.meaning} (position {p.position}{unit}; {p.default} in the default preset)")
    analysis = ap.add_argument_group("analysis (as mtsim-analyze)")
    add_settings_options(analysis)
    add_version_option(ap)
    return ap


def main(argv=None) -> int:
    if argv is None:        # the command itself, not a call from Python
        on_sigterm_interrupt()
    try:
        return _main(argv)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return INTERRUPTED


def _main(argv) -> int:
    ap = build_parser()
    args = ap.parse_args(argv)
    if args.list_presets:
        sys.stdout.write(parameters.table_text())
        return 0
    if not args.output:
        ap.error("-o DIR is required")
    given = {p.name: getattr(args, p.name) for p in parameters.PARAMETERS
             if getattr(args, p.name) is not None}
    try:
        values = resolve(args.preset, args.detail, **given)
        seed = choose_seed(args.seed)
        binary = find_binary(args.mtsim)
    except (parameters.ParameterError, BinaryNotFound) as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 2
    try:
        result = execute(values, seed, args.output, binary, overwrite=args.force,
                         comment=f"{PROG} --preset {args.preset}, seed {seed}.")
    except RunDirectoryError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; the simulator was stopped and {args.output} keeps "
              "its previous run, or says it is INCOMPLETE", file=sys.stderr)
        return INTERRUPTED
    except RunError as e:
        sys.stderr.write(e.stderr if e.stderr else f"{PROG}: error: {e}\n")
        print(f"{PROG}: the run failed with status {e.status}; repeat it with: {e.command}",
              file=sys.stderr)
        return e.status or 2
    except OSError as e:
        print(f"{PROG}: error: {args.output}: {e.strerror}", file=sys.stderr)
        return 2
    try:
        analysis = analyze_table(result.table, settings_from(args))
        write_atomic(os.path.join(result.workdir, STATS_NAME),
                     json.dumps(analysis.to_dict(), indent=2) + "\n")
    except (FormatError, AnalysisError) as e:
        print(f"{PROG}: error: the run's table cannot be analysed: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        mark_incomplete(result.workdir, "it was interrupted before its analysis, "
                                        f"{STATS_NAME}, was written")
        print(f"{PROG}: interrupted; the run is in {result.workdir}, without its analysis "
              "(marked INCOMPLETE)", file=sys.stderr)
        return INTERRUPTED
    print(f"{PROG}: {result.workdir}: seed {seed}, stopped on {result.stop_reason}; "
          f"repeat with: sh {result.workdir}/run.sh")
    sys.stdout.write(analysis.format_text())
    for w in analysis.warnings:
        print(f"{PROG}: warning: {w}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
