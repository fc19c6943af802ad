"""The analysis settings as command-line options, and a result as the JSON
text of ``mtsim-analyze --json``: shared by the commands and by the
sweep's jobs, which analyse runs in their own process and must write the
command's bytes."""

from __future__ import annotations

import argparse
import json
import math
from typing import Sequence

from .analyze import Settings


def _nonneg(text: str) -> float:
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not (x >= 0 and math.isfinite(x)):
        raise argparse.ArgumentTypeError(f"must be a non-negative number: {text!r}")
    return x


def _positive(text: str) -> float:
    x = _nonneg(text)
    if x == 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text!r}")
    return x


def add_settings_options(p: argparse.ArgumentParser) -> None:
    d = Settings()
    p.add_argument("--tubulins-per-um", type=_positive, default=d.tubulins_per_um,
                   metavar="N", help="tubulins per micrometre of microtubule "
                                     "(default %(default)g)")
    p.add_argument("--hysteresis", "--tolerance", dest="hysteresis", type=_nonneg,
                   default=d.hysteresis, metavar="UM",
                   help="a reversal of the length must exceed this to end a phase "
                        "(default %(default)g)")
    p.add_argument("--seed-distance", type=_nonneg, default=d.seed_distance, metavar="UM",
                   help="a shortening that comes within this of the seed is a complete "
                        "depolymerisation, not a rescue (default %(default)g)")
    p.add_argument("--min-duration", type=_nonneg, default=d.min_duration,
                   metavar="S", help="shortest phase kept, in seconds; shorter ones "
                                     "are absorbed by a neighbour (default %(default)g)")
    p.add_argument("--pause-speed", type=_nonneg, default=d.pause_speed,
                   metavar="UM_PER_MIN", help="phases slower than this are pauses "
                                              "(default %(default)g)")


def settings_from(args) -> Settings:
    return Settings(args.tubulins_per_um, args.hysteresis, args.seed_distance,
                    args.min_duration, args.pause_speed)


class _Refusal(ValueError):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise _Refusal(message)


def parse_settings(options: Sequence[str]) -> Settings:
    """The settings that mtsim-analyze's options ``options`` (e.g.
    ``["--hysteresis", "0.3"]``) give; ValueError names a bad one."""
    p = _Parser(prog="mtsim-analyze", add_help=False)
    add_settings_options(p)
    p.add_argument("--json", action="store_true")
    p.add_argument("--phases", action="store_true")
    return settings_from(p.parse_args(list(options)))


def json_text(result) -> str:
    """What ``mtsim-analyze --json`` prints for an analysis result."""
    return json.dumps(result.to_dict(), indent=2, allow_nan=False) + "\n"
