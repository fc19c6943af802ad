"""mtsim-sweep: a parameter sweep, run by Snakemake on the packaged workflow.

    mtsim-sweep CONFIG.yaml [--cores N | --profile DIR] [--mtsim PATH] [SNAKEMAKE_OPTION ...]

Checks the configuration, finds the simulator, chooses the runs per job
(unless the configuration gives ``batch``) and hands the rest of the
command line to Snakemake (e.g. ``runs``, ``--dry-run``, ``--keep-going``).
Exit status: 0; 2 for a bad configuration or option, no simulator or no
Snakemake; Snakemake's own status when the workflow fails.
"""

import argparse
import os
import subprocess
import sys

from ..io.arguments import positive_int
from ..runs.launch import available_cores
from ..sweep import plan as sweep_plan
from ..sweep import workflow
from .common import OneLineParser, add_version_option

PROG = "mtsim-sweep"


def build_parser() -> argparse.ArgumentParser:
    p = OneLineParser(
        prog=PROG,
        description="Run a parameter sweep: every point of CONFIG with its replicates, "
                    "analysed and gathered into summary.csv, runs.csv and plots, through "
                    "Snakemake (locally or through a profile, e.g. SLURM).",
        epilog="Options it does not know go to Snakemake. Relative paths in CONFIG are "
               "taken from the working folder. Exit status: 0; 2 for a bad configuration "
               "or option, no simulator or no Snakemake; else Snakemake's status.")
    p.add_argument("config", metavar="CONFIG.yaml", help="the sweep's configuration")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--cores", type=positive_int, metavar="N",
                       help="N jobs at once here (default: the processors this process may use)")
    where.add_argument("--profile", metavar="DIR", help="a Snakemake profile, e.g. for SLURM")
    p.add_argument("--mtsim", metavar="PATH", help="the simulator (default: the configuration's "
                   "mtsim, else $MTSIM_BIN, else mtsim on the path, else the source tree's build)")
    add_version_option(p)
    return p


def _split_config(rest):
    """Snakemake's options without ``--config KEY=VALUE ...``, and those
    settings: they change the plan this command settles, and Snakemake keeps
    only the last --config it is given, so they go into the one it gets."""
    kept, overrides, i = [], {}, 0
    while i < len(rest):
        if rest[i] == "--config":
            i += 1
            while i < len(rest) and "=" in rest[i] and not rest[i].startswith("-"):
                key, value = rest[i].split("=", 1)
                overrides[key] = value
                i += 1
        else:
            kept.append(rest[i])
            i += 1
    return kept, overrides


def main(argv=None) -> int:
    parser = build_parser()
    args, rest = parser.parse_known_args(argv)

    def fail(message):
        print(f"{PROG}: error: {message}", file=sys.stderr)
        return 2

    import yaml
    try:
        with open(args.config) as f:
            config = yaml.safe_load(f)
    except OSError as e:
        return fail(f"{args.config}: {e.strerror}")
    except yaml.YAMLError as e:
        return fail(f"{args.config}: not YAML: {str(e).splitlines()[0]}")
    if not isinstance(config, dict):
        return fail(f"{args.config}: expected a mapping of settings")
    rest, overrides = _split_config(rest)
    for key, text in overrides.items():
        try:
            config[key] = yaml.safe_load(text)
        except yaml.YAMLError:
            config[key] = text
    if args.mtsim:
        config["mtsim"] = args.mtsim
    if args.profile and not os.path.isdir(args.profile):
        return fail(f"--profile: no profile folder {args.profile}")
    cores = None if args.profile else (args.cores or available_cores())
    try:
        plan = sweep_plan.load_plan(config, cores=cores)
        command = workflow.snakemake_command()
    except (sweep_plan.ConfigError, workflow.SnakemakeMissing) as e:
        return fail(e)
    settled = {"mtsim": plan.mtsim, "results": plan.results, "batch": str(plan.batch)}
    argv = command + ["--configfile", os.path.abspath(args.config), "--config"]
    argv += [f"{k}={v}" for k, v in {**overrides, **settled}.items()]
    argv += ["--profile", os.path.abspath(args.profile)] if args.profile else ["--cores", str(cores)]
    proc = subprocess.Popen(argv + rest, env=workflow.environment())
    try:
        return proc.wait()
    except KeyboardInterrupt:
        # Snakemake had the SIGINT too (one process group) and stops its jobs.
        try:
            proc.wait(timeout=60)
        except (subprocess.TimeoutExpired, KeyboardInterrupt):
            proc.kill()
        return 130


if __name__ == "__main__":
    sys.exit(main())
