"""Calibration of the model: fit model constants to measured dynamic
instability (speeds and frequencies, at one or more conditions) through
staged designs of simulations run by the sweep workflow.

    from mtsim.fit import load_targets, Executor, Fit
    fit = Fit(load_targets("targets.yaml"), Executor("out", cores=8))
    result = fit.run(); fit.validate(result)

``mtsim-fit TARGETS.yaml`` (cli.py) does this and writes everything to a folder.
"""

from .core import Fit, FitResult
from .engine import Executor, WorkflowError
from .targets import STATISTICS, Targets, TargetsError, load_targets, parse_targets

__all__ = ["Fit", "FitResult", "Executor", "WorkflowError", "STATISTICS", "Targets",
           "TargetsError", "load_targets", "parse_targets"]
