// One objective evaluation on the realistic example at its true parameters, next to one
// model solution and to the likelihood arithmetic alone, so the cost of Fit_LLTotal can be
// read relative to the Model_Solve it contains.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/presets.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "data/import.h"
#include "fit/likelihood.h"
#include "model/solve.h"
#include "tarn.h"
#include "../tests/common/fit_context.h"

namespace {

using namespace tarn;

// The host calls of the realistic scenario, then the configuration and data steps a run
// performs before fitting.  Returns the true parameter vector.
std::vector<double> SetUpRealistic() {
    InitializeModelRun();
    tarnSetModelDoIncidenceMethod(1);
    tarnSetModelDoLondonMethod(0);
    tarnSetModelDoBS(0);
    tarnSetModelDoLHS(0);
    tarnSetMinYear(1980);
    tarnSetMaxYear(2016);
    tarnSetFitPosMinYear(1980.0);
    tarnSetFitPosMaxYear(2015.0);
    tarnSetFitPosCD4MinYear(1996.0);
    tarnSetFitPosCD4MaxYear(2015.0);
    tarnSetFitAIDSPosMinYear(1996.0);
    tarnSetFitAIDSPosMaxYear(2015.0);
    tarnSetFitAIDSMinYear(1980.0);
    tarnSetFitAIDSMaxYear(1995.0);
    tarnSetModelNoKnots(4);
    tarnSetSplineType(2);
    tarnSetStartIncZero(1);
    tarnSetMaxIncCorr(0);
    tarnSetAutoThetaFix(0);
    tarnSetModelNoTime(6);
    const double tc[6] = {1980.0, 1984.0, 1990.0, 1996.0, 2000.0, 2005.0};
    for (int i = 0; i < 6; ++i) tarnSetModelTc(i + 1, 0, tc[i], tc[i], tc[i]);
    // Row s and column j give the value for stage s in time interval j. The entries run from 1 to
    // 14, as many as the beta table below has values. In the first column rows 1 to 4 each have
    // their own number; from the second column on, rows 1 to 3 share one and row 4 has the next.
    const int delta_p[5][6] = {{1, 5, 7, 9, 11, 13},
                               {2, 5, 7, 9, 11, 13},
                               {3, 5, 7, 9, 11, 13},
                               {4, 6, 8, 10, 12, 14},
                               {0, 0, 0, 0, 0, 0}};
    // The setter counts from 1 and the array from 0: s = 4, j = 2 passes delta_p[3][1], which is
    // 6.
    for (int s = 1; s <= 5; ++s)
        for (int j = 1; j <= 6; ++j) tarnSetModelDelta(s, j, delta_p[s - 1][j - 1]);
    tarnSetModelCD4Rate(2);
    tarnSetDelta4Fac(0.1);
    tarnSetModelFitDist(2);
    tarnSetRDisp(10000000000.0);
    const std::string input = std::string(TARN_TESTDATA_DIR) + "/realistic";
    tarnSetModelInputDataPath(input.c_str());

    Settings().verbose = 0;
    // These steps come before the code below because it reads n_stages, n_beta and theta_free from
    // the parameters.
    Settings_ApplyCountryPreset(tarn::test::HostFit(), Settings().country);
    Params_Update(tarn::test::HostFit());
    Params_SetupDiagnosisRates(tarn::test::HostFit());
    Params_SetupThetas(tarn::test::HostFit());
    Data_Import(tarn::test::HostFit());
    ModelParams &p = Params();
    // Three blocks of n_stages + 2 equations each: 5 stages would give 21.
    p.n_equations = 3 * (p.n_stages + 2);

    const double beta[14] = {0.02, 0.04, 0.1, 0.35, 0.06, 0.4, 0.03,
                             0.15, 0.02, 0.05, 0.02, 0.05, 0.05, 0.1};
    const double theta[8] = {0.0, 40.0, 170.0, 420.0, 700.0, 640.0, 520.0, 480.0};
    // Slot 0 is a placeholder, since the parameter vector counts from 1: the first beta lands in
    // v[1].
    std::vector<double> v(1, 0.0);
    for (int j = 0; j < p.n_beta && j < 14; ++j) v.push_back(beta[j]);
    // Only the free thetas are appended, without gaps, after the betas. With 14 betas and only the
    // first theta fixed, v[15] is 40.0, the second table value. The bound of 8 keeps the index
    // inside the table.
    for (int k = 1; k <= Settings().n_splines && k <= 8; ++k)
        if (p.theta_free[k] != 0) v.push_back(theta[k - 1]);
    return v;
}

void BM_ModelSolve(benchmark::State &state) {
    std::vector<double> p = SetUpRealistic();
    // Model_Solve takes no parameter vector, so one evaluation before the loop has to set the
    // parameters it solves for.
    Fit_LLTotal(tarn::test::HostFit(), p.data());  // places the true parameters
    for (auto _ : state) {
        Model_Solve(tarn::test::HostFit());
        benchmark::DoNotOptimize(Results().N_HIV_Obs_M[10]);
    }
    FinalizeModelRun();
}
BENCHMARK(BM_ModelSolve)->Unit(benchmark::kMicrosecond);

void BM_FitLLTotal(benchmark::State &state) {
    std::vector<double> p = SetUpRealistic();
    double ll = 0.0;
    for (auto _ : state) {
        ll = Fit_LLTotal(tarn::test::HostFit(), p.data());
        benchmark::DoNotOptimize(ll);
    }
    state.counters["LL_Total"] = ll;
    // Slot 0 holds no parameter, hence the minus one.
    state.counters["n_params"] = static_cast<double>(p.size() - 1);
    FinalizeModelRun();
}
BENCHMARK(BM_FitLLTotal)->Unit(benchmark::kMicrosecond);

// One objective evaluation with the fast solver.
void BM_FitLLTotalFast(benchmark::State &state) {
    std::vector<double> p = SetUpRealistic();
    // Only the solver differs from BM_FitLLTotal, so the two times and the two LL_Total counters
    // can be compared directly.
    tarnSetSolver(1);
    double ll = 0.0;
    for (auto _ : state) {
        ll = Fit_LLTotal(tarn::test::HostFit(), p.data());
        benchmark::DoNotOptimize(ll);
    }
    state.counters["LL_Total"] = ll;
    FinalizeModelRun();
}
BENCHMARK(BM_FitLLTotalFast)->Unit(benchmark::kMicrosecond);

// The likelihood without the model solution: the four components and the statistics.
void BM_LikelihoodArithmetic(benchmark::State &state) {
    std::vector<double> p = SetUpRealistic();
    // This evaluation leaves a model solution in the run state; the timed loop then reads it again
    // and again without solving.
    Fit_LLTotal(tarn::test::HostFit(), p.data());
    for (auto _ : state) {
        double t = Fit_LLHiv(tarn::test::HostFit()) + Fit_LLHivAids(tarn::test::HostFit()) + Fit_LLAids(tarn::test::HostFit());
        // The CD4 term is evaluated once for each k from 1 to 4; the sum t exists to keep the
        // calls from being optimized away.
        for (int k = 1; k <= 4; ++k) t += Fit_LLCd4(tarn::test::HostFit(), k);
        Fit_GoodnessOfFit(tarn::test::HostFit());
        benchmark::DoNotOptimize(t);
    }
    FinalizeModelRun();
}
BENCHMARK(BM_LikelihoodArithmetic)->Unit(benchmark::kMicrosecond);

}  // namespace
