// Start values, fit steps and the fit driver on cheap objectives with known minima: the
// grid's visiting order and tie-break, the draw order of the random starts, and the
// convergence rules of the two paths.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "config/run_state.h"
#include "fit/fit_run.h"
#include "fit/fit_steps.h"
#include "base/log.h"
#include "../common/log_capture.h"
#include "tarn.h"
#include "base/rand_seeded.h"
#include "../common/fit_context.h"
#include "fit/minimisers.h"

namespace tarn {
namespace {

constexpr int kBeta = 5;    // four moving betas and one later-interval beta
constexpr int kTheta = 2;
constexpr int kN = kBeta + kTheta;

std::vector<std::vector<double>> &Visited() {
    static std::vector<std::vector<double>> v;
    return v;
}
long &Calls() {
    static long c = 0;
    return c;
}

double Record(double *p) {
    ++Calls();
    Visited().emplace_back(p + 1, p + 1 + kN);
    return 0.0;
}
double Flat(double *p, void * = nullptr) { Record(p); return 5.0; }
double Zero(double *p, void * = nullptr) { Record(p); return 0.0; }
// Minimum 2 at betas 0.1 and weights 300 and 700.
double BowlValue(const double *p) {
    double f = 2.0;
    for (int j = 1; j <= kBeta; ++j) f += 100.0 * (p[j] - 0.1) * (p[j] - 0.1);
    f += 1e-4 * (p[kBeta + 1] - 300.0) * (p[kBeta + 1] - 300.0);
    f += 1e-4 * (p[kBeta + 2] - 700.0) * (p[kBeta + 2] - 700.0);
    return f;
}
double Bowl(double *p, void * = nullptr) {
    Record(p);
    return BowlValue(p);
}
// Grows by 10 with every evaluation: each simplex converges at once (relative spread 1e-6)
// but no step ever agrees with the previous one.
double Drift(double *, void * = nullptr) { return 1e7 + 10.0 * static_cast<double>(++Calls()); }

class FitRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeModelRun();
        ModelParams &mp = Params();
        mp.n_cd4 = 4;
        mp.n_beta = kBeta;
        mp.n_theta_free = kTheta;
        Settings().verbose = 0;
        Settings().start_random = 0;
        Log_State().run_cancelled = 0;
        Visited().clear();
        Calls() = 0;
    }
    void TearDown() override {
        tarn::test::HostFit().objective = nullptr;
        Log_State().run_cancelled = 0;
        FinalizeModelRun();
    }
    static void Use(MinObjective f) { tarn::test::HostFit().objective = f; }
};

TEST_F(FitRunTest, GridVisitsRatesThenLevelsAndKeepsFirstOfEqualValues) {
    Use(Flat);
    double p[kN + 1] = {};
    Fit_StartValuesFromSeed(tarn::test::HostFit(), kN, p, -12345);
    ASSERT_EQ(Visited().size(), 55u);

    const std::vector<double> first = {0.05, 0.05, 0.05, 0.45, 0.0, 1.0, 1.0};
    EXPECT_EQ(Visited()[0], first);
    EXPECT_EQ(Visited()[1][5], 20.0);            // k = 1: 10 * 2
    EXPECT_EQ(Visited()[3][6], 4000.0);          // k = 3: 10^3 * 4
    EXPECT_EQ(Visited()[10][5], 1e10 * 11);      // last level of e = 1
    EXPECT_NEAR(Visited()[11][0], 0.10, 1e-15);  // e = 2 starts the next rate level
    EXPECT_NEAR(Visited()[11][3], 0.50, 1e-15);
    EXPECT_NEAR(Visited()[54][0], 0.25, 1e-15);

    // All values equal: the first point visited wins and is left in the specs.
    for (int j = 1; j <= kN; ++j) EXPECT_EQ(p[j], first[j - 1]) << j;
    EXPECT_EQ(Params().beta[4].value, 0.45);
    EXPECT_EQ(Params().theta_est[2].value, 1.0);
}

