"""mtsim-fit: fit model constants to measured dynamic-instability statistics.

Exit status: 0 converged; 1 did not converge (what it has is written); 2 a
bad targets file, an unreachable target, bad options, a missing simulator
or Snakemake, or an output folder that another fit is using or that holds
the fit of other targets; 3 a sweep of the fit failed (its log is named) or
its results cannot be written; 130 interrupted (SIGINT or SIGTERM; the
running sweep is stopped, the folder marked INCOMPLETE, and the same command
resumes it).
"""

from __future__ import annotations

import argparse
import io
import json
import os
import shlex
import signal
import sys
import time

from ..io.arguments import positive, positive_int
from ..io.files import write_atomic
from .common import OneLineParser, add_version_option

__all__ = ["main", "build_parser"]


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog="mtsim-fit",
        description="Fit model constants to growth and shortening speeds, catastrophe and "
                    "rescue frequencies and the gamma shape of growth lifetimes (one or more "
                    "conditions) by staged designs of simulations run through the sweep "
                    "workflow.",
        epilog="One fit per output folder; the same command in the same folder resumes a "
               "fit that was interrupted or killed. Exit status: 0 converged, 1 did not "
               "converge (results written), 2 bad targets or options, or a folder in use "
               "or holding the fit of other targets, 3 a sweep failed, 130 interrupted.")
    p.add_argument("targets", metavar="TARGETS.yaml", help="the targets file")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--cores", type=positive_int, metavar="N",
                       help="run the sweeps here with N jobs at a time (default: the "
                            "processors this process may use)")
    where.add_argument("--profile", metavar="DIR",
                       help="run the sweeps through a Snakemake profile, e.g. "
                            "workflows/sweep/profiles/slurm")
    p.add_argument("-o", "--output", metavar="DIR",
                   help="output folder (default: TARGETS without .yaml, plus .fit)")
    p.add_argument("--json", action="store_true", help="print fit.json instead of the report")
    p.add_argument("--max-stages", type=positive_int, default=4, metavar="N",
                   help="at most N design stages (default %(default)s)")
    p.add_argument("--max-hours", type=positive, metavar="H",
                   help="at most H simulated hours per condition and stage (default: what "
                        "the target errors ask for, up to 240 runs); the report says what "
                        "the cap does to the errors")
    p.add_argument("--mtsim", metavar="PATH",
                   help="the simulator (default $MTSIM_BIN, else mtsim on the path, "
                        "else the source tree's build)")
    p.add_argument("--no-plots", action="store_true", help="skip the figures")
    p.add_argument("--keep-tables", action="store_true",
                   help="keep every run's table.txt and table.csv (default: removed once the "
                        "run is analysed; each run's run.sh makes them again)")
    add_version_option(p)
    return p


def _progress(sweep: str, done: int, total: int, elapsed: float) -> None:
    """One line per sweep, rewritten in place on a terminal."""
    left = (f", about {_duration(elapsed * (total - done) / done)} left" if done else "")
    sys.stderr.write(f"\rmtsim-fit: {sweep}: {done} of {total} runs, "
                     f"{_duration(elapsed)}{left}\033[K")
    sys.stderr.flush()


def _duration(s: float) -> str:
    return f"{s / 60:.0f} min" if s >= 120 else f"{s:.0f} s"


def _say(text: str) -> None:
    # On a terminal the progress line is overwritten: start a fresh line.
    sys.stderr.write(("\r\033[K" if sys.stderr.isatty() else "") + f"mtsim-fit: {text}\n")
    sys.stderr.flush()


