"""The simulator's parameters by name: the one table of names, positions,
meanings, units and defaults that the sweep, the fit and ``mtsim.run`` use.

The command line is ``mtsim 8 RUN_CONTROL(8) MODEL(9)``: position 1 is the
count 8 of run-control values, positions 2..9 are the run control and 10..18
the model constants.  ``arguments`` builds it from a mapping of names.

    from mtsim.runs.parameters import PRESETS, arguments
    arguments({**PRESETS["default"], "tubulin_uM": 12})
"""

import math
import numbers
from dataclasses import dataclass
from typing import Dict, List, Mapping, Tuple, Union

Number = Union[int, float]

# The count of run-control values the simulator reads first (position 1).
RUN_CONTROL_COUNT = 8

_INT32 = (-2 ** 31, 2 ** 31 - 1)


@dataclass(frozen=True)
class Parameter:
    name: str          # e.g. "k_on", "tubulin_uM", "event_limit"
    position: int      # position on the command line (1 is the count, 8)
    meaning: str
    unit: str          # "" for switches and modes
    default: Number    # the default parameter set
    integer: bool      # read by the simulator as an integer
    switch: bool = False   # 0 or 1; the simulator acts only on exactly 1


def _p(position, name, default, unit, meaning, integer=False, switch=False):
    return Parameter(name, position, meaning, unit, default, integer or switch, switch)


PARAMETERS: Tuple[Parameter, ...] = (
    _p(2, "detail_output", 0, "", "1 writes the per-event trace fort.55 and lattice snapshots fort.50",
       switch=True),
    _p(3, "start_mode", 1, "", "1 starts from a five-layer GTP tube on a three-layer seed",
       integer=True),
    _p(4, "event_limit", 5000000, "events", "at most this many events", integer=True),
    _p(5, "time_limit", 3600, "s", "stop on the first table row after this much simulated time"),
    _p(6, "out_event_step", 1000000, "events", "a table row at least every this many events",
       integer=True),
    _p(7, "out_time_step", 1, "s", "a table row at least every this much simulated time"),
    _p(8, "out_band", 50, "tubulins", "a table row when n_tub leaves ± this band around the last row's",
       integer=True),
    _p(9, "stop_if_short", 0, "", "1 stops when fewer than 18 tubulins are above the seed",
       switch=True),
    _p(10, "k_on", 5, "/µM/s", "association rate constant, per protofilament"),
    _p(11, "tubulin_uM", 10, "µM", "free tubulin concentration (association rate k_on·tubulin_uM)"),
    _p(12, "g_long_gtp", 8, "kT", "longitudinal bond of a subunit on GTP-tubulin"),
    _p(13, "g_long_gdp", 11.5, "kT", "longitudinal bond of a subunit on GDP-tubulin"),
    _p(14, "g_lat", -7, "kT", "lateral bond, per filled lateral neighbour"),
    _p(15, "g_seam", -7, "kT", "lateral bond across the seam (half per seam half contact)"),
    _p(16, "g_lat_lat", 0, "kT", "coupling of the two lateral bonds"),
    _p(17, "g_lat_seam", 0, "kT", "coupling of a lateral and a seam bond"),
    _p(18, "k_hydro", 0.4, "/s", "hydrolysis rate of a covered GTP-tubulin"),
)

BY_NAME: Dict[str, Parameter] = {p.name: p for p in PARAMETERS}
RUN_CONTROL: Tuple[str, ...] = tuple(p.name for p in PARAMETERS if p.position <= 9)
MODEL: Tuple[str, ...] = tuple(p.name for p in PARAMETERS if p.position >= 10)

DEFAULTS: Dict[str, Number] = {p.name: p.default for p in PARAMETERS}


def _with_model(*values: Number) -> Dict[str, Number]:
    return {**DEFAULTS, **dict(zip(MODEL, values))}


