#!/usr/bin/env bash
# CI test of the sweeps: installs what they need (setup.sh), then runs the
# package's sweep tests (python/tests/test_sweep_*.py): seed derivation,
# configuration, aggregation, and the tiny sweep end to end on the release
# build (a job per run with one and with four jobs at a time, batches, the
# mtsim-sweep command; reproduction by hand, reruns, a killed and a failed
# run, exact event counts), with the sweep tests required rather than
# skipped.  Runs in temporary directories, removed afterwards; about a minute.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

"$here/setup.sh"

if [ ! -x "${MTSIM_BIN:-$repo/build/release/mtsim}" ]; then
    cmake -S "$repo" -B "$repo/build/release" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$repo/build/release" -j "$(nproc)"
fi

export PYTHONDONTWRITEBYTECODE=1 MTSIM_BIN="${MTSIM_BIN:-$repo/build/release/mtsim}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$repo/python"
MTSIM_SWEEP_REQUIRE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp="$tmp/pytest" \
    tests/test_seeds.py tests/test_sweep_plan.py tests/test_sweep_aggregate.py tests/test_sweep_workflow.py
