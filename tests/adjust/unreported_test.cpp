// The draw of the cases not yet notified: over many draws the year's unreported count has the
// negative binomial's mean and variance, (y + 1/2)(1 - F)/F and that plus (y + 1/2)(1 - F)^2/F^2,
// however the year's cases fall into cells; the counts stay whole, an empty cell stays empty,
// and a probability of notification of 1 changes nothing and draws nothing.  The gamma and
// Poisson draws it is made of have their distributions' mean and variance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random.h"
#include "unreported.h"

namespace tarn_host {
namespace {

constexpr int kDraws = 40000;

struct Moments {
    double mean = 0, var = 0;
};

template <class Draw>
Moments Sample(Draw draw) {
    double s = 0, ss = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = draw();
        s += x;
        ss += x * x;
    }
    Moments m;
    m.mean = s / kDraws;
    m.var = (ss - s * m.mean) / (kDraws - 1);
    return m;
}

// Five standard errors of the sample mean and variance of a distribution with variance `var`
// and excess kurtosis `kurtosis`.
void ExpectMoments(const Moments &got, double mean, double var, double kurtosis) {
    EXPECT_NEAR(got.mean, mean, 5 * std::sqrt(var / kDraws));
    EXPECT_NEAR(got.var, var, 5 * var * std::sqrt((2 + kurtosis) / kDraws));
}

TEST(Unreported, YearTotalIsNegativeBinomialWhateverTheCells) {
    struct Case {
        std::vector<double> cells;
        double probability;
    };
    const Case cases[] = {
        {{0, 0, 3}, 0.5},                      // one cell with cases
        {{12, 0, 5, 1, 0, 0, 2}, 0.3},         // a year of several cells, some empty
        {{40, 25, 10, 4, 0, 6}, 0.9},          // nearly all notified
        {{400, 150}, 0.6},                      // large counts (the Poisson in pieces)
    };
    for (const Case &c : cases) {
        double y = 0;
        for (double v : c.cells) y += v;
        const double r = y + 0.5, f = c.probability;
        const double mean = r * (1 - f) / f, var = mean + r * (1 - f) * (1 - f) / (f * f);
        SCOPED_TRACE(testing::Message() << "y " << y << ", F " << f);
        AdjustRandom rng(3, 1);
        bool whole = true, empty_stays = true, never_fewer = true;
        const Moments got = Sample([&] {
            std::vector<double> cells = c.cells;
            Adjust_CompleteCells(cells.data(), static_cast<int>(cells.size()), f, rng);
            double total = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                whole = whole && cells[i] == std::floor(cells[i]);
                empty_stays = empty_stays && (c.cells[i] > 0 || cells[i] == 0);
                never_fewer = never_fewer && cells[i] >= c.cells[i];
                total += cells[i];
            }
            return total - y;
        });
        ExpectMoments(got, mean, var, 6 / r + f * f / (r * (1 - f)));
        EXPECT_TRUE(whole);
        EXPECT_TRUE(empty_stays);
        EXPECT_TRUE(never_fewer);
    }
}

TEST(Unreported, NotifiedForCertainOrNoCaseChangesNothing) {
    struct Case {
        std::vector<double> cells;
        double probability;
    };
    const Case cases[] = {{{7, 0, 3}, 1.0}, {{0, 0, 0}, 0.4}};
    for (const Case &c : cases) {
        AdjustRandom rng(5, 2), fresh(5, 2);
        std::vector<double> cells = c.cells;
        Adjust_CompleteCells(cells.data(), static_cast<int>(cells.size()), c.probability, rng);
        EXPECT_EQ(cells, c.cells);
        EXPECT_EQ(rng.Uniform(), fresh.Uniform());  // nothing was drawn
    }
}

TEST(Unreported, ASeedAndAStreamGiveTheSameCounts) {
    auto Draw = [](std::uint64_t seed, int data_set) {
        AdjustRandom rng(seed, Adjust_UnreportedStream(data_set));
        std::vector<double> cells = {30, 4, 0, 11};
        Adjust_CompleteCells(cells.data(), 4, 0.5, rng);
        return cells;
    };
    EXPECT_EQ(Draw(1, 3), Draw(1, 3));
    EXPECT_NE(Draw(1, 3), Draw(1, 4));
    EXPECT_NE(Draw(1, 3), Draw(2, 3));
}

TEST(Unreported, GammaAndPoissonDrawsHaveTheirMoments) {
    for (double shape : {0.5, 3.0, 40.0}) {
        SCOPED_TRACE(testing::Message() << "gamma shape " << shape);
        AdjustRandom rng(11, 0);
        ExpectMoments(Sample([&] { return Adjust_DrawGamma(shape, rng); }), shape, shape, 6 / shape);
    }
    for (double mean : {0.2, 7.0, 1200.0}) {
        SCOPED_TRACE(testing::Message() << "Poisson mean " << mean);
        AdjustRandom rng(12, 0);
        ExpectMoments(Sample([&] { return Adjust_DrawPoisson(mean, rng); }), mean, mean, 1 / mean);
    }
}

}  // namespace
}  // namespace tarn_host
