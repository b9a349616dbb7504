// The yearly solution against the example data sets' known expected counts, the balance
// identities of the compartments, and the time-to-diagnosis outputs against independent
// integrations of the cohort model.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "fit/likelihood.h"
#include "model/equations.h"
#include "model/ode.h"
#include "model/solve.h"
#include "scenario.h"
#include "../common/fit_context.h"
#include "../common/log_capture.h"

namespace {

using tarn::Params;
using tarn::Results;
using tarn::Settings;

class Solve : public ::testing::TestWithParam<std::string>, public model_test::ScenarioFixture {
protected:
    void SetUp() override { Load(GetParam()); }
    void TearDown() override { Release(); }
};

// Every expected-count column of truth.csv, at the scenario's true parameters.
TEST_P(Solve, ReproducesTruthTable) {
    tarn::Model_Solve(tarn::test::HostFit());
    const tarn::ModelResults &r = Results();
    const int n = Params().n_stages;
    std::map<std::string, std::vector<double>> got;
    double delta[tarn::kRateSlots];
    const int Y = Settings().n_years;
    for (int y = 1; y <= Y; ++y) {
        auto put = [&](const std::string &name, double v) { got[name].push_back(v); };
        put("N_HIV_M", r.N_HIV_M[y]);
        put("Cum_HIV_M", r.Cum_HIV_M[y]);
        put("N_HIV_Obs_M", r.N_HIV_Obs_M[y]);
        for (int k = 1; k <= 4; ++k) {
            const std::string c = std::to_string(k);
            put("N_CD4_" + c + "_M", r.N_CD4_M[y][k]);
            put("N_CD4_" + c + "_Obs_M_NoW", r.N_CD4_Obs_M_NoW[y][k]);
            put("N_CD4_" + c + "_Obs_M", r.N_CD4_Obs_M[y][k]);
            put("N_Und_CD4_" + c + "_M", r.N_Und_CD4_M[y][k]);
        }
        put("N_HIVAIDS_M", r.N_CD4_M[y][n]);
        put("N_HIVAIDS_Obs_M", r.N_CD4_Obs_M[y][n]);
        put("N_AIDS_M", r.N_AIDS_M[y]);
        put("N_Diag_Dead_M", r.N_Diag_Dead_M[y]);
        put("Cum_Diag_Dead_M", r.Cum_Diag_Dead_M[y]);
        put("N_Und_Dead_M", r.N_Und_Dead_M[y]);
        put("Cum_Und_Dead_M", r.Cum_Und_Dead_M[y]);
        put("N_Inf_M", r.N_Inf_M[y]);
        put("Cum_Inf_M", r.Cum_Inf_M[y]);
        double und = r.N_Und_PrimInf[y];
        for (int k = 1; k <= n; ++k) und += r.N_Und_CD4_M[y][k];
        put("N_Und", und);
        put("N_Und_PrimInf", r.N_Und_PrimInf[y]);
        put("N_Und_HIVAIDS_M", r.N_Und_CD4_M[y][n]);
        tarn::Model_GetDelta(tarn::test::HostFit(), delta, r.year[y]);
        for (int k = 1; k <= 4; ++k) put("delta" + std::to_string(k), delta[k]);
        put("t_diag", tarn::Model_GetTimeToDiag(tarn::Params(), delta));
    }
    double worst = 0;
    std::string worst_col;
    for (const std::string &name : truth.header) {
        if (name == "year" || name == "p_cd4") continue;
        ASSERT_TRUE(got.count(name)) << "column not compared: " << name;
        const std::vector<double> want = truth.Column(name);
        ASSERT_EQ(want.size(), size_t(Y)) << name;
        for (int y = 0; y < Y; ++y) {
            const double rel = std::fabs(got[name][y] - want[y]) / std::fmax(std::fabs(want[y]), 1e-6);
            if (rel > worst) { worst = rel; worst_col = name + " year " + std::to_string(1980 + y); }
            EXPECT_LE(rel, 1e-3) << name << " year " << truth.Number(y, "year")
                                 << ": got " << got[name][y] << " want " << want[y];
        }
    }
    std::printf("[ %s ] max relative error vs truth.csv: %.3e (%s)\n", GetParam().c_str(), worst,
                worst_col.c_str());
}

// Everyone ever infected is alive undiagnosed, alive diagnosed or dead: Runge-Kutta steps
// keep this linear invariant to rounding.  The cohorts partition the undiagnosed.
TEST_P(Solve, BalancesAndCohortPartition) {
    tarn::Model_Solve(tarn::test::HostFit());
    const tarn::ModelResults before = Results();
    const tarn::ModelResults &r = Results();
    const int n = Params().n_stages;
    const int Y = Settings().n_years;
    for (int y = 1; y <= Y; ++y) {
        double alive = r.N_Und_PrimInf[y];
        for (int k = 1; k <= n; ++k) alive += r.N_Und_CD4_M[y][k] + r.n_diag_alive[y][k];
        const double accounted = alive + r.Cum_Diag_Dead_M[y] + r.Cum_Und_Dead_M[y];
        EXPECT_NEAR(accounted, r.Cum_Inf_M[y], 1e-9 * r.Cum_Inf_M[y]) << "year slot " << y;
    }

    tarn::Model_SolveCohorts(tarn::test::HostFit());
    EXPECT_EQ(Settings().min_year_real, double(Settings().min_year));
    EXPECT_EQ(Settings().max_year_real, double(Settings().max_year));
    for (int j = 1; j <= Y; ++j) {
        double und = r.N_Und_PrimInf[j];
        for (int k = 1; k <= n; ++k) und += r.N_Und_CD4_M[j][k];
        const double by_cohort = r.N_Und_1[j] + r.N_Und_2[j];
        EXPECT_NEAR(by_cohort, und, 1e-3 * und) << "year slot " << j;
        double groups = 0, parts = 0;
        for (int g = 1; g <= 3; ++g) {
            groups += r.N_Und_T[g][j];
            parts += r.N_Und_PrimInf_T[g][j];
            for (int k = 1; k <= n; ++k) parts += r.N_Und_CD4_T[g][j][k];
        }
        EXPECT_NEAR(groups, by_cohort, 1e-10 * by_cohort) << "year slot " << j;
        EXPECT_NEAR(parts, groups, 1e-10 * groups) << "year slot " << j;
        for (int k = 1; k <= n; ++k) {
            double diag = 0;
            for (int a = 1; a <= j; ++a) diag += r.cohort_new_diag[a][j][k];
            EXPECT_NEAR(diag, r.N_CD4_M[j][k], 1e-3 * r.N_CD4_M[j][k] + 1e-9) << j << " " << k;
        }
        // A diagnosis of year j comes from an infection of year j or earlier.
        EXPECT_GT(r.D_Avg_Time[j], 0.0);
        EXPECT_LT(r.D_Avg_Time[j], j - 0.5 + 1e-9);
    }
    // The cohort runs leave the yearly solution alone, and a new solution repeats it.
    tarn::Model_Solve(tarn::test::HostFit());
    for (int y = 0; y <= Y; ++y) {
        EXPECT_EQ(r.N_HIV_M[y], before.N_HIV_M[y]);
        EXPECT_EQ(r.Cum_Inf_M[y], before.Cum_Inf_M[y]);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Solve, ::testing::Values("small", "realistic"));

// A diagnosis rate of 1e7 a year from 1995 on is too stiff for the integrator's step
// limit: the first year it cannot complete is reported once, the solution says so and
// stops there, and the years from it on keep their cleared states instead of the state of
// the year before.
class SolveFailure : public ::testing::Test, public model_test::ScenarioFixture {
protected:
    void SetUp() override { Load("small"); }
    void TearDown() override { Release(); }
};

TEST_F(SolveFailure, AYearThatCannotBeIntegratedIsReportedOnceAndNotKept) {
    ASSERT_TRUE(tarn::Model_Solve(tarn::test::HostFit()));
    const int first_failed = 1995 - Settings().min_year + 1;
    ASSERT_GT(Results().Cum_Inf_M[first_failed], 0.0);
    for (int j = 2; j <= Params().n_intervals; ++j) Params().delta_m[1][j].value = 1e7;

    tarn::test::LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tarn::Model_Solve(tarn::test::HostFit()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.Count("Too many steps in routine odeint\n"), 1);
    EXPECT_EQ(tarn::test::Captured().size(), 1u);
    EXPECT_GT(Results().Cum_Inf_M[first_failed - 1], 0.0);
    for (int y = first_failed; y <= Settings().n_years; ++y)
        EXPECT_EQ(Results().Cum_Inf_M[y], 0.0) << "year slot " << y;

    // Each infection cohort stops at its first such year and counts nobody undiagnosed from
    // there on; the cohorts' solution reports the step limit once.
    tarn::test::ClearCaptured();
    testing::internal::CaptureStdout();
    tarn::Model_SolveCohorts(tarn::test::HostFit());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.Count("Too many steps in routine odeint\n"), 1);
    EXPECT_GT(Results().cohort_und[1][first_failed - 1][1], 0.0);
    for (int y = first_failed; y <= Settings().n_years; ++y)
        EXPECT_EQ(Results().cohort_und[1][y][1], 0.0) << "year slot " << y;

    // The objective prices such a solution like any region the model cannot represent.
    std::vector<double> p(tarn::kMaxBeta + tarn::kMaxSplines + 1, 0.0);
    testing::internal::CaptureStdout();
    const double ll = tarn::Fit_LLTotal(tarn::test::HostFit(), p.data());
    testing::internal::GetCapturedStdout();
    EXPECT_GE(ll, 1e10);
}

// ---- Time to diagnosis ---------------------------------------------------------------

// Cohort model plus one accumulator: the integral of t * (rate of new diagnoses).
struct Augmented {
    tarn::ModelContext mc;
};
void AugmentedDerivs(double t, const double *y, double *dydt, void *ctx) {
    Augmented &a = *static_cast<Augmented *>(ctx);
    const int n = a.mc.n;
    tarn::Model_CohortDerivs(t, y, dydt, &a.mc);
    double rate = 0;
    for (int k = 1; k <= n; ++k) rate += dydt[n + 1 + k];
    dydt[2 * n + 2] = t * rate;
}

class TimeToDiag : public ::testing::Test, public model_test::ScenarioFixture {
protected:
    void SetUp() override { Load("realistic"); }
    void TearDown() override { Release(); }
};

// Closed-form mean time (undiagnosed deaths counting 0) against integrating the cohort
// from its entry into the stages, for several calendar times and both primary settings.
TEST_F(TimeToDiag, ClosedFormMatchesCohortIntegration) {
    for (int exclude : {0, 1}) {
        Params().exclude_primary = exclude;
        for (double when : {1980.5, 1991.0, 2003.0, 2012.0}) {
            double delta[tarn::kRateSlots];
            tarn::Model_GetDelta(tarn::test::HostFit(), delta, when);
            const double closed = tarn::Model_GetTimeToDiag(tarn::Params(), delta);
            Augmented a;
            tarn::Model_PrepareContext(a.mc, tarn::test::HostFit());
            tarn::Model_SetCohortRateTime(a.mc, when);
            const int n = a.mc.n;
            double y[tarn::kOdeMaxEquations + 1] = {};
            for (int k = 1; k <= n; ++k) y[1 + k] = Params().f[k].value;
            int nok, nbad;
            tarn::odeint(y, 2 * n + 2, 0.0, 300.0, 1e-10, 0.01, nok, nbad, AugmentedDerivs, &a);
            const double primary = exclude ? 0.0 : 1.0 / Params().alphaP.value;
            EXPECT_NEAR(closed - primary, y[2 * n + 2], 1e-6 * closed) << exclude << " " << when;
        }
    }
}

double DiagnosedShare(tarn::ModelContext &mc, double tau) {
    const int n = mc.n;
    double y[tarn::kOdeMaxEquations + 1] = {};
    y[1] = 1.0;
    int nok, nbad;
    if (tau > 0) tarn::odeint(y, 2 * n + 1, 0.0, tau, 1e-10, 0.01, nok, nbad, tarn::Model_CohortDerivs, &mc);
    double F = 0;
    for (int k = 1; k <= n; ++k) F += y[n + 1 + k];
    return F;
}

// The scan integrates 0.000998 of every 0.001-year step (the 1e-6 margins at both ends),
// so the share it sees at the midpoint m belongs to follow-up time (m + 0.0005) * 0.998.
TEST_F(TimeToDiag, QuartilesMatchRootOfDiagnosedShare) {
    for (double when : {1985.0, 2010.0}) {
        double p50, p25, p75;
        const double setting = Settings().rate_eval_time;
        tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), p50, p25, p75, when);
        // The evaluation time travels in the model's own snapshot: the setting is not written.
        EXPECT_EQ(Settings().rate_eval_time, setting);
        tarn::ModelContext mc;
        tarn::Model_PrepareContext(mc, tarn::test::HostFit());
        tarn::Model_SetCohortRateTime(mc, when);
        const double got[3] = {p25, p50, p75};
        const double target[3] = {0.25, 0.5, 0.75};
        for (int q = 0; q < 3; ++q) {
            double lo = 0, hi = 100;
            for (int it = 0; it < 50; ++it) {
                const double mid = 0.5 * (lo + hi);
                (DiagnosedShare(mc, mid) < target[q] ? lo : hi) = mid;
            }
            const double root = 0.5 * (lo + hi);
            EXPECT_NEAR(got[q], root / 0.998 - 0.0005, 0.0012) << when << " quartile " << target[q];
        }
    }
}

