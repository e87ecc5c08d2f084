#!/bin/bash
#SBATCH --job-name=incmigrate
#SBATCH --ntasks=1
#
# Migrates one archive with a Slurm job array, one array task per shard:
# task K of an array of N tasks runs `INCMIGRATE --shard K/N SOURCE TARGET`.
# Submit it with the indices 0 to N-1:
#
#   sbatch --array=0-23 --cpus-per-task=8 incmigrate.sbatch SOURCE TARGET [OPTION...]
#
# SOURCE and TARGET are folders on storage that every node mounts at the
# same path (the README's "More than one machine" says what that storage
# must give). OPTIONs after them go to INCMIGRATE, such as --no-sync.
#
# INCMIGRATE is the program named by the variable INCMIGRATE, or the one on
# PATH; sbatch hands the submitting shell's variables to the job, so
#   INCMIGRATE=/opt/tovark/bin/INCMIGRATE sbatch --array=0-23 ...
# works as well. Each task converts as many files at a time as it was given
# processors (--cpus-per-task; one when not asked).
#
# The shard count N is the array's task count (SLURM_ARRAY_TASK_COUNT), and
# the shard the task's index (SLURM_ARRAY_TASK_ID); an array that does not
# run from 0 to N-1 in steps of 1 is refused. To run some shards again, say
# 5 and 17 of 24 after a node failed, give the count in SHARDS:
#
#   SHARDS=24 sbatch --array=5,17 incmigrate.sbatch SOURCE TARGET
#
# A shard run again redoes only the files of its share that are not whole
# yet. When every task has ended, check the whole migration:
#
#   INCMIGRATE --verify SOURCE TARGET
#
# A task's exit status is INCMIGRATE's: 0 when every file of its share was
# converted, copied or up to date, 1 when some were left out (they are
# listed in the task's output), 2 when some failed; `sbatch --wait` ends with
# the highest of them.
set -u

if [ $# -lt 2 ]; then
  echo "usage: sbatch --array=0-N incmigrate.sbatch SOURCE TARGET [OPTION...]" >&2
  exit 2
fi
source=$1 target=$2
shift 2
incmigrate=${INCMIGRATE:-INCMIGRATE}

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "incmigrate.sbatch: not a task of a job array; submit it with sbatch --array=0-N" >&2
  exit 2
fi
shard=$SLURM_ARRAY_TASK_ID
if [ -n "${SHARDS:-}" ]; then
  shards=$SHARDS
else
  shards=$SLURM_ARRAY_TASK_COUNT
  if [ "$SLURM_ARRAY_TASK_MIN" -ne 0 ] ||
    [ "$SLURM_ARRAY_TASK_MAX" -ne $((shards - 1)) ] ||
    [ "${SLURM_ARRAY_TASK_STEP:-1}" -ne 1 ]; then
    echo "incmigrate.sbatch: the array runs from $SLURM_ARRAY_TASK_MIN to" \
      "$SLURM_ARRAY_TASK_MAX in steps of ${SLURM_ARRAY_TASK_STEP:-1}, not from 0 to" \
      "$((shards - 1)) in steps of 1; give the shard count in SHARDS" >&2
    exit 2
  fi
fi

echo "job ${SLURM_ARRAY_JOB_ID}_$shard on $(hostname): shard $shard/$shards of $source"
exec "$incmigrate" --no-progress --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$shard/$shards" "$@" -- "$source" "$target"