# The parameter sets that behave well, each complete (all 17 names).
PRESETS: Dict[str, Dict[str, Number]] = {
    "default": dict(DEFAULTS),
    "slower": _with_model(5, 10, 10, 13.5, -9, -9, 0, 0, 0.2),
    "rescues": _with_model(5, 10, 8, 11, -7, -7, 0, 0, 0.5),
    "growth_only": _with_model(5, 20, 6, 11.5, -7, -7, 0, 0, 0.1),
}
PRESET_NOTES: Dict[str, str] = {
    "default": "classic dynamic instability at in-vitro scales",
    "slower": "slower growth and shortening",
    "rescues": "frequent rescues",
    "growth_only": "growth only, reaches the height limit in about 1.2 million events",
}


# Values that can only be a mistake: a run that stops before it starts, and
# table rows that never come or come at every event.
_LIMITS = ("event_limit", "time_limit")
_STEPS = ("out_event_step", "out_time_step")


class ParameterError(ValueError):
    """A parameter name or value the simulator does not accept; the message
    starts with the parameter's name."""


def parameter(name: str) -> Parameter:
    try:
        return BY_NAME[name]
    except (KeyError, TypeError):
        raise ParameterError(f"{name}: unknown parameter; the names are "
                             f"{', '.join(BY_NAME)}") from None


def check(name: str, value) -> Number:
    """The value, checked for parameter ``name`` and returned as a Python int
    or float (numpy scalars are accepted): a finite number, an integer
    in the 32-bit range where the simulator reads one, 0 or 1 for a switch."""
    p = parameter(name)
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ParameterError(f"{name}: expected a number, not {value!r}")
    # numpy's scalars (and any other real number) as Python's own numbers
    value = int(value) if isinstance(value, numbers.Integral) else float(value)
    if isinstance(value, float) and not math.isfinite(value):
        raise ParameterError(f"{name}: {value!r} is not a finite number")
    if p.integer and not isinstance(value, int):
        raise ParameterError(f"{name}: expected an integer, not {value!r}")
    if p.switch and value not in (0, 1):
        raise ParameterError(f"{name}: expected 0 or 1, not {value!r}")
    if p.integer and not _INT32[0] <= value <= _INT32[1]:
        raise ParameterError(f"{name}: {value} does not fit a 32-bit signed integer")
    if name in _LIMITS and value < 0:
        raise ParameterError(f"{name}: a limit cannot be negative ({value!r})")
    if name in _STEPS and not value > 0:
        raise ParameterError(f"{name}: an output step must be positive, not {value!r}")
    return value


def format_value(name: str, value) -> str:
    """The command-line text of a checked value: integers as such, floats in
    the shortest form that reads back to the same double (at most 24
    characters, inside the simulator's 32-character window)."""
    value = check(name, value)
    return str(value) if isinstance(value, int) else repr(value)


def complete(values: Mapping[str, Number]) -> Dict[str, Number]:
    """All 17 values in command-line order: the given ones checked, the
    missing ones at their defaults."""
    for name in values:
        parameter(name)
    return {p.name: check(p.name, values[p.name]) if p.name in values else p.default
            for p in PARAMETERS}


def arguments(values: Mapping[str, Number]) -> List[str]:
    """The simulator's full argument list after the program name, "8" first;
    missing names take their defaults, an unknown name is a ParameterError."""
    return [str(RUN_CONTROL_COUNT)] + [format_value(n, v) for n, v in complete(values).items()]


def table_text() -> str:
    """The table and the presets as plain text (docs/parameters.txt,
    ``mtsim-run --list-presets``)."""
    lines = ["mtsim parameters, in command-line order (position 1 is N = 8, the count",
             "of run-control values):", "",
             f"{'pos':>3}  {'name':<15} {'default':>8}  {'unit':<8}  meaning"]
    for p in PARAMETERS:
        lines.append(f"{p.position:>3}  {p.name:<15} {p.default!s:>8}  {p.unit:<8}  {p.meaning}")
    lines += ["", "Presets (the model constants; the run control is the default's):", ""]
    for name, values in PRESETS.items():
        lines.append(f"  {name:<12} {' '.join(arguments(values)[RUN_CONTROL_COUNT + 1:]):<28}"
                     f"  {PRESET_NOTES[name]}")
    lines += ["", "Default command line:", "  mtsim " + " ".join(arguments(DEFAULTS))]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    print(table_text(), end="")
