"""One job of a batched sweep (Snakemake's ``script:``): the runs of the
batch one after another, each carried out as in an unbatched sweep (seed,
run.sh, table.txt, table.csv, mtsim.log in its folder) and analysed in this process by
mtsim-analyze's own entry point (stats.json and analyze.log, the same bytes
as the command's).  The batch's record lists, per run, its index, seed and
the CPU seconds of the simulation and of the analysis, so that the cost of
the workflow around them can be measured.
"""

import contextlib
import io
import json
import os
import resource
import sys
import time

_HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(_HERE, "..", ".."))
sys.path[:0] = [_HERE, os.path.join(REPO, "python")]

import plan as sweep_plan  # noqa: E402
from mtsim.cli import analyze as mtsim_analyze  # noqa: E402


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def analyse(plan: sweep_plan.Plan, run: sweep_plan.Run, record_failure: bool = False) -> bool:
    """stats.json of a run, as ``mtsim-analyze table.csv --json ARGS`` in its folder writes it.
    With ``record_failure`` a failed analysis writes {"analysis_failed": ...}
    as the run's stats.json and returns False instead of failing the job."""
    d = plan.run_dir(run)
    out, err = io.StringIO(), io.StringIO()
    cwd = os.getcwd()
    os.chdir(d)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = mtsim_analyze.main(["table.csv", "--json", *plan.analyze_args])
            except SystemExit as e:          # argparse refusing an option
                status = e.code
    finally:
        os.chdir(cwd)
    sweep_plan.write_atomic(os.path.join(d, "analyze.log"), err.getvalue().encode())
    if status != 0 and record_failure:
        failed = {"analysis_failed": {"status": status, "log": os.path.join(d, "analyze.log")}}
        sweep_plan.write_atomic(os.path.join(d, "stats.json"), json.dumps(failed).encode())
        return False
    if status != 0:
        raise RuntimeError(f"analysis of run {run.index} ({run.point}/{run.replicate}) failed "
                           f"with status {status}; see {os.path.join(d, 'analyze.log')}")
    sweep_plan.write_atomic(os.path.join(d, "stats.json"), out.getvalue().encode())
    return True


def run_batch(plan: sweep_plan.Plan, batch: int, record_path: str,
              record_failures: bool = False) -> None:
    records = []
    for run in plan.batch_runs(batch):
        log = os.path.join(plan.run_dir(run), "mtsim.log")
        cpu0 = _children_cpu()
        sweep_plan.execute(plan, run, log)
        cpu1 = _children_cpu()
        t0 = time.process_time()
        ok = analyse(plan, run, record_failures)
        records.append({"run": run.index, "point": run.point, "replicate": run.replicate,
                        "seed": run.seed, "simulation_cpu_s": cpu1 - cpu0,
                        "analysis_cpu_s": time.process_time() - t0,
                        "analysis_failed": not ok})
    record = json.dumps({"batch": batch, "runs": records}, indent=1) + "\n"
    sweep_plan.write_atomic(record_path, record.encode())


if __name__ == "__main__" and "snakemake" in globals():
    try:
        run_batch(sweep_plan.load_plan(snakemake.config, REPO),  # noqa: F821
                  int(snakemake.wildcards.batch), snakemake.output[0],  # noqa: F821
                  snakemake.config.get("analysis_failures") == "record")  # noqa: F821
    except (RuntimeError, OSError) as e:
        with open(snakemake.log[0], "a") as f:  # noqa: F821
            f.write(f"mtsim sweep: {e}\n")
        sys.exit(f"mtsim sweep: {e}")
