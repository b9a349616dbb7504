// The CD4 category model and its multiple imputation: the proportional-odds fit held against
// R's MASS::polr on the same data, the imputations' seed, their parameter draws and their
// recovery of a distribution that is missing at random given a covariate.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "impute.h"
#include "random.h"
#include "reference.h"

namespace tarn_host {
namespace {

double Expit(double e) { return 1.0 / (1.0 + std::exp(-e)); }

// A line list's covariates and a CD4 category (0 highest counts .. 3 lowest) drawn from a
// proportional-odds model in which later years, men, injecting drug use and AIDS at
// diagnosis all mean lower counts.
struct Cases {
    std::vector<double> years;
    std::vector<CategoricalCovariate> covariates{{"sex", {}}, {"transmission", {}}, {"aids", {}}};
    std::vector<int> category;
};

// The cases grouped into patterns of year and covariates, as a preparation keeps them;
// seen[i] is case i's category or -1 when it has no count.
CategoryTable Table(const Cases &c, const std::vector<int> &seen) {
    CategoryTable t;
    t.covariates = {{"sex", {}}, {"transmission", {}}, {"aids", {}}};
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < c.years.size(); ++i) {
        const std::string key = std::to_string(c.years[i]) + "|" + c.covariates[0].values[i] + "|" +
                                c.covariates[1].values[i] + "|" + c.covariates[2].values[i];
        auto [it, added] = index.emplace(key, t.years.size());
        if (added) {
            t.years.push_back(c.years[i]);
            for (int j = 0; j < 3; ++j) t.covariates[j].values.push_back(c.covariates[j].values[i]);
            t.observed.emplace_back(4, 0.0);
            t.missing.push_back(0);
        }
        if (seen[i] >= 0) t.observed[it->second][seen[i]] += 1;
        else ++t.missing[it->second];
    }
    return t;
}

Cases Simulate(int n, std::uint64_t seed) {
    AdjustRandom rng(seed, 0);
    Cases c;
    const char *routes[] = {"HET", "MSM", "PWID"};
    const double route_effect[] = {0.0, -0.6, 0.9};
    const double cuts[] = {-1.0, 0.0, 1.0};
    for (int i = 0; i < n; ++i) {
        const int year = 2005 + static_cast<int>(rng.Uniform() * 16);
        const bool male = rng.Uniform() < 0.6;
        const int route = static_cast<int>(rng.Uniform() * 3);
        const bool aids = rng.Uniform() < 0.15;
        const double u = (year - 2005) / 15.0;
        const double eta = -0.8 * u + 1.2 * (u - 0.5) * (u - 0.5) + 0.3 * male + route_effect[route] + 1.5 * aids;
        const double v = rng.Uniform();
        int k = 0;
        while (k < 3 && v >= Expit(cuts[k] - eta)) ++k;
        c.years.push_back(year);
        c.covariates[0].values.push_back(male ? "M" : "F");
        c.covariates[1].values.push_back(routes[route]);
        c.covariates[2].values.push_back(aids ? "1" : "0");
        c.category.push_back(k);
    }
    return c;
}

const char *kPolrReference = R"R(
ok <- suppressWarnings(requireNamespace("MASS", quietly = TRUE))
if (!ok) { message("R package MASS missing"); quit(status = 77) }
library(splines)
d <- read.csv("cases.csv", colClasses = c("numeric", "character", "character", "character", "integer"))
d$sex <- factor(d$sex); d$transmission <- factor(d$transmission); d$aids <- factor(d$aids)
d$y <- factor(d$y, levels = 0:3, ordered = TRUE)
f <- MASS::polr(y ~ ns(year, knots = c(2010, 2015), Boundary.knots = c(2005, 2020)) + sex + transmission + aids,
                data = d, Hess = TRUE, method = "logistic", control = list(reltol = 1e-12, maxit = 1000))
se <- sqrt(diag(vcov(f)))
k <- c("sexM", "transmissionMSM", "transmissionPWID", "aids1")
cat(sprintf("%.12g\n", c(as.numeric(logLik(f)), f$zeta, coef(f)[k], se[k])))
)R";

