#!/bin/sh
# Timings of tarn select and tarn combine as a user meets them (whole commands, so not a
# Google Benchmark of one function):
#   1. a 20-model grid on the realistic example (knots 2..6 x two period sets x both
#      distributions), robust strategy with the fast solver, then the same grid with the
#      gradient strategy;
#   2. the totals of 5 populations x 1,000 bootstrap runs (the five examples, bootstrapped
#      with the gradient strategy; only the combine itself is timed, best of 5).
# Prints the machine, its load and the figures.
#
#   bench/select_combine.sh build/tarn /tmp/select-bench [EXAMPLES_DIR]
set -eu
TARN=$(realpath "${1:-build/tarn}")
WORK=${2:-/tmp/tarn-select-bench}
EXAMPLES=${3:-/work/shared/examples}
mkdir -p "$WORK"
cd "$WORK"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

config() {   # config NAME EXAMPLE STRATEGY [EXTRA...]
  name=$1 example=$2 strategy=$3
  shift 3
  cat > "$name.toml" <<TOML
[period]
first_year = 1980
last_year = 2016
[data]
input_dir = "$EXAMPLES/$example"
[fit_windows]
hiv = [1980, 2015]
cd4 = [1996, 2015]
hiv_aids = [1996, 2015]
aids = [1980, 1995]
[fit]
distribution = "negative_binomial"
solver = "fast"
strategy = "$strategy"
[incidence]
knots = 4
[diagnosis_rates]
intervals = 6
breakpoints = [1980, 1984, 1990, 1996, 2000, 2005]
matrix = [[1, 5, 7, 9, 11, 13], [2, 5, 7, 9, 11, 13], [3, 5, 7, 9, 11, 13], [4, 6, 8, 10, 12, 14], [0, 0, 0, 0, 0, 0]]
delta4_factor = 0.1
[progression]
preset = 2
[output]
dir = "$WORK/$name-out"
TOML
  for line in "$@"; do printf '%s\n' "$line" >> "$name.toml"; done
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

GRID='[select]
knots = [2, 3, 4, 5, 6]
periods = [[1980, 1984, 1990, 1996, 2000, 2005], [1980, 1995, 2005]]
distributions = ["poisson", "negative_binomial"]'
for strategy in robust gradient; do
  config "grid-$strategy" realistic "$strategy" "$GRID"
  t0=$(now)
  "$TARN" select "grid-$strategy.toml" -o "grid-$strategy" -q > "grid-$strategy.txt"
  t1=$(now)
  echo "select, 20 models, realistic, $strategy + fast: $(elapsed "$t0" "$t1") s" \
       "($(grep -c ',ranked,' "grid-$strategy/selection.csv") ranked); load $(cut -d' ' -f1 /proc/loadavg)"
done

seed=101
for example in small realistic rising_c declining_a declining_b; do
  if [ ! -f "pop-$example-out/Result_BS.csv" ]; then
    config "pop-$example" "$example" gradient "[bootstrap]" "enabled = true" "runs = 1000" "seed = $seed"
    "$TARN" run "pop-$example.toml" -q --no-report > "pop-$example.txt"
  fi
  seed=$((seed + 1))
done
best=""
for i in 1 2 3 4 5; do
  t0=$(now)
  "$TARN" combine pop-*-out -o total > combine.txt
  t1=$(now)
  t=$(elapsed "$t0" "$t1")
  if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done
echo "combine, 5 populations x 1000 runs: $best s (best of 5); load $(cut -d' ' -f1 /proc/loadavg)"
