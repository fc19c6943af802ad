"""mtsim-fit: fit model constants to measured dynamic-instability statistics.

Exit status: 0 converged; 1 did not converge (what it has is written); 2 a
bad targets file, an unreachable target, bad options or a missing simulator
or Snakemake; 3 a sweep of the fit failed (its log is named); 130
interrupted (SIGINT or SIGTERM; the running sweep is stopped).
"""

from __future__ import annotations

import argparse
import json
import os
import shlex
import shutil
import signal
import sys
import time

__all__ = ["main", "build_parser"]


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="mtsim-fit",
        description="Fit model constants to growth and shortening speeds, catastrophe and "
                    "rescue frequencies and the gamma shape of growth lifetimes (one or more "
                    "conditions) by staged designs of simulations run through the sweep "
                    "workflow.",
        epilog="Exit status: 0 converged, 1 did not converge (results written), 2 bad "
               "targets or options, 3 a sweep failed, 130 interrupted.")
    p.add_argument("targets", metavar="TARGETS.yaml", help="the targets file")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--cores", type=_positive_int, metavar="N",
                       help="run the sweeps here with N jobs at a time (default: all cores)")
    where.add_argument("--profile", metavar="DIR",
                       help="run the sweeps through a Snakemake profile, e.g. "
                            "workflows/sweep/profiles/slurm")
    p.add_argument("-o", "--output", metavar="DIR",
                   help="output folder (default: TARGETS without .yaml, plus .fit)")
    p.add_argument("--json", action="store_true", help="print fit.json instead of the report")
    p.add_argument("--max-stages", type=_positive_int, default=4, metavar="N",
                   help="at most N design stages (default %(default)s)")
    p.add_argument("--max-hours", type=_positive_float, metavar="H",
                   help="at most H simulated hours per condition and stage (default: what "
                        "the target errors ask for, up to 240 runs); the report says what "
                        "the cap does to the errors")
    p.add_argument("--mtsim", metavar="PATH",
                   help="the simulator (default $MTSIM_BIN or build/release/mtsim)")
    p.add_argument("--no-plots", action="store_true", help="skip the figures")
    return p


def _positive_int(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return n


def _positive_float(text: str) -> float:
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not x > 0 or x == float("inf"):
        raise argparse.ArgumentTypeError(f"must be a positive number: {text!r}")
    return x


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


def _write(path: str, text: str) -> None:
    tmp = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.part")
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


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
        fig.savefig(os.path.join(d, f"{name}.png"), dpi=110)
        plt.close(fig)


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    prog = parser.prog

    from ..fit.core import Fit, NoSurrogate
    from ..fit.engine import Executor, WorkflowError
    from ..fit.report import as_dict, design_csv, format_text
    from ..fit.targets import TargetsError, load_targets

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
                        mtsim=args.mtsim,
                        progress=_progress if sys.stderr.isatty() else None)
    problem = executor.check()
    if problem:
        return fail(2, problem)
    try:
        os.makedirs(out, exist_ok=True)
        shutil.copyfile(args.targets, os.path.join(out, "targets.yaml"))
        _write(os.path.join(out, "command.sh"),
               "#!/bin/sh\n# The fit as it was run (from its working folder).\n"
               f"cd {shlex.quote(os.getcwd())} && exec "
               f"{shlex.join([os.path.abspath(sys.argv[0])] + list(argv if argv is not None else sys.argv[1:]))}\n")
    except OSError as e:
        return fail(2, f"{out}: {e.strerror}")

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
            if fit.design:
                _write(os.path.join(out, "design.csv"),
                       design_csv(targets.free, fit.rows, fit.design))
        fit.validate(result)
    except TargetsError as e:
        return fail(2, e)
    except WorkflowError as e:
        return fail(3, e)
    except NoSurrogate as e:
        return fail(1, f"did not converge: {e}; the design so far is in "
                       f"{os.path.join(out, 'design.csv')}")
    except OSError as e:
        return fail(3, f"{e.filename or out}: {e.strerror}")
    except KeyboardInterrupt:
        return fail(130, f"interrupted; what was simulated is in {out}")
    result.costs = list(executor.costs)
    result.wall_s = time.monotonic() - start
    json_text = json.dumps(as_dict(result), indent=1) + "\n"
    text = format_text(result)
    try:
        _write(os.path.join(out, "fit.json"), json_text)
        _write(os.path.join(out, "summary.txt"), text)
        if not args.no_plots:
            _plots(result, out)
    except OSError as e:
        return fail(3, f"{e.filename or out}: {e.strerror}")
    sys.stdout.write(json_text if args.json else text)
    if not result.converged:
        print(f"{prog}: did not converge: {'; '.join(result.notes)}; results in {out}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
