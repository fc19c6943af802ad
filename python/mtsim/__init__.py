"""Python tools for mtsim: runs by parameter name, readers of its output
files, phase segmentation, dynamic-instability statistics and plots.

    import mtsim
    r = mtsim.run(preset="default", tubulin_uM=12, time_limit=600, seed=5)
    rs = mtsim.run_many([{"tubulin_uM": c} for c in (8, 10, 12)], cores=3)
    from mtsim.runs.parameters import PARAMETERS, PRESETS
    from mtsim import read_table, read_trace, read_snapshots
    traces = mtsim.read_traces("traces.csv")          # trace,time_s,length_um
    traces = mtsim.observe(["run1.csv"], frame_interval_s=3, noise_um=0.05,
                           detect_um=0.3, seed=1)      # as a microscope records runs
    result = mtsim.analyze_traces(traces)             # pooled and per trace
    from mtsim.analysis.analyze import analyze_table
    from mtsim.plots.run import plot_run

Command lines: ``mtsim-run`` (``python -m mtsim.cli.run``),
``mtsim-analyze`` (``python -m mtsim.cli.analyze``), ``mtsim-plot``
(``python -m mtsim.cli.plot``) and ``mtsim-observe`` (``python -m mtsim.cli.observe``).
"""

from pathlib import Path

from .runs.api import RunError, RunResult, run, run_many
from .runs.parameters import PRESETS, ParameterError
from .io.readers import (FormatError, Snapshots, Table, Trace, read_snapshots,
                      read_table, read_trace)
from .analysis.segment import Phase, segment
from .io.traces import read_traces, write_traces
from .analysis.observe import observe
from .analysis.traces import analyze_traces

__all__ = ["run", "run_many", "RunResult", "RunError", "ParameterError", "PRESETS",
           "FormatError", "Table", "Trace", "Snapshots", "read_table", "read_trace",
           "read_snapshots", "Phase", "segment", "read_traces", "write_traces", "observe",
           "analyze_traces"]
__version__ = (Path(__file__).parent / "VERSION").read_text().strip()
