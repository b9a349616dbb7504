// The reverse-time hazard estimator of the reporting delay: a small case worked by hand, the
// errors it must refuse, and the estimates held against a direct maximisation of the
// truncated likelihood (scipy) and a binomial regression of the risk sets (statsmodels).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "delay.h"
#include "random.h"
#include "reference.h"

namespace tarn_host {
namespace {

constexpr int kYear = 2020 * 12;  // January 2020 as a month count

// `count` cases diagnosed in quarter `quarter` (0 = 2020Q1) notified `delay` quarters later.
void Add(std::vector<DelayCase> &cases, int quarter, int delay, int count, int stratum = 0) {
    for (int i = 0; i < count; ++i) cases.push_back({kYear + 3 * quarter + 1, kYear + 3 * (quarter + delay) + 1, stratum});
}

// Four quarters, extraction at the end of 2020Q4, delays up to two quarters:
//   quarter  delay 0  delay 1  delay 2  (delay 3)
//   2020Q1      4        2        2        1      beyond the longest delay
//   2020Q2      3        3        1
//   2020Q3      5        1                        delay 2 not yet observable
//   2020Q4      2
// g(2) = (2 + 1) / (8 + 7) = 0.2 over Q1 and Q2; g(1) = (2 + 3 + 1) / (6 + 6 + 6) = 1/3 over
// Q1..Q3.  F(1) = 1 - g(2) = 0.8, F(0) = 0.8 (1 - 1/3) = 8/15.
std::vector<DelayCase> HandCase(int stratum = 0) {
    std::vector<DelayCase> c;
    Add(c, 0, 0, 4, stratum), Add(c, 0, 1, 2, stratum), Add(c, 0, 2, 2, stratum), Add(c, 0, 3, 1, stratum);
    Add(c, 1, 0, 3, stratum), Add(c, 1, 1, 3, stratum), Add(c, 1, 2, 1, stratum);
    Add(c, 2, 0, 5, stratum), Add(c, 2, 1, 1, stratum);
    Add(c, 3, 0, 2, stratum);
    return c;
}

DelayOptions HandOptions() {
    DelayOptions o;
    o.extraction_month = kYear + 11;
    o.months_per_unit = 3;
    o.longest_delay = 2;
    return o;
}

TEST(DelayEstimate, SmallCaseByHand) {
    std::vector<DelayFit> fits;
    std::string error;
    ASSERT_TRUE(Adjust_EstimateDelay(HandCase(), HandOptions(), fits, error)) << error;
    ASSERT_EQ(fits.size(), 1u);
    const DelayFit &f = fits[0];
    EXPECT_EQ(f.cases, 24);
    EXPECT_EQ(f.beyond_longest, 1);
    EXPECT_NEAR(f.hazard[1], 1.0 / 3, 1e-9);
    EXPECT_NEAR(f.hazard[2], 0.2, 1e-9);
    EXPECT_NEAR(f.distribution[0], 8.0 / 15, 1e-9);
    EXPECT_NEAR(f.distribution[1], 0.8 / 3, 1e-9);
    EXPECT_NEAR(f.distribution[2], 0.2, 1e-9);
    ASSERT_EQ(f.periods.size(), 4u);
    const double notified[] = {1, 1, 0.8, 8.0 / 15}, observed[] = {9, 7, 6, 2};
    // Var log F(a) = sum over j > a of g(j) / (R(j) (1 - g(j))): 1/60 for F(1), 1/36 + 1/60 for F(0).
    const double log_sd[] = {0, 0, std::sqrt(1.0 / 60), std::sqrt(1.0 / 36 + 1.0 / 60)};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(f.periods[t].first_month, kYear + 3 * t);
        EXPECT_EQ(f.periods[t].observed, observed[t]);
        EXPECT_NEAR(f.periods[t].notified, notified[t], 1e-9) << t;
        EXPECT_NEAR(f.periods[t].log_sd, log_sd[t], 1e-7) << t;
        EXPECT_NEAR(f.periods[t].adjusted, observed[t] / notified[t], 1e-8) << t;
    }
    // The year: 9 + 7 + 7.5 + 3.75 = 27.25 of 24 observed.  With Var alpha(1) = 1 / (18 g (1 - g))
    // = 1/4 and Var alpha(2) = 1 / (15 g (1 - g)) = 5/12, the adjusted count's gradient (1.25,
    // 2.25) gives the variance 1.25^2 / 4 + 2.25^2 5/12 = 2.5.
    ASSERT_EQ(f.years.size(), 1u);
    const DelayYear &y = f.years[0];
    EXPECT_EQ(y.year, 2020);
    EXPECT_EQ(y.observed, 24);
    EXPECT_NEAR(y.adjusted, 27.25, 1e-8);
    EXPECT_NEAR(y.factor, 27.25 / 24, 1e-9);
    const double sd_log = std::sqrt(2.5) / 27.25;
    EXPECT_NEAR(y.factor_upper, 27.25 / 24 * std::exp(1.959963985 * sd_log), 1e-7);
    EXPECT_NEAR(y.factor_lower, 27.25 / 24 * std::exp(-1.959963985 * sd_log), 1e-7);
}

TEST(DelayEstimate, AWindowLeavesTheEarlierCasesOutOfTheEstimate) {
    // The hand case and, a year earlier (2019Q1), 5 cases notified at once and 5 two quarters
    // later.  With every period they enter the risk sets: g(2) = (3 + 5) / (15 + 10) = 8/25,
    // g(1) = (6 + 0) / (18 + 5) = 6/23.  A window of one year is widened to the longest delay
    // and a year more, six quarters (2019Q3 .. 2020Q4), and leaves them out: the hand case's
    // hazards.  Either way they are counted, old enough to be notified (factor 1).
    std::vector<DelayCase> cases = HandCase();
    Add(cases, -4, 0, 5), Add(cases, -4, 2, 5);
    struct Case {
        int window;
        double g1, g2;
    };
    for (const Case &c : {Case{0, 6.0 / 23, 8.0 / 25}, Case{1, 1.0 / 3, 0.2}, Case{2, 6.0 / 23, 8.0 / 25}}) {
        DelayOptions o = HandOptions();
        o.window_years = c.window;
        std::vector<DelayFit> fits;
        std::string error;
        ASSERT_TRUE(Adjust_EstimateDelay(cases, o, fits, error)) << error;
        const DelayFit &f = fits[0];
        EXPECT_NEAR(f.hazard[1], c.g1, 1e-9) << c.window;
        EXPECT_NEAR(f.hazard[2], c.g2, 1e-9) << c.window;
        EXPECT_EQ(f.cases, 34) << c.window;
        ASSERT_EQ(f.years.size(), 2u) << c.window;
        EXPECT_EQ(f.years[0].observed, 10) << c.window;
        EXPECT_EQ(f.years[0].factor, 1.0) << c.window;
        EXPECT_NEAR(f.years[1].adjusted, 9 + 7 + 6 / (1 - c.g2) + 2 / ((1 - c.g1) * (1 - c.g2)), 1e-8) << c.window;
    }
}

TEST(DelayEstimate, StrataAreEstimatedApart) {
    // Stratum 2 holds the hand case; stratum 1 only cases notified at once, five to a record.
    std::vector<DelayCase> cases = HandCase(1);
    for (int q = 0; q < 4; ++q) cases.push_back({kYear + 3 * q, kYear + 3 * q + 2, 0, 5.0});
    DelayOptions o = HandOptions();
    o.strata = 2;
    std::vector<DelayFit> fits;
    std::string error;
    ASSERT_TRUE(Adjust_EstimateDelay(cases, o, fits, error)) << error;
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_NEAR(fits[1].periods[3].notified, 8.0 / 15, 1e-9);
    // Without any delay nothing is inflated, exactly.
    for (const DelayPeriod &p : fits[0].periods) {
        EXPECT_EQ(p.notified, 1.0);
        EXPECT_EQ(p.adjusted, p.observed);
    }
    EXPECT_EQ(fits[0].years[0].adjusted, 20.0);
    EXPECT_EQ(fits[0].years[0].factor_upper, 1.0);
}

TEST(DelayEstimate, MonthsAndQuartersCountTheSameDelaysApart) {
    // One case diagnosed in the last month of a quarter and notified a month later has a delay
    // of one quarter (it crosses into the next) and of one month.
    std::vector<DelayCase> cases;
    for (int i = 0; i < 20; ++i) cases.push_back({kYear + 2, kYear + 2, 0});
    for (int i = 0; i < 10; ++i) cases.push_back({kYear + 2, kYear + 3, 0});
    for (int i = 0; i < 20; ++i) cases.push_back({kYear + 5, kYear + 5, 0});
    DelayOptions o;
    o.extraction_month = kYear + 5;
    o.longest_delay = 1;
    for (int unit : {1, 3}) {
        o.months_per_unit = unit;
        std::vector<DelayFit> fits;
        std::string error;
        ASSERT_TRUE(Adjust_EstimateDelay(cases, o, fits, error)) << error;
        EXPECT_NEAR(fits[0].hazard[1], 1.0 / 3, 1e-9) << unit;
        EXPECT_NEAR(fits[0].periods.back().notified, 2.0 / 3, 1e-9) << unit;
        EXPECT_EQ(fits[0].periods.size(), unit == 1 ? 4u : 2u);
    }
}

TEST(DelayEstimate, RefusesWhatItCannotEstimate) {
    struct Case {
        const char *what;
        std::vector<DelayCase> cases;
        int unit, longest, strata;
        const char *message;
        int window = 0;
    };
    const int x = kYear + 11;
    const Case table[] = {
        {"notified before diagnosis", {{x - 2, x - 3, 0}}, 3, 2, 1, "notified before its diagnosis"},
        {"notified after extraction", {{x - 2, x + 1, 0}}, 3, 2, 1, "after the extraction"},
        {"a stratum without cases", {{x - 9, x - 9, 0}, {x - 6, x - 3, 0}}, 3, 1, 2, "stratum 2: no case"},
        {"unit of five months", {{x, x, 0}}, 5, 2, 1, "divide the year"},
        {"longest delay of zero", {{x, x, 0}}, 3, 0, 1, "longest delay"},
        {"too short a history", {{x - 3, x, 0}, {x, x, 0}}, 3, 4, 1, "early enough to show a delay of 2"},
        {"every early case at the longest delay", {{x - 3, x, 0}, {x, x, 0}}, 3, 1, 1, "run off to infinity"},
        {"a stratum number out of range", {{x, x, 3}}, 3, 1, 2, "no valid stratum"},
        {"a record of no cases", {{x, x, 0, 0.0}}, 3, 1, 1, "not a positive number"},
        {"a window of negative years", {{x, x, 0}}, 3, 1, 1, "window", -1},
    };
    for (const Case &c : table) {
        DelayOptions o;
        o.extraction_month = x;
        o.months_per_unit = c.unit;
        o.longest_delay = c.longest;
        o.strata = c.strata;
        o.window_years = c.window;
        std::vector<DelayFit> fits;
        std::string error;
        EXPECT_FALSE(Adjust_EstimateDelay(c.cases, o, fits, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

TEST(DelayEstimate, DrawnCoefficientsGiveTheYearsAdjustedCounts) {
    std::vector<DelayFit> fits;
    std::string error;
    const DelayOptions o = HandOptions();
    ASSERT_TRUE(Adjust_EstimateDelay(HandCase(), o, fits, error)) << error;
    std::vector<double> years;
    Adjust_DelayAdjustedYears(fits[0], o, fits[0].coefficients, years);
    ASSERT_EQ(years.size(), 1u);
    EXPECT_NEAR(years[0], 27.25, 1e-9);
    // Hazards of 1/2 for both delays: F(1) = 1/2, F(0) = 1/4: 9 + 7 + 6 * 2 + 2 * 4.
    Adjust_DelayAdjustedYears(fits[0], o, Eigen::VectorXd::Zero(2), years);
    EXPECT_NEAR(years[0], 36.0, 1e-9);
}

// Five years of quarters with delays that lengthen over the years, truncated at the extraction.
std::vector<DelayCase> SimulatedCases(int longest) {
    AdjustRandom rng(20261225, 0);
    std::vector<DelayCase> cases;
    const int quarters = 20;
    for (int t = 0; t < quarters; ++t) {
        const double slow = 0.35 + 0.3 * t / quarters;  // chance of each further quarter of delay
        for (int i = 0; i < 80; ++i) {
            int d = 0;
            while (d < longest && rng.Uniform() < slow) ++d;
            if (t + d >= quarters) continue;
            cases.push_back({kYear + 3 * t + (i % 3), kYear + 3 * (t + d) + (i % 3), 0});
        }
    }
    return cases;
}

const char *kDelayReference = R"PY(
import sys
try:
    import numpy as np
    import statsmodels.api as sm
    from scipy.optimize import minimize
except ImportError as e:
    sys.stderr.write("numpy, scipy or statsmodels missing: %s\n" % e)
    sys.exit(77)
rows = np.loadtxt("cases.csv", delimiter=",", skiprows=1, dtype=int)
D = int(open("longest.txt").read())
t, d = rows[:, 0], rows[:, 1]
T = 19
n = np.zeros((T + 1, D + 1))
for ti, di in zip(t, d):
    if di <= D:
        n[ti, di] += 1
# The risk sets of the reverse-time hazards, as a binomial regression with a trend.
y, trials, X = [], [], []
for dd in range(1, D + 1):
    for tt in range(0, T - dd + 1):
        r = n[tt, : dd + 1].sum()
        if r > 0:
            y.append(n[tt, dd]); trials.append(r)
            X.append([1.0 if j == dd else 0.0 for j in range(1, D + 1)] + [(tt - T) / 4.0, (tt - T) / 4.0 * dd / D])
y, trials, X = np.array(y), np.array(trials), np.array(X)
fit = sm.GLM(np.column_stack([y, trials - y]), X, family=sm.families.Binomial()).fit(tol=1e-12)
for v in fit.params: print("%.12g" % v)
for v in fit.bse: print("%.12g" % v)
# Without the trend: the truncated multinomial likelihood maximised directly.
def negll(q):
    p = np.exp(np.concatenate([[0.0], q])); p /= p.sum()
    ll = 0.0
    for tt in range(T + 1):
        a = min(T - tt, D)
        F = p[: a + 1].sum()
        ll += (n[tt, : a + 1] * np.log(p[: a + 1])).sum() - n[tt, : a + 1].sum() * np.log(F)
    return -ll
res = minimize(negll, np.zeros(D), method="BFGS", options={"gtol": 1e-10})
p = np.exp(np.concatenate([[0.0], res.x])); p /= p.sum()
for a in range(D): print("%.12g" % p[: a + 1].sum())
)PY";

TEST(DelayEstimate, AgreesWithDirectMaximisationAndBinomialRegression) {
    const int longest = 5;
    const std::vector<DelayCase> cases = SimulatedCases(longest);
    std::ostringstream csv;
    csv << "quarter,delay\n";
    for (const DelayCase &c : cases) csv << (c.diagnosis_month - kYear) / 3 << "," << (c.notification_month - c.diagnosis_month) / 3 << "\n";
    const tarn::test::ReferenceRun ref =
        tarn::test::RunReference("/usr/bin/python3", kDelayReference, {{"cases.csv", csv.str()}, {"longest.txt", std::to_string(longest)}});
    if (ref.skipped) GTEST_SKIP() << ref.why;
    ASSERT_FALSE(ref.failed) << ref.why;
    const int parameters = longest + 2;  // a level per delay, the trend and its change with the delay
    ASSERT_EQ(ref.numbers.size(), 2u * parameters + longest);

    DelayOptions o;
    o.extraction_month = kYear + 59;
    o.longest_delay = longest;
    o.trend = true;
    std::vector<DelayFit> fits;
    std::string error;
    ASSERT_TRUE(Adjust_EstimateDelay(cases, o, fits, error)) << error;
    ASSERT_EQ(fits[0].coefficients.size(), parameters);
    EXPECT_GT(std::fabs(fits[0].coefficients[longest] + fits[0].coefficients[longest + 1]), 0.1);  // the simulated trend is seen
    for (int j = 0; j < parameters; ++j) {
        EXPECT_NEAR(fits[0].coefficients[j], ref.numbers[j], 1e-7) << j;
        EXPECT_NEAR(std::sqrt(fits[0].covariance(j, j)), ref.numbers[parameters + j], 1e-7) << j;
    }
    o.trend = false;
    ASSERT_TRUE(Adjust_EstimateDelay(cases, o, fits, error)) << error;
    const std::vector<DelayPeriod> &p = fits[0].periods;
    for (int a = 0; a < longest; ++a) EXPECT_NEAR(p[p.size() - 1 - a].notified, ref.numbers[2 * parameters + a], 1e-6) << a;
}

}  // namespace
}  // namespace tarn_host
