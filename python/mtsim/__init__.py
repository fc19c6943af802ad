"""Python tools for mtsim: runs by parameter name, readers of its output
files, phase segmentation, dynamic-instability statistics and plots.

    import mtsim
    r = mtsim.run(preset="default", tubulin_uM=12, time_limit=600, seed=5)
    rs = mtsim.run_many([{"tubulin_uM": c} for c in (8, 10, 12)], cores=3)
    from mtsim.runs.parameters import PARAMETERS, PRESETS
    from mtsim import read_table, read_trace, read_snapshots
    from mtsim.analysis.analyze import analyze_table
    from mtsim.plots.run import plot_run

Command lines: ``mtsim-run`` (``python -m mtsim.cli.run``),
``mtsim-analyze`` (``python -m mtsim.cli.analyze``) and ``mtsim-plot``
(``python -m mtsim.cli.plot``).
"""

from pathlib import Path

from .runs.api import RunDirectoryError, RunError, RunResult, run, run_many
from .runs.parameters import PRESETS, ParameterError
from .io.readers import (FormatError, Snapshots, Table, Trace, read_snapshots,
                      read_table, read_trace)
from .analysis.segment import Phase, segment

__all__ = ["run", "run_many", "RunResult", "RunError", "RunDirectoryError", "ParameterError", "PRESETS",
           "FormatError", "Table", "Trace", "Snapshots", "read_table", "read_trace",
           "read_snapshots", "Phase", "segment"]
__version__ = (Path(__file__).parent / "VERSION").read_text().strip()
