#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, to run a sweep through the SLURM
# profile exactly as on a real cluster:
#
#   workflows/sweep/slurm-local.sh [CONFIG.yaml [RESULTS_DIR]] [-- SNAKEMAKE_OPTION ...]
#   workflows/sweep/slurm-local.sh --run COMMAND [ARG ...]
#
# With --run, COMMAND runs instead of the sweep while the cluster is up (e.g.
# python/bin/mtsim-fit TARGETS.yaml --profile workflows/sweep/profiles/slurm);
# without it, python/bin/mtsim-sweep runs CONFIG through the profile.
#
# defaults: config/tiny.yaml, results in $STATE/results (emptied first, so
# that every call runs the whole sweep again).  It installs
# slurm-wlm and munge (Debian) if missing, writes a slurm.conf for one node
# (this host, with the CPU count and memory `slurmd -C` reads off it), makes a
# munge key if there is none, starts munged, slurmctld and slurmd, waits for
# the node to be idle, runs the sweep with --profile profiles/slurm, shows
# what SLURM did with each job, and stops the three daemons again.
#
# Everything lives in $STATE (default /tmp/mtsim-slurm-local): keys, sockets,
# spool, logs, pid files; nothing under /etc is changed.  The daemons talk
# over 127.0.0.1 only, on ports $SLURM_LOCAL_PORT and the next one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
extra=()
args=()
run=()
if [ "${1:-}" = "--run" ]; then shift; run=("$@"); set --; fi
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; extra=("$@"); break; fi
    args+=("$1"); shift
done
set -- "${args[@]}"
config=$(realpath "${1:-$here/config/tiny.yaml}")
STATE=${STATE:-/tmp/mtsim-slurm-local}
if [ $# -ge 2 ]; then
    results=$(realpath -m "$2")
else
    results=$STATE/results
    rm -rf "$results" "$STATE/work"
fi
port=${SLURM_LOCAL_PORT:-16817}

if [ "$(id -u)" -ne 0 ]; then
    echo "slurm-local.sh: run as root (slurmd must be able to start jobs as any user)" >&2
    exit 1
fi

# --- packages --------------------------------------------------------------
"$here/setup.sh"
"$repo/tools/apt-ensure" slurm-wlm munge

# --- configuration -----------------------------------------------------------
mkdir -p "$STATE"/{munge,ctld,spool,log,work}
chmod 0700 "$STATE/munge"
node=$(hostname -s)
# "NodeName=vm CPUs=15 Boards=1 ... RealMemory=24099": the real node.
node_line=$(slurmd -C | head -n 1)
case "$node_line" in
    NodeName=*) ;;
    *) echo "slurm-local.sh: slurmd -C printed no node line: $node_line" >&2; exit 1 ;;
esac

key="$STATE/munge/munge.key"
if [ ! -s "$key" ]; then
    mungekey --create --keyfile="$key"
fi
chmod 0600 "$key"

export SLURM_CONF="$STATE/slurm.conf"
cat > "$SLURM_CONF" <<EOF
# One-node cluster written by workflows/sweep/slurm-local.sh.
ClusterName=mtsim-local
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$STATE/munge/munge.socket
StateSaveLocation=$STATE/ctld
SlurmdSpoolDir=$STATE/spool
SlurmctldPidFile=$STATE/slurmctld.pid
SlurmdPidFile=$STATE/slurmd.pid
SlurmctldLogFile=$STATE/log/slurmctld.log
SlurmdLogFile=$STATE/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
# No accounting database: finished jobs are kept in slurmctld for an hour
# (scontrol show job) and written to the job-completion log.
JobCompType=jobcomp/filetxt
JobCompLoc=$STATE/log/jobcomp.txt
MinJobAge=3600
ReturnToService=2
$node_line NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=local Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

# --- daemons -----------------------------------------------------------------
started=()
stop_daemons() {
    local name pidfile pid
    for name in slurmd slurmctld munged; do
        pidfile="$STATE/$name.pid"
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        # Only a daemon this script started, and only if it is still that program.
        case " ${started[*]:-} " in *" $name "*) ;; *) continue ;; esac
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ]; then
            kill "$pid"
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
        fi
        rm -f "$pidfile"
    done
}
trap stop_daemons EXIT

for name in slurmd slurmctld munged; do
    pidfile="$STATE/$name.pid"
    if [ -s "$pidfile" ] && [ "$(cat "/proc/$(cat "$pidfile")/comm" 2>/dev/null)" = "$name" ]; then
        echo "slurm-local.sh: $name is already running (pid $(cat "$pidfile")); stop it first" >&2
        exit 1
    fi
done

munged --force --key-file="$key" --socket="$STATE/munge/munge.socket" \
    --pid-file="$STATE/munged.pid" --log-file="$STATE/log/munged.log" \
    --seed-file="$STATE/munge/munged.seed"
started+=(munged)
slurmctld -c -f "$SLURM_CONF"     # -c: forget the jobs of an earlier start
started+=(slurmctld)
slurmd -f "$SLURM_CONF" -N "$node"
started+=(slurmd)

state=""
for _ in $(seq 60); do
    state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
    [ "$state" = "idle" ] && break
    sleep 1
done
if [ "$state" != "idle" ]; then
    echo "slurm-local.sh: node $node is '${state:-unreachable}', not idle, after 60 s" >&2
    tail -n 20 "$STATE/log/slurmctld.log" "$STATE/log/slurmd.log" >&2 || true
    exit 1
fi
echo "== SLURM is up: $(sinfo -h -o '%P %D %c CPUs %m MB %T')"

if [ ${#run[@]} -gt 0 ]; then
    before=$(cat "$STATE/log/jobcomp.txt" 2>/dev/null | wc -l)
    status=0
    "${run[@]}" || status=$?
    echo "== ${run[0]} exited with $status"
    jobs=$(tail -n +"$((before + 1))" "$STATE/log/jobcomp.txt" 2>/dev/null || true)
    echo "== SLURM jobs: $(printf '%s' "$jobs" | grep -c 'JobState=COMPLETED' || true) completed" \
         "of $(printf '%s\n' "$jobs" | grep -c . || true) (job-completion log $STATE/log/jobcomp.txt)"
    exit "$status"
fi

# --- the sweep through the profile --------------------------------------------
log="$STATE/log/snakemake.log"
status=0
mkdir -p "$STATE/work"
(cd "$STATE/work" && "$repo/python/bin/mtsim-sweep" "$config" --profile "$here/profiles/slurm" \
    --config results="$results" "${extra[@]}") > "$log" 2>&1 || status=$?

echo "== Snakemake exited with $status (log: $log)"
ids=$(sed -n "s/.*with external jobid '\([0-9]*\)'.*/\1/p" "$log")
echo "== sbatch job ids: $(echo $ids)"
printf '%-8s %-22s %-10s %s\n' JOBID NAME STATE EXITCODE
for id in $ids; do
    scontrol -o show job "$id" | tr ' ' '\n' |
        awk -F= -v id="$id" '$1=="JobName"{n=$2} $1=="JobState"{s=$2} $1=="ExitCode"{e=$2}
                             END{printf "%-8s %-22s %-10s %s\n", id, n, s, e}'
done
echo "== job-completion log: $(wc -l < "$STATE/log/jobcomp.txt" 2>/dev/null || echo 0) records in $STATE/log/jobcomp.txt"
echo "== results: $results"
exit "$status"