TEST(CategoryModel, AgreesWithProportionalOddsRegressionInR) {
    const Cases c = Simulate(800, 7);
    std::ostringstream csv;
    csv << "year,sex,transmission,aids,y\n";
    for (size_t i = 0; i < c.years.size(); ++i)
        csv << c.years[i] << "," << c.covariates[0].values[i] << "," << c.covariates[1].values[i] << ","
            << c.covariates[2].values[i] << "," << c.category[i] << "\n";
    const tarn::test::ReferenceRun ref = tarn::test::RunReference("/usr/bin/Rscript", kPolrReference, {{"cases.csv", csv.str()}});
    if (ref.skipped) GTEST_SKIP() << ref.why;
    ASSERT_FALSE(ref.failed) << ref.why;
    ASSERT_EQ(ref.numbers.size(), 12u);

    Design design;
    std::string error;
    ASSERT_TRUE(Adjust_BuildDesign(c.years, c.covariates, std::vector<bool>(c.years.size(), true), 4, design, error)) << error;
    EXPECT_EQ(design.year_knots, (std::vector<double>{2005, 2010, 2015, 2020}));
    const std::vector<std::string> columns{"year", "year spline 1", "year spline 2", "sex=M",
                                           "transmission=MSM", "transmission=PWID", "aids=1"};
    ASSERT_EQ(design.columns, columns);
    OrdinalFit fit;
    ASSERT_TRUE(Adjust_FitOrdinal(design.x, c.category, {}, 4, fit, error)) << error;
    // The spline bases differ (R's B-spline form, ours truncated powers) but span the same
    // functions, both zero at the first boundary knot: the likelihood, the cut points and the
    // other covariates' coefficients are the same.
    EXPECT_NEAR(fit.log_likelihood, ref.numbers[0], 1e-5 * std::fabs(ref.numbers[0]));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fit.parameters[k], ref.numbers[1 + k], 2e-3) << "cut " << k;
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(fit.parameters[3 + 3 + j], ref.numbers[4 + j], 2e-3) << columns[3 + j];
        EXPECT_NEAR(std::sqrt(fit.covariance(6 + j, 6 + j)), ref.numbers[8 + j], 0.01 * ref.numbers[8 + j]) << columns[3 + j];
    }
}

TEST(CategoryModel, PatternsWithWeightsFitAsTheirCases) {
    const Cases c = Simulate(600, 8);
    const CategoryTable t = Table(c, c.category);
    ASSERT_LT(t.years.size(), 200u);  // the 600 cases share patterns
    std::string error;
    Design per_case, per_pattern;
    ASSERT_TRUE(Adjust_BuildDesign(c.years, c.covariates, std::vector<bool>(c.years.size(), true), 4, per_case, error));
    ASSERT_TRUE(Adjust_BuildDesign(t.years, t.covariates, std::vector<bool>(t.years.size(), true), 4, per_pattern, error));
    std::vector<int> y;
    std::vector<double> w;
    Eigen::MatrixXd x(4 * t.years.size(), per_pattern.x.cols());
    Eigen::Index rows = 0;
    for (size_t i = 0; i < t.years.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            x.row(rows++) = per_pattern.x.row(i);
            y.push_back(k);
            w.push_back(t.observed[i][k]);  // zero weights too: they must count for nothing
        }
    OrdinalFit a, b;
    ASSERT_TRUE(Adjust_FitOrdinal(per_case.x, c.category, {}, 4, a, error)) << error;
    ASSERT_TRUE(Adjust_FitOrdinal(x, y, w, 4, b, error)) << error;
    EXPECT_NEAR(a.log_likelihood, b.log_likelihood, 1e-8);
    for (Eigen::Index j = 0; j < a.parameters.size(); ++j) {
        EXPECT_NEAR(a.parameters[j], b.parameters[j], 1e-8) << j;
        EXPECT_NEAR(a.covariance(j, j), b.covariance(j, j), 1e-9 * a.covariance(j, j)) << j;
    }
}

// Hides categories at random given transmission: most of the injecting drug users' (whose
// counts are lowest), few of the others'.
std::vector<int> HideByRoute(const Cases &c, std::uint64_t seed) {
    AdjustRandom rng(seed, 1);
    std::vector<int> seen = c.category;
    for (size_t i = 0; i < seen.size(); ++i)
        if (rng.Uniform() < (c.covariates[1].values[i] == "PWID" ? 0.7 : 0.15)) seen[i] = -1;
    return seen;
}

TEST(CategoryImputation, RecoversADistributionMissingAtRandom) {
    const Cases c = Simulate(20000, 11);
    const std::vector<int> seen = HideByRoute(c, 12);
    const CategoryTable t = Table(c, seen);
    ImputeOptions o;
    o.imputations = 10;
    ImputeResult r;
    std::string error;
    ASSERT_TRUE(Adjust_ImputeCategories(t, o, r, error)) << error;
    double truth[4] = {0}, complete_case[4] = {0}, observed = 0;
    for (size_t i = 0; i < c.category.size(); ++i) {
        truth[c.category[i]] += 1.0 / c.category.size();
        if (seen[i] >= 0) complete_case[seen[i]] += 1, observed += 1;
    }
    for (int m = 0; m < o.imputations; ++m) {
        double share[4] = {0};
        for (size_t i = 0; i < t.years.size(); ++i)
            for (int k = 0; k < 4; ++k) share[k] += t.observed[i][k] + r.draws[m][4 * i + k];
        for (int k = 0; k < 4; ++k) {
            // The full data's share within Monte-Carlo error, where the cases with a count alone
            // are off by more than 0.04 in the lowest category.
            EXPECT_NEAR(share[k] / seen.size(), truth[k], 0.012) << "imputation " << m << ", category " << k;
        }
    }
    EXPECT_GT(truth[3] - complete_case[3] / observed, 0.04);
}

