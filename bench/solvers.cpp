// One model solution of each example at its true parameters with the fast and with the
// implicit solver: Solve/<example>/<solver> (1 fast, 2 implicit), with the largest relative
// deviation of the yearly quantities from the high-accuracy reference as a counter, so that
// time and accuracy are read off together.
#include <benchmark/benchmark.h>

#include "../tests/model/reference_solution.h"
#include "../tests/model/scenario.h"
#include "config/run_state.h"
#include "model/fast_solve.h"
#include "model/implicit_solve.h"
#include "model/solve.h"
#include "../tests/common/fit_context.h"

namespace {

const char *const kExamples[] = {"small", "realistic", "declining_a", "declining_b", "rising_c"};

void BM_Solve(benchmark::State &state) {
    const char *example = kExamples[state.range(0)];
    const int solver = static_cast<int>(state.range(1));
    model_test::ScenarioFixture f;
    f.Load(example);
    const model_test::YearStates ref = model_test::ReferenceSolve(512);
    tarn::Settings().solver = solver;
    tarn::Model_Solve(tarn::test::HostFit());
    const double dev = model_test::LargestDeviation(model_test::StatesOfResults(), ref).rel;
    for (auto _ : state) {
        tarn::Model_Solve(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().N_HIV_M[10]);
    }
    state.SetLabel(std::string(example) + (solver == tarn::kSolverImplicit ? " implicit" : " fast"));
    state.counters["deviation"] = dev;
    f.Release();
}
BENCHMARK(BM_Solve)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {tarn::kSolverFast, tarn::kSolverImplicit}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
