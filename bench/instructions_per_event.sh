#!/usr/bin/env bash
# Instructions per event of W1's parameters, counted by callgrind: a run of
# EVENTS events (default 10^6) minus a run of none (the start-up), divided by
# EVENTS. Deterministic, so it separates changes smaller than the wall-clock
# noise of a shared machine. Slow: about a minute per binary.
# usage: bench/instructions_per_event.sh BINARY [EVENTS]
set -euo pipefail
binary=$1
events=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
    MTSIM_SEED=1 MTSIM_PROGRESS=0 valgrind --tool=callgrind --callgrind-out-file="$work/out" \
        "$binary" 8 0 1 "$1" 1e9 1000000 1 50 0 5 10 8 11.5 -7 -7 0 0 0.4 >/dev/null 2>"$work/log"
    sed -n 's/.*I *refs: *//p' "$work/log" | tr -d ,
}
run=$(count "$events")
startup=$(count 0)
echo "$binary: $(( (run - startup) / events )) instructions per event ($run - $startup over $events events)"
