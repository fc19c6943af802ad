import os
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR
from mtsim.runs import seeds

# Pinned: changing any of these changes the seed of every run of every sweep.
KNOWN = [
    (0, 0, 418469309),
    (0, 1, 1772812527),
    (7, 0, 270476748),
    (7, 3, 788296930),
    (20240611, 0, 243616636),
    (20240611, 14, 248217731),
    (1, 2 ** 31 - 1, 2096372250),
    (2 ** 64, 12345, 1706914842),
]


@pytest.mark.parametrize("master,index,seed", KNOWN)
def test_known_values(master, index, seed):
    assert seeds.run_seed(master, index) == seed
    assert seeds.run_index_of_seed(master, seed) == index


@pytest.mark.parametrize("master", [0, 7, 20240611])
def test_no_two_of_the_first_100000_runs_share_a_seed(master):
    got = [seeds.run_seed(master, i) for i in range(100_000)]
    assert len(set(got)) == len(got)
    assert all(0 <= s < 2 ** 31 for s in got)


def test_seed_maps_back_to_its_run_over_the_whole_range():
    # The map is one-to-one on 0..2**31-1, not only on small indices.
    samples = [0, 1, 2, 2 ** 15, 2 ** 16 - 1, 2 ** 30, 2 ** 31 - 2, 2 ** 31 - 1]
    samples += list(range(1_234_567, 2 ** 31, 9_876_541))
    for index in samples:
        assert seeds.run_index_of_seed(99, seeds.run_seed(99, index)) == index


def test_master_seeds_give_unrelated_streams():
    a = [seeds.run_seed(1, i) for i in range(1000)]
    b = [seeds.run_seed(2, i) for i in range(1000)]
    assert len(set(a) & set(b)) < 3


def test_same_seed_in_a_fresh_interpreter():
    # Nothing may depend on the process (hash randomisation, call order).
    for hash_seed in ("1", "2"):
        out = subprocess.run(
            [sys.executable, "-m", "mtsim.runs.seeds", "7", "3"],
            env={**os.environ, "PYTHONHASHSEED": hash_seed, "PYTHONPATH": str(PYTHON_DIR)},
            capture_output=True, text=True, check=True).stdout
        assert out == "788296930\n"


@pytest.mark.parametrize("master,index", [
    (-1, 0), (1.0, 0), (True, 0), ("7", 0),
    (7, -1), (7, 2 ** 31), (7, 1.0), (7, False),
])
def test_bad_arguments_are_refused(master, index):
    with pytest.raises(ValueError):
        seeds.run_seed(master, index)


@pytest.mark.parametrize("point,replicate,replicates,index", [
    (0, 0, 1, 0), (0, 4, 5, 4), (1, 0, 5, 5), (2, 3, 5, 13), (7, 1, 2, 15),
])
def test_run_index(point, replicate, replicates, index):
    assert seeds.run_index(point, replicate, replicates) == index


@pytest.mark.parametrize("point,replicate,replicates", [(0, 2, 2), (0, -1, 2), (-1, 0, 2), (0, 0, 0)])
def test_run_index_refuses_what_is_not_a_run(point, replicate, replicates):
    with pytest.raises(ValueError):
        seeds.run_index(point, replicate, replicates)
