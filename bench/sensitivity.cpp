// Cost of the counts' sensitivities (the Jacobian of a gradient-fit step) against a plain
// model solution, on the realistic example at its true parameters (21 entries: 14 rate
// parameters and 7 spline weights), with each solver (0 default, 1 fast, 2 implicit).  The ratio
// of the two times is what one linearisation of the gradient fit costs in model solutions.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../tests/common/prepared_fit.h"
#include "config/fit_strategy.h"
#include "fit/likelihood.h"
#include "model/sensitivity.h"
#include "model/solve.h"
#include "quiet_stdout.h"

namespace {

std::vector<double> &Prepared(int solver) {
    static std::vector<double> p;
    if (p.empty()) {
        QuietStdout quiet;
        tarn::test::PrepareExampleFit("realistic");
        tarn::Settings().verbose = 0;
        tarn::Settings().fit_dist = 1;
        tarn::Settings().fit_strategy = tarn::kFitGradient;
        p = tarn::test::TruePoint("realistic");
    }
    tarn::Settings().solver = solver;
    tarn::Fit_LLTotal(tarn::test::HostFit(), p.data());
    return p;
}

void BM_PlainSolution(benchmark::State &state) {
    Prepared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tarn::Model_Solve(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().N_HIV_M[10]);
    }
}
BENCHMARK(BM_PlainSolution)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SensitivitySolution(benchmark::State &state) {
    Prepared(static_cast<int>(state.range(0)));
    tarn::FitContext &ctx = tarn::test::HostFit();
    const int m = tarn::Params().n_beta + tarn::Params().n_theta_free;
    tarn::CountSensitivities sens;
    if (!tarn::Model_AllocSensitivities(sens, m)) {
        state.SkipWithError("could not allocate the sensitivities");
        return;
    }
    for (auto _ : state) {
        const bool ok = tarn::Model_SolveSensitivities(ctx, sens);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["columns"] = m;
    tarn::Model_FreeSensitivities(sens);
}
BENCHMARK(BM_SensitivitySolution)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
