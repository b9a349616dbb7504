// The bounds of a gradient fit: the node sums of the rates against the model's own deficit
// of rate proposals (a table of the rate structures: shared increments, a fixed cell, the d4
// floor), the ceiling of the rates on a step along a ridge, and the bounded step against the
// closed-form minimisers of small quadratic models.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/fit_strategy.h"
#include "config/run_state.h"
#include "fit/bounded_step.h"
#include "fit/likelihood.h"
#include "model/equations.h"
#include "tarn.h"
#include "../common/prepared_fit.h"

namespace tarn {
namespace {

struct Structure {
    const char *name;
    const char *example;
    std::function<void(ModelParams &, std::vector<double> &)> change;
};

class NodeBounds : public ::testing::TestWithParam<Structure> {
protected:
    void TearDown() override { FinalizeModelRun(); }
};

// Where the proposals go below their floors, the squared margins of the node bounds sum to
// the model's deficit, and every bound of a row that leaves the possible side is a node sum.
TEST_P(NodeBounds, MarginsAreTheModelsNodeSums) {
    testing::internal::CaptureStdout();
    const std::string failed = test::PrepareExampleFit(GetParam().example);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(failed, "");
    Settings().fit_strategy = kFitGradient;
    std::vector<double> p = test::TruePoint(GetParam().example);
    GetParam().change(Params(), p);
    FitContext &ctx = test::HostFit();
    Fit_ApplyParams(Settings(), Params(), p.data());

    const int n = Params().n_beta + Params().n_theta_free;
    FitBounds bounds;
    bounds.n = n;
    bounds.capacity = Fit_BoundsCapacity(n);
    std::vector<double> a(static_cast<size_t>(bounds.capacity) * n), b(bounds.capacity);
    bounds.a = a.data();
    bounds.b = b.data();
    Fit_BuildBounds(ctx, bounds);
    ASSERT_GT(bounds.nodes, 0);
    double deficit = 0.0;
    for (int i = 0; i < bounds.nodes; ++i) {
        const double m = bounds.Margin(i, p.data());
        if (m < 0.0) deficit += m * m;
    }
    const double expected = Model_RateDeficit(Params());
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(deficit, expected, 1e-12 * expected);
    for (int i = bounds.nodes; i < bounds.count; ++i) EXPECT_GE(bounds.Margin(i, p.data()), 0.0);
}

const Structure kStructures[] = {
    // Stage 1 below zero from its second breakpoint, and stages 1-3 through a shared increment.
    {"SharedIncrements", "small",
     [](ModelParams &, std::vector<double> &p) {
         p[1] = -0.03;
         p[5] = -0.3;
     }},
    // A cell with no entry of its own keeps its value, which moves the sums it is part of.
    {"FixedCell", "small",
     [](ModelParams &mp, std::vector<double> &p) {
         mp.delta_p[2][2] = 0;
         mp.delta_m[2][2].value = -0.2;
         p[2] = 0.05;
     }},
    // With a negative d4 factor the last CD4 stage's rate rests at -d4, not at zero.
    {"D4Floor", "realistic",
     [](ModelParams &mp, std::vector<double> &p) {
         mp.d4_fac.value = -0.1;
         p[4] = 0.05;
     }},
};

INSTANTIATE_TEST_SUITE_P(RateStructures, NodeBounds, ::testing::ValuesIn(kStructures),
                         [](const auto &info) { return std::string(info.param.name); });

// A step along the ridge where one period's rate of a stage grows and the next period's
// increment falls as much (the later rates unchanged: the counts say only that the first
// period's people were diagnosed promptly) stops with the rate at the ceiling, with the
// rules of possible counts and without; a step well within it is not cut.
struct RidgeCase {
    const char *name;
    bool rates_as_proposed;
    double push;       // the gradient's pull on the rate (minus) and on the increment (plus)
    bool reaches_ceiling;
};

class RateCeiling : public ::testing::TestWithParam<RidgeCase> {
protected:
    void TearDown() override { FinalizeModelRun(); }
};

TEST_P(RateCeiling, StepStopsAtTheHighestRate) {
    const RidgeCase &c = GetParam();
    testing::internal::CaptureStdout();
    const std::string failed = test::PrepareExampleFit("realistic");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(failed, "");
    Settings().fit_strategy = kFitGradient;
    FitContext &ctx = test::HostFit();
    ctx.rates_as_proposed = c.rates_as_proposed;
    std::vector<double> p = test::TruePoint("realistic");
    const int n = Params().n_beta + Params().n_theta_free;
    // The last CD4 stage's rate in the first period and its increment in the second.
    const int rate = Params().delta_p[4][1], increment = Params().delta_p[4][2];
    ASSERT_GE(rate, 1);
    ASSERT_GE(increment, 1);

    FitBounds bounds;
    bounds.n = n;
    bounds.capacity = Fit_BoundsCapacity(n);
    std::vector<double> a(static_cast<size_t>(bounds.capacity) * n), b(bounds.capacity);
    bounds.a = a.data();
    bounds.b = b.data();
    Fit_BuildBounds(ctx, bounds);
    BoundedStepWork w;
    ASSERT_TRUE(w.Alloc(n, bounds.capacity));
    std::vector<double> g(n, 0.0), s(n);
    g[rate - 1] = -c.push;
    g[increment - 1] = c.push;
    const double alpha = Fit_BoundedStep(bounds, w, nullptr, g.data(), p.data(), s.data(), nullptr);
    std::vector<double> q = p;
    for (int j = 1; j <= n; ++j) q[j] = p[j] + alpha * s[j - 1];

    Fit_ApplyParams(Settings(), Params(), q.data());
    double highest = 0.0;
    for (int k = 1; k < Params().n_stages; ++k) {
        double sum = 0.0;
        for (int i = 1; i <= Params().n_intervals; ++i) {
            sum += Params().delta_m[k][i].value;
            highest = std::fmax(highest, sum);
        }
    }
    if (c.reaches_ceiling) {
        EXPECT_LT(alpha, 1.0);
        EXPECT_NEAR(highest, kMaxFitRate, 1e-6 * kMaxFitRate);
    } else {
        EXPECT_EQ(alpha, 1.0);
        EXPECT_NEAR(q[rate], p[rate] + c.push, 1e-9);
    }
}

const RidgeCase kRidges[] = {
    {"UnderTheRules", false, 1e7, true},
    {"RatesAsProposed", true, 1e7, true},
    {"WithinTheCeiling", false, 10.0, false},
};

INSTANTIATE_TEST_SUITE_P(Ridges, RateCeiling, ::testing::ValuesIn(kRidges),
                         [](const auto &info) { return std::string(info.param.name); });

// The step minimising g's + |s|^2 / 2 (the identity as the damped matrix) at p = (x1, x2)
// with bounds on x1 (and a copy of it, scaled, that adds nothing).
struct QuadraticCase {
    const char *name;
    double x1;             // the point's first entry (the second is 0)
    double g1, g2;         // the gradient
    bool scaled_copy;      // a second bound 2 x1 >= 0
    double s1, s2;         // the step expected (alpha applied)
    double alpha;
    int blocking;
};

class BoundedStep : public ::testing::TestWithParam<QuadraticCase> {};

TEST_P(BoundedStep, MatchesTheClosedForm) {
    const QuadraticCase &c = GetParam();
    const int n = 2;
    std::vector<double> a = {1.0, 0.0, 2.0, 0.0}, b = {0.0, 0.0};
    FitBounds bounds;
    bounds.n = n;
    bounds.count = bounds.nodes = c.scaled_copy ? 2 : 1;
    bounds.capacity = 2;
    bounds.a = a.data();
    bounds.b = b.data();
    BoundedStepWork w;
    ASSERT_TRUE(w.Alloc(n, bounds.capacity));
    const double p[3] = {0.0, c.x1, 0.0};
    const double g[2] = {c.g1, c.g2};
    double s[2];
    int blocking = -2;
    const double alpha = Fit_BoundedStep(bounds, w, nullptr, g, p, s, &blocking);
    EXPECT_NEAR(alpha, c.alpha, 1e-12);
    EXPECT_NEAR(alpha * s[0], c.s1, 1e-12);
    EXPECT_NEAR(alpha * s[1], c.s2, 1e-12);
    EXPECT_EQ(blocking, c.blocking);
}

const QuadraticCase kQuadratics[] = {
    // On the bound with the model pushing across it: held, the other entry moves alone.
    {"HeldOnItsBoundary", 0.0, 1.0, -1.0, false, 0.0, 1.0, 1.0, -1},
    // On the bound with the model pulling away from it: released.
    {"ReleasedWhenPulledInward", 0.0, -1.0, -1.0, false, 1.0, 1.0, 1.0, -1},
    // Half a step from the bound: the step is cut where it reaches it.
    {"ShortenedAtTheBound", 0.5, 1.0, 0.0, false, -0.5, 0.0, 0.5, 0},
    // A bound that repeats another (scaled) is dependent and changes nothing.
    {"DependentCopyIgnored", 0.0, 1.0, -1.0, true, 0.0, 1.0, 1.0, -1},
    // A point beyond the bound is brought back onto it by the step.
    {"ViolatedBoundRestored", -0.25, 0.0, -1.0, false, 0.25, 1.0, 1.0, -1},
};

INSTANTIATE_TEST_SUITE_P(Quadratics, BoundedStep, ::testing::ValuesIn(kQuadratics),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