TEST_F(FitRunTest, GridChoosesItsBestPoint) {
    Use(Bowl);
    double p[kN + 1] = {};
    Fit_StartValuesFromSeed(tarn::test::HostFit(), kN, p, -12345);
    // Nearest grid rates: e = 1 (0.05, the 0.45 of the fourth costs the same at every e
    // up to its 0.4 shift); nearest common level of 300 and 700: k = 2 (300).
    EXPECT_NEAR(p[1], 0.05, 1e-15);
    EXPECT_EQ(p[kBeta + 1], 300.0);
    EXPECT_EQ(p[kBeta + 2], 300.0);
    // Random-start intervals around the best grid point.
    EXPECT_NEAR(Params().beta[3].range_min, 0.03, 1e-15);
    EXPECT_NEAR(Params().beta[4].range_max, 0.07, 1e-15);
    EXPECT_EQ(Params().theta_est[1].range_min, 150.0);
    EXPECT_EQ(Params().theta_est[1].range_max, 600.0);
}

TEST_F(FitRunTest, RandomStartsDrawBetasThenWeightsAndKeepTheBest) {
    Use(Bowl);
    Settings().start_random = 1;
    double p[kN + 1] = {};
    const std::int32_t seed = -987654;
    Fit_StartValuesFromSeed(tarn::test::HostFit(), kN, p, seed);
    ASSERT_EQ(Visited().size(), 155u);

    // Replay the deviates: per start, betas 1..4 then weights 1..2.
    std::int32_t replay = seed;
    for (int draw = 0; draw < 100; ++draw) {
        const std::vector<double> &v = Visited()[55 + draw];
        for (int s = 1; s <= 4; ++s) {
            const double u = Rand_Uniform(replay);
            double expect = 0.03 + u * (0.07 - 0.03);
            if (s == 4) expect += 0.4;
            EXPECT_NEAR(v[s - 1], expect, 1e-12) << draw << " beta " << s;
        }
        EXPECT_EQ(v[4], 0.0);
        for (int j = 1; j <= kTheta; ++j) {
            const double u = Rand_Uniform(replay);
            const double lo = std::log10(150.0), hi = std::log10(600.0);
            EXPECT_NEAR(v[4 + j], std::pow(10.0, lo + u * (hi - lo)), 1e-9) << draw;
        }
    }
    // p is the first best of all 155 points; the specs hold the last draw.
    std::size_t best = 0;
    std::vector<double> values;
    for (auto &v : Visited()) {
        std::vector<double> q(kN + 1);
        for (int j = 0; j < kN; ++j) q[j + 1] = v[j];
        values.push_back(BowlValue(q.data()));
    }
    for (std::size_t i = 1; i < 155; ++i)
        if (values[i] < values[best]) best = i;
    EXPECT_GE(best, 55u) << "some random start should beat the grid here";
    for (int j = 1; j <= kN; ++j) EXPECT_EQ(p[j], Visited()[best][j - 1]);
    EXPECT_EQ(Params().theta_est[2].value, Visited()[154][6]);
}

TEST_F(FitRunTest, MainFitConvergesWhenTwoSimplexStepsAgree) {
    Use(Bowl);
    Settings().n_iter_max = 30;
    int it = 99;
    Fit_Run(tarn::test::HostFit(), 0, &it);
    ASSERT_GE(it, 1);
    const ModelResults &r = Results();
    EXPECT_LE(std::fabs(r.LL_iter[it] - r.LL_iter[it - 1]), 1e-6);
    for (int k = 1; k < it; ++k) EXPECT_GT(std::fabs(r.LL_iter[k] - r.LL_iter[k - 1]), 1e-6);
    EXPECT_NEAR(r.LL_iter[it], 2.0, 1e-3);
    // The estimates become the main values of every later run.
    EXPECT_NEAR(Params().beta[1].value, 0.1, 1e-2);
    EXPECT_EQ(Params().beta[1].val_main, Params().beta[1].value);
    EXPECT_NEAR(Params().theta_est[2].val_main, 700.0, 5.0);
}

