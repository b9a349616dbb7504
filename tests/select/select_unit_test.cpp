// The pieces of model choice and of totals that hold the method: the exact parameter count,
// the log-likelihood of a count, the matrix of a new period set, the library's percentile
// rule and which columns of the results add up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "combine/combine.h"
#include "select/grid.h"
#include "select/measures.h"
#include "select/select.h"

namespace {

using namespace tarn_host;

TEST(SelectCount, CountsTheEstimatedWeightsBetasAndDispersions) {
    struct Case {
        const char *what;
        int spline_type;
        bool last_fixed;
        std::vector<double> thetas;   // the fit's line: 0 = fixed or pruned
        int distribution;
        bool aids_fitted, rest_fitted;
        int weights, dispersions;
    };
    const Case cases[] = {
        {"type 2, first weight fixed at 0", 2, false, {0, 40, 170, 420, 700, 640, 520, 480}, 1, true, true, 7, 0},
        {"type 2, last weight fixed: not 0 but not estimated", 2, true, {0, 40, 170, 420, 700, 640, 520, 400}, 1, true, true, 6, 0},
        {"type 2, a leading weight fixed and one pruned", 2, false, {0, 0, 170, 0, 700, 640, 520, 480}, 1, true, true, 5, 0},
        {"type 1 (M-splines): last_weight_fixed has no effect", 1, true, {3, 40, 170, 420, 700, 640, 520}, 1, true, true, 7, 0},
        {"type 3 (equidistant)", 3, false, {0, 1.5, 2, 3, 4, 5}, 1, true, true, 5, 0},
        {"negative binomial: AIDS and one shared dispersion", 2, false, {0, 40, 170, 420}, 2, true, true, 3, 2},
        {"negative binomial without AIDS data", 2, false, {0, 40, 170, 420}, 2, false, true, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ParameterCount p = Select_CountParameters(14, c.thetas.data(), static_cast<int>(c.thetas.size()),
                                                        c.spline_type, c.last_fixed, c.distribution,
                                                        c.aids_fitted, c.rest_fitted);
        EXPECT_EQ(p.betas, 14);
        EXPECT_EQ(p.weights, c.weights);
        EXPECT_EQ(p.dispersions, c.dispersions);
        EXPECT_EQ(p.Total(), 14 + c.weights + c.dispersions);
    }
}

// Against scipy.stats (poisson.logpmf(y, mu) and nbinom.logpmf(y, r, r / (r + mu))).
TEST(SelectLikelihood, LogProbabilityOfACount) {
    struct Case {
        double y, mu, r, want;
    };
    const Case cases[] = {
        {0, 2.5, 0, -2.5},
        {3, 2.5, 0, -1.5428872736055896},
        {17, 12.25, 0, -3.161132521294377},
        {0, 2.5, 4.0, -1.942031263126803},
        {3, 2.5, 4.0, -1.8128333246551205},
        {17, 12.25, 40.0, -3.1291912563780073},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(Select_LogProbability(c.y, c.mu, c.r), c.want, 1e-12) << c.y << " " << c.mu << " " << c.r;
    // The negative binomial tends to the Poisson as the dispersion grows.
    EXPECT_NEAR(Select_LogProbability(17, 12.25, 1e10), -3.161132521294377, 1e-8);
    // A count where the model expects none is impossible, none is certain.
    EXPECT_EQ(Select_LogProbability(2, 0, 0), -INFINITY);
    EXPECT_EQ(Select_LogProbability(0, 0, 4), 0.0);
}

TEST(SelectGrid, ANewPeriodSetTakesThePatternOfThePeriodInForce) {
    const std::vector<int> base = {1980, 1984, 1990, 1996, 2000, 2005};
    const std::vector<std::vector<int>> matrix = {{1, 5, 7, 9, 11, 13}, {2, 5, 7, 9, 11, 13}, {3, 5, 7, 9, 11, 13},
                                                  {4, 6, 8, 10, 12, 14}, {0, 0, 0, 0, 0, 0}};
    // 1995 falls in the period from 1990 (stages 1-3 share a rate, stage 4 its own), 2007 in
    // the one from 2005; each new period has rates of its own.
    const std::vector<std::vector<int>> want = {{1, 5, 7}, {2, 5, 7}, {3, 5, 7}, {4, 6, 8}, {0, 0, 0}};
    const auto got = Select_PeriodMatrix(base, matrix, {1980, 1995, 2007});
    EXPECT_EQ(got, want);
    EXPECT_EQ(Select_BetaCount(got), 8);
    // The configuration's own periods give back its own pattern.
    EXPECT_EQ(Select_PeriodMatrix(base, matrix, base), matrix);
}

TEST(SelectGrid, EveryCombinationOnceInTheGridsOrder) {
    RunConfig c;
    c.knots = 4;
    c.breakpoints = {{1980, 0, 1980, 1980}, {1995, 0, 1995, 1995}};
    c.matrix = {{1, 3}, {2, 3}};
    c.select_knots = {2, 3};
    c.select_periods = {{1980, 1995}, {1980}};
    c.select_distributions = {1, 2};
    const std::vector<Candidate> g = Select_Grid(c);
    std::vector<std::string> names;
    for (const Candidate &m : g) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"k2-s2-p1-poisson", "k2-s2-p1-nb", "k3-s2-p1-poisson", "k3-s2-p1-nb",
                                               "k2-s2-p2-poisson", "k2-s2-p2-nb", "k3-s2-p2-poisson", "k3-s2-p2-nb"}));
    EXPECT_EQ(g.front().n_beta, 3);
    EXPECT_EQ(g.back().matrix, (std::vector<std::vector<int>>{{1}, {2}}));
}

