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

release=build/ci-release
sanitize=build/ci-sanitize
tsan=build/ci-tsan
status=0

echo "=== release build ==="
# Benchmarks are built so that they cannot rot.
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_BENCH=ON >/dev/null
stage "release build" cmake --build "$release" -j "$jobs"

# The sanitized builds: line tables only (-g1), which is what the sanitizers' reports need
# (file and line of every frame); full debugging information costs compile and link time.
# The thread-sanitizer build is the test program of the fit only (its tests of fits on
# several threads are what runs under it).
lines_only=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON \
  "${lines_only[@]}" >/dev/null
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE_THREAD=ON \
  -DTARN_BUILD_HOST=OFF "${lines_only[@]}" >/dev/null
# Each compiles while the tests of the stage before run, at the lowest priority: it takes
# only the processor time the tests leave (tests waiting on a program, a server or a
# browser, the last long tests running while another core is free), and the tests run as
# fast as alone.  background NAME LOG COMMAND... starts one; finish NAME LOG waits for it.
build_pid=""
background() {
  local name=$1 log=$2
  shift 2
  stage "$name" nice -n 19 "$@" >"$log" 2>&1 &
  build_pid=$!
}
finish() {
  local name=$1 log=$2
  echo "=== $name (begun beside the tests before) ==="
  if ! stage "rest of the $name" wait "$build_pid"; then
    cat "$log"
    echo "the $name failed"
    exit 1
  fi
  cat "$log"
}

background "sanitize build" build/ci-sanitize-build.log cmake --build "$sanitize" -j "$jobs"
echo "=== release tests ==="
if ! stage "release tests" ctest --test-dir "$release" --output-on-failure -j "$jobs" --timeout 600; then
  status=1
fi
finish "sanitize build" build/ci-sanitize-build.log
background "thread-sanitizer build" build/ci-tsan-build.log cmake --build "$tsan" -j "$jobs" --target test_fit

echo "=== sanitize tests ==="
# Every test but the slow ones, which the release stage runs.
if ! stage "sanitize tests" ctest --test-dir "$sanitize" --output-on-failure -j "$jobs" --timeout 600 \
    -LE '^slow$'; then
  status=1
fi

# Fits on several threads at once, under ThreadSanitizer: only the test program of the fit
# and only its tests that run threads (the rest of the suite is single-threaded).
finish "thread-sanitizer build" build/ci-tsan-build.log
echo "=== thread-sanitizer tests (fit tests on threads) ==="
if ! TSAN_OPTIONS="halt_on_error=1" stage "thread-sanitizer tests" ctest --test-dir "$tsan" -j "$jobs" \
    --output-on-failure -R '^ConcurrentFits\.' --timeout 600 --no-tests=error; then
  status=1
fi
exit $status
