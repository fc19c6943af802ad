#!/bin/sh
# Install what the Python tools of mtsim need, from Debian's packages, for
# Debian's /usr/bin/python3 (tools/apt-ensure).  Safe to run again:
# installed packages are kept.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
# python3-yaml and snakemake: mtsim-fit runs its simulations as sweeps;
# python3-pandas: tables, run summaries and trace files are DataFrames.
"$repo/tools/apt-ensure" python3-numpy python3-scipy python3-matplotlib python3-pytest \
    python3-yaml python3-pandas snakemake
/usr/bin/python3 -c "import numpy, scipy, matplotlib, pandas, pytest, yaml"
