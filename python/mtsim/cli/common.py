"""What every command shares: one-line errors with status 2, a quiet closed
pipe, and the analysis settings as options."""

from __future__ import annotations

import argparse
import errno
import math
import os
import sys

from ..analysis.analyze import AnalysisError, Settings
from ..io.readers import FormatError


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


non_negative = _nonneg
positive = _positive


def add_settings_options(p: argparse.ArgumentParser) -> None:
    d = Settings()
    p.add_argument("--tubulins-per-um", type=_positive, default=d.tubulins_per_um,
                   metavar="N", help="tubulins per micrometre of microtubule "
                                     "(default %(default)g)")
    p.add_argument("--hysteresis", "--tolerance", dest="hysteresis", type=_nonneg,
                   default=d.hysteresis, metavar="UM",
                   help="a reversal of the length must exceed this to end a phase "
                        "(default %(default)g; --tolerance is its old name)")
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


class OneLineParser(argparse.ArgumentParser):
    """argparse whose errors are one line and status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def run_command(prog: str, body) -> int:
    """Run a command's body: its errors one line on standard error and status 2,
    a closed pipe on standard output quiet (status 0, as the simulator)."""
    if sys.stdout is None:
        if sys.stderr is not None:
            print(f"{prog}: error: cannot write standard output: it is closed",
                  file=sys.stderr)
        return 2
    try:
        status = body()
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        _quiet_stdout()
        return 0
    except (FormatError, AnalysisError, ValueError) as exc:
        print(f"{prog}: error: {exc}", file=sys.stderr)
        return 2
    except OSError as exc:
        if exc.errno == errno.EPIPE:
            _quiet_stdout()
            return 0
        where = f" {exc.filename}" if exc.filename else " standard output"
        print(f"{prog}: error: cannot write{where}: {exc.strerror or exc}", file=sys.stderr)
        _quiet_stdout()
        return 2
    except MemoryError:
        print(f"{prog}: error: out of memory", file=sys.stderr)
        return 2


def _quiet_stdout() -> None:
    """Point standard output at /dev/null so that the interpreter's final
    flush of a dead pipe or a full disk neither fails nor prints."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError, AttributeError):
        pass