TEST(CategoryImputation, DrawsTheModelsParametersFromTheirPosterior) {
    // Proper imputation: across data sets the parameters scatter as N(estimate, covariance).
    const Cases c = Simulate(400, 21);
    ImputeOptions o;
    o.imputations = 1000;
    ImputeResult r;
    std::string error;
    ASSERT_TRUE(Adjust_ImputeCategories(Table(c, HideByRoute(c, 22)), o, r, error)) << error;
    const Eigen::Index p = r.fit.parameters.size();
    Eigen::VectorXd mean = Eigen::VectorXd::Zero(p);
    for (const Eigen::VectorXd &t : r.parameter_draws) mean += t / o.imputations;
    Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(p, p);
    for (const Eigen::VectorXd &t : r.parameter_draws) cov += (t - mean) * (t - mean).transpose() / (o.imputations - 1);
    for (Eigen::Index j = 0; j < p; ++j) {
        const double sd = std::sqrt(r.fit.covariance(j, j));
        EXPECT_NEAR(mean[j], r.fit.parameters[j], 4 * sd / std::sqrt(o.imputations)) << j;
        EXPECT_NEAR(std::sqrt(cov(j, j)) / sd, 1.0, 0.1) << j;  // sd of a sample sd: 1/sqrt(2 M) = 0.022
    }
    // and their correlation (the cut points are strongly correlated with one another).
    const double r01 = cov(0, 1) / std::sqrt(cov(0, 0) * cov(1, 1));
    const double t01 = r.fit.covariance(0, 1) / std::sqrt(r.fit.covariance(0, 0) * r.fit.covariance(1, 1));
    EXPECT_NEAR(r01, t01, 0.1);
}

TEST(CategoryImputation, ASeedGivesTheSameDataSets) {
    const Cases c = Simulate(500, 31);
    const CategoryTable t = Table(c, HideByRoute(c, 32));
    auto run = [&](std::uint64_t seed, int m) {
        ImputeOptions o;
        o.seed = seed;
        o.imputations = m;
        ImputeResult r;
        std::string error;
        EXPECT_TRUE(Adjust_ImputeCategories(t, o, r, error)) << error;
        return r.draws;
    };
    const auto a = run(5, 4);
    EXPECT_EQ(run(5, 4), a);
    EXPECT_NE(run(6, 4), a);
    EXPECT_NE(a[0], a[1]);
    // Data set m depends on the seed and m only: fewer imputations give the first ones again.
    const auto two = run(5, 2);
    EXPECT_EQ(two[0], a[0]);
    EXPECT_EQ(two[1], a[1]);
}

TEST(CategoryImputation, RefusesWhatItCannotModel) {
    const Cases c = Simulate(200, 41);
    const CategoryTable good = Table(c, c.category);
    struct Case {
        const char *what;
        CategoryTable table;
        int imputations;
        const char *message;
    };
    CategoryTable none = Table(c, std::vector<int>(200, -1)), no_top = good, negative = good, short_row = good,
                  ragged = good;
    for (auto &row : no_top.observed) row[1] += row[0], row[0] = 0;
    negative.observed[2][1] = -1;
    short_row.observed[0].pop_back();
    ragged.missing.pop_back();
    const Case table[] = {
        {"no count at all", none, 5, "no case has a CD4 count"},
        {"an empty category", no_top, 5, "has no observed case"},
        {"a negative count", negative, 5, "out of range"},
        {"a pattern short of a category", short_row, 5, "wrong number of categories"},
        {"columns of different lengths", ragged, 5, "different lengths"},
        {"no imputation", good, 0, "between 1 and 1000"},
    };
    for (const Case &t : table) {
        ImputeOptions o;
        o.imputations = t.imputations;
        ImputeResult r;
        std::string error;
        EXPECT_FALSE(Adjust_ImputeCategories(t.table, o, r, error)) << t.what;
        EXPECT_NE(error.find(t.message), std::string::npos) << t.what << ": " << error;
    }
}

TEST(CategoryImputation, NothingMissingLeavesNothingToDraw) {
    const Cases c = Simulate(300, 51);
    ImputeOptions o;
    o.imputations = 3;
    ImputeResult r;
    std::string error;
    const CategoryTable t = Table(c, c.category);
    ASSERT_TRUE(Adjust_ImputeCategories(t, o, r, error)) << error;
    ASSERT_EQ(r.draws.size(), 3u);
    for (const auto &d : r.draws) EXPECT_EQ(d, std::vector<int>(4 * t.years.size(), 0));
}

}  // namespace
}  // namespace tarn_host