TEST_F(FitRunTest, SimplexStepStartsFromTwiceTheStepAlongEachAxis) {
    Use(Bowl);
    double p[kN + 1] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 250.0, 650.0};
    const std::vector<double> start(p + 1, p + 1 + kN);
    Fit_SimplexStep(tarn::test::HostFit(), 1, kN, 1e-5, p);
    ASSERT_GT(Visited().size(), static_cast<std::size_t>(kN + 1));
    // Vertex 1 is the start point; vertex j + 1 moves component j by 0.2 (a rate) or 400
    // (a spline weight).
    EXPECT_EQ(Visited()[0], start);
    for (int j = 1; j <= kN; ++j) {
        std::vector<double> vertex = start;
        vertex[j - 1] += (j <= kBeta) ? 0.2 : 400.0;
        EXPECT_EQ(Visited()[j], vertex) << "vertex " << j + 1;
    }
    // The result is evaluated once more and recorded as the step's objective.
    EXPECT_EQ(Results().LL_iter[1], BowlValue(p));
    EXPECT_LT(Results().LL_iter[1], BowlValue(start.data() - 1));
}

TEST_F(FitRunTest, FollowUpFitMakesOneDirectionSetStep) {
    test::LogCapture log;
    Settings().verbose = 1;
    Use(Bowl);
    ModelParams &mp = Params();
    for (int j = 1; j <= kBeta; ++j) mp.beta[j].val_main = 0.2;
    mp.theta_est[1].val_main = 400.0;
    mp.theta_est[2].val_main = 500.0;
    int it = 0;
    Fit_Run(tarn::test::HostFit(), 3, &it);
    EXPECT_EQ(it, 1);
    EXPECT_NEAR(mp.beta[2].value, 0.1, 1e-3);
    EXPECT_NEAR(mp.theta_est[2].value, 700.0, 1.0);
    // Main values and the ranges derived from them stay.
    EXPECT_EQ(mp.beta[2].val_main, 0.2);
    EXPECT_EQ(mp.theta_est[1].range_min, 200.0);
    EXPECT_EQ(mp.theta_est[1].range_max, 800.0);
    // The parameter count is announced for main fits only.
    EXPECT_EQ(log.CountPrefix("number of estimated parameters"), 0);
    EXPECT_EQ(log.Count("iteration  1 ..."), 1);
}

TEST_F(FitRunTest, NoIterationAllowedOrNeeded) {
    Settings().n_iter_max = 0;
    Use(Bowl);
    int it = 5;
    Fit_Run(tarn::test::HostFit(), 0, &it);
    EXPECT_EQ(it, -1);
    EXPECT_EQ(Params().beta[1].val_main, 0.0);   // nothing stored

    Use(Zero);   // a start point with objective 0 needs no iteration
    Fit_Run(tarn::test::HostFit(), 0, &it);
    EXPECT_EQ(it, 0);
}

TEST_F(FitRunTest, IterationLimitAboveHistoryIsCapped) {
    test::LogCapture log;
    Settings().n_iter_max = 150;
    Settings().verbose = 1;
    Params().n_beta = 1;
    Params().n_theta_free = 0;
    Use(Drift);
    int it = 0;
    Fit_Run(tarn::test::HostFit(), 0, &it);
    EXPECT_EQ(it, -1);
    // LL_penalty follows the 101-entry history in the record: an overrun would reach it.
    EXPECT_EQ(Results().LL_penalty, 0.0);
    EXPECT_NE(Results().LL_iter[100], 0.0);
    EXPECT_EQ(log.CountPrefix("### WARNING ###: iterations max 150"), 1);
    // From the 32nd iteration on the parameters are listed before every step.
    EXPECT_EQ(log.Count("\nbeta  :"), 100 - 31);
}

TEST_F(FitRunTest, CancelledFitChangesNothing) {
    Use(Bowl);
    Log_State().run_cancelled = 1;
    int it = 42;
    Fit_Run(tarn::test::HostFit(), 0, &it);
    double p[kN + 1] = {};
    Fit_StartValuesFromSeed(tarn::test::HostFit(), kN, p, -1);
    Fit_SimplexStep(tarn::test::HostFit(), 1, kN, 1e-5, p);
    Fit_PowellStep(tarn::test::HostFit(), 1, kN, 1e-5, p);
    EXPECT_EQ(it, 42);
    EXPECT_EQ(Calls(), 0);
}

}  // namespace
}  // namespace tarn
