// A 200-run bootstrap of the small example (Poisson, set seed) on 1, 2, 4, 8 threads and on
// every core, wall-clock time.  The main fit is made once beforehand and each series resumes
// from it (Resume_BS.txt), so the figures are those of the bootstrap runs alone: 200 refits,
// the draws and the files.
//   bench_parallel --benchmark_filter=Bootstrap200
// Speed-up = the 1-thread time over the n-thread time of the same series (identical files).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "../tests/common/scenario_json.h"
#include "quiet_stdout.h"
#include "tarn.h"

namespace {

constexpr int kRuns = 200;

void Configure(const std::string &out) {
    tarn::test::ConfigureExample("small", out);
    tarnSetModelFitDist(1);
    tarnSetRandomSeed(20261224);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    tarnSetModelDoBS(1);
}

// The main fit and its record, once per process.
const std::string &MainFitFolder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tarn_parallel_bench_XXXXXX";
        const std::string out = mkdtemp(tmpl) ? tmpl : "/tmp";
        QuietStdout quiet;
        Configure(out);
        tarnSetModelNoBootstrap(0);   // a series of no runs records the main fit
        ProcessModelRun();
        FinalizeModelRun();
        return out;
    }();
    return dir;
}

void Bootstrap200(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    const std::string &out = MainFitFolder();
    for (auto _ : state) {
        QuietStdout quiet;
        Configure(out);
        tarnSetModelNoBootstrap(kRuns);
        tarnSetModelNoRunBS(1);       // from the recorded main fit
        tarnSetThreads(threads);
        ProcessModelRun();
        FinalizeModelRun();
    }
    state.counters["threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
    state.counters["runs"] = kRuns;
}

BENCHMARK(Bootstrap200)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
