"""Launching runs without analysing them: the shell script that repeats a
run byte for byte (run.sh) and the processors local jobs may use.  Kept
apart from :mod:`mtsim.runs.api` so that a sweep's workflow and jobs, which
need only these, do not load the analysis (numpy, pandas, scipy)."""

import os
import shlex
from typing import Sequence


def available_cores() -> int:
    """The processors this process may run on (its CPU affinity), the
    default number of jobs at once everywhere."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def run_script(binary: str, arguments: Sequence[str], seed: int, comment: str = "") -> str:
    """A shell script that repeats a run byte for byte: it prints the table on
    standard output (and writes the trace and snapshots, with detail output,
    to $FORT55 and $FORT50, default fort.55 and fort.50).  ``comment`` lines
    are added at its head."""
    head = "".join(f"# {line}\n" for line in comment.splitlines())
    return ("#!/bin/sh\n" + head +
            "# Prints the run's table on standard output; with detail output it also\n"
            "# writes the trace and snapshots to $FORT55 and $FORT50 (default fort.55, fort.50).\n"
            f"MTSIM_SEED={seed}\n"
            "export MTSIM_SEED\n"
            f"exec {shlex.join([binary, *arguments])}\n")
