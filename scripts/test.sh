#!/usr/bin/env bash
# Builds Tarn and runs the whole test suite in a normal optimised build, then the suite
# without its slow tests (the label "slow", listed in tests/slow.cmake) in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests of fits on several threads
# under ThreadSanitizer.  All must pass.  tests/README.md describes the stages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh

jobs="${TARN_JOBS:-$(nproc)}"   # TARN_JOBS caps the parallelism on a shared machine
# Sanitizer runs: report every error and stop; huge allocation requests fail softly so the
# allocation-failure paths can be tested.
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# CI also runs the longer end-to-end check on the realistic example.
export TARN_SLOW_TESTS=1

# Each stage's time: wall clock and the processor time of everything it ran.  On a machine
# with few cores the processor time over the cores is what the stage takes.
stage() {
  local name=$1
  shift
  TIMEFORMAT="--- $name: %0R s wall, %0U s user, %0S s system"
  time "$@"
}

status=0
for variant in release sanitize; do
  dir="build/ci-$variant"
  flags=(-DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_BENCH=ON)  # benchmarks are built so they cannot rot
  # Under the sanitizers: line tables only (-g1), which is what their reports need (file and
  # line of every frame); full debugging information costs compile and link time.
  [[ $variant == sanitize ]] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
  echo "=== $variant build ==="
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  stage "$variant build" cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests ==="
  select=()
  [[ $variant == sanitize ]] && select=(-LE '^slow$')   # the release stage runs them
  if ! stage "$variant tests" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "${select[@]}"; then
    status=1
  fi
done

# Fits on several threads at once, under ThreadSanitizer: only the test program of the fit
# and only its tests that run threads (the rest of the suite is single-threaded).
echo "=== thread-sanitizer build (fit tests on threads) ==="
dir="build/ci-tsan"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE_THREAD=ON \
  -DTARN_BUILD_HOST=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
stage "thread-sanitizer build" cmake --build "$dir" -j "$jobs" --target test_fit
echo "=== thread-sanitizer tests ==="
if ! TSAN_OPTIONS="halt_on_error=1" stage "thread-sanitizer tests" ctest --test-dir "$dir" -j "$jobs" \
    --output-on-failure -R '^ConcurrentFits\.' --timeout 600 --no-tests=error; then
  status=1
fi
exit $status
