"""How many runs go in one job, from their nominal cost: the one rule for
sweeps and fits.

A job costs its start-up (an interpreter that loads numpy and scipy, and on
a cluster the queue) whatever it holds, so a job should hold enough
simulation to make that small: at least MIN_JOB_CPU_S locally, about
CLUSTER_JOB_CPU_S on a cluster.  Locally there should also be a job for
every core (two or three per core when each still holds JOB_CPU_S, which
evens out the load).  The cost is nominal (NOMINAL_CPU_PER_SIM_S), not
measured, so that the batches, and with them which files a job writes, do
not depend on how fast the machine is.
"""

from typing import Optional

# CPU seconds of simulation per simulated second, the default parameters on
# one core of an ordinary machine, and per event.
NOMINAL_CPU_PER_SIM_S = 1.4 / 3600
NOMINAL_CPU_PER_EVENT = NOMINAL_CPU_PER_SIM_S / 1350.0
MIN_JOB_CPU_S = 20.0
JOB_CPU_S = 20.0
CLUSTER_JOB_CPU_S = 120.0


def nominal_cpu(time_limit: float, event_limit: float = float("inf")) -> float:
    """The nominal CPU seconds of one run that stops at ``time_limit``
    simulated seconds or ``event_limit`` events, whichever comes first."""
    return max(1e-3, min(time_limit * NOMINAL_CPU_PER_SIM_S, event_limit * NOMINAL_CPU_PER_EVENT))


def batch_size(runs: int, cpu_per_run: float, cores: Optional[int]) -> int:
    """Runs per job for ``runs`` runs of ``cpu_per_run`` CPU seconds each,
    with ``cores`` jobs at once here, or on a cluster (``cores`` None)."""
    if runs <= 0:
        return 1
    total = runs * max(cpu_per_run, 1e-3)
    if cores is None:
        jobs = total / CLUSTER_JOB_CPU_S
    else:
        jobs = min(cores, total / MIN_JOB_CPU_S)
        for per_core in (3, 2):
            if total / (per_core * cores) >= JOB_CPU_S:
                jobs = per_core * cores
                break
    jobs = max(1, min(runs, int(jobs)))
    return -(-runs // jobs)
