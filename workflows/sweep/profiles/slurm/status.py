#!/usr/bin/python3
"""Snakemake cluster-status command for SLURM: prints running, success or
failed for the job id given.  Asks sacct first, then scontrol (which knows a
finished job for MinJobAge seconds, and works without accounting)."""
import subprocess
import sys
import time

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED",
           "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING",
           "STAGE_OUT", "RESV_DEL_HOLD", "STOPPED"}


def _ask(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout if r.returncode == 0 else None


def sacct_state(jobid):
    out = _ask(["sacct", "-j", jobid, "-X", "-n", "-P", "-o", "State"])
    if not out or not out.strip():
        return None
    return out.split()[0].rstrip("+")   # e.g. "CANCELLED by 0" -> CANCELLED


def scontrol_state(jobid):
    out = _ask(["scontrol", "-o", "show", "job", jobid])
    if not out:
        return None
    for field in out.split():
        if field.startswith("JobState="):
            return field.split("=", 1)[1]
    return None


def main():
    jobid = sys.argv[1]
    state = None
    for attempt in range(3):
        state = sacct_state(jobid) or scontrol_state(jobid)
        if state:
            break
        time.sleep(2)
    if state is None:
        print(f"status.py: SLURM knows no job {jobid}", file=sys.stderr)
        print("failed")
    elif state == "COMPLETED":
        print("success")
    elif state in RUNNING:
        print("running")
    else:
        print("failed")


if __name__ == "__main__":
    main()
