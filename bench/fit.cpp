// The main fit of the incidence method on the example data sets, end to end through
// ProcessModelRun (data import, fitting procedure, results files), under each fit strategy
// with each solver.  Counters: the model solutions of the main fit (as the library reports
// them in its message "model solutions: ..."), how many of them carried the counts'
// sensitivities, the Poisson deviance reached and the internal knots kept.
//   bench_fit --benchmark_filter=MainFit/realistic
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "../tests/common/scenario_json.h"
#include "config/run_state.h"
#include "quiet_stdout.h"
#include "tarn.h"

namespace {

long g_solutions = 0, g_sensitivities = 0;

void TARN_CALL ReadCount(int32_t, const char *text) {
    long all = 0, sens = 0;
    if (text && std::sscanf(text, "model solutions: %ld (%ld", &all, &sens) == 2) {
        g_solutions = all;
        g_sensitivities = sens;
    }
}

void MainFit(benchmark::State &state, const char *example, int strategy, int solver) {
    const std::string data = std::string(TARN_TESTDATA_DIR) + "/" + example;
    char tmpl[] = "/tmp/tarn_fit_bench_XXXXXX";
    const std::string out = mkdtemp(tmpl) ? tmpl : "/tmp";
    const auto calls = tarn::test::ReadHostCalls(data + "/scenario.json");
    double deviance = 0.0;
    int knots = 0;
    registerProgressProvider(ReadCount);
    for (auto _ : state) {
        QuietStdout quiet;
        InitializeModelRun();
        for (const auto &c : calls) tarn::test::ApplyHostCall(c);
        tarnSetModelInputDataPath(data.c_str());
        tarnSetModelOutputResultsPath(out.c_str());
        tarnSetSolver(solver);
        tarnSetFitStrategy(strategy);
        g_solutions = g_sensitivities = 0;
        ProcessModelRun();
        deviance = tarn::Results().LL_Poisson;
        knots = tarn::Settings().n_knots;
        FinalizeModelRun();
    }
    unRegisterProgressProvider();
    state.counters["solutions"] = static_cast<double>(g_solutions);
    state.counters["with_sens"] = static_cast<double>(g_sensitivities);
    state.counters["deviance"] = deviance;
    state.counters["knots"] = knots;
    for (const char *f : {"Result_main.csv", "Param_BS.csv"}) std::remove((out + "/" + f).c_str());
    rmdir(out.c_str());
}

// Strategies 0 (standard), 1 (robust), 2 (gradient), each with the default (0) and the fast
// solver (1); the gradient strategy also with the implicit solver (2).
#define TARN_MAIN_FITS(example)                                                                  \
    BENCHMARK_CAPTURE(MainFit, example##_standard, #example, 0, 0)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_standard_fast, #example, 0, 1)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_robust, #example, 1, 0)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_robust_fast, #example, 1, 1)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_gradient, #example, 2, 0)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_gradient_fast, #example, 2, 1)->Unit(benchmark::kSecond)->Iterations(1); \
    BENCHMARK_CAPTURE(MainFit, example##_gradient_implicit, #example, 2, 2)->Unit(benchmark::kSecond)->Iterations(1)

TARN_MAIN_FITS(small);
TARN_MAIN_FITS(realistic);
TARN_MAIN_FITS(rising_c);
TARN_MAIN_FITS(declining_a);
TARN_MAIN_FITS(declining_b);

}  // namespace