def _plots(result, out: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from ..plots.fit import plot_design, plot_targets, plot_uncertainty

    d = os.path.join(out, "plots")
    os.makedirs(d, exist_ok=True)
    for name, draw in (("targets", plot_targets), ("design", plot_design),
                       ("uncertainty", plot_uncertainty)):
        fig = draw(result)
        png = io.BytesIO()
        fig.savefig(png, format="png", dpi=110)
        plt.close(fig)
        write_atomic(os.path.join(d, f"{name}.png"), png.getvalue())


def main(argv=None) -> int:
    try:
        return _main(argv)
    except KeyboardInterrupt:
        print("mtsim-fit: interrupted", file=sys.stderr)
        return 130


def _main(argv) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    prog = parser.prog

    from ..fit.core import Fit, NoSurrogate
    from ..fit.engine import Executor, WorkflowError
    from ..fit.report import as_dict, design_csv, format_text
    from ..fit.targets import TargetsError, load_targets
    from ..io.folder import FolderBusy, FolderLock

    def fail(status, message):
        print(f"{prog}: error: {message}", file=sys.stderr)
        return status

    try:
        targets = load_targets(args.targets)
    except TargetsError as e:
        return fail(2, e)
    out = os.path.abspath(args.output or (os.path.splitext(args.targets)[0] + ".fit"))
    if args.profile and not os.path.isdir(args.profile):
        return fail(2, f"--profile: no profile folder {args.profile}")
    executor = Executor(out, cores=args.cores,
                        profile=os.path.abspath(args.profile) if args.profile else None,
                        mtsim=args.mtsim, keep_tables=args.keep_tables,
                        progress=_progress if sys.stderr.isatty() else None)
    problem = executor.check()
    if problem:
        return fail(2, problem)
    # One fit per folder, held before anything is written.  A folder that
    # already holds a fit (fit.json) keeps it, and the provenance beside it,
    # until this fit has its own.
    try:
        os.makedirs(out, exist_ok=True)
        lock = FolderLock(out, "another fit").acquire()
    except FolderBusy as e:
        return fail(2, e)
    except OSError as e:
        return fail(2, f"{out}: {e.strerror}")
    kept = os.path.join(out, "targets.yaml")
    try:
        if os.path.isfile(kept) and load_targets(kept) != targets:
            return fail(2, f"{out} holds the fit of other targets ({kept}); give another "
                           "-o, or remove the folder")
    except TargetsError:
        pass                            # unreadable provenance: replaced by this fit's
    previous = os.path.isfile(os.path.join(out, "fit.json"))
    command = ("#!/bin/sh\n# The fit as it was run (from its working folder).\n"
               f"cd {shlex.quote(os.getcwd())} && exec "
               f"{shlex.join([os.path.abspath(sys.argv[0])] + list(argv if argv is not None else sys.argv[1:]))}\n")
    with open(args.targets, "rb") as f:
        targets_text = f.read()

    def provenance():
        write_atomic(kept, targets_text)
        write_atomic(os.path.join(out, "command.sh"), command)

    def mark(why):
        write_atomic(os.path.join(out, "INCOMPLETE"),
               f"This fit has not finished: {why}.\n" +
               ("fit.json, summary.txt, design.csv, targets.yaml and command.sh are still "
                "those of the fit before it.\n" if previous else "") +
               "Run command.sh again (the same command) to resume it.\n")
    try:
        mark("it is running, or was killed")
        if not previous:
            provenance()
    except OSError as e:
        return fail(2, f"{out}: {e.strerror}")

    def stopped(status, message):
        try:
            mark(f"it stopped with status {status}: {message}")
        except OSError:
            pass
        return fail(status, message)

    def interrupt(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupt)
    start = time.monotonic()
    fit = Fit(targets, executor, max_stages=args.max_stages, say=_say,
              max_hours=args.max_hours)
    try:
        try:
            result = fit.run()
        finally:
            if fit.design and not previous:
                write_atomic(os.path.join(out, "design.csv"),
                       design_csv(targets.free, fit.rows, fit.design))
        fit.validate(result)
    except TargetsError as e:
        return stopped(2, e)
    except WorkflowError as e:
        return stopped(3, e)
    except NoSurrogate as e:
        return stopped(1, f"did not converge: {e}; the design so far is in "
                          + ("its stage folders" if previous else os.path.join(out, 'design.csv')))
    except OSError as e:
        return stopped(3, f"{e.filename or out}: {e.strerror}")
    except KeyboardInterrupt:
        try:
            mark("it was interrupted")
        except OSError:
            pass
        return fail(130, f"interrupted; what was simulated is in {out}, marked INCOMPLETE; "
                         "the same command resumes it")
    result.costs = list(executor.costs)
    result.wall_s = time.monotonic() - start
    json_text = json.dumps(as_dict(result), indent=1) + "\n"
    text = format_text(result)
    try:
        if previous:
            provenance()
            write_atomic(os.path.join(out, "design.csv"),
                   design_csv(targets.free, fit.rows, fit.design))
        write_atomic(os.path.join(out, "fit.json"), json_text)
        write_atomic(os.path.join(out, "summary.txt"), text)
        os.remove(os.path.join(out, "INCOMPLETE"))
        if not args.no_plots:
            _plots(result, out)
    except OSError as e:
        return fail(3, f"{e.filename or out}: {e.strerror}")
    finally:
        lock.release()
    sys.stdout.write(json_text if args.json else text)
    if not result.converged:
        print(f"{prog}: did not converge: {'; '.join(result.notes)}; results in {out}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
