#!/usr/bin/python3
"""Targets measured on the simulator at hidden parameters (a file such as
example.yaml), written as a targets file for mtsim-fit.

    docs/fit/make_targets.py docs/fit/example.yaml OUT_DIR   # writes OUT_DIR/targets.yaml
"""
import os
import sys

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

from mtsim.fit.engine import Executor  # noqa: E402
from mtsim.fit.synthetic import synthetic_targets  # noqa: E402


def main(hidden_path, out, cores=None):
    with open(hidden_path) as f:
        hidden = yaml.safe_load(f)
    os.makedirs(out, exist_ok=True)
    ex = Executor(out, cores=cores)
    targets = synthetic_targets(ex, hidden["truth"], hidden["fit"], hidden["conditions"],
                                hidden["statistics"], hidden["hours"], hidden["replicates"],
                                hidden["master_seed"], hidden.get("base"))
    with open(os.path.join(out, "targets.yaml"), "w") as f:
        f.write(f"# Simulated at {hidden['truth']} ({hidden['hours']} h per condition).\n")
        yaml.safe_dump(targets, f, sort_keys=False, default_flow_style=None)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: make_targets.py HIDDEN.yaml OUT_DIR [CORES]")
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else None)
