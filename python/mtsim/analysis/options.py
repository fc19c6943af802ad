"""The analysis settings as command-line options, the analysis of an input
as mtsim-analyze's options choose it (a table, a table observed as a
microscope records it, a trace file), and a result as the JSON text of
``mtsim-analyze --json``: shared by the commands and by the sweep's jobs,
which analyse runs in their own process and must write the command's bytes
(a fit from trace files gives its sweeps ``--observe``)."""

from __future__ import annotations

import argparse
import json
from typing import Sequence

from ..io.arguments import non_negative, positive, positive_int
from ..io.readers import read_table
from ..io.traces import is_trace_path, read_traces
from .analyze import Settings, analyze_table
from .observe import Observation, observe
from .traces import analyze_traces


def add_settings_options(p: argparse.ArgumentParser) -> None:
    d = Settings()
    p.add_argument("--tubulins-per-um", type=positive, default=d.tubulins_per_um,
                   metavar="N", help="tubulins per micrometre of microtubule "
                                     "(default %(default)g)")
    p.add_argument("--hysteresis", "--tolerance", dest="hysteresis", type=non_negative,
                   default=d.hysteresis, metavar="UM",
                   help="a reversal of the length must exceed this to end a phase "
                        "(default %(default)g)")
    p.add_argument("--seed-distance", type=non_negative, default=d.seed_distance, metavar="UM",
                   help="a shortening that comes within this of the seed is a complete "
                        "depolymerisation, not a rescue (default %(default)g)")
    p.add_argument("--min-duration", type=non_negative, default=d.min_duration,
                   metavar="S", help="shortest phase kept, in seconds; shorter ones "
                                     "are absorbed by a neighbour (default %(default)g)")
    p.add_argument("--pause-speed", type=non_negative, default=d.pause_speed,
                   metavar="UM_PER_MIN", help="phases slower than this are pauses "
                                              "(default %(default)g)")


def settings_from(args) -> Settings:
    return Settings(args.tubulins_per_um, args.hysteresis, args.seed_distance,
                    args.min_duration, args.pause_speed)


def _observation(text: str) -> Observation:
    try:
        s, sd, detect = (float(x) for x in text.split(","))
        return Observation(s, sd, detect)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(
            f"expected FRAME_S,NOISE_UM,DETECT_UM, e.g. 3,0.05,0.3 ({exc}): {text!r}")


def add_observe_options(p: argparse.ArgumentParser) -> None:
    """Options of trace files and of tables analysed as observed."""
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


def add_max_rows_option(p: argparse.ArgumentParser) -> None:
    p.add_argument("--max-rows", type=positive_int, metavar="N",
                   help="refuse a table or trace file of more than N lines after its "
                        "first, counted before it is read (an analysis needs about 0.5 KB "
                        "of memory per row; a tube that stays within 18 tubulins of its "
                        "seed writes a row at every change)")


def count_rows(path: str) -> int:
    """Lines of a file, without its first (the header)."""
    lines = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 24), b""):
            lines += block.count(b"\n")
    return max(0, lines - 1)


def analyze_input(path, args):
    """The analysis mtsim-analyze's parsed options ``args`` give of ``path``:
    a trace file's (told by its header), a table's as observed (--observe),
    or a table's (an Analysis; a TraceAnalysis for the other two)."""
    settings = settings_from(args)
    lenient = bool(getattr(args, "lenient", False))
    limit = getattr(args, "max_rows", None)
    if limit is not None and path != "-":
        try:
            rows = count_rows(path)
        except OSError:
            rows = 0            # the reader says what is wrong with the file
        if rows > limit:
            raise TooManyRows(f"{path}: {rows} rows, more than --max-rows {limit} allows "
                              f"(a tube that stays within 18 tubulins of its seed writes a "
                              f"row at every change)")
    if is_trace_path(path):
        if args.observe:
            raise ValueError("--observe goes with a table, not a trace file")
        return analyze_traces(read_traces(path), settings, args.frame_interval,
                              args.noise_um)
    table = read_table(path, lenient=lenient)
    if not args.observe:
        return analyze_table(table, settings)
    o = args.observe
    seed = args.observe_seed if args.observe_seed is not None else (table.seed or 0)
    traces = observe([table], o.frame_interval_s, o.noise_um, o.detect_um, seed=seed,
                     tubulins_per_um=args.tubulins_per_um)
    traces.attrs["path"] = table.path
    return analyze_traces(traces, settings, o.frame_interval_s, o.noise_um)


class TooManyRows(ValueError):
    """A table longer than the analysis was allowed to read."""
    code = "too_many_rows"


class _Refusal(ValueError):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise _Refusal(message)


def parse_options(options: Sequence[str]) -> argparse.Namespace:
    """mtsim-analyze's options ``options`` (e.g. ``["--hysteresis", "0.3"]``)
    parsed, for :func:`analyze_input`; ValueError names a bad one."""
    p = _Parser(prog="mtsim-analyze", add_help=False)
    add_settings_options(p)
    add_observe_options(p)
    p.add_argument("--lenient", action="store_true")
    add_max_rows_option(p)
    p.add_argument("--json", action="store_true")
    p.add_argument("--phases", action="store_true")
    return p.parse_args(list(options))


def parse_settings(options: Sequence[str]) -> Settings:
    """The settings that mtsim-analyze's options ``options`` give."""
    return settings_from(parse_options(options))


def json_text(result) -> str:
    """What ``mtsim-analyze --json`` prints for an analysis result."""
    return json.dumps(result.to_dict(), indent=2, allow_nan=False) + "\n"
