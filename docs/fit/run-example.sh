#!/bin/sh
# The README's worked fit: targets simulated at the hidden parameters of
# example.yaml (or HIDDEN.yaml), the fit from the bounds; with example.yaml its
# figures are copied here.
#   docs/fit/run-example.sh [OUT_DIR] [CORES] [HIDDEN.yaml]   (default /tmp/mtsim-fit-example, 8)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-/tmp/mtsim-fit-example}
cores=${2:-8}
hidden=${3:-$here/example.yaml}
/usr/bin/python3 "$here/make_targets.py" "$hidden" "$out" "$cores"
cat "$out/targets.yaml"
status=0
/usr/bin/python3 "$repo/python/bin/mtsim-fit" "$out/targets.yaml" --cores "$cores" \
    -o "$out/fit" || status=$?
if [ "$hidden" = "$here/example.yaml" ]; then
    for f in targets design uncertainty; do
        cp "$out/fit/plots/$f.png" "$here/$f.png"
    done
fi
exit $status
