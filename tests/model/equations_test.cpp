// Diagnosis-rate lookup and the two right-hand sides of the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/run_state.h"
#include "model/equations.h"
#include "tarn.h"
#include "../common/fit_context.h"
#include "../common/log_capture.h"

namespace {

using tarn::Params;
using tarn::Settings;

std::vector<std::string> &g_messages = tarn::test::Captured();

// The model's snapshot of the run state's records, as a solution prepares it before it
// integrates: the right-hand sides read nothing else.
tarn::ModelContext Snapshot() {
    tarn::ModelContext mc;
    tarn::Model_PrepareContext(mc, tarn::test::HostFit());
    return mc;
}

// Breakpoints 1980, 1984, 1990 closed at 1996; stage 1 rises by 0.2 and 0.3 over the
// first two intervals.
class Equations : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeModelRun();
        tarn::ModelSettings &s = Settings();
        tarn::ModelParams &p = Params();
        s.min_year = 1980;
        s.max_year = 1996;
        s.min_year_real = 1980;
        s.max_year_real = 1996;
        p.n_intervals = 3;
        const double tc[] = {1980, 1984, 1990};
        for (int j = 1; j <= 3; ++j) p.tc[j].value = tc[j - 1];
        for (int j = 4; j <= tarn::kMaxTc; ++j) p.tc[j].value = 1996;
        for (int j = 1; j <= 3; ++j) p.delta_m[5][j].value = 12.0;
        p.delta_m[1][1].value = 0.2;
        p.delta_m[1][2].value = 0.3;
        p.delta_m[1][3].value = 0.1;
        p.d4_fac.value = 0.0;
        g_messages.clear();
        registerProgressProvider(tarn::test::CaptureMessage);
    }
    void TearDown() override {
        unRegisterProgressProvider();
        FinalizeModelRun();
    }
    double Delta(int k, double t) {
        double d[tarn::kRateSlots];
        tarn::Model_GetDelta(tarn::test::HostFit(), d, t);
        EXPECT_EQ(d[Params().n_stages_all], 0.0);
        return d[k];
    }
};

TEST_F(Equations, RatesArePiecewiseLinearIncrements) {
    struct Case {
        double t, want;
    } cases[] = {{1980, 0.0}, {1982, 0.1}, {1984, 0.2}, {1987, 0.35}, {1993, 0.55},
                 // At and after the closing breakpoint the last interval is complete.
                 {1996, 0.6}, {2005, 0.6}};
    for (const Case &c : cases) EXPECT_NEAR(Delta(1, c.t), c.want, 1e-15) << c.t;
    EXPECT_EQ(Delta(5, 1987), 12.0);
    EXPECT_EQ(Delta(5, 2005), 12.0);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Equations, StageFourStepAtSecondBreakpoint) {
    Params().d4_fac.value = 0.5;
    EXPECT_EQ(Delta(4, 1983.999999), 0.0);
    EXPECT_EQ(Delta(4, 1984.0), 0.5);
    EXPECT_EQ(Delta(4, 1995.0), 0.5);
    EXPECT_EQ(Delta(3, 1995.0), 0.0);
}

