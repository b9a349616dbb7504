#!/usr/bin/env bash
#SBATCH --ntasks=1
# Puts the shards together into the series' files in the main fit's output folder (it
# refuses shards that are missing, duplicated or from another main fit).  Submitted by
# submit.sh once every array task has succeeded.
set -euo pipefail
exec "$TARN" merge "$TARN_SHARDS"/shard-*
