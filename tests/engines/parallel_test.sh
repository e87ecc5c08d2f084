#!/bin/bash
# parallel_test.sh BUILD_DIR
#
# INCMIGRATE in 4 shards at once under GNU parallel, on one TARGET, against
# one run of all files (BUILD_DIR holds INCMIGRATE and incarchive): the same
# tree, the same manifest lines each in one part, each job's exit status
# that of its share, and --verify ending as the single run did with nothing
# to report. Then, in a few trials, one shard is killed with SIGKILL after
# a random number of its files while the others run: the outputs under
# final names are whole, --verify names the shard that has not finished,
# and that shard run again alone gives the tree of the single run.
set -euo pipefail
build=$(cd "$1" && pwd)
incmigrate=$build/INCMIGRATE
here=$(cd "$(dirname "$0")" && pwd)
same_migration() { python3 "$here/same_migration.py" "$@"; }
fail() { echo "parallel_test: $*" >&2; exit 1; }

# Blanks and dots in every path the jobs are given.
top=$(mktemp -d)
parallel_pid=
cleanup() {
  [ -z "$parallel_pid" ] || { kill "$parallel_pid" 2>/dev/null; wait "$parallel_pid"; } || true
  rm -rf "$top"
}
trap cleanup EXIT
scratch="$top/engine runs.d"
mkdir "$scratch"
source="$scratch/the archive" single="$scratch/one run"
"$build/incarchive" "$source" 1200 40000

set +e
timeout 300 "$incmigrate" --no-progress "$source" "$single" >"$scratch/single.out" 2>"$scratch/single.err"
single_status=$?
set -e
[ "$single_status" -eq 1 ] ||
  { cat "$scratch/single.err"; fail "the single run exited $single_status, not 1 (some files skipped)"; }

# Each shard's exit status, as its manifest part says it must be: 1 when it
# skipped a file, else 0.
check_job_statuses() {  # TARGET JOBLOG
  local shard expected got
  for shard in 0 1 2 3; do
    expected=0
    grep -q '"action":"skipped"' "$1/.incmigrate/manifest-$shard-of-4.jsonl" && expected=1
    # parallel numbers the jobs from 1 in the order of their arguments.
    got=$(awk -F'\t' -v seq=$((shard + 1)) '$1 == seq { print $7 "/" $8 }' "$2")
    [ "$got" = "$expected/0" ] || fail "shard $shard/4 ended with exit/signal $got, not $expected/0"
  done
}

# The whole migration is checked as the single run's was: same exit, no line
# on standard output.
check_verify() {  # TARGET
  local status
  set +e
  timeout 300 "$incmigrate" --verify "$source" "$1" >"$scratch/verify.out" 2>"$scratch/verify.err"
  status=$?
  set -e
  [ "$status" -eq "$single_status" ] && [ ! -s "$scratch/verify.out" ] &&
    grep -q ' in 4 manifest parts: .* 0 failed, 0 differ or are missing, 0 in no part, 0 no longer below SOURCE, 0 parts missing$' "$scratch/verify.err" ||
    { cat "$scratch/verify.out" "$scratch/verify.err" >&2
      fail "--verify on $1 exited $status, not $single_status, or found faults"; }
}

echo "== four shards at once under GNU parallel"
start=$(date +%s%N)
set +e
timeout 300 parallel --will-cite -q -j 4 --joblog "$scratch/jobs.log" \
  "$incmigrate" --no-progress --shard {}/4 "$source" "$scratch/four" ::: 0 1 2 3 \
  >"$scratch/parallel.out" 2>"$scratch/parallel.err" </dev/null
parallel_status=$?
set -e
echo "parallel ran the 4 shards in $((($(date +%s%N) - start) / 1000000)) ms (exit $parallel_status)"
grep '^INCMIGRATE shard' "$scratch/parallel.err" || true
[ "$(grep -c '^INCMIGRATE shard [0-3]/4: .* 0 failed;' "$scratch/parallel.err")" -eq 4 ] ||
  { cat "$scratch/parallel.err" >&2; fail "not every shard printed its summary"; }
check_job_statuses "$scratch/four" "$scratch/jobs.log"
same_migration "$single" "$scratch/four"
check_verify "$scratch/four"
sort "$scratch/single.out" | cmp -s - <(sort "$scratch/parallel.out") ||
  fail "the shards' lists of skipped files differ from the single run's"

echo "== one shard killed with SIGKILL while the others run, then run again"
for trial in 1 2 3; do
  target="$scratch/killed $trial" shard=$((trial % 4))
  lines=$((RANDOM % 150 + 1))  # outputs the shards make before one is killed
  rm -f "$scratch"/pid-*
  # Each job says its process before it becomes INCMIGRATE.
  timeout 300 parallel --will-cite -q -j 4 --joblog "$scratch/killed.log" \
    sh -c 'echo $$ >"$1/pid-$2"; exec "$3" --no-progress --shard "$2/4" "$4" "$5"' \
    sh "$scratch" {} "$incmigrate" "$source" "$target" ::: 0 1 2 3 \
    >/dev/null 2>"$scratch/killed.err" </dev/null &
  parallel_pid=$!
  state="$target/.incmigrate"
  for _ in $(seq 3000); do
    recorded=$({ find "$target" -path "$state" -prune -o -type f -print 2>/dev/null || true; } | wc -l)
    [ "$recorded" -lt "$lines" ] && [ ! -e "$state/manifest-$shard-of-4.jsonl" ] || break
    sleep 0.01
  done
  [ -e "$scratch/pid-$shard" ] && kill -KILL "$(cat "$scratch/pid-$shard")" 2>/dev/null || true
  wait "$parallel_pid" || true
  parallel_pid=
  [ ! -e "$state/manifest-$shard-of-4.jsonl" ] ||
    fail "trial $trial: shard $shard/4 had finished before the shards made $lines outputs; the archive is too small for this test"
  [ "$(awk -F'\t' -v seq=$((shard + 1)) '$1 == seq { print $8 }' "$scratch/killed.log")" = 9 ] ||
    { cat "$scratch/killed.log"; fail "trial $trial: parallel does not report shard $shard killed by SIGKILL"; }
  echo "trial $trial: shard $shard/4 killed when the shards had made $recorded outputs;" \
    "$(same_migration --whole-or-absent "$single" "$target")"
  set +e
  timeout 300 "$incmigrate" --verify "$source" "$target" >/dev/null 2>"$scratch/verify.err"
  status=$?
  set -e
  [ "$status" -eq 2 ] && grep -q "^INCMIGRATE: shard $shard/4 has not finished: no " "$scratch/verify.err" ||
    { cat "$scratch/verify.err" >&2; fail "trial $trial: --verify does not name the unfinished shard $shard/4"; }
  set +e
  timeout 300 "$incmigrate" --no-progress --shard "$shard/4" "$source" "$target" >/dev/null 2>"$scratch/rerun.err"
  status=$?
  set -e
  [ "$status" -le 1 ] || { cat "$scratch/rerun.err" >&2; fail "trial $trial: the rerun of shard $shard/4 exited $status"; }
  same_migration "$single" "$target" --resumed
  check_verify "$target"
  rm -rf "$target"
done
echo "parallel_test: passed"
