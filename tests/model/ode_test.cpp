// The adaptive integrator on problems with closed-form solutions and on its limit cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "model/ode.h"
#include "tarn.h"
#include "../common/log_capture.h"

namespace {

struct Calls {
    int count = 0;
    std::vector<double> times;
};

void Decay(double t, const double *y, double *dydt, void *ctx) {
    Calls *c = static_cast<Calls *>(ctx);
    ++c->count;
    c->times.push_back(t);
    dydt[1] = -y[1];
}

void Zero(double t, const double *, double *dydt, void *ctx) {
    Calls *c = static_cast<Calls *>(ctx);
    ++c->count;
    c->times.push_back(t);
    dydt[1] = 0.0;
}

// Relaxation towards cos t at rate k: y = k (k cos t + sin t) / (k^2 + 1) - k^2 e^{-kt} / (k^2 + 1).
constexpr double kRelax = 50.0;
void Relax(double t, const double *y, double *dydt, void *) { dydt[1] = -kRelax * (y[1] - std::cos(t)); }
double RelaxExact(double t) {
    const double k = kRelax;
    return (k * k * std::cos(t) + k * std::sin(t) - k * k * std::exp(-k * t)) / (k * k + 1);
}

// Explicit steps are stability-bound to h < ~3e-6 here: far more than the step limit.
void VeryStiff(double, const double *y, double *dydt, void *) { dydt[1] = -1e6 * (y[1] - 1.0); }

// A component that is not a number beside one that is well behaved.
void HalfNan(double, const double *y, double *dydt, void *) {
    dydt[1] = -y[1];
    dydt[2] = std::numeric_limits<double>::quiet_NaN();
}

std::vector<std::string> &g_messages = tarn::test::Captured();

TEST(Odeint, DecayBothDirections) {
    struct Case {
        double x1, x2, y0, want;
    } cases[] = {{0, 1, 1, std::exp(-1.0)}, {1, 0, std::exp(-1.0), 1.0}, {0, 10, 1, std::exp(-10.0)}};
    for (const Case &c : cases) {
        Calls calls;
        double y[2] = {0, c.y0};
        int nok = -1, nbad = -1;
        tarn::odeint(y, 1, c.x1, c.x2, 1e-4, 0.02, nok, nbad, Decay, &calls);
        EXPECT_NEAR(y[1], c.want, 1e-3 * c.want) << c.x1 << " -> " << c.x2;
        EXPECT_GT(nok + nbad, 0);
    }
}

TEST(Odeint, EmptyIntervalTakesOneZeroStep) {
    Calls calls;
    double y[2] = {0, 3.5};
    int nok, nbad;
    tarn::odeint(y, 1, 2.0, 2.0, 1e-4, 0.02, nok, nbad, Decay, &calls);
    EXPECT_EQ(y[1], 3.5);
    EXPECT_EQ(calls.count, 6);
    EXPECT_EQ(nok, 1);
    EXPECT_EQ(nbad, 0);
}

// A zero right-hand side has zero error: every step is five times the one before, until
// the last one is clipped to the end.  Steps start every sixth evaluation.
TEST(Odeint, ZeroRightHandSideGrowsStepsByFive) {
    Calls calls;
    double y[2] = {0, 1.0};
    int nok, nbad;
    tarn::odeint(y, 1, 0.0, 1.0, 1e-4, 0.02, nok, nbad, Zero, &calls);
    ASSERT_EQ(calls.count, 24);
    const double starts[] = {0.0, 0.02, 0.12, 0.62};
    for (int s = 0; s < 4; ++s) EXPECT_NEAR(calls.times[6 * s], starts[s], 1e-15) << s;
    // The stage times of the Cash-Karp step within the first step of 0.02.
    const double stages[] = {0.2, 0.3, 0.6, 1.0, 0.875};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(calls.times[1 + i], 0.02 * stages[i], 1e-17);
    EXPECT_EQ(nok, 4);
    EXPECT_EQ(y[1], 1.0);
}

TEST(Odeint, StiffRelaxationMatchesClosedForm) {
    double y[2] = {0, 0.0};
    int nok, nbad;
    tarn::odeint(y, 1, 0.0, 2.0, 1e-4, 0.02, nok, nbad, Relax, nullptr);
    EXPECT_NEAR(y[1], RelaxExact(2.0), 1e-3 * std::fabs(RelaxExact(2.0)));
    EXPECT_GT(nbad, 0);  // the first trial step is far too large for the fast transient
}

TEST(Odeint, TooManyStepsKeepsStartStateAndLogsOnce) {
    g_messages.clear();
    registerProgressProvider(tarn::test::CaptureMessage);
    testing::internal::CaptureStdout();
    double y[2] = {0, 0.25};
    int nok, nbad;
    tarn::odeint(y, 1, 0.0, 1.0, 1e-4, 0.02, nok, nbad, VeryStiff, nullptr);
    testing::internal::GetCapturedStdout();
    unRegisterProgressProvider();
    EXPECT_EQ(y[1], 0.25);
    EXPECT_EQ(nok + nbad, tarn::kOdeMaxSteps);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Too many steps in routine odeint\n");
}

// Error ratios that are not numbers never count as too large, so the step loop neither
// stalls nor shrinks for them, and the healthy component is integrated as usual.
TEST(Odeint, NanComponentDoesNotBlockTheStep) {
    double y[3] = {0, 1.0, 0.0};
    int nok, nbad;
    tarn::odeint(y, 2, 0.0, 1.0, 1e-4, 0.02, nok, nbad, HalfNan, nullptr);
    EXPECT_NEAR(y[1], std::exp(-1.0), 1e-4);
    EXPECT_TRUE(std::isnan(y[2]));
    EXPECT_LT(nok + nbad, 100);
}

}  // namespace
