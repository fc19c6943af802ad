#!/bin/sh
# Install what the sweep needs from Debian's packages: Snakemake and PyYAML
# for Debian's /usr/bin/python3, and the Python tools' own packages (numpy,
# matplotlib, pytest) through python/setup.sh.  Safe to run again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

PACKAGES="snakemake python3-yaml"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    $SUDO apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

"$repo/python/setup.sh"
/usr/bin/python3 -c "import snakemake, yaml"
