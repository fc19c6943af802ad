#!/usr/bin/env bash
# CI test of the sweep workflow: installs what it needs (setup.sh), then runs
# its tests: seed derivation, configuration, aggregation, and the tiny sweep
# end to end on the release build (two points x two replicates, with one and
# with four jobs at a time; reproduction by hand, reruns, a killed and a
# failed run, exact event counts).  Runs in a few temporary directories,
# removed afterwards; about a minute.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

"$here/setup.sh"

if [ ! -x "${MTSIM_BIN:-$repo/build/release/mtsim}" ]; then
    cmake -S "$repo" -B "$repo/build/release" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$repo/build/release" -j "$(nproc)"
fi

export PYTHONDONTWRITEBYTECODE=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$here"
MTSIM_SWEEP_REQUIRE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider --basetemp="$tmp/pytest" tests
