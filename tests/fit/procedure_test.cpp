// The fitting procedure on cheap objectives: the theta-fix likelihood-ratio search, weight
// pruning, knot reduction after failed fits and its floor at zero knots.  The objective
// places the weights like the likelihood does and reports its value through a single AIDS
// cell (observed 0, expected v/2, Poisson deviance v), so the procedure's statistics see it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/run_state.h"
#include "config/structure.h"
#include "fit/fit_steps.h"
#include "fit/procedure.h"
#include "base/log.h"
#include "../common/log_capture.h"
#include "tarn.h"
#include "../common/fit_context.h"

namespace tarn {
namespace {

// Deviance of the converged fit for each number of leading weights fixed at zero.
double g_deviance_by_fix[20];
// Target of each spline weight (by spline index).
double g_target[20];
// The fit fails (one iteration allowed, never agreeing) while n_knots is at least this.
int g_fail_from_knots = 1000;
// Below that knot count the start point already has objective 0 (converged, no iteration).
bool g_zero_below = false;

double PlaceWeights(const double *p) {
    ModelParams &mp = Params();
    double quad = 0.0;
    int m = 0;
    for (int k = 1; k <= Settings().n_splines; ++k) {
        if (mp.theta_free[k] == 0) continue;
        ++m;
        mp.theta[k].value = p[mp.n_beta + m];
        const double d = mp.theta[k].value - g_target[k];
        quad += d * d / (1.0 + std::fabs(g_target[k]));
    }
    for (int j = 1; j <= mp.n_beta; ++j) quad += 100.0 * (p[j] - 0.1) * (p[j] - 0.1);
    return quad;
}

double Objective(double *p, void * = nullptr) {
    const double quad = PlaceWeights(p);
    const double value = g_deviance_by_fix[Params().n_theta_fixed_start] + quad;
    Results().N_AIDS_M[1] = value / 2.0;
    return value;
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ProcedureTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeModelRun();
        ModelSettings &s = Settings();
        ModelParams &mp = Params();
        s.min_year = 1980;
        s.max_year = 1990;
        s.n_times = 1;
        s.n_knots = 4;
        s.spline_type = 2;
        s.start_inc_zero = 1;
        s.max_inc_corr = 0;
        s.auto_theta_fix = 0;
        s.fit_dist = 1;
        s.n_iter_max = 30;
        s.verbose = 0;
        s.fit_aids_min_year = s.fit_aids_max_year = 1980.0;   // the one reporting cell
        for (int k = 1; k <= 4; ++k) mp.delta_p[k][1] = k;
        char tmpl[] = "/tmp/tarn_procedure_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::snprintf(s.output_results_path, sizeof s.output_results_path, "%s", tmpl);

        for (double &d : g_deviance_by_fix) d = 50.0;
        for (double &t : g_target) t = 500.0;
        g_fail_from_knots = 1000;
        g_zero_below = false;
        tarn::test::HostFit().objective = [](double *p, void *) {
            if (Settings().n_knots >= g_fail_from_knots) {
                // Each evaluation lower than the last: the single allowed iteration never
                // agrees with the start value.
                static double drift = 0.0;
                drift -= 1.0;
                return 1e8 + drift + 0.0 * PlaceWeights(p);
            }
            if (g_zero_below) return 0.0 * PlaceWeights(p);
            return Objective(p);
        };
        Configure();
    }
    void TearDown() override {
        tarn::test::HostFit().objective = nullptr;
        FinalizeModelRun();
        std::remove((dir_ + "/Result_main.csv").c_str());
        std::remove((dir_ + "/Param_BS.csv").c_str());
        rmdir(dir_.c_str());
    }
    static void Configure() {
        Params_Update(tarn::test::HostFit());
        Params_SetupDiagnosisRates(tarn::test::HostFit());
        Params_SetupThetas(tarn::test::HostFit());
    }
    std::string dir_;
};

TEST_F(ProcedureTest, ThetaFixSearchKeepsZerosWhileDevianceRisesLessThanCritical) {
    test::LogCapture log;
    Settings().auto_theta_fix = 1;
    // Fixing 2: +2 (accepted against 1e7), 3: +3 < 3.84 (accepted), 4: +3.9 (rejected).
    g_deviance_by_fix[1] = 100.0;
    g_deviance_by_fix[2] = 102.0;
    g_deviance_by_fix[3] = 105.0;
    g_deviance_by_fix[4] = 108.9;
    Fit_Procedure(tarn::test::HostFit());
    EXPECT_EQ(Params().n_theta_fixed_start, 3);
    EXPECT_EQ(log.Count("\n... n_thetafix_best = 3\n"), 1);
    EXPECT_EQ(log.CountPrefix("n_fix = "), 3);   // tried 2, 3 and 4
    EXPECT_EQ(log.CountPrefix("n_fix = 5"), 0);
    // Weights 1..3 fixed, 4..8 estimated.
    EXPECT_EQ(Params().n_theta_free, 5);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(Params().theta_free[k], 0) << k;
    EXPECT_TRUE(FileExists(dir_ + "/Result_main.csv"));
}

TEST_F(ProcedureTest, ThetaFixSearchStopsAtLastFixableWeight) {
    test::LogCapture log;
    Settings().auto_theta_fix = 1;
    Settings().max_inc_corr = 1;   // the last weight is fixed too: at most 8 - 1 fixed
    Configure();
    Fit_Procedure(tarn::test::HostFit());               // every step costs nothing: all accepted
    EXPECT_EQ(Params().n_theta_fixed_start, 7);
    EXPECT_EQ(log.CountPrefix("n_fix = "), 6);
}

TEST_F(ProcedureTest, PruningDropsWeightsBelowOneUntilStable) {
    test::LogCapture log;
    g_target[3] = 0.4;
    g_target[6] = -0.2;
    Fit_Procedure(tarn::test::HostFit());
    const ModelParams &mp = Params();
    EXPECT_EQ(mp.n_theta_free, 5);
    EXPECT_EQ(mp.theta_free[3], 0);
    EXPECT_EQ(mp.theta_free[6], 0);
    EXPECT_EQ(mp.theta[3].value, 0.0);
    EXPECT_NEAR(mp.theta[4].value, 500.0, 1.0);
    // One pass with 7 weights, one with 5 that changes nothing more.
    EXPECT_EQ(log.Count("number of estimated spline weights : 7\n"), 1);
    EXPECT_EQ(log.Count("number of estimated spline weights : 5\n"), 1);
    // Main values are the final estimates of the 5 weights.
    for (int j = 1; j <= mp.n_theta_free; ++j)
        EXPECT_EQ(mp.theta_est[j].val_main, mp.theta_est[j].value);
}

TEST_F(ProcedureTest, TwoFailedFitsRemoveTwoKnots) {
    test::LogCapture log;
    Settings().n_iter_max = 1;
    g_fail_from_knots = 3;
    g_zero_below = true;
    Settings().fit_dist = 2;          // saved and restored around the Poisson fits
    Settings().start_random = 1;
    Fit_Procedure(tarn::test::HostFit());
    EXPECT_EQ(log.Count("### CHANGE KNOTS TO 3 \n"), 1);
    EXPECT_EQ(log.Count("### CHANGE KNOTS TO 2 \n"), 1);
    EXPECT_EQ(log.CountPrefix("### CHANGE KNOTS"), 2);
    EXPECT_EQ(log.CountPrefix("\n... fit did NOT converge"), 2);
    EXPECT_EQ(Settings().n_knots, 2);
    EXPECT_EQ(Settings().n_splines, 6);
    EXPECT_EQ(Settings().fit_dist, 2);
    EXPECT_EQ(Settings().start_random, 1);
    EXPECT_TRUE(FileExists(dir_ + "/Param_BS.csv"));
}

TEST_F(ProcedureTest, KnotReductionStopsAtZeroKnotsWithoutResults) {
    test::LogCapture log;
    Settings().n_knots = 1;
    Settings().n_iter_max = 1;
    g_fail_from_knots = 0;            // nothing converges
    Configure();
    Fit_Procedure(tarn::test::HostFit());
    EXPECT_EQ(log.Count("### CHANGE KNOTS TO 0 \n"), 1);
    EXPECT_EQ(log.CountPrefix("### WARNING ###: the fit did not converge with 0 internal knots"), 1);
    EXPECT_EQ(Settings().n_knots, 0);
    EXPECT_EQ(Settings().fit_dist, 1);
    EXPECT_FALSE(FileExists(dir_ + "/Result_main.csv"));
    EXPECT_FALSE(FileExists(dir_ + "/Param_BS.csv"));
}

TEST_F(ProcedureTest, CancellationInsideAFitWritesNothingAndRestoresSettings) {
    Settings().fit_dist = 2;
    Settings().start_random = 1;
    tarn::test::HostFit().objective = [](double *p, void *) {
        static int calls = 0;
        if (++calls == 100) Log_State().run_cancelled = 1;   // as the log would on a request
        return Objective(p);
    };
    Fit_Procedure(tarn::test::HostFit());
    const bool cancelled = Log_Cancelled();
    Log_State().run_cancelled = 0;
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(Settings().fit_dist, 2);
    EXPECT_EQ(Settings().start_random, 1);
    EXPECT_EQ(Settings().n_knots, 4);
    EXPECT_FALSE(FileExists(dir_ + "/Result_main.csv"));
    EXPECT_FALSE(FileExists(dir_ + "/Param_BS.csv"));
}

TEST_F(ProcedureTest, CancelledProcedureDoesNothing) {
    test::LogCapture log;
    Log_State().run_cancelled = 1;
    Settings().start_random = 1;
    Fit_Procedure(tarn::test::HostFit());
    Log_State().run_cancelled = 0;
    EXPECT_EQ(Settings().start_random, 1);
    EXPECT_TRUE(log.CountPrefix("... initial fit") == 0);
    EXPECT_FALSE(FileExists(dir_ + "/Result_main.csv"));
}

// ---- The robust strategy on the same objectives ------------------------------------

// Pruning: the refit starts from the estimate it has (the pruned weights set to 0), not from
// the grid.  A weight below 1 whose basis function reaches into the last five years (here
// weights 3 to 8 of a 1980-1990 period) stays estimated, and the log says so: the last years'
// infections are mostly undiagnosed, and a weight fixed at 0 there would stay 0 in every
// bootstrap run.
TEST_F(ProcedureTest, RobustPruningRefitsFromThePreviousEstimateAndKeepsTheLastYears) {
    test::LogCapture log;
    Settings().fit_strategy = 1;
    g_target[2] = 0.4;
    g_target[6] = -0.2;
    Fit_Procedure(tarn::test::HostFit());
    const ModelParams &mp = Params();
    EXPECT_EQ(mp.n_theta_free, 6);
    EXPECT_EQ(mp.theta_free[2], 0);
    EXPECT_EQ(mp.theta_free[6], 1);
    EXPECT_NEAR(mp.theta[6].value, -0.2, 0.05);
    EXPECT_NEAR(mp.theta[4].value, 500.0, 1.0);
    EXPECT_GE(log.CountPrefix("... spline weight 6 = "), 1);
    EXPECT_EQ(log.Count("... fit strategy: robust, 3 starts from the best grid points\n"), 1);
    // Three grid starts for the first fit, one warm start for the refit with 6 weights.
    EXPECT_EQ(log.CountPrefix("... start 3 of 3 (grid point)"), 1);
    EXPECT_EQ(log.CountPrefix("... kept start 1 (previous estimate)"), 1);
    EXPECT_EQ(log.Count("... fit strategy: robust, 4 fits from a start point in all\n"), 1);
    for (int j = 1; j <= mp.n_theta_free; ++j)
        EXPECT_EQ(mp.theta_est[j].val_main, mp.theta_est[j].value);
    EXPECT_TRUE(FileExists(dir_ + "/Param_BS.csv"));
}

// The standard procedure prunes every weight below 1, wherever it lies.
TEST_F(ProcedureTest, StandardPruningDropsTheLastYearsWeightsToo) {
    test::LogCapture log;
    g_target[2] = 0.4;
    g_target[6] = -0.2;
    Fit_Procedure(tarn::test::HostFit());
    EXPECT_EQ(Params().n_theta_free, 5);
    EXPECT_EQ(Params().theta_free[6], 0);
    EXPECT_EQ(log.CountPrefix("... spline weight"), 0);
}

// A fit whose restarts keep gaining a little (the objective falls by 1e-7 per evaluation,
// as on a flat ridge) never meets the standard rule of two restarts within 1e-6, so the
// standard procedure removes every knot; the robust strategy keeps them.
TEST_F(ProcedureTest, RobustStrategyKeepsTheKnotsOfAFitCreepingAlongARidge) {
    tarn::test::HostFit().objective = [](double *p, void *) {
        static double drift = 0.0;
        drift += 1e-7;
        return Objective(p) - drift;
    };
    {
        test::LogCapture log;
        Fit_Procedure(tarn::test::HostFit());
        EXPECT_EQ(log.CountPrefix("### CHANGE KNOTS"), 4);
        EXPECT_EQ(Settings().n_knots, 0);
    }
    Settings().n_knots = 4;
    Configure();
    {
        test::LogCapture log;
        Settings().fit_strategy = 1;
        Fit_Procedure(tarn::test::HostFit());
        EXPECT_EQ(log.CountPrefix("### CHANGE KNOTS"), 0);
        EXPECT_EQ(Settings().n_knots, 4);
        EXPECT_TRUE(FileExists(dir_ + "/Result_main.csv"));
    }
}

// A fit that is still gaining a lot when its iterations run out has genuinely failed: the
// robust strategy removes a knot as the standard one does, and says why.
TEST_F(ProcedureTest, RobustStrategyRemovesAKnotWhenTheFitGenuinelyFails) {
    test::LogCapture log;
    Settings().fit_strategy = 1;
    Settings().n_iter_max = 1;
    g_fail_from_knots = 4;
    g_zero_below = true;
    Fit_Procedure(tarn::test::HostFit());
    EXPECT_EQ(log.CountPrefix("... the fit failed: after 1 iterations it still gained "), 1);
    EXPECT_EQ(log.CountPrefix("\n... fit did NOT converge"), 1);
    EXPECT_EQ(log.Count("### CHANGE KNOTS TO 3 \n"), 1);
    EXPECT_EQ(Settings().n_knots, 3);
    // The fit with three knots starts from the grid and from the rates of the failed one.
    EXPECT_EQ(log.CountPrefix("... start 1 of 4 (previous rates)"), 1);
    EXPECT_TRUE(FileExists(dir_ + "/Param_BS.csv"));
}

}  // namespace
}  // namespace tarn
