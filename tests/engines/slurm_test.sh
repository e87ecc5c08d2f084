#!/bin/bash
# slurm_test.sh BUILD_DIR
#
# Runs examples/slurm/incmigrate.sbatch as a job array of 4 tasks on a
# one-node Slurm cluster of this machine: starts munged, slurmctld and
# slurmd of its own (tests/engines/slurm.conf.in, state in a scratch
# folder), submits the array with `sbatch --wait`, prints every task's
# output, and checks the tree and manifests against one run of all files,
# the exit status, and `INCMIGRATE --verify`. Then it runs one shard again as
# the job script's comments say, and submits an array that does not start
# at 0, which the script must refuse. It stops the daemons it started
# however it ends. Needs root (the daemons run as root) and Debian's
# slurm-wlm and munge.
set -euo pipefail
build=$(cd "$1" && pwd)
incmigrate=$build/INCMIGRATE
here=$(cd "$(dirname "$0")" && pwd)
job_script=$(cd "$here/../../examples/slurm" && pwd)/incmigrate.sbatch
fail() { echo "slurm_test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "the daemons of this test run as root"

state=$(mktemp -d)
export SLURM_CONF=$state/slurm.conf
daemons=()  # name:pid of each daemon started here
job=
stop_daemons() {
  local status=$? entry pid
  trap - EXIT
  [ -z "$job" ] || timeout 20 scancel "$job" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    for log in slurmctld.log slurmd.log munge/log; do
      [ -s "$state/$log" ] || continue
      echo "-- the end of $log:"
      tail -n 20 "$state/$log"
    done
  fi
  # slurmd first, once the steps of the jobs that ended are gone (each
  # holds a socket in the spool folder while it lives); munged last.
  for _ in $(seq 100); do
    [ -n "$(find "$state/slurmd" -type s 2>/dev/null)" ] || break
    sleep 0.1
  done
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    entry=${daemons[i]} pid=${entry#*:}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "slurm_test: ${entry%%:*} did not stop in 10 s; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$state"
  exit "$status"
}
trap stop_daemons EXIT

# SECONDS WHAT COMMAND...: tries COMMAND every 0.2 s until it succeeds,
# for SECONDS s by the clock, however long each try takes; each try of a
# program (not of a function) is cut off when the time is up.
wait_for() {
  local seconds=$1 what=$2 deadline now left
  shift 2
  deadline=$(($(date +%s%N) + seconds * 1000000000))
  for (( ; ; )); do
    now=$(date +%s%N)
    left=$(((deadline - now + 999999999) / 1000000000))
    [ "$left" -gt 0 ] || break
    if declare -F "$1" >/dev/null; then
      "$@" >/dev/null 2>&1 && return 0
    else
      timeout "$left" "$@" >/dev/null 2>&1 && return 0
    fi
    sleep 0.2
  done
  fail "no $what after $seconds s"
}

node=$(hostname -s)
processors=$(nproc)
mkdir -p "$state/munge" "$state/slurmctld" "$state/slurmd"
# munged wants its socket reachable by everyone, its key by root alone.
chmod 755 "$state" "$state/munge"
sed -e "s|@NODE@|$node|g" -e "s|@CPUS@|$processors|g" -e "s|@STATE@|$state|g" \
  "$here/slurm.conf.in" >"$SLURM_CONF"

echo "== a one-node Slurm cluster: $node, $processors processors"
start=$(date +%s%N)
mungekey --create --keyfile="$state/munge/key"
munged --foreground --key-file="$state/munge/key" --socket="$state/munge/socket" \
  --pid-file="$state/munge/pid" --log-file="$state/munge/log" \
  --seed-file="$state/munge/seed" </dev/null >"$state/munge/out" 2>&1 &
daemons+=("munged:$!")
wait_for 10 "munged" test -S "$state/munge/socket"
slurmctld -D -f "$SLURM_CONF" </dev/null >"$state/slurmctld.out" 2>&1 &
daemons+=("slurmctld:$!")
wait_for 30 "answer of slurmctld" scontrol ping
slurmd -D -f "$SLURM_CONF" </dev/null >"$state/slurmd.out" 2>&1 &
daemons+=("slurmd:$!")
node_idle() { [ "$(timeout 10 sinfo -h -n "$node" -o %t)" = idle ]; }
wait_for 30 "idle node" node_idle
echo "the cluster was up in $((($(date +%s%N) - start) / 1000000)) ms"

work="$state/work"
mkdir "$work"
source="$work/the archive" single="$work/one run" target="$work/by slurm"
"$build/incarchive" "$source" 240 20000
set +e
"$incmigrate" --no-progress "$source" "$single" >/dev/null 2>&1
single_status=$?
set -e

# Submits the job script with sbatch --wait and the given options and
# arguments; sets status to sbatch's exit status and prints every task's
# output.
submit() {
  local started output
  rm -f "$work"/slurm-*.out
  started=$(date +%s%N)
  set +e
  job=$(INCMIGRATE=$incmigrate timeout 300 sbatch --parsable --wait \
    --output="$work/slurm-%A_%a.out" --chdir="$work" "$@" </dev/null)
  status=$?
  set -e
  job=${job%%;*}
  echo "sbatch --wait $* ended with $status after $((($(date +%s%N) - started) / 1000000)) ms"
  for output in "$work"/slurm-*.out; do
    [ -e "$output" ] || fail "job $job wrote no output"
    echo "-- ${output##*/}:"
    cat "$output"
  done
  [ "$status" -ne 124 ] || fail "job $job did not end in 300 s"
  job=
}

# The whole migration checked: the single run's exit, nothing to report.
check_verify() {
  local verify_status
  set +e
  timeout 300 "$incmigrate" --verify "$source" "$target" >"$work/verify.out" 2>"$work/verify.err"
  verify_status=$?
  set -e
  cat "$work/verify.err"
  [ "$verify_status" -eq "$single_status" ] && [ ! -s "$work/verify.out" ] ||
    { cat "$work/verify.out"; fail "--verify exited $verify_status, not $single_status, or found faults"; }
}

echo "== the job script as an array of 4 tasks"
slurm_start=$(date +%s%N)
submit --array=0-3 "$job_script" "$source" "$target"
[ "$status" -eq "$single_status" ] ||
  fail "sbatch --wait ended with $status, not $single_status as the single run"
[ "$(cat "$work"/slurm-*_[0-3].out | grep -c '^INCMIGRATE shard [0-3]/4: .* 0 failed;')" -eq 4 ] ||
  fail "not every task printed the summary of its shard"
python3 "$here/same_migration.py" "$single" "$target"
check_verify
echo "the Slurm array and its checks took $((($(date +%s%N) - slurm_start) / 1000000)) ms"

echo "== one shard run again, its count given in SHARDS"
rm "$target/.incmigrate/manifest-2-of-4.jsonl"
SHARDS=4 submit --array=2 "$job_script" "$source" "$target"
[ "$status" -le 1 ] || fail "the task run again ended with $status"
grep -q '^INCMIGRATE shard 2/4: 0 converted (0 version 1, 0 version 2), 0 copied, [1-9][0-9]* up to date' \
  "$work"/slurm-*_2.out || fail "the task run again did not find its share up to date"
python3 "$here/same_migration.py" "$single" "$target" --resumed
check_verify

echo "== an array from 1 to 4, refused"
submit --array=1-4 "$job_script" "$source" "$work/refused"
[ "$status" -eq 2 ] || fail "the array from 1 to 4 ended with $status, not 2"
[ "$(cat "$work"/slurm-*.out | grep -c 'not from 0 to 3 in steps of 1; give the shard count in SHARDS$')" -eq 4 ] ||
  fail "not every task of the array from 1 to 4 said why it refused"
[ ! -e "$work/refused" ] || fail "the refused array wrote its TARGET"
echo "slurm_test: passed"
