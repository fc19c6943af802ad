#!/bin/sh
# Install what the sweep needs from Debian's packages: Snakemake and PyYAML
# for Debian's /usr/bin/python3, and the Python tools' own packages (numpy,
# matplotlib, pytest) through python/setup.sh.  Safe to run again.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
"$repo/tools/apt-ensure" snakemake python3-yaml
"$repo/python/setup.sh"
/usr/bin/python3 -c "import snakemake, yaml"
