#!/usr/bin/env bash
#SBATCH --ntasks=1
# The main fit of the series, once; every shard continues from it.  Submitted by submit.sh.
set -euo pipefail
exec "$TARN" run "$TARN_CONFIG" --main-only --threads "${SLURM_CPUS_PER_TASK:-1}"
