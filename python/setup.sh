#!/bin/sh
# Install what the Python tools of mtsim need, from Debian's packages, for
# Debian's /usr/bin/python3.  Safe to run again: installed packages are kept.
set -eu

PACKAGES="python3-numpy python3-matplotlib python3-pytest"

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi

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

/usr/bin/python3 -c "import numpy, matplotlib, pytest"
