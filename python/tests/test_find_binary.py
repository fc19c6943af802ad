"""The one rule that finds the simulator: an explicit path, then
$MTSIM_BIN, then mtsim on PATH, then the tree's build."""

import pytest

from mtsim.runs import binary
from mtsim.runs.binary import BinaryNotFound, find_binary


@pytest.fixture
def places(tmp_path, monkeypatch):
    """An executable in each place the rule looks, and the environment
    pointed at them."""
    made = {}
    for name in ("explicit", "env", "path", "tree"):
        d = tmp_path / name
        d.mkdir()
        exe = d / "mtsim"
        exe.write_text("#!/bin/sh\n")
        exe.chmod(0o755)
        made[name] = str(exe)
    monkeypatch.setenv("MTSIM_BIN", made["env"])
    monkeypatch.setenv("PATH", str(tmp_path / "path"))
    monkeypatch.setattr(binary, "tree_build", lambda: tmp_path / "tree" / "mtsim")
    return made


def test_each_place_is_taken_in_order(places, monkeypatch, tmp_path):
    assert find_binary(places["explicit"]) == places["explicit"]
    assert find_binary() == places["env"]
    monkeypatch.delenv("MTSIM_BIN")
    assert find_binary() == places["path"]
    monkeypatch.setenv("PATH", str(tmp_path / "nowhere"))
    assert find_binary() == places["tree"]


@pytest.mark.parametrize("given", ["explicit", "MTSIM_BIN"])
@pytest.mark.parametrize("what", ["missing", "not executable"])
def test_a_given_path_that_is_no_program_is_refused_not_passed_over(places, monkeypatch, tmp_path,
                                                                    given, what):
    bad = tmp_path / "bad"
    if what == "not executable":
        bad.write_text("#!/bin/sh\n")
    if given == "MTSIM_BIN":
        monkeypatch.setenv("MTSIM_BIN", str(bad))
    with pytest.raises(BinaryNotFound, match=f"{bad} is not an executable file"):
        find_binary(str(bad) if given == "explicit" else None)


def test_the_error_says_what_was_tried(places, monkeypatch, tmp_path):
    monkeypatch.delenv("MTSIM_BIN")
    monkeypatch.setenv("PATH", str(tmp_path / "nowhere"))
    monkeypatch.setattr(binary, "tree_build", lambda: tmp_path / "build" / "mtsim")
    with pytest.raises(BinaryNotFound) as e:
        find_binary()
    text = str(e.value)
    for tried in ("MTSIM_BIN (not set)", "mtsim on PATH (none)", str(tmp_path / "build" / "mtsim")):
        assert tried in text