// The robust strategy's rates: the positive part of the running sums of the increments at
// each breakpoint (for stage 4 at least -d4 from the second on), linear between them, so that
// no stage has a negative rate at any time; where the sums are non-negative the rates are
// those of the standard procedure.  Stage 2 proposes -0.1, +0.3, -0.5; stage 4 +0.2, -0.4,
// +0.1 with d4 = -0.05.
TEST_F(Equations, RobustRatesAreNeverNegative) {
    tarn::ModelParams &p = Params();
    const double stage2[] = {-0.1, 0.3, -0.5}, stage4[] = {0.2, -0.4, 0.1};
    for (int j = 1; j <= 3; ++j) {
        p.delta_m[2][j].value = stage2[j - 1];
        p.delta_m[4][j].value = stage4[j - 1];
    }
    p.d4_fac.value = -0.05;
    EXPECT_LT(Delta(2, 1982), 0.0);   // the standard procedure's rates go below zero
    EXPECT_LT(Delta(4, 1992), 0.0);

    Settings().fit_strategy = 1;
    double lowest = 1.0;
    for (double t = 1980.0; t <= 2000.0; t += 0.01)
        for (int k = 1; k <= 4; ++k) lowest = std::fmin(lowest, Delta(k, t));
    EXPECT_GE(lowest, 0.0);
    struct Case {
        int stage;
        double t, want;
    } cases[] = {
        {1, 1987, 0.35}, {1, 2005, 0.6},                     // unchanged: sums never negative
        {2, 1984, 0.0},  {2, 1987, 0.1}, {2, 1990, 0.2},     // max(0, -0.1) = 0, then 0 + 0.2
        {2, 1993, 0.1},  {2, 1996, 0.0}, {2, 2005, 0.0},     // max(0, 0.2 - 0.5) = 0, held
        {4, 1983, 0.15}, {4, 1984, 0.2 - 0.05},              // the step of d4 at 1984
        {4, 1990, 0.05 - 0.05}, {4, 1996, 0.0},              // floor -d4 = 0.05 from 1990 on
    };
    for (const Case &c : cases) EXPECT_NEAR(Delta(c.stage, c.t), c.want, 1e-12) << c.stage << " " << c.t;
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Equations, WarningsBeforeFirstBreakpointAndForOddAidsRate) {
    Delta(1, 1979.5);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "### WARNING ###: zero or negative time interval 0 in Model_GetDelta time 1979.500000 !!");
    EXPECT_EQ(g_messages[1], "### WARNING ###: AIDS rate not AIDS rate in Model_GetDelta!!");
    g_messages.clear();
    Params().delta_m[5][2].value = 3.0;
    EXPECT_EQ(Delta(5, 1985), 3.0);  // used as found
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "### WARNING ###: AIDS rate not AIDS rate in Model_GetDelta!!");
}

// Incidence by spline type and window; a negative curve prices the solution.
TEST_F(Equations, IncidenceByTypeWindowAndPenalty) {
    tarn::ModelSettings &s = Settings();
    tarn::ModelParams &p = Params();
    s.n_knots = 0;
    s.spline_order = 4;
    s.n_splines = 4;
    for (int m = 1; m <= 4; ++m) {
        s.knots[m] = 1970;
        s.knots[m + 4] = 2000;  // the window's end lies inside the knot span
    }
    p.exclude_primary = 1;
    p.f[1].value = 1.0;
    for (int k = 1; k <= 6; ++k) p.q[k].value = 0.0;
    for (int j = 1; j <= 3; ++j) p.delta_m[1][j].value = p.delta_m[5][j].value = 0.0;
    p.aids_diag_rate.value = 0.0;
    struct Case {
        int type;
        double theta, t, lambda;
        bool penalty;
    } cases[] = {{2, 10, 1985, 10, false},  {2, 10, 1980, 0, false},  {2, 10, 1996, 10, false},
                 {2, 10, 1996.0000002, 0, false}, {0, 10, 1985, 0, false}, {7, -5, 1985, 0, false},
                 {2, -5, 1985, -5, true}};
    for (const Case &c : cases) {
        s.spline_type = c.type;
        for (int i = 1; i <= 4; ++i) p.theta[i].value = c.theta;
        double y[25] = {}, dydt[25];
        y[1] = 7.0;  // P keeps its value without a primary stage
        tarn::ModelContext mc = Snapshot();
        tarn::Model_Derivs(c.t, y, dydt, &mc);
        EXPECT_NEAR(dydt[3 * 5 + 5], c.lambda, 1e-12) << c.type << " " << c.t;
        EXPECT_NEAR(dydt[2], c.lambda, 1e-12);
        EXPECT_EQ(dydt[1], 0.0);
        EXPECT_EQ(mc.negative_incidence, c.penalty) << c.type << " " << c.t;
    }
}

