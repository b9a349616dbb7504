// Rubin's rules on a case worked by hand, and the t quantile against R's qt.
#include <gtest/gtest.h>

#include <cmath>

#include "combine.h"

namespace tarn_host {
namespace {

TEST(RubinRules, SmallCaseByHand) {
    // q = 2, W = 0.5, B = ((1)^2 + 0 + 1) / 2 = 1, T = 0.5 + 4/3, nu = 2 (1 + 0.5 / (4/3))^2 = 3.78125.
    const RubinEstimate r = Adjust_CombineRubin({1, 2, 3}, {0.4, 0.5, 0.6}, 0.95);
    EXPECT_DOUBLE_EQ(r.estimate, 2);
    EXPECT_DOUBLE_EQ(r.within, 0.5);
    EXPECT_DOUBLE_EQ(r.between, 1);
    EXPECT_NEAR(r.total, 0.5 + 4.0 / 3, 1e-12);
    EXPECT_NEAR(r.degrees_of_freedom, 3.78125, 1e-12);
    // qt(0.975, 3.78125) = 2.840953 in R
    EXPECT_NEAR(r.upper, 2 + 2.840953 * std::sqrt(0.5 + 4.0 / 3), 0.01);
    EXPECT_NEAR(r.lower + r.upper, 4, 1e-12);
    // Identical analyses: no between-imputation variance and the normal's limits.
    const RubinEstimate same = Adjust_CombineRubin({5, 5}, {1, 1}, 0.95);
    EXPECT_EQ(same.between, 0);
    EXPECT_TRUE(std::isinf(same.degrees_of_freedom));
    EXPECT_NEAR(same.upper, 5 + 1.959964, 1e-6);
}

TEST(RubinRules, StudentQuantileAgreesWithR) {
    struct Case { double p, nu, r_value; };  // qt(p, nu) in R
    const Case table[] = {{0.975, 3, 3.182446}, {0.975, 10, 2.228139}, {0.975, 30, 2.042272},
                          {0.95, 5, 2.015048},  {0.995, 20, 2.845340}, {0.975, INFINITY, 1.959964}};
    for (const Case &c : table) EXPECT_NEAR(Adjust_StudentQuantile(c.p, c.nu), c.r_value, 2e-3 * c.r_value) << c.nu;
}

}  // namespace
}  // namespace tarn_host