// t_diag_pct against the same cohort integrated year by year: percent diagnosed per year.
TEST_F(TimeToDiag, DiagnosedByDurationSumsToCohortShare) {
    tarn::Model_GetDiagByDuration(tarn::test::HostFit());
    const tarn::ModelResults &r = Results();
    tarn::ModelContext mc;
    tarn::Model_PrepareContext(mc, tarn::test::HostFit());
    for (int yr : {1, 20, 36}) {
        tarn::Model_SetCohortRateTime(mc, Settings().min_year + yr - 1);
        double total = 0;
        for (int m = 1; m <= 15; ++m) {
            EXPECT_GE(r.t_diag_pct[m][yr], 0.0);
            total += r.t_diag_pct[m][yr];
        }
        // 15 yearly pieces each missing 2e-6 years: compare with follow-up 15 * 0.999998.
        EXPECT_NEAR(total, 100.0 * DiagnosedShare(mc, 15 * 0.999998), 1e-3) << yr;
        EXPECT_NEAR(r.t_diag_pct[1][yr], 100.0 * DiagnosedShare(mc, 0.999998), 1e-3) << yr;
    }
}

// Without any diagnosis there is nothing to count, and the quartile scan stops at once.
TEST_F(TimeToDiag, NoDiagnosisAtAll) {
    tarn::ModelParams &p = Params();
    for (int s = 0; s <= tarn::kMaxStages; ++s)
        for (int j = 0; j <= tarn::kMaxIntervals; ++j) p.delta_m[s][j].value = 0.0;
    p.d4_fac.value = 0.0;
    p.aids_diag_rate.value = 0.0;
    tarn::Model_Solve(tarn::test::HostFit());
    tarn::Model_SolveCohorts(tarn::test::HostFit());
    tarn::Model_GetDiagByDuration(tarn::test::HostFit());
    const tarn::ModelResults &r = Results();
    for (int y = 1; y <= Settings().n_years; ++y) {
        EXPECT_EQ(r.N_HIV_M[y], 0.0);
        EXPECT_EQ(r.D_Avg_Time[y], 0.0);
        for (int m = 1; m <= 15; ++m) EXPECT_EQ(r.t_diag_pct[m][y], 0.0);
    }
    double p50 = -1, p25 = -1, p75 = -1;
    tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), p50, p25, p75, 2000.0);
    EXPECT_EQ(p25, 0.0005);
    EXPECT_EQ(p50, 0.0005);
    EXPECT_EQ(p75, 0.0005);
}

}  // namespace

// A configuration too stiff for the integrator (people leave primary infection within
// seconds) reaches the step limit in every year: the log says so once per solution, not
// once per year and cohort.
TEST_F(TimeToDiag, StepLimitIsReportedOncePerSolution) {
    Settings().n_years = 4;
    Params().alphaP.value = 1e7;
    tarn::test::LogCapture log;
    tarn::Model_Solve(tarn::test::HostFit());
    EXPECT_EQ(log.Count("Too many steps in routine odeint\n"), 1);
}
