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

# Each name is imported from its module when first used, so that importing a
# part of the package (a sweep's job, the Snakefile) loads no more than that
# part needs: pandas, scipy and matplotlib only where they are used.
_HOMES = {
    "runs.api": ("RunDirectoryError", "RunError", "RunResult", "Runs", "run", "run_many"),
    "runs.binary": ("BinaryNotFound",),
    "runs.parameters": ("PRESETS", "ParameterError"),
    "io.readers": ("FormatError", "Snapshots", "Table", "Trace", "read_snapshots",
                   "read_table", "read_trace"),
    "analysis.analyze": ("analyze_table",),
    "analysis.result": ("Analysis", "Settings"),
    "analysis.segment": ("Phase", "segment"),
    "io.notes": ("Note",),
    "io.traces": ("read_traces", "write_traces"),
    "analysis.observe": ("observe",),
    "analysis.traces": ("TraceAnalysis", "analyze_traces"),
    "version": ("__version__",),
}
_HOME = {name: module for module, names in _HOMES.items() for name in names}

__all__ = ["run", "run_many", "RunResult", "Runs", "RunError", "RunDirectoryError", "BinaryNotFound", "ParameterError",
           "PRESETS", "FormatError", "Table", "Trace", "Snapshots", "read_table", "read_trace",
           "read_snapshots", "Phase", "segment", "analyze_table", "Analysis", "Settings",
           "Note", "read_traces", "write_traces", "observe", "analyze_traces",
           "TraceAnalysis", "__version__"]


def __getattr__(name):
    if name not in _HOME:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib
    value = getattr(importlib.import_module(f".{_HOME[name]}", __name__), name)
    globals()[name] = value         # found once, then an ordinary attribute
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
