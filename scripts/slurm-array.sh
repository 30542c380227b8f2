#!/usr/bin/env bash
# Runs the README's Slurm job-array recipe under a real single-node Slurm:
# munged, slurmctld and slurmd are started in a folder of their own (their
# key, sockets, state, logs and free ports), a job array of 3 tasks converts
# a list of 60 files to PNG with --shard, and every file must be converted
# exactly once, as a conversion of the whole list converts it. The daemons
# are stopped after, whatever happens.
#
# usage: scripts/slurm-array.sh [DIBCONV]   (default build/bin/dibconv)
# Exits 77 (skipped) when Slurm or munge is not installed or the script does
# not run as root (the daemons run as the user that starts them, and slurmd
# starts jobs as their owner).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dibconv=$(realpath "${1:-$here/../build/bin/dibconv}")
for tool in munged munge slurmctld slurmd sbatch sinfo; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "$tool is not installed (Debian: slurm-wlm, munge)" >&2
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "a private Slurm needs root to start jobs" >&2
  exit 77
fi
PATH=$PATH:/usr/sbin

work=$(mktemp -d "${TMPDIR:-/tmp}/dibconv-slurm.XXXXXX")
chmod 755 "$work"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

# Two free ports, and the node's name as slurmd knows it.
read -r ctld_port d_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
node=$(hostname -s)

mkdir -p "$work/state" "$work/spool" "$work/log"
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 400 "$work/munge.key"
munged -f -F --socket="$work/munge.sock" --key-file="$work/munge.key" --log-file="$work/log/munged.log" \
  --pid-file="$work/munged.pid" --seed-file="$work/munged.seed" >"$work/log/munged.out" 2>&1 &
pids+=($!)

cat >"$work/slurm.conf" <<EOF
ClusterName=dibconv
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
AuthType=auth/munge
AuthInfo=socket=$work/munge.sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
ReturnToService=2
PlugStackConfig=$work/plugstack.conf
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=dibconv Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
: >"$work/plugstack.conf"
export SLURM_CONF=$work/slurm.conf
for _ in $(seq 50); do [ -S "$work/munge.sock" ] && break; sleep 0.1; done
slurmctld -D -i >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" >"$work/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  sinfo -h -o %t 2>/dev/null | grep -qx idle && break
  sleep 0.2
done
if ! sinfo -h -o %t 2>/dev/null | grep -qx idle; then
  echo "Slurm did not start:" >&2
  tail -n 20 "$work"/log/* >&2
  exit 1
fi

inputs=60
python3 "$here/../bench/make_bmp_files.py" "$work/in" "$inputs" 33 21 >/dev/null
(cd "$work" && find "$work/in" -name '*.bmp' -print0 | sort -z) >"$work/scans.list"
mkdir "$work/out" "$work/whole"
"$dibconv" --to png -0 --files-from "$work/scans.list" -o "$work/whole" 2>/dev/null

# The README's recipe, with --to png.
cat >"$work/job.sh" <<EOF
#!/bin/bash
#SBATCH --array=0-2
#SBATCH --output=$work/log/task-%a.out
"$dibconv" --to png --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT" \\
        -0 --files-from "$work/scans.list" -o "$work/out/"
EOF
if ! timeout 120 sbatch --wait --quiet "$work/job.sh"; then
  echo "the job array failed:" >&2
  tail -n 20 "$work"/log/* >&2
  exit 1
fi

failed=0
while IFS= read -r -d '' name; do
  base=$(basename "$name" .bmp).png
  if [ ! -e "$work/out/$base" ]; then
    echo "$base was not converted" >&2
    failed=1
  elif ! cmp -s "$work/out/$base" "$work/whole/$base"; then
    echo "$base differs from the whole list's conversion" >&2
    failed=1
  fi
done <"$work/scans.list"
# Each task converts its share once: the tasks' summaries add up to the list.
written=$(cat "$work"/log/task-*.out | awk '/^dibconv: [0-9]+ of [0-9]+ written/ { n += $2 } END { print n + 0 }')
outputs=$(find "$work/out" -type f | wc -l)
if [ "$outputs" -ne "$inputs" ] || [ "$written" != "$inputs" ]; then
  echo "$outputs outputs and $written conversions for $inputs inputs" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "3 array tasks converted $inputs files, each once"
exit "$failed"
