// The fast solver against a high-accuracy reference solution of the same model (classical
// Runge-Kutta with 512 steps a year on the default right-hand side): on both examples, on an
// epidemic with a sharp peak, and with rates so fast that the fixed step would be unstable;
// and the cohort outputs from the transition matrix against the default integration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "data/import.h"
#include "fit/likelihood.h"
#include "model/fast_solve.h"
#include "reference_solution.h"
#include "scenario.h"

namespace {

using model_test::YearStates;
using tarn::Params;
using tarn::Results;
using tarn::Settings;

// The documented tolerance of the fast solver's expected counts.
constexpr double kCountTolerance = 2e-4;

// The yearly solution with the chosen solver; stats of the fast solver when asked for.
YearStates SolveWith(int solver, tarn::FastStats *stats = nullptr) {
    Settings().solver = solver;
    tarn::Model_Solve(tarn::test::HostFit());
    if (stats) {
        // The same integration again with the solver's counters in view.
        tarn::ModelContext ctx;
        tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
        static tarn::FastModel m;
        tarn::Fast_Prepare(m, ctx);
        double y[tarn::kOdeMaxEquations + 1] = {};
        const tarn::ModelResults &r = Results();
        for (int yr = 1; yr <= Settings().n_years; ++yr)
            tarn::Fast_Integrate(m, y, r.year[yr] + tarn::kSolveOffset, r.year[yr + 1] - tarn::kSolveOffset);
        *stats = m.stats;
    }
    return model_test::StatesOfResults();
}

// An epidemic with a sharp peak on the small example's settings: fourteen internal knots
// (2.4 years apart) and a single large spline weight, so that incidence rises from about
// 50 to about 1700 a year and falls back within some eight years around 1995.
void MakeSharpPeak() {
    tarn::ModelSettings &s = Settings();
    tarn::ModelParams &p = Params();
    s.n_knots = 14;
    s.n_splines = s.n_knots + s.spline_order;
    s.knots_distance = double(s.n_years) / (s.n_knots + 1);
    for (int m = 1; m <= 4; ++m) s.knots[m] = s.min_year;
    for (int e = 1; e <= s.n_knots; ++e) s.knots[4 + e] = s.min_year + e * s.knots_distance;
    for (int m = 5 + s.n_knots; m <= s.n_knots + 8; ++m) s.knots[m] = s.max_year;
    for (int i = 1; i <= s.n_splines; ++i) p.theta[i].value = 50.0;
    p.theta[1].value = 0.0;
    p.theta[8].value = 2500.0;
}

struct Case {
    const char *example;
    bool sharp_peak;
    bool m_spline = false;  // the curve as M-splines, with the curvature accumulator on
};

// The small example's weights on the M-spline basis (each basis function integrates to 1,
// so a weight is about the infections it brings), with the roughness of the curve after
// 2009 accumulated as for the second smoothness term.
void UseMSplines() {
    Settings().spline_type = 1;
    Params().param_smooth_2 = 1.0;
    for (int i = 1; i <= Settings().n_splines; ++i) Params().theta[i].value *= 5.0;
}

class FastSolve : public ::testing::TestWithParam<Case>, public model_test::ScenarioFixture {
protected:
    void SetUp() override {
        Load(GetParam().example);
        if (GetParam().sharp_peak) MakeSharpPeak();
        if (GetParam().m_spline) UseMSplines();
    }
    void TearDown() override { Release(); }
};

TEST_P(FastSolve, ExpectedCountsWithinToleranceOfTheReference) {
    const YearStates def = SolveWith(tarn::kSolverDefault);
    const YearStates ref = model_test::ReferenceSolve(512);
    // The reference itself: halving its step changes nothing that matters.
    const model_test::Deviation self = model_test::LargestDeviation(ref, model_test::ReferenceSolve(1024));
    EXPECT_LT(self.rel, 1e-9) << self.where;

    tarn::FastStats st;
    const YearStates fast = SolveWith(tarn::kSolverFast, &st);
    const model_test::Deviation d = model_test::LargestDeviation(fast, ref);
    const model_test::Deviation dd = model_test::LargestDeviation(def, ref);
    std::printf("[figures] %s%s: largest relative deviation from the reference: fast %.2e (%s), "
                "default %.2e; fast solver %ld evaluations, %ld fixed and %ld adaptive steps\n",
                GetParam().example,
                GetParam().sharp_peak ? " with a sharp peak" : (GetParam().m_spline ? " on M-splines" : ""), d.rel,
                d.where.c_str(), dd.rel, st.rhs, st.fixed_steps, st.adaptive_steps);
    EXPECT_LT(d.rel, kCountTolerance) << d.where;
    EXPECT_GT(st.fixed_steps, 0);
    EXPECT_EQ(st.adaptive_steps, 0);
}

INSTANTIATE_TEST_SUITE_P(Epidemics, FastSolve,
                         ::testing::Values(Case{"small", false}, Case{"realistic", false},
                                           Case{"small", true}, Case{"small", false, true}),
                         [](const auto &info) {
                             return std::string(info.param.example) + (info.param.sharp_peak ? "_sharp_peak" : "") +
                                    (info.param.m_spline ? "_m_splines" : "");
                         });

// The Poisson deviance of the example's data over the fit windows of its scenario, from the
// expected counts now in the results record.
double Deviance() {
    tarn::FitContext &fit = tarn::test::HostFit();
    double d = tarn::Fit_LLHiv(fit) + tarn::Fit_LLHivAids(fit) + tarn::Fit_LLAids(fit);
    for (int k = 1; k <= 4; ++k) d += tarn::Fit_LLCd4(fit, k);
    return d;
}

// The deviance at the true parameters from the fast solution and from the reference one
// (its year-end states put into the results record and the counts derived from them as the
// solution does): within 1e-3.
class FastSolveDeviance : public FastSolve {};

TEST_P(FastSolveDeviance, WithinToleranceOfTheReference) {
    tarn::ModelSettings &s = Settings();
    const tarn::test::Json &st = scenario["settings"];
    std::snprintf(s.input_data_path, sizeof s.input_data_path, "%s/%s", TARN_TESTDATA_DIR, GetParam().example);
    s.fit_pos_min_year = st["fit_pos"][0].num, s.fit_pos_max_year = st["fit_pos"][1].num;
    s.fit_cd4_min_year = st["fit_cd4"][0].num, s.fit_cd4_max_year = st["fit_cd4"][1].num;
    s.fit_hivaids_min_year = st["fit_hivaids"][0].num, s.fit_hivaids_max_year = st["fit_hivaids"][1].num;
    s.fit_aids_min_year = st["fit_aids"][0].num, s.fit_aids_max_year = st["fit_aids"][1].num;
    s.fit_dist = 1;
    tarn::Data_Import(tarn::test::HostFit());

    SolveWith(tarn::kSolverDefault);
    const double def = Deviance();
    SolveWith(tarn::kSolverFast);
    const double fast = Deviance();
    const YearStates ref = model_test::ReferenceSolve(512);
    for (int slot = 1; slot <= ref.years; ++slot) tarn::Model_StoreState(tarn::test::HostFit(), slot, ref.y[slot]);
    tarn::Model_DeriveCounts(tarn::test::HostFit());
    const double exact = Deviance();
    std::printf("[figures] %s: deviance at the true parameters: reference %.6f, fast %+.2e, default %+.2e\n",
                GetParam().example, exact, fast - exact, def - exact);
    EXPECT_GT(exact, 10.0);
    EXPECT_LT(std::fabs(fast - exact), 1e-3);
}

// The examples' data at their true parameters (scenario truth_fit: 141.74 and 364.44).
INSTANTIATE_TEST_SUITE_P(Examples, FastSolveDeviance,
                         ::testing::Values(Case{"small", false}, Case{"realistic", false}),
                         [](const auto &info) { return std::string(info.param.example); });

class FastSolveGuard : public ::testing::Test, public model_test::ScenarioFixture {
protected:
    void SetUp() override { Load("realistic"); }
    void TearDown() override { Release(); }
};

// Rates so fast that a quarter-year step times the rate passes the stability bound of the
// method (a CD4 stage-4 diagnosis rate rising to 30 a year from 1996, and one of 18 a year
// in CD4 stage 1 from 2005): those pieces fall back to adaptive steps and the solution
// still agrees with the reference; the pieces before keep their fixed steps.
TEST_F(FastSolveGuard, UnstableFixedStepFallsBackToAdaptiveSteps) {
    tarn::ModelParams &p = Params();
    p.delta_m[4][4].value = 30.0;
    p.delta_m[1][6].value = 18.0;
    tarn::FastStats st;
    const YearStates fast = SolveWith(tarn::kSolverFast, &st);
    const YearStates ref = model_test::ReferenceSolve(512);
    const model_test::Deviation d = model_test::LargestDeviation(fast, ref);
    std::printf("[figures] fast rates: deviation %.2e (%s); %ld fixed and %ld adaptive steps\n", d.rel,
                d.where.c_str(), st.fixed_steps, st.adaptive_steps);
    EXPECT_GT(st.adaptive_steps, 0);
    EXPECT_GT(st.fixed_steps, 0);
    EXPECT_LT(d.rel, kCountTolerance) << d.where;
}

// The cohort follow-up from its transition matrix: quartiles of the time to diagnosis and
// the share diagnosed per year since infection, against the default integration of the
// same cohort model (the quartiles are found on a 0.001-year grid, so they may differ by
// one grid step where the default's error moves the crossing).
TEST_F(FastSolveGuard, CohortOutputsFromTheTransitionMatrix) {
    for (const double t : {1981.0, 1993.0, 2010.0}) {
        double d50, d25, d75, f50, f25, f75;
        Settings().solver = tarn::kSolverDefault;
        tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), d50, d25, d75, t);
        Settings().solver = tarn::kSolverFast;
        tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), f50, f25, f75, t);
        EXPECT_NEAR(f25, d25, 0.0011) << t;
        EXPECT_NEAR(f50, d50, 0.0011) << t;
        EXPECT_NEAR(f75, d75, 0.0011) << t;
        EXPECT_GT(d75, d50);
    }
    Settings().solver = tarn::kSolverDefault;
    tarn::Model_GetDiagByDuration(tarn::test::HostFit());
    double def[16][51];
    for (int m = 1; m <= 15; ++m)
        for (int r = 1; r <= Settings().n_years; ++r) def[m][r] = Results().t_diag_pct[m][r];
    Settings().solver = tarn::kSolverFast;
    tarn::Model_GetDiagByDuration(tarn::test::HostFit());
    for (int m = 1; m <= 15; ++m)
        for (int r = 1; r <= Settings().n_years; ++r)
            ASSERT_NEAR(Results().t_diag_pct[m][r], def[m][r], 2e-4 * std::max(def[m][r], 1.0))
                << "year " << m << " after infection, cohort " << r;
}

