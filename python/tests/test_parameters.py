"""The parameter table against the README, the simulator's --help, and the
command lines it builds."""

import re
import subprocess

import numpy as np
import pytest

from conftest import REPO, binary
from mtsim.runs import parameters as P

README = (REPO / "README.md").read_text()


def _rows(header):
    """Cells of the README table that starts with ``header``."""
    start = README.index(header)
    lines = README[start:].split("\n\n", 1)[0].splitlines()[2:]
    return [[c.strip().strip("`") for c in line.strip("|").split("|")] for line in lines]


def test_readme_parameter_table_is_the_package_table():
    rows = _rows("| position | name | default | unit | meaning |")
    assert rows[0] == ["1", "N", "8", "", "eight run-control values follow"]
    assert rows[1:] == [[str(p.position), p.name, str(p.default), p.unit, p.meaning]
                        for p in P.PARAMETERS]


def test_readme_presets_are_the_package_presets():
    rows = _rows("| preset | model constants | behaviour |")
    assert [r[0] for r in rows] == list(P.PRESETS)
    for name, constants, note in rows:
        assert P.arguments(P.PRESETS[name])[9:] == constants.split(), name
        assert P.arguments(P.PRESETS[name])[:9] == P.arguments({})[:9], name
        assert note == P.PRESET_NOTES[name]


def test_default_arguments_are_the_readme_command_line():
    # The first command of the README runs the default set.
    command = re.search(r"build/release/mtsim ([-0-9. ]+)\n", README).group(1)
    assert P.arguments({}) == command.split()
    assert P.arguments(P.PRESETS["default"]) == command.split()


def test_names_land_on_their_positions():
    # Positions as the simulator's --help numbers them, written out here.
    expected = ["detail_output", "start_mode", "event_limit", "time_limit", "out_event_step",
                "out_time_step", "out_band", "stop_if_short", "k_on", "tubulin_uM",
                "g_long_gtp", "g_long_gdp", "g_lat", "g_seam", "g_lat_lat", "g_lat_seam",
                "k_hydro"]
    assert [p.name for p in P.PARAMETERS] == expected
    assert [p.position for p in P.PARAMETERS] == list(range(2, 19))
    assert P.RUN_CONTROL + P.MODEL == tuple(expected)
    assert P.BY_NAME["k_hydro"].position == 18
    args = P.arguments({"time_limit": 12.5, "tubulin_uM": 1e-05, "k_hydro": 2, "event_limit": 7})
    assert args[3] == "7" and args[4] == "12.5" and args[10] == "1e-05" and args[17] == "2"


def test_run_control_names_are_those_of_the_simulators_help():
    path, why = binary()
    if path is None:
        pytest.skip(why)
    text = subprocess.run([path, "--help"], capture_output=True, text=True, check=True).stdout
    listed = re.findall(r"^  (\d) ([a-z]+_[a-z_]+) ", text, re.MULTILINE)
    assert [(int(k) + 1, name) for k, name in listed] == \
        [(P.BY_NAME[n].position, n) for n in P.RUN_CONTROL]


def test_floats_are_written_so_that_they_read_back_exactly():
    for x in (0.1, 1 / 3, 2.5e-300, -1.7976931348623157e308, 123456789.123):
        text = P.arguments({"k_hydro": x})[17]
        assert float(text) == x and len(text) <= 32


@pytest.mark.parametrize("name,value,message", [
    ("k_off", 1, "k_off: unknown parameter"),
    ("k_on", "5", "k_on: expected a number"),
    ("k_on", True, "k_on: expected a number"),
    ("k_on", float("inf"), "k_on: inf is not a finite"),
    ("tubulin_uM", float("nan"), "tubulin_uM: nan is not a finite"),
    ("event_limit", 1e6, "event_limit: expected an integer"),
    ("out_band", 2 ** 31, "out_band: 2147483648 does not fit"),
    ("start_mode", -2 ** 31 - 1, "start_mode: -2147483649 does not fit"),
    ("detail_output", 2, "detail_output: expected 0 or 1"),
    ("stop_if_short", -1, "stop_if_short: expected 0 or 1"),
    ("time_limit", -1, "time_limit: a limit cannot be negative"),
    ("event_limit", -5, "event_limit: a limit cannot be negative"),
    ("out_time_step", 0, "out_time_step: an output step must be positive"),
    ("out_time_step", -1.0, "out_time_step: an output step must be positive"),
    ("out_event_step", 0, "out_event_step: an output step must be positive"),
])
def test_bad_parameters_are_refused_by_name(name, value, message):
    with pytest.raises(P.ParameterError, match=re.escape(message)):
        P.check(name, value)
    with pytest.raises(P.ParameterError, match=re.escape(message)):
        P.arguments({name: value})


def test_accepted_values_come_back_unchanged():
    assert P.check("start_mode", -2 ** 31) == -2 ** 31
    assert P.check("event_limit", 0) == 0 and P.check("out_time_step", 1e-3) == 1e-3
    assert P.check("time_limit", 3600) == 3600 and P.check("g_lat", -7.25) == -7.25
    assert P.check("stop_if_short", 1) == 1


@pytest.mark.parametrize("name,value,python", [
    ("tubulin_uM", np.int64(12), 12),
    ("tubulin_uM", np.float64(7.5), 7.5),
    ("k_hydro", np.float32(0.25), 0.25),
    ("event_limit", np.int32(20000), 20000),
])
def test_numpy_scalars_give_the_command_line_of_python_numbers(name, value, python):
    got = P.check(name, value)
    assert got == python and type(got) is type(python)
    assert P.arguments({name: value}) == P.arguments({name: python})


@pytest.mark.parametrize("name,value,message", [
    ("detail_output", np.bool_(True), "detail_output: expected a number"),
    ("event_limit", np.float64(5), "event_limit: expected an integer"),
    ("k_on", np.float64("inf"), "k_on: inf is not a finite"),
])
def test_numpy_scalars_are_checked_like_python_numbers(name, value, message):
    with pytest.raises(P.ParameterError, match=re.escape(message)):
        P.check(name, value)


def test_installed_parameter_file_is_the_table():
    # docs/parameters.txt is installed to share/doc/mtsim/; regenerate it with
    # PYTHONPATH=python python3 -m mtsim.runs.parameters > docs/parameters.txt
    assert (REPO / "docs" / "parameters.txt").read_text() == P.table_text()
