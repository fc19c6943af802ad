"""What every command shares: one-line errors with status 2, a quiet closed
pipe, and the analysis settings as options."""

from __future__ import annotations

import argparse
import errno
import os
import re
import signal
import sys

# The analysis settings' options come from the analysis, imported when first
# asked for: a command that reads none (mtsim-sweep) does not load it.
_FROM_OPTIONS = {"add_settings_options": "add_settings_options", "settings_from": "settings_from"}

__all__ = ["OneLineParser", "add_table_options", "add_version_option",
           "run_command"] + list(_FROM_OPTIONS)


def __getattr__(name):
    if name not in _FROM_OPTIONS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from ..analysis import options
    return getattr(options, _FROM_OPTIONS[name])


# What argparse takes for a negative number rather than an option: also the
# exponent forms (-7e0, -1.5E-3), as the simulator reads them.
NEGATIVE_NUMBER = re.compile(r"^-(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")


def add_table_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--lenient", action="store_true",
                   help="drop rows the simulation cannot have written (time or events going "
                        "back, n_tub or n_gtp jumping, n_gtp outside 0..n_tub, values not "
                        "finite) with a warning, instead of refusing the table")


class OneLineParser(argparse.ArgumentParser):
    """argparse whose errors are one line and status 2, and which reads
    every negative number, exponent forms included, as a value."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._negative_number_matcher = NEGATIVE_NUMBER

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message}\n")


def add_version_option(p: argparse.ArgumentParser) -> None:
    from ..version import __version__
    p.add_argument("--version", action="version", version=f"{p.prog} {__version__}")


def run_command(prog: str, body) -> int:
    """Run a command's body: its errors one line on standard error and status 2,
    a closed pipe on standard output quiet (status 0, as the simulator), an
    interrupt one line and status 130."""
    from ..analysis.analyze import AnalysisError
    from ..io.readers import FormatError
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
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        _quiet_stdout()
        return INTERRUPTED


#: Exit status of a command stopped by SIGINT or SIGTERM (128 + SIGINT, as shells).
INTERRUPTED = 130


def on_sigterm_interrupt() -> None:
    """SIGTERM stops a command as Ctrl-C does (KeyboardInterrupt)."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupt)


def _quiet_stdout() -> None:
    """Point standard output at /dev/null so that the interpreter's final
    flush of a dead pipe or a full disk neither fails nor prints."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError, AttributeError):
        pass
