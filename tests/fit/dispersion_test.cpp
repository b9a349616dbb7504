// Digamma and the root finder against published values; the dispersion score against the
// closed form of a single cell.
#include <cmath>

#include <gtest/gtest.h>

#include "config/run_state.h"
#include "fit/dispersion.h"
#include "tarn.h"
#include "../common/fit_context.h"
#include "../common/log_capture.h"

namespace tarn {
namespace {

TEST(Digamma, MatchesReferenceValues) {
    // psi(1) = -gamma, psi(1/2) = -gamma - 2 ln 2, and tabulated values on both sides of
    // the switch from recurrence to the asymptotic series.
    struct Case { double x, psi; };
    const Case cases[] = {
        {0.1, -10.423754940411076}, {0.5, -1.9635100260214235}, {1.0, -0.5772156649015329},
        {2.0, 0.42278433509846714}, {5.0, 1.5061176684318005},  {5.5, 1.6110931485817511},
        {10.0, 2.2517525890667211}, {1000.0, 6.9072551956488121},
    };
    for (const Case &c : cases) EXPECT_NEAR(Fit_Digamma(c.x), c.psi, 1e-12) << "x = " << c.x;
}

double Cubic(double x, void *) { return x * x * x - 2.0 * x - 5.0; }
double CosMinusX(double x, void *) { return std::cos(x) - x; }
double Shifted(double x, void *) { return x - 12345.678; }
double NoRoot(double x, void *) { return x * x + 1.0; }

// The search stops once the bracket is within tol1 = 6e-8 |b| + tol / 2 of its estimate.
double Accuracy(double root, double tol) { return 2.0 * (6e-8 * std::fabs(root) + 0.5 * tol); }

TEST(RootBrent, FindsBracketedRoots) {
    test::LogCapture log;
    EXPECT_NEAR(Min_RootBrent(Cubic, nullptr, 2.0, 3.0, 1e-12), 2.0945514815423265,
                Accuracy(2.09, 1e-12));
    EXPECT_NEAR(Min_RootBrent(CosMinusX, nullptr, 0.0, 1.0, 1e-12), 0.7390851332151607,
                Accuracy(0.74, 1e-12));
    // The dispersion searches run over [1, 1e5] with tol 1e-5.
    EXPECT_NEAR(Min_RootBrent(Shifted, nullptr, 1.0, 100000.0, 1e-05), 12345.678,
                Accuracy(12345.678, 1e-05));
    EXPECT_EQ(log.CountPrefix("Root must be bracketed"), 0);
    EXPECT_EQ(log.CountPrefix("Maximum number"), 0);
}

// A jump through zero at 0 has no root and, with tol 0, never meets the relative test.
double Jump(double x, void *) { return x > 0.0 ? 1.0 : -1.0; }

TEST(RootBrent, ReportsUnbracketedAndExhaustedSearches) {
    test::LogCapture log;
    const double r = Min_RootBrent(NoRoot, nullptr, 1.0, 100000.0, 1e-05);
    EXPECT_EQ(log.Count("Root must be bracketed in zbrent\n"), 1);
    EXPECT_GE(r, 1.0);
    EXPECT_LE(r, 100000.0);

    EXPECT_EQ(Min_RootBrent(Jump, nullptr, -1.0, 2.0, 0.0), 0.0);
    EXPECT_EQ(log.Count("Maximum number of iterations exceeded in zbrent\n"), 1);
    EXPECT_EQ(log.Count("Root must be bracketed in zbrent\n"), 1);
}

// The dispersion the bootstrap draws with, on yearly totals whose Pearson statistic has a
// closed form: 30 years with 100 expected and 100 +- 30 observed give, with 6 fitted
// parameters, 30 * 900 / (100 + 100^2 / r) = 24, so r = 10000 / (1125 - 100).  A year with
// 0.02 expected and 1 observed (a Pearson term of about 50) is left out and changes nothing;
// with one cell a year both schemes describe the same counts, so their log-likelihoods agree.
TEST(DrawDispersion, MomentEstimateWithTheFittedParametersDegreesOfFreedom) {
    InitializeModelRun();
    ModelSettings &s = Settings();
    ModelResults &r = Results();
    ObsData &o = Obs();
    s.n_eval_years = 33;   // year slots 1..32 are scored
    s.fit_pos_min_year = 1980;
    s.fit_pos_max_year = 2015;
    for (int i = 1; i <= 30; ++i) {
        r.year[i] = 1980 + i;
        r.N_HIV_Obs_M[i] = 100.0;
        o.hiv[i] = i % 2 == 0 ? 130.0 : 70.0;
    }
    const double want = 10000.0 / (30.0 * 900.0 / 24.0 - 100.0);
    EXPECT_NEAR(Fit_DrawDispersion(test::HostFit(), 2, 6), want, 1e-4);
    EXPECT_NEAR(Fit_DrawDispersion(test::HostFit(), 1, 6), want, 1e-4);
    r.year[31] = 1980;
    r.N_HIV_Obs_M[31] = 0.02;
    o.hiv[31] = 1.0;
    EXPECT_NEAR(Fit_DrawDispersion(test::HostFit(), 2, 6), want, 1e-4);
    // No more spread than Poisson: the top of the range.
    for (int i = 1; i <= 30; ++i) o.hiv[i] = 100.0;
    EXPECT_EQ(Fit_DrawDispersion(test::HostFit(), 2, 6), 100000.0);
    for (double rr : {5.0, 40.0, 1000.0})
        EXPECT_NEAR(Fit_DiagnosisLogLik(test::HostFit(), 2, rr), Fit_DiagnosisLogLik(test::HostFit(), 1, rr),
                    1e-9 * std::fabs(Fit_DiagnosisLogLik(test::HostFit(), 1, rr)));
    FinalizeModelRun();
}

}  // namespace
}  // namespace tarn