// Every flow leaves one compartment and enters another or the death tallies, so the rate of
// change of all alive plus the dead equals incidence; diagnoses flow into C_k.
TEST_F(Equations, FlowsBalanceForArbitraryState) {
    tarn::ModelSettings &s = Settings();
    tarn::ModelParams &p = Params();
    s.spline_type = 3;
    s.knots_distance = 40.0 / 11.0;
    s.n_splines = 8;
    for (int i = 1; i <= 8; ++i) p.theta[i].value = 0.01 * i;
    p.mu.value = 0.02;
    p.d4_fac.value = 0.1;
    for (int k = 2; k <= 4; ++k) p.delta_m[k][2].value = 0.05 * k;
    const double q[] = {0, 0.16, 0.35, 0.28, 0.43, 0.53}, f[] = {0, 0.58, 0.23, 0.16, 0.03, 0};
    for (int k = 1; k <= 5; ++k) p.q[k].value = q[k], p.f[k].value = f[k];
    const int n = 5;
    for (int exclude : {0, 1}) {
        p.exclude_primary = exclude;
        double y[25], dydt[25];
        for (int i = 1; i <= 3 * n + 6; ++i) y[i] = 10.0 + 3.0 * i;
        if (exclude) y[1] = 0.0;  // without a primary stage P stays at its start value 0
        tarn::ModelContext mc = Snapshot();
        tarn::Model_Derivs(1986.3, y, dydt, &mc);
        double change = dydt[1];
        double diag_flow = 0, new_diag = 0;
        double d[tarn::kRateSlots];
        tarn::Model_GetDelta(tarn::test::HostFit(), d, 1986.3);
        for (int k = 1; k <= n; ++k) {
            change += dydt[1 + k] + dydt[n + 1 + k];
            diag_flow += d[k] * y[1 + k];
            new_diag += dydt[2 * n + 1 + k];
        }
        change += dydt[3 * n + 3] + dydt[3 * n + 4];
        EXPECT_GT(dydt[3 * n + 5], 0.0);
        EXPECT_NEAR(change, dydt[3 * n + 5], 1e-12 * std::fabs(dydt[3 * n + 5]) + 1e-12) << exclude;
        EXPECT_NEAR(new_diag, diag_flow, 1e-12);
        EXPECT_EQ(dydt[3 * n + 6], 0.0);  // no curvature term for this spline type
    }
}

// A cohort starting in primary infection without diagnosis only moves into the stages.
TEST_F(Equations, CohortWithoutDiagnosisOnlyProgresses) {
    tarn::ModelParams &p = Params();
    for (int j = 1; j <= 3; ++j) p.delta_m[1][j].value = p.delta_m[5][j].value = 0.0;
    p.aids_diag_rate.value = 0.0;
    Settings().rate_eval_time = 1987.0;
    double y[12] = {}, dydt[12];
    y[1] = 100.0;
    tarn::ModelContext mc = Snapshot();
    tarn::Model_CohortDerivs(0.5, y, dydt, &mc);
    EXPECT_NEAR(dydt[1], -p.alphaP.value * 100.0, 1e-12);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_NEAR(dydt[1 + k], p.f[k].value * p.alphaP.value * 100.0, 1e-12) << k;
        EXPECT_EQ(dydt[6 + k], 0.0);
    }
    EXPECT_TRUE(g_messages.empty());
}

// The roughness integrand is the squared curvature, only after 2009 and only for M-splines.
TEST_F(Equations, CurvatureTermOnlyAfter2009ForMSplines) {
    tarn::ModelSettings &s = Settings();
    tarn::ModelParams &p = Params();
    s.min_year = 1980;
    s.max_year = s.max_year_real = 2016;
    s.n_knots = 1;
    s.spline_order = 4;
    s.n_splines = 5;
    for (int j = 1; j <= 4; ++j) {
        for (int m = 1; m <= j; ++m) s.knots_by_order[j][m] = 1980;
        s.knots_by_order[j][j + 1] = 2000;
        for (int m = j + 2; m <= 1 + 2 * j; ++m) s.knots_by_order[j][m] = 2016;
    }
    for (int m = 1; m <= 9; ++m) s.knots[m] = s.knots_by_order[4][m];
    for (int i = 1; i <= 5; ++i) p.theta[i].value = 100.0 * i * i;
    p.param_smooth_2 = 1.0;
    double y[25] = {}, dydt[25];
    for (int type : {1, 2}) {
        s.spline_type = type;
        for (double t : {2005.0, 2009.0, 2012.5}) {
            tarn::ModelContext mc = Snapshot();
            tarn::Model_Derivs(t, y, dydt, &mc);
            const double kappa = tarn::Spline_GetMCurvature(tarn::test::HostFit(), t);
            const double want = (type == 1 && t > 2009.0) ? kappa * kappa : 0.0;
            EXPECT_EQ(dydt[21], want) << type << " " << t;
            if (type == 1 && t > 2009.0) {
                EXPECT_GT(want, 0.0);
            }
        }
    }
}

}  // namespace
