"""The observation model: frames, detection, noise and their random stream."""

import os
import subprocess

import numpy as np
import pytest

from conftest import binary, make_table
from mtsim import observe, read_traces
from mtsim.cli import observe as observe_cli

PER_UM = 1625.0


def ramp(seconds=600.0, speed=2.0, start=0.05):
    """A table of a tube growing at ``speed`` µm/min from ``start`` µm."""
    t = np.arange(0.0, seconds, 0.5)
    return make_table(t, np.round((start + speed / 60 * t) * PER_UM).astype(int))


def test_frames_come_at_the_interval_from_a_phase_within_the_first_interval():
    for seed in range(5):
        df = observe([ramp()], frame_interval_s=3.0, seed=seed)
        t = df["time_s"].to_numpy()
        assert 0.0 <= t[0] < 3.0 and t[-1] <= 599.5 < t[-1] + 3.0
        np.testing.assert_allclose(np.diff(t), 3.0)
        # No noise: the length between rows, interpolated.
        np.testing.assert_allclose(df["length_um"], 0.05 + 2.0 / 60 * t, atol=1 / PER_UM)


def test_lengths_under_the_detection_limit_are_empty_and_the_rest_carry_the_noise():
    table = ramp(seconds=6000.0, speed=2.0, start=0.0)
    df = observe([table], frame_interval_s=2.0, noise_um=0.08, detect_um=0.3, seed=3)
    t, L = df["time_s"].to_numpy(), df["length_um"].to_numpy()
    true = 2.0 / 60 * t
    assert np.isnan(L[true < 0.3 - 1 / PER_UM]).all()
    seen = true >= 0.3 + 1 / PER_UM
    assert np.isfinite(L[seen]).all()
    errors = L[seen] - true[seen]
    assert errors.std() == pytest.approx(0.08, rel=0.05)
    assert abs(errors.mean()) < 4 * 0.08 / np.sqrt(seen.sum())


def test_a_trace_is_the_same_for_a_seed_however_many_tables_are_observed():
    a, b = ramp(), ramp(speed=3.0)
    together = observe([a, b], 3.0, 0.05, 0.3, seed=11, names=["a", "b"])
    alone = observe([b], 3.0, 0.05, 0.3, seed=11, names=["b"])
    again = observe([a, b], 3.0, 0.05, 0.3, seed=11, names=["a", "b"])
    other = observe([a, b], 3.0, 0.05, 0.3, seed=12, names=["a", "b"])
    same = np.testing.assert_array_equal
    same(together["length_um"], again["length_um"])
    # Trace 0 alone is trace 0 together; trace 1 has its own stream.
    first = together[together["trace"] == "a"]
    same(first["length_um"], observe([a], 3.0, 0.05, 0.3, seed=11)["length_um"])
    assert not np.array_equal(together[together["trace"] == "b"]["length_um"],
                              alone["length_um"])
    assert not np.array_equal(together["length_um"], other["length_um"])


@pytest.mark.parametrize("kwargs, message", [
    ({"frame_interval_s": 0.0}, "frame interval"),
    ({"frame_interval_s": float("nan")}, "frame interval"),
    ({"frame_interval_s": 3.0, "noise_um": -0.1}, "noise"),
    ({"frame_interval_s": 3.0, "detect_um": float("inf")}, "detection limit"),
    ({"frame_interval_s": 3.0, "seed": -1}, "seed"),
])
def test_bad_observation_settings_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        observe([ramp()], **kwargs)


BIN, _ = binary()


@pytest.mark.skipif(BIN is None, reason="no mtsim binary")
def test_observe_command_writes_a_trace_file_of_simulated_runs(tmp_path):
    paths = []
    for seed in (1, 2):
        path = tmp_path / f"run{seed}.csv"
        env = dict(os.environ, MTSIM_SEED=str(seed), MTSIM_PROGRESS="0", MTSIM_TABLE=str(path))
        subprocess.run([BIN, "8", "0", "1", "100000000", "300", "1000000", "1", "50", "0",
                        *"5 10 8 11.5 -7 -7 0 0 0.4".split()], stdout=subprocess.DEVNULL,
                       env=env, check=True, timeout=120)
        paths.append(str(path))
    out = tmp_path / "traces.csv"
    args = [*paths, "-o", str(out), "--frame-interval", "3", "--noise-um", "0.05",
            "--detect-um", "0.3", "--seed", "9"]
    assert observe_cli.main(args) == 0
    df = read_traces(out)
    assert list(dict.fromkeys(df["trace"])) == ["run1", "run2"]
    assert "seed=9" in df.attrs["comments"][0]
    first = out.read_bytes()
    assert observe_cli.main(args) == 0 and out.read_bytes() == first      # deterministic
    assert len(df) == pytest.approx(2 * 300 / 3, abs=2)


@pytest.mark.parametrize("extra", [
    ["--frame-interval", "0"], ["--noise-um", "-1"], ["--seed", "x"],
])
def test_observe_command_refuses_bad_options_in_one_line(tmp_path, capsys, extra):
    base = {"--frame-interval": "3", "--noise-um": "0.05", "--seed": "1"}
    base[extra[0]] = extra[1]
    args = ["t.csv", "-o", str(tmp_path / "o.csv")] + [x for kv in base.items() for x in kv]
    with pytest.raises(SystemExit) as e:
        observe_cli.main(args)
    assert e.value.code == 2 and capsys.readouterr().err.count("\n") == 1
