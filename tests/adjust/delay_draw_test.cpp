// The delay's coefficients drawn for the completed data sets: over many draws the last years'
// factors spread as the delta method's limits say, a seed and a data set give the same
// factors again, the years the delays do not reach keep the factor 1, and without any delay
// every draw leaves the counts as observed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "delay.h"
#include "delay_draw.h"
#include "random.h"

namespace tarn_host {
namespace {

constexpr int kYear = 2016 * 12;  // January 2016 as a month count

// Five years of quarters, 1500 diagnoses a quarter, each notified after a geometric number of
// quarters whose chance of one more lengthens over the years; truncated at the extraction at
// the end of 2020.  `notified_at_once`: every case in its quarter of diagnosis.
std::vector<DelayCase> Cases(bool notified_at_once) {
    AdjustRandom rng(4242, 0);
    std::vector<DelayCase> cases;
    const int quarters = 20, longest = 6;
    for (int t = 0; t < quarters; ++t) {
        const double slow = 0.3 + 0.2 * t / quarters;
        for (int i = 0; i < 1500; ++i) {
            int d = 0;
            while (!notified_at_once && d < longest && rng.Uniform() < slow) ++d;
            if (t + d >= quarters) continue;
            cases.push_back({kYear + 3 * t + (i % 3), kYear + 3 * (t + d) + (i % 3), 0});
        }
    }
    return cases;
}

DelayOptions Options(bool trend) {
    DelayOptions o;
    o.extraction_month = kYear + 5 * 12 - 1;
    o.longest_delay = 6;
    o.trend = trend;
    return o;
}

double Quantile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

TEST(DelayDraws, FactorsSpreadAsTheDeltaMethodsLimits) {
    for (bool trend : {false, true}) {
        SCOPED_TRACE(trend ? "with the trend" : "without the trend");
        const DelayOptions o = Options(trend);
        std::vector<DelayFit> fits;
        std::string error;
        ASSERT_TRUE(Adjust_EstimateDelay(Cases(false), o, fits, error)) << error;
        const DelayFit &fit = fits[0];
        ASSERT_EQ(fit.years.size(), 5u);
        const int draws = 2000;
        std::vector<std::vector<double>> by_year(fit.years.size());
        std::vector<double> f;
        for (int m = 0; m < draws; ++m) {
            ASSERT_TRUE(Adjust_DrawDelayFactors(fit, o, 11, m, f, error)) << error;
            for (size_t y = 0; y < f.size(); ++y) by_year[y].push_back(f[y]);
        }
        // 2016-2018: delays of at most six quarters do not reach back; the factor is 1, exactly.
        for (size_t y = 0; y < 3; ++y)
            for (double v : by_year[y]) ASSERT_EQ(v, 1.0) << fit.years[y].year;
        // 2019 and 2020: the draws' 2.5 and 97.5 % points are the delta method's limits, to
        // a fifth of their half-width, and their median is the estimate to a tenth.  The
        // Monte-Carlo error of 2000 draws is about 4 % of the half-width; the rest is the
        // delta method's linearisation: a small hazard drawn on the logit scale is skewed
        // upwards, so the draws' distribution sits a little above the symmetric limits.
        for (size_t y = 3; y < 5; ++y) {
            const DelayYear &dy = fit.years[y];
            SCOPED_TRACE(dy.year);
            const double half = (dy.factor_upper - dy.factor_lower) / 2;
            ASSERT_GT(dy.factor_lower, 1.0);
            EXPECT_NEAR(Quantile(by_year[y], 0.025), dy.factor_lower, 0.2 * half);
            EXPECT_NEAR(Quantile(by_year[y], 0.975), dy.factor_upper, 0.2 * half);
            EXPECT_NEAR(Quantile(by_year[y], 0.5), dy.factor, 0.1 * half);
        }
    }
}

TEST(DelayDraws, ASeedAndADataSetGiveTheSameFactors) {
    const DelayOptions o = Options(true);
    std::vector<DelayFit> fits;
    std::string error;
    ASSERT_TRUE(Adjust_EstimateDelay(Cases(false), o, fits, error)) << error;
    auto Draw = [&](std::uint64_t seed, int m) {
        std::vector<double> f;
        EXPECT_TRUE(Adjust_DrawDelayFactors(fits[0], o, seed, m, f, error)) << error;
        return f;
    };
    const std::vector<double> first = Draw(3, 4);
    EXPECT_EQ(Draw(3, 4), first);
    EXPECT_NE(Draw(3, 5), first);
    EXPECT_NE(Draw(4, 4), first);
    // The draw is not the estimate.
    EXPECT_NE(first.back(), fits[0].years.back().factor);
}

TEST(DelayDraws, WithoutDelayEveryDrawLeavesTheCountsAsObserved) {
    const DelayOptions o = Options(false);
    std::vector<DelayFit> fits;
    std::string error;
    ASSERT_TRUE(Adjust_EstimateDelay(Cases(true), o, fits, error)) << error;
    ASSERT_EQ(fits[0].coefficients.size(), 0);
    for (int m = 0; m < 5; ++m) {
        std::vector<double> f;
        ASSERT_TRUE(Adjust_DrawDelayFactors(fits[0], o, 1, m, f, error)) << error;
        EXPECT_EQ(f, std::vector<double>(5, 1.0));
    }
}

}  // namespace
}  // namespace tarn_host
