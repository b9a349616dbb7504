#!/usr/bin/env bash
#SBATCH --ntasks=1
# One array task = one shard: bootstrap runs A..B of the series into a folder of its own.
# Task t computes runs (t-1)*K+1 .. min(t*K, RUNS).  Submitted by submit.sh.
set -euo pipefail
t="$SLURM_ARRAY_TASK_ID"
first=$(((t - 1) * TARN_RUNS_PER_SHARD + 1))
last=$((t * TARN_RUNS_PER_SHARD))
((last > TARN_RUNS)) && last="$TARN_RUNS"
exec "$TARN" run "$TARN_CONFIG" --runs "$first-$last" --threads "${SLURM_CPUS_PER_TASK:-1}" \
  --shard-dir "$TARN_SHARDS/shard-$(printf %04d "$t")"
