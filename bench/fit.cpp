// The main fit of the incidence method on the example data sets, end to end through
// ProcessModelRun (data import, fitting procedure, results files), under each fit strategy
// with each solver.  Counters: the model solutions of the main fit (as the library reports
// them in its message "model solutions: ..."), how many of them carried the counts'
// sensitivities, the Poisson deviance reached and the internal knots kept.  Wall time.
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

void MainFit(benchmark::State &state, const char *example, int strategy, int solver, int threads) {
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
        tarnSetThreads(threads);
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

// Strategies 0 (standard), 1 (robust), 2 (gradient), each with the default (0), the fast (1)
// and the implicit solver (2) on one thread; the robust and the gradient strategies also with
// their starts on every core (_threads).
#define TARN_MAIN_FIT(example, name, strategy, solver, threads)                                \
    BENCHMARK_CAPTURE(MainFit, example##_##name, #example, strategy, solver, threads)         \
        ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime()
#define TARN_MAIN_FITS(example)                                   \
    TARN_MAIN_FIT(example, standard, 0, 0, 1);                    \
    TARN_MAIN_FIT(example, standard_fast, 0, 1, 1);               \
    TARN_MAIN_FIT(example, standard_implicit, 0, 2, 1);           \
    TARN_MAIN_FIT(example, robust, 1, 0, 1);                      \
    TARN_MAIN_FIT(example, robust_threads, 1, 0, 0);              \
    TARN_MAIN_FIT(example, robust_fast, 1, 1, 1);                 \
    TARN_MAIN_FIT(example, robust_implicit, 1, 2, 1);             \
    TARN_MAIN_FIT(example, robust_implicit_threads, 1, 2, 0);     \
    TARN_MAIN_FIT(example, gradient, 2, 0, 1);                    \
    TARN_MAIN_FIT(example, gradient_fast, 2, 1, 1);               \
    TARN_MAIN_FIT(example, gradient_implicit, 2, 2, 1);           \
    TARN_MAIN_FIT(example, gradient_implicit_threads, 2, 2, 0)

TARN_MAIN_FITS(small);
TARN_MAIN_FITS(realistic);
TARN_MAIN_FITS(rising_c);
TARN_MAIN_FITS(declining_a);
TARN_MAIN_FITS(declining_b);

}  // namespace
