// The gradient strategy: its residuals against the objective they stand for (squares summing
// to it, derivatives against central differences), on a table of the objective's forms, and
// its main fit on the small example against the best deviance known for it.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/fit_strategy.h"
#include "config/run_state.h"
#include "fit/gradient.h"
#include "fit/likelihood.h"
#include "model/fast_solve.h"
#include "model/sensitivity.h"
#include "tarn.h"
#include "../common/log_capture.h"
#include "../common/prepared_fit.h"

namespace tarn {
namespace {

struct Form {
    const char *name;
    const char *example;
    std::function<void(ModelSettings &, ModelParams &, std::vector<double> &)> change;
};

class Residuals : public ::testing::TestWithParam<Form> {
protected:
    std::vector<double> p;
    void SetUp() override {
        testing::internal::CaptureStdout();
        const std::string failed = test::PrepareExampleFit(GetParam().example);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(failed, "");
        Settings().verbose = 0;
        Settings().solver = kSolverFast;
        Settings().fit_strategy = kFitGradient;
        // Main fits are Poisson fits (the examples' negative binomial set-up carries the
        // dispersion 1e10 until it is estimated, at which the deviance is Poisson's with
        // rounding noise).
        Settings().fit_dist = 1;
        p = test::TruePoint(GetParam().example);
        if (GetParam().change) GetParam().change(Settings(), Params(), p);
    }
    void TearDown() override { FinalizeModelRun(); }
    // The residuals at q (the objective evaluated there first, as the fit does).
    std::vector<double> At(std::vector<double> q, double *objective = nullptr) {
        FitContext &ctx = test::HostFit();
        const double f = Fit_LLTotal(ctx, q.data());
        if (objective) *objective = f;
        std::vector<double> r(kMaxResiduals);
        r.resize(Fit_Residuals(ctx, nullptr, r.data(), nullptr));
        return r;
    }
};

TEST_P(Residuals, SquaresSumToTheObjective) {
    double f = 0.0;
    const std::vector<double> r = At(p, &f);
    double sum = 0.0;
    for (double v : r) sum += v * v;
    ASSERT_LT(f, 1e9);
    EXPECT_NEAR(sum, f, 1e-9 * f);
}

// Central differences of the residuals with the fast solver's fixed steps agree with the
// derivatives from the sensitivities to about 1e-7 of each entry's largest derivative (the
// counts' own agreement, tests/model/sensitivity_test.cpp); 1e-5 allowed.
TEST_P(Residuals, DerivativesMatchCentralDifferences) {
    FitContext &ctx = test::HostFit();
    Fit_LLTotal(ctx, p.data());
    const int m = Params().n_beta + Params().n_theta_free;
    CountSensitivities sens;
    ASSERT_TRUE(Model_AllocSensitivities(sens, m));
    ASSERT_TRUE(Model_SolveSensitivities(ctx, sens));
    std::vector<double> r(kMaxResiduals), J(static_cast<size_t>(kMaxResiduals) * m);
    const int count = Fit_Residuals(ctx, &sens, r.data(), J.data());
    for (int j = 1; j <= m; ++j) {
        SCOPED_TRACE("entry " + std::to_string(j));
        const double h = j <= Params().n_beta ? 1e-5 : 1e-5 * std::max(1.0, std::fabs(p[j]));
        std::vector<double> up = p, down = p;
        up[j] += h;
        down[j] -= h;
        const std::vector<double> hi = At(up), lo = At(down);
        ASSERT_EQ(int(hi.size()), count);  // no cell or deficit term appears or vanishes
        ASSERT_EQ(int(lo.size()), count);
        double scale = 0.0, err = 0.0;
        for (int i = 0; i < count; ++i) scale = std::max(scale, std::fabs(J[size_t(i) * m + j - 1]));
        for (int i = 0; i < count; ++i) {
            const double fd = (hi[i] - lo[i]) / (2 * h);
            err = std::max(err, std::fabs(J[size_t(i) * m + j - 1] - fd));
        }
        if (scale > 0.0) { EXPECT_LE(err, 1e-5 * scale); }
    }
    Model_FreeSensitivities(sens);
}

const Form kForms[] = {
    {"PoissonCells", "small", nullptr},
    {"NegativeBinomialCells", "realistic",
     [](ModelSettings &s, ModelParams &mp, std::vector<double> &) {
         s.fit_dist = 2;
         mp.r_Pos.value = mp.r_PosCD4.value = mp.r_AIDSPos.value = 40.0;
         mp.r_AIDS.value = 60.0;
     }},
    {"RateProposalsBelowZero", "realistic",
     [](ModelSettings &, ModelParams &, std::vector<double> &p) {
         p[1] = -0.03;  // stage 1 below zero from the second breakpoint
         p[5] = -0.2;   // and the shared increments of stages 1-3 after it
     }},
    {"JunctionSmoothness", "small",
     [](ModelSettings &, ModelParams &mp, std::vector<double> &) {
         mp.param_smooth_2 = 0.01;
         mp.param_smooth_1 = 5.0;
     }},
    {"MSplineCells", "declining_a", nullptr},
    {"MSplineRoughness", "declining_a",
     [](ModelSettings &, ModelParams &mp, std::vector<double> &) { mp.param_smooth_2 = 1e-3; }},
};

INSTANTIATE_TEST_SUITE_P(ObjectiveForms, Residuals, ::testing::ValuesIn(kForms),
                         [](const auto &info) { return std::string(info.param.name); });

// Main fits under the gradient strategy end within 0.02 of the lowest Poisson deviance known
// for their data under the rules of possible counts, with either solver, report their model
// solutions once and the kept fit's objective, and keep the example's knots.  small: 128.0265, the robust strategy's fit
// (the rules do not bind there).  rising_c: 266.557, the lowest of 16-start gradient fits
// and of the robust strategy's fits (266.857 and 267.645 with the two solvers); its best
// basin has a very high early rate of the last CD4 stage and an early rate proposal below
// zero, so it needs both ways of fitting a start and the crossing of kinks.  (Without the
// rules, as in the examples' best_known_fit, rising_c goes down to 263.83.)
struct BestKnown {
    const char *example;
    double deviance;
    int knots;
};

class GradientStrategy : public ::testing::TestWithParam<BestKnown> {};

TEST_P(GradientStrategy, MainFitReachesTheBestKnownDeviance) {
    const BestKnown &c = GetParam();
    const char *tmpl = "/tmp/tarn_gradient_XXXXXX";
    std::string dir(tmpl);
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (int solver : {kSolverDefault, kSolverFast}) {
        SCOPED_TRACE(solver);
        test::LogCapture log;
        testing::internal::CaptureStdout();
        ASSERT_EQ(test::ConfigureExample(c.example, dir), "");
        tarnSetFitStrategy(kFitGradient);
        tarnSetSolver(solver);
        ProcessModelRun();
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(Results().LL_Poisson, c.deviance, 0.02);
        EXPECT_EQ(Settings().n_knots, c.knots);
        EXPECT_EQ(test::CountCapturedPrefix("model solutions: "), 1);
        // The log's closing figure of the fit is the kept fit's objective, at least its
        // deviance (its convergence counter indexes that fit's history).
        double logged = -1.0;
        for (const std::string &text : test::Captured())
            if (text.find("... fit converged, goodness-of-fit ") != std::string::npos)
                std::sscanf(text.c_str() + text.find("goodness-of-fit ") + 16, "%lf", &logged);
        EXPECT_GE(logged, Results().LL_Poisson - 1e-3);
        FinalizeModelRun();
    }
    for (const char *f : {"Result_main.csv", "Param_BS.csv", "Result_main_ConfIntervals.csv"})
        std::remove((dir + "/" + f).c_str());
    std::remove(dir.c_str());
}

const BestKnown kBestKnown[] = {{"small", 128.0265, 4}, {"rising_c", 266.557, 4}};

INSTANTIATE_TEST_SUITE_P(Examples, GradientStrategy, ::testing::ValuesIn(kBestKnown),
                         [](const auto &info) { return std::string(info.param.example); });

}  // namespace
}  // namespace tarn
