"""Python tools for mtsim: runs by parameter name, readers of its output
files, phase segmentation, dynamic-instability statistics and plots.

    import mtsim
    r = mtsim.run(preset="default", tubulin_uM=12, time_limit=600, seed=5)
    r.table                   # a DataFrame (mtsim.Table)
    r.analysis.growth_speed.mean, r.analysis.catastrophe.per_min
    rs = mtsim.run_many([{"tubulin_uM": c} for c in (8, 10, 12)], cores=3, replicates=4)
    rs.summary()              # a DataFrame: pooled statistics per parameter set
    from mtsim.runs.parameters import PARAMETERS, PRESETS
    from mtsim import read_table, read_trace, read_snapshots
    traces = mtsim.read_traces("traces.csv")          # trace,time_s,length_um
    traces = mtsim.observe(["run1.csv"], frame_interval_s=3, noise_um=0.05,
                           detect_um=0.3, seed=1)      # as a microscope records runs
    result = mtsim.analyze_traces(traces)             # pooled and per trace
    from mtsim.analysis.analyze import analyze_table
    from mtsim.plots.run import plot_run

Command lines: ``mtsim-run``, ``mtsim-analyze``, ``mtsim-plot``,
``mtsim-observe``, ``mtsim-sweep`` and ``mtsim-fit`` (``python -m mtsim``
lists them).
"""

from .runs.api import RunDirectoryError, RunError, RunResult, Runs, run, run_many
from .runs.binary import BinaryNotFound
from .runs.parameters import PRESETS, ParameterError
from .io.readers import (FormatError, Snapshots, Table, Trace, read_snapshots,
                      read_table, read_trace)
from .analysis.analyze import analyze_table
from .analysis.result import Analysis, Settings
from .analysis.segment import Phase, segment
from .io.notes import Note
from .io.traces import read_traces, write_traces
from .analysis.observe import observe
from .analysis.traces import TraceAnalysis, analyze_traces
from .version import __version__

__all__ = ["run", "run_many", "RunResult", "Runs", "RunError", "RunDirectoryError", "BinaryNotFound", "ParameterError",
           "PRESETS", "FormatError", "Table", "Trace", "Snapshots", "read_table", "read_trace",
           "read_snapshots", "Phase", "segment", "analyze_table", "Analysis", "Settings",
           "Note", "read_traces", "write_traces", "observe", "analyze_traces",
           "TraceAnalysis", "__version__"]
