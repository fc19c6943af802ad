"""Values given on a command line, checked: the parsers that the commands
and the analysis's own options share (argparse types, standard library
only, so that a command's parser loads nothing else)."""

from __future__ import annotations

import argparse
import math

__all__ = ["non_negative", "positive", "positive_int"]


def _finite(text: str) -> float:
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not math.isfinite(x):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return x


def non_negative(text: str) -> float:
    x = _finite(text)
    if not x >= 0:
        raise argparse.ArgumentTypeError(f"must be a non-negative number: {text!r}")
    return x


def positive(text: str) -> float:
    x = _finite(text)
    if not x > 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text!r}")
    return x


def positive_int(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return n
