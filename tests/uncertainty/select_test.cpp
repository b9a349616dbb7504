// Selection of the k-th smallest: the value against the standard library, the partition it
// leaves, and the exact rearrangement the London method goes on summing into.
#include "base/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tarn {
namespace {

// One-based copy: slot 0 is a guard that Stat_Select must never touch.
std::vector<double> OneBased(const std::vector<double> &values) {
    std::vector<double> v(values.size() + 1);
    v[0] = -12345.0;
    std::copy(values.begin(), values.end(), v.begin() + 1);
    return v;
}

TEST(StatSelect, MatchesNthElementAndLeavesPartition) {
    std::mt19937 rng(7);
    for (long n : {1L, 2L, 3L, 4L, 5L, 8L, 17L, 100L, 1001L}) {
        for (int ties = 0; ties < 2; ++ties) {
            for (int rep = 0; rep < 20; ++rep) {
                std::vector<double> values(n);
                for (double &x : values) {
                    x = ties ? static_cast<double>(rng() % 4) : std::uniform_real_distribution<>(-1, 1)(rng);
                }
                const long k = 1 + static_cast<long>(rng() % n);
                std::vector<double> ref = values;
                std::nth_element(ref.begin(), ref.begin() + (k - 1), ref.end());
                std::vector<double> v = OneBased(values);
                const double got = Stat_Select(k, n, v.data());
                ASSERT_EQ(got, ref[k - 1]) << "n " << n << " k " << k;
                ASSERT_EQ(v[0], -12345.0);
                ASSERT_EQ(v[k], got);
                for (long i = 1; i < k; ++i) ASSERT_LE(v[i], got);
                for (long i = k + 1; i <= n; ++i) ASSERT_GE(v[i], got);
                std::vector<double> a(v.begin() + 1, v.end()), b = values;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                ASSERT_EQ(a, b);  // a rearrangement, nothing lost or duplicated
            }
        }
    }
}

TEST(StatSelect, ExactRearrangementAndSmallCases) {
    // Traced by hand through the median-of-three partitioning.
    std::vector<double> v = OneBased({3, 1, 4, 1, 5, 9, 2, 6});
    EXPECT_EQ(Stat_Select(3, 8, v.data()), 2.0);
    EXPECT_EQ(v, OneBased({1, 1, 2, 3, 5, 9, 4, 6}));
    EXPECT_EQ(Stat_Select(7, 8, v.data()), 6.0);  // the second selection works on the result
    EXPECT_EQ(v, OneBased({1, 1, 2, 3, 4, 5, 6, 9}));

    std::vector<double> one = OneBased({4.5});
    EXPECT_EQ(Stat_Select(1, 1, one.data()), 4.5);
    std::vector<double> two = OneBased({2.0, 1.0});
    EXPECT_EQ(Stat_Select(2, 2, two.data()), 2.0);
    EXPECT_EQ(two, OneBased({1.0, 2.0}));  // the pair is ordered first
    for (long k = 1; k <= 6; ++k) {
        std::vector<double> same = OneBased({7, 7, 7, 7, 7, 7});
        EXPECT_EQ(Stat_Select(k, 6, same.data()), 7.0);
    }
}

TEST(StatSelect, OutOfRangeArgumentsStayInBounds) {
    std::vector<double> v = OneBased({5, 3, 8});
    EXPECT_EQ(Stat_Select(0, 3, v.data()), 3.0);  // rank below 1: the smallest
    EXPECT_EQ(Stat_Select(9, 3, v.data()), 8.0);  // rank above n: the largest
    std::vector<double> empty = OneBased({});
    EXPECT_TRUE(std::isnan(Stat_Select(1, 0, empty.data())));
    EXPECT_EQ(empty[0], -12345.0);
    // NaN has no order (a bootstrap ratio 0/0 would be one): the selection must still stay
    // inside the vector (the sanitizer build sees any read past it).
    const double nan = std::nan("");
    std::mt19937 rng(3);
    for (int rep = 0; rep < 200; ++rep) {
        const long n = 1 + static_cast<long>(rng() % 40);
        std::vector<double> values(n);
        for (double &x : values) x = (rng() % 3 == 0) ? nan : static_cast<double>(rng() % 10);
        std::vector<double> w = OneBased(values);
        Stat_Select(1 + static_cast<long>(rng() % n), n, w.data());
        ASSERT_EQ(w[0], -12345.0);
    }
}

}  // namespace
}  // namespace tarn
