// The sensitivities of the expected counts against central differences of the model
// solution, on a table of the kinds of entry the parameter vector has: free spline weights
// and the weights fixed from them (the leading zeros, the last weight continuing the line of
// the two before it), the increments of the CD4 stages' rates shared by stages 1-3, the
// lowest CD4 stage's own increments (with the d4 factor added from the second interval),
// the AIDS stage's constant rate, a rate resting at its floor under the rules of possible
// counts (with a negative d4 factor as the floor), and the M-spline curve; with the steps of
// each solver.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/fit_strategy.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "fit/likelihood.h"
#include "model/fast_solve.h"
#include "model/implicit_solve.h"
#include "model/sensitivity.h"
#include "model/solve.h"
#include "../common/prepared_fit.h"

namespace tarn {
namespace {

struct Case {
    const char *name;
    const char *example;
    int solver;
    int strategy;
    // Changes to the prepared fit before the comparison (structure, settings, the point p).
    std::function<void(ModelSettings &, ModelParams &, std::vector<double> &)> change;
    // Largest difference allowed, relative to the largest derivative of the same entry
    // over all years and quantities.
    double tolerance;
};

// The quantities compared: the counts the likelihood reads, and the infections.
std::vector<double> Counts(const FitContext &ctx) {
    std::vector<double> c;
    const ModelResults &r = *ctx.results;
    const int n = ctx.params->n_stages;
    for (int yr = 1; yr < ctx.settings->n_years; ++yr) {
        for (int k = 1; k <= 4; ++k) c.push_back(r.N_CD4_Obs_M[yr][k]);
        c.push_back(r.N_CD4_Obs_M[yr][n]);
        c.push_back(r.N_HIV_Obs_M[yr]);
        c.push_back(r.N_AIDS_M[yr]);
        c.push_back(r.N_Inf_M[yr]);
    }
    return c;
}

std::vector<double> Column(CountSensitivities &sens, const FitContext &ctx, int j) {
    std::vector<double> c;
    const int n = ctx.params->n_stages;
    for (int yr = 1; yr < ctx.settings->n_years; ++yr) {
        for (int k = 1; k <= 4; ++k) c.push_back(sens.at(yr, k, j));
        c.push_back(sens.at(yr, n, j));
        c.push_back(sens.at(yr, kSensHivObs, j));
        c.push_back(sens.at(yr, kSensAids, j));
        c.push_back(sens.at(yr, kSensInf, j));
    }
    return c;
}

std::vector<double> SolveAt(FitContext &ctx, std::vector<double> p) {
    Fit_ApplyParams(*ctx.settings, *ctx.params, p.data());
    EXPECT_TRUE(Model_Solve(ctx));
    return Counts(ctx);
}

class Sensitivities : public ::testing::TestWithParam<Case> {};

TEST_P(Sensitivities, MatchCentralDifferencesOfTheSolution) {
    const Case &c = GetParam();
    testing::internal::CaptureStdout();
    const std::string failed = test::PrepareExampleFit(c.example);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(failed, "");
    FitContext &ctx = test::HostFit();
    ModelSettings &s = Settings();
    ModelParams &mp = Params();
    s.verbose = 0;
    s.solver = c.solver;
    s.fit_strategy = c.strategy;
    std::vector<double> p = test::TruePoint(c.example);
    ASSERT_EQ(int(p.size()) - 1, mp.n_beta + mp.n_theta_free);
    if (c.change) c.change(s, mp, p);
    const int m = mp.n_beta + mp.n_theta_free;
    ASSERT_EQ(int(p.size()) - 1, m);

    Fit_ApplyParams(s, mp, p.data());
    CountSensitivities sens;
    ASSERT_TRUE(Model_AllocSensitivities(sens, m));
    const long before = ctx.sensitivity_solutions;
    ASSERT_TRUE(Model_SolveSensitivities(ctx, sens));
    EXPECT_EQ(ctx.sensitivity_solutions, before + 1);

    double worst = 0.0;
    for (int j = 1; j <= m; ++j) {
        SCOPED_TRACE("entry " + std::to_string(j));
        const bool rate = j <= mp.n_beta;
        // Steps: small beside a rate (0.1 a year) or a weight (hundreds of infections), large
        // beside the rounding of the counts.
        const double h = rate ? 1e-4 : 1e-2 * std::max(1.0, std::fabs(p[j]));
        std::vector<double> up = p, down = p;
        up[j] += h;
        down[j] -= h;
        const std::vector<double> hi = SolveAt(ctx, up), lo = SolveAt(ctx, down);
        const std::vector<double> got = Column(sens, ctx, j);
        double scale = 0.0;
        for (size_t i = 0; i < hi.size(); ++i) scale = std::max(scale, std::fabs(hi[i] - lo[i]) / (2 * h));
        for (size_t i = 0; i < got.size(); ++i) scale = std::max(scale, std::fabs(got[i]));
        if (scale == 0.0) continue;  // an entry that moves nothing (a weight the fixed ends overwrite)
        double err = 0.0;
        for (size_t i = 0; i < hi.size(); ++i) {
            const double fd = (hi[i] - lo[i]) / (2 * h);
            err = std::max(err, std::fabs(got[i] - fd) / scale);
        }
        worst = std::max(worst, err);
        EXPECT_LE(err, c.tolerance);
    }
    std::printf("[figures] %s: largest difference %.2e of the entry's largest derivative\n", c.name, worst);
    Model_FreeSensitivities(sens);
    FinalizeModelRun();
}

// Fixed steps (fast solver): the solution is a smooth function of the parameters, and the
// columns are the derivative of that discrete solution, so central differences with these
// steps agree to their own truncation and rounding error, about 1e-7 of the largest
// derivative (1e-6 allowed).  Adaptive steps (default solver): the step sequence itself
// changes with the parameters, so the solution jumps by up to its local error (relative
// accuracy 1e-4 a year) between neighbouring points and a central difference carries that
// jump divided by the step; the columns follow the state's accepted steps and agree within
// 1e-3 of the largest derivative.
constexpr double kFixedSteps = 1e-6;
constexpr double kAdaptiveSteps = 1e-3;

const Case kCases[] = {
    {"weights and shared increments, fast", "small", kSolverFast, kFitStandard, nullptr, kFixedSteps},
    {"weights and shared increments, default", "small", kSolverDefault, kFitStandard, nullptr, kAdaptiveSteps},
    {"last weight fixed from the two before it", "small", kSolverFast, kFitGradient,
     [](ModelSettings &s, ModelParams &, std::vector<double> &) { s.max_inc_corr = 1; }, kFixedSteps},
    {"two leading weights fixed at zero", "small", kSolverFast, kFitStandard,
     [](ModelSettings &, ModelParams &mp, std::vector<double> &) { mp.n_theta_fixed_start = 2; },
     kFixedSteps},
    {"d4 factor on the lowest CD4 stage", "realistic", kSolverFast, kFitGradient, nullptr, kFixedSteps},
    {"AIDS stage rate taken from an entry", "small", kSolverFast, kFitStandard,
     [](ModelSettings &, ModelParams &mp, std::vector<double> &) { mp.delta_p[5][2] = 6; }, kFixedSteps},
    {"rate resting at its floor, negative d4 factor", "realistic", kSolverFast, kFitGradient,
     [](ModelSettings &, ModelParams &mp, std::vector<double> &p) {
         mp.d4_fac.value = -0.05;
         p[1] = -0.02;  // stage 1's first increment: its rate rests at 0 from 1984
         p[4] = 0.02;   // the lowest CD4 stage reaches 0.02, below its floor 0.05
     },
     kFixedSteps},
    {"M-spline curve", "declining_a", kSolverFast, kFitGradient, nullptr, kFixedSteps},
    {"M-spline curve, default", "declining_a", kSolverDefault, kFitGradient, nullptr, kAdaptiveSteps},
    // The implicit solver's equal steps, the columns integrated on them through its step hook.
    {"weights and shared increments, implicit", "small", kSolverImplicit, kFitStandard, nullptr, kFixedSteps},
    {"d4 factor on the lowest CD4 stage, implicit", "realistic", kSolverImplicit, kFitGradient, nullptr,
     kFixedSteps},
    {"M-spline curve, implicit", "declining_a", kSolverImplicit, kFitGradient, nullptr, kFixedSteps},
};

INSTANTIATE_TEST_SUITE_P(EntryKinds, Sensitivities, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace tarn
