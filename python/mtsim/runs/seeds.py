"""Seeds of the runs of a sweep (workflows/sweep/) and of ``mtsim.run_many``.

Every run of a sweep has a stable run index (see ``run_index``) and gets the
seed ``run_seed(master, index)``, a value 0..2**31-1 for ``MTSIM_SEED``.  The
seed depends on nothing but the master seed and the index, so it is the same
however many jobs run at once, on whichever machine.

Derivation, with M = 2**31 and all arithmetic on integers 0..M-1:

    h      = SHA-256 of the ASCII text "mtsim-sweep:<master>" (<master> in decimal)
    k1, k2 = bytes 0..3 and 4..7 of h, each read big-endian, mod M
    seed   = mix(mix((index + k1) mod M) XOR k2)

    mix(x):  x ^= x >> 16;  x = x * 0x21F0AAAD mod M
             x ^= x >> 15;  x = x * 0x735A2D97 mod M
             x ^= x >> 15

Each step (adding a constant, XOR with a constant or with a right shift of x
itself, multiplying by an odd constant) is a one-to-one map of 0..M-1 onto
itself, so for one master seed the runs 0..M-1 get M different seeds: two runs
of a sweep never share a seed.  ``run_index_of_seed`` undoes the map.
"""

import hashlib

MODULUS = 2 ** 31
_MASK = MODULUS - 1
_MUL1 = 0x21F0AAAD
_MUL2 = 0x735A2D97
# Inverses of the multipliers mod 2**31 (both are odd, so they have one).
_INV1 = pow(_MUL1, -1, MODULUS)
_INV2 = pow(_MUL2, -1, MODULUS)


def run_index(point_index: int, replicate: int, replicates: int) -> int:
    """The index of replicate ``replicate`` (0-based) of grid point
    ``point_index`` (0-based, in grid order) in a sweep of ``replicates``
    replicates per point: point_index * replicates + replicate."""
    if replicates < 1:
        raise ValueError(f"replicates must be at least 1, not {replicates}")
    if not 0 <= replicate < replicates:
        raise ValueError(f"replicate {replicate} is not in 0..{replicates - 1}")
    if point_index < 0:
        raise ValueError(f"point index {point_index} is negative")
    return point_index * replicates + replicate


def _keys(master: int):
    if isinstance(master, bool) or not isinstance(master, int) or master < 0:
        raise ValueError(f"master seed must be an integer >= 0, not {master!r}")
    h = hashlib.sha256(f"mtsim-sweep:{master}".encode("ascii")).digest()
    return int.from_bytes(h[0:4], "big") & _MASK, int.from_bytes(h[4:8], "big") & _MASK


def _mix(x: int) -> int:
    x ^= x >> 16
    x = (x * _MUL1) & _MASK
    x ^= x >> 15
    x = (x * _MUL2) & _MASK
    x ^= x >> 15
    return x


def _unshift(y: int, s: int) -> int:
    # Inverse of x ^= x >> s on 31 bits.
    x = y
    for _ in range(31 // s + 1):
        x = y ^ (x >> s)
    return x


def _unmix(x: int) -> int:
    x = _unshift(x, 15)
    x = (x * _INV2) & _MASK
    x = _unshift(x, 15)
    x = (x * _INV1) & _MASK
    return _unshift(x, 16)


def run_seed(master: int, index: int) -> int:
    """The ``MTSIM_SEED`` of run ``index`` of a sweep with master seed ``master``."""
    if isinstance(index, bool) or not isinstance(index, int) or not 0 <= index < MODULUS:
        raise ValueError(f"run index must be an integer 0..{_MASK}, not {index!r}")
    k1, k2 = _keys(master)
    return _mix(_mix((index + k1) & _MASK) ^ k2)


def run_index_of_seed(master: int, seed: int) -> int:
    """The run index whose seed is ``seed`` under master seed ``master``."""
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < MODULUS:
        raise ValueError(f"seed must be an integer 0..{_MASK}, not {seed!r}")
    k1, k2 = _keys(master)
    return (_unmix(_unmix(seed) ^ k2) - k1) & _MASK


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 3:
        sys.exit("usage: python3 -m mtsim.runs.seeds MASTER_SEED RUN_INDEX   (prints the run's MTSIM_SEED)")
    print(run_seed(int(sys.argv[1]), int(sys.argv[2])))
