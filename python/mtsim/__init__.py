"""Python tools for mtsim: readers of its output files, phase segmentation,
dynamic-instability statistics and plots.

    from mtsim import read_table, read_trace, read_snapshots
    from mtsim.analyze import analyze_table
    from mtsim.plot import plot_run

Command lines: ``python -m mtsim.analyze`` (``mtsim-analyze``) and
``python -m mtsim.plot`` (``mtsim-plot``).
"""

from .readers import (FormatError, Snapshots, Table, Trace, read_snapshots,
                      read_table, read_trace)
from .segment import Phase, segment

__all__ = ["FormatError", "Table", "Trace", "Snapshots", "read_table", "read_trace",
           "read_snapshots", "Phase", "segment"]
__version__ = "0.1.0"