// The transition matrix of a one-stage chain has the closed form exp(-a dt) on its
// diagonal and a dt-step moves exactly that share on.
TEST(FastCohortTransition, MatchesClosedFormOfAChain) {
    tarn::ModelContext c{};
    c.n = 2;
    c.exclude_primary = 0;
    c.alphaP = 4.0;
    c.mu = 0.01;
    c.q[1] = 0.3;
    c.q[2] = 0.5;
    c.f[1] = 1.0;
    c.f[2] = 0.0;
    c.cohort_delta[1] = 0.2;
    c.cohort_delta[2] = 1.5;
    double M[tarn::kCohortStride * tarn::kCohortStride];
    const double dt = 2.5;  // long enough to need the scaling and squaring
    tarn::Fast_CohortTransition(c, dt, M);
    auto at = [&](int i, int j) { return M[i * tarn::kCohortStride + j]; };
    const double aP = c.alphaP + c.mu, a1 = c.q[1] + 0.2 + c.mu;
    EXPECT_NEAR(at(1, 1), std::exp(-aP * dt), 1e-14);
    EXPECT_NEAR(at(2, 2), std::exp(-a1 * dt), 1e-14);
    // U_1 from P: alphaP (e^{-a1 t} - e^{-aP t}) / (aP - a1).
    EXPECT_NEAR(at(2, 1), c.alphaP * (std::exp(-a1 * dt) - std::exp(-aP * dt)) / (aP - a1), 1e-13);
    // Diagnoses from U_1 alone: delta_1 (1 - e^{-a1 t}) / a1.
    EXPECT_NEAR(at(4, 2), 0.2 * (1.0 - std::exp(-a1 * dt)) / a1, 1e-13);
    double y[tarn::kOdeMaxEquations + 1] = {0, 100.0, 0, 0, 0, 0};
    tarn::Fast_ApplyTransition(M, 5, y);
    EXPECT_NEAR(y[1], 100.0 * std::exp(-aP * dt), 1e-11);
}

}  // namespace
