"""Starting the packaged sweep workflow: Snakemake as a module of the
interpreter that runs this package (``python -m snakemake``), so that its
jobs, which import the package, find the same one; the environment puts
the package's folder first on PYTHONPATH, which a package that runs from a
source tree without being installed needs."""

import importlib.util
import os
import sys
from typing import Dict, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
SNAKEFILE = os.path.join(HERE, "Snakefile")


class SnakemakeMissing(RuntimeError):
    """Snakemake cannot be imported by this interpreter."""


def snakemake_command() -> List[str]:
    """The command that starts Snakemake on the packaged Snakefile.

    With the greedy scheduler: the jobs of a sweep are alike (one core, no
    temporary files), so the default one's linear program has nothing to
    choose between them, and loading its solver (pulp, and with it
    pkg_resources) cost about half a CPU-second in every Snakemake started.
    A ``--scheduler`` given after this command wins."""
    if importlib.util.find_spec("snakemake") is None:
        raise SnakemakeMissing(f"Snakemake is not installed for {sys.executable} "
                               "(Debian: apt install snakemake; in a virtual environment "
                               "made with --system-site-packages it is found)")
    return [sys.executable, "-m", "snakemake", "-s", SNAKEFILE, "--scheduler", "greedy"]


def environment(base: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    """``base`` (default: this process's environment) with the package's
    folder first on PYTHONPATH.

    Up to Python 3.11, and unless ``base`` says otherwise, also with
    SETUPTOOLS_USE_DISTUTILS=stdlib: Snakemake imports distutils, which
    setuptools would otherwise replace by its own, loading pkg_resources and
    scanning every installed distribution, a quarter of a second of CPU in
    every Snakemake started (one per sweep, and per stage of a fit)."""
    env = dict(os.environ if base is None else base)
    parent = os.path.dirname(os.path.dirname(HERE))
    rest = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p and p != parent]
    env["PYTHONPATH"] = os.pathsep.join([parent] + rest)
    if sys.version_info < (3, 12):
        env.setdefault("SETUPTOOLS_USE_DISTUTILS", "stdlib")
    return env
