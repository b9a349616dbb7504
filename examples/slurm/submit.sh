#!/usr/bin/env bash
# Submits one bootstrap series to Slurm as three dependent jobs:
#
#   1. main.sbatch          the main fit, once                (tarn run CONFIG --main-only)
#   2. shard.sbatch array   one array task per shard of runs  (tarn run CONFIG --runs A-B --shard-dir ...)
#   3. merge.sbatch         the four files of the series      (tarn merge ...)
#
# Usage: submit.sh CONFIG RUNS RUNS_PER_SHARD [SHARDS_DIR]
#   CONFIG          the run configuration, with [bootstrap] enabled = true and runs = RUNS
#   RUNS            the number of bootstrap runs of the series
#   RUNS_PER_SHARD  runs per array task (the last task takes the rest)
#   SHARDS_DIR      folder for the shard folders (default: shards/ beside CONFIG)
#
# Environment: TARN (the tarn program, default: tarn on the PATH), SBATCH_ARGS (extra sbatch
# options for all three jobs, e.g. "--partition=short --account=hiv"), CPUS_PER_SHARD (cores
# of each array task, default 1).  Prints the three job ids.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if (($# < 3)); then
  sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
config="$(realpath "$1")"
runs="$2"
per_shard="$3"
shards="$(realpath -m "${4:-$(dirname "$config")/shards}")"
[[ "$runs" =~ ^[1-9][0-9]*$ && "$per_shard" =~ ^[1-9][0-9]*$ ]] || {
  echo "submit.sh: RUNS and RUNS_PER_SHARD must be positive whole numbers" >&2
  exit 2
}
tasks=$(((runs + per_shard - 1) / per_shard))
tarn="${TARN:-$(command -v tarn || true)}"
[[ -x "$tarn" ]] || { echo "submit.sh: set TARN to the tarn program" >&2; exit 2; }
mkdir -p "$shards/logs"
export TARN="$tarn" TARN_CONFIG="$config" TARN_RUNS="$runs" TARN_RUNS_PER_SHARD="$per_shard" \
  TARN_SHARDS="$shards"
# shellcheck disable=SC2086
common=(--parsable --chdir="$(dirname "$config")" ${SBATCH_ARGS:-})

main=$(sbatch "${common[@]}" --job-name=tarn-main -o "$shards/logs/main-%j.out" \
  "$here/main.sbatch")
array=$(sbatch "${common[@]}" --job-name=tarn-shard --dependency="afterok:$main" --kill-on-invalid-dep=yes \
  --array="1-$tasks" --cpus-per-task="${CPUS_PER_SHARD:-1}" \
  -o "$shards/logs/shard-%a.out" "$here/shard.sbatch")
merge=$(sbatch "${common[@]}" --job-name=tarn-merge --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  -o "$shards/logs/merge-%j.out" "$here/merge.sbatch")
echo "main fit job $main; shards job array $array (tasks 1-$tasks); merge job $merge"
