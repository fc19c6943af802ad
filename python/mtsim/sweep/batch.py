"""The jobs of a sweep that run simulations.

    python -m mtsim.sweep.batch CONFIG.json batch B RECORD.json
    python -m mtsim.sweep.batch CONFIG.json run I LOG

``batch``: the runs of batch B one after another, each carried out as in an
unbatched sweep (seed, run.sh, table.txt, table.csv, mtsim.log in its
folder) and analysed in this process by mtsim-analyze's own entry point
(stats.json and analyze.log, the same bytes as the command's).  The batch's
record lists, per run, its index, seed and the CPU seconds of the simulation
and of the analysis, so that the cost of the workflow around them can be
measured.  With ``tables: drop`` a run's tables, trace and snapshots are
removed once it is analysed.  ``run``: run I alone, its standard error in LOG (a sweep with a
job per run).  CONFIG.json is the configuration the Snakefile resolved
(plan.resolved_config).  Exit status 0, or 1 with one line on standard
error when a run or an analysis failed.
"""

import importlib
import json
import os
import resource
import sys
import time

from ..io.files import write_atomic
from . import plan as sweep_plan


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def analyse(plan: sweep_plan.Plan, run: sweep_plan.Run) -> bool:
    """stats.json and analyze.log of a run, the bytes that ``mtsim-analyze
    table.csv --json ARGS`` in its folder writes.  When the plan records
    failures, a failed analysis writes {"analysis_failed": ...} as the run's
    stats.json and returns False instead of failing the job."""
    # Imported here, not at the top: a job of one run (``run``) analyses
    # nothing and starts without numpy, pandas and scipy.
    from ..analysis.analyze import AnalysisError
    from ..analysis.options import analyze_input, json_text, parse_options
    from ..io.readers import FormatError
    d = plan.run_dir(run)
    cwd = os.getcwd()
    os.chdir(d)                 # the JSON names its input as given: table.csv
    try:
        result = analyze_input("table.csv", parse_options(plan.analyze_args))
        text = json_text(result)
        log = [f"mtsim-analyze: warning: {w}\n" for w in result.warnings]
    except (FormatError, AnalysisError, ValueError) as e:
        write_atomic(os.path.join(d, "analyze.log"), f"mtsim-analyze: error: {e}\n")
        if plan.record_failures:
            failed = {"analysis_failed": {"error": str(e), "code": getattr(e, "code", None),
                                          "log": os.path.join(d, "analyze.log")}}
            write_atomic(os.path.join(d, "stats.json"), json.dumps(failed) + "\n")
            return False
        raise RuntimeError(f"analysis of run {run.index} ({run.point}/{run.replicate}) failed: "
                           f"{e}; see {os.path.join(d, 'analyze.log')}") from None
    finally:
        os.chdir(cwd)
    write_atomic(os.path.join(d, "analyze.log"), "".join(log))
    write_atomic(os.path.join(d, "stats.json"), text)
    return True


DROPPED = ("table.txt", "table.csv", "fort.55", "fort.50")


def drop_tables(plan: sweep_plan.Plan, run: sweep_plan.Run) -> None:
    """Remove what run.sh makes again byte for byte; stats.json, the seed,
    run.sh and the logs stay."""
    d = plan.run_dir(run)
    for name in DROPPED:
        try:
            os.remove(os.path.join(d, name))
        except FileNotFoundError:
            pass


def run_batch(plan: sweep_plan.Plan, batch: int, record_path: str) -> None:
    # Loaded before the first analysis is timed: the import belongs to the
    # job's start-up, not to the analysis of its first run.
    importlib.import_module("..analysis.options", __package__)
    records = []
    for run in plan.batch_runs(batch):
        log = os.path.join(plan.run_dir(run), "mtsim.log")
        cpu0 = _children_cpu()
        sweep_plan.execute(plan, run, log)
        cpu1 = _children_cpu()
        t0 = time.process_time()
        ok = analyse(plan, run)
        if not plan.keep_tables:
            drop_tables(plan, run)
        records.append({"run": run.index, "point": run.point, "replicate": run.replicate,
                        "seed": run.seed, "simulation_cpu_s": cpu1 - cpu0,
                        "analysis_cpu_s": time.process_time() - t0,
                        "analysis_failed": not ok})
    write_atomic(record_path, json.dumps({"batch": batch, "runs": records}, indent=1) + "\n")


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 4 or argv[1] not in ("batch", "run"):
        print("usage: python -m mtsim.sweep.batch CONFIG.json batch B RECORD.json | "
              "run I LOG", file=sys.stderr)
        return 2
    config, mode, index, out = argv
    try:
        plan = sweep_plan.read_resolved(config)
        if mode == "batch":
            run_batch(plan, int(index), out)
        else:
            sweep_plan.execute(plan, plan.runs[int(index)], out)
    except (RuntimeError, OSError, KeyError, IndexError, ValueError) as e:
        print(f"mtsim-sweep: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
