// The main fit of the incidence method on the two example data sets, end to end through
// ProcessModelRun (data import, fitting procedure, results files), with the number of
// objective evaluations made by the start values, the steps and the minimisers.
//   bench_fit --benchmark_filter=MainFit
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "../tests/common/scenario_json.h"
#include "quiet_stdout.h"
#include "fit/fit_steps.h"
#include "fit/likelihood.h"
#include "tarn.h"
#include "../tests/common/fit_context.h"

namespace {

long g_evaluations = 0;
double CountingObjective(double *p, void * = nullptr) {
    ++g_evaluations;
    return tarn::Fit_LLTotal(tarn::test::HostFit(), p);
}

void MainFit(benchmark::State &state, const char *example, int solver) {
    const std::string data = std::string(TARN_TESTDATA_DIR) + "/" + example;
    char tmpl[] = "/tmp/tarn_fit_bench_XXXXXX";
    const std::string out = mkdtemp(tmpl) ? tmpl : "/tmp";
    const auto calls = tarn::test::ReadHostCalls(data + "/scenario.json");
    tarn::test::HostFit().objective = CountingObjective;
    for (auto _ : state) {
        QuietStdout quiet;
        InitializeModelRun();
        for (const auto &c : calls) tarn::test::ApplyHostCall(c);
        tarnSetModelInputDataPath(data.c_str());
        tarnSetModelOutputResultsPath(out.c_str());
        tarnSetSolver(solver);
        g_evaluations = 0;
        ProcessModelRun();
        FinalizeModelRun();
    }
    tarn::test::HostFit().objective = nullptr;
    state.counters["evaluations"] = static_cast<double>(g_evaluations);
    for (const char *f : {"Result_main.csv", "Param_BS.csv"}) std::remove((out + "/" + f).c_str());
    rmdir(out.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(MainFit, small, "small", 0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(MainFit, realistic, "realistic", 0)->Unit(benchmark::kSecond)->Iterations(1);
// The same fits with the fast solver (tarnSetSolver(1)).
BENCHMARK_CAPTURE(MainFit, small_fast, "small", 1)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(MainFit, realistic_fast, "realistic", 1)->Unit(benchmark::kSecond)->Iterations(1);
