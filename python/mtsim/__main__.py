"""python -m mtsim: the package's commands."""

import sys

from .version import __version__

COMMANDS = (
    ("mtsim-run", "mtsim.cli.run", "one run of the simulator by parameter name, with its analysis"),
    ("mtsim-analyze", "mtsim.cli.analyze",
     "dynamic-instability statistics of a run's table or a trace file"),
    ("mtsim-plot", "mtsim.cli.plot", "figures of a run: length, GTP cap, tip lattice; "
     "or of a trace file"),
    ("mtsim-observe", "mtsim.cli.observe", "runs' tables as a microscope records them"),
    ("mtsim-sweep", "mtsim.cli.sweep", "a parameter sweep with replicates, through Snakemake"),
    ("mtsim-fit", "mtsim.cli.fit", "model constants fitted to measured statistics"),
)


def main() -> int:
    print(f"mtsim {__version__}: the commands of the Python package "
          "(each also as python -m MODULE; --help tells more)\n")
    for name, module, what in COMMANDS:
        print(f"  {name:<15} {module:<19} {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