// The library's rule: ranks floor(f n) + 1, at most n (data.md: with up to 39 runs the
// limits are the smallest and the largest; with 40, the second smallest and the largest).
TEST(CombinePercentile, TheLibrarysRanks) {
    auto values = [](int n) {
        std::vector<double> v;
        for (int i = n; i >= 1; --i) v.push_back(i * 10.0);   // descending: the rule sorts
        return v;
    };
    struct Case {
        int n;
        double lo, hi;
    };
    for (const Case &c : {Case{1, 10, 10}, Case{39, 10, 390}, Case{40, 20, 400}, Case{200, 60, 1960}}) {
        EXPECT_EQ(Combine_Percentile(values(c.n), 0.025), c.lo) << c.n;
        EXPECT_EQ(Combine_Percentile(values(c.n), 0.975), c.hi) << c.n;
    }
}

TEST(CombineSum, CountsAddPercentagesFollowRatesAndTimesDoNot) {
    tarn_report::Table a, b;
    a.columns = b.columns = {"year", "N_Und", "N_Alive", "N_Und_Alive_p", "delta1", "t_diag", "LL_HIV"};
    a.rows = {{2015, 100, 400, 25, 0.3, 4.1, 1.5}};
    b.rows = {{2015, 50, 100, 50, 0.6, 2.0, 0.5}};
    const tarn_report::Table s = Combine_Sum({&a, &b});
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0][0], 2015);
    EXPECT_EQ(s.rows[0][1], 150);
    EXPECT_EQ(s.rows[0][2], 500);
    EXPECT_DOUBLE_EQ(s.rows[0][3], 30.0);   // 150 of 500, not 25 + 50
    EXPECT_TRUE(std::isnan(s.rows[0][4]));
    EXPECT_TRUE(std::isnan(s.rows[0][5]));
    EXPECT_EQ(s.rows[0][6], 2.0);
}

}  // namespace

namespace {

using namespace tarn_host;

// A candidate is ranked only when its fit is the model it names; the others keep their
// state and take no rank, and the ranks and distances are among the ranked alone.
TEST(SelectRanking, OnlyFitsOfTheNamedModelAreRanked) {
    struct Case {
        int exit_code;
        const char *main_fit;
        int knots_fitted;
        bool read;
        const char *state;
    };
    const Case cases[] = {
        {0, "converged", 5, true, "ranked"},
        {0, "converged", 4, true, "dropped knots 5 -> 4"},
        {0, "not converged", 5, true, "not converged"},
        {4, "none", -1, false, "failed (exit 4)"},
        {-1, "-", -1, false, "not fitted"},
        {0, "converged", 5, false, "unreadable: no file"},
    };
    std::vector<SelectRow> rows;
    for (const Case &c : cases) {
        SelectRow r;
        r.model.knots = 5;
        r.fit.read = c.read;
        r.fit.problem = "no file";
        r.fit.knots = c.knots_fitted;
        // Every other candidate looks better than the one ranked: it must not matter.
        r.fit.aic = r.fit.bic = rows.empty() ? 100.0 : 1.0;
        Select_Judge(r, c.exit_code, c.main_fit);
        EXPECT_EQ(r.state, c.state);
        rows.push_back(r);
    }
    SelectRow second;
    second.model.knots = 3;
    second.fit.read = true;
    second.fit.knots = 3;
    second.fit.aic = 104.0;
    second.fit.bic = 97.0;
    Select_Judge(second, 0, "converged");
    rows.push_back(second);
    Select_Rank(rows);
    EXPECT_EQ(rows[0].rank_aic, 1);
    EXPECT_EQ(rows[0].rank_bic, 2);
    EXPECT_EQ(rows.back().rank_aic, 2);
    EXPECT_EQ(rows.back().rank_bic, 1);
    EXPECT_DOUBLE_EQ(rows.back().delta_aic, 4.0);
    EXPECT_DOUBLE_EQ(rows[0].delta_bic, 3.0);
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i].rank_aic + rows[i].rank_bic, 0) << rows[i].state;
    const std::vector<const SelectRow *> by_bic = Select_Ordered(rows, 2);
    EXPECT_EQ(by_bic[0], &rows.back());
    EXPECT_EQ(by_bic[1], &rows[0]);
}

}  // namespace
