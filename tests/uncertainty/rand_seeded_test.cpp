// The seeded family: the minimal standard generator against Park and Miller's published
// check value, the shuffle against its definition, the time-of-day seed at the edges of the
// day, and the branch and cache behaviour of the Poisson and normal draws.
#include "base/rand_seeded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tarn {
namespace {

constexpr std::int64_t kM = 2147483647;

std::int32_t Next(std::int64_t x) { return static_cast<std::int32_t>(x * 16807 % kM); }

// Number of generator steps from one seed to another (the uniforms a draw consumed).
int StepsBetween(std::int32_t from, std::int32_t to) {
    int n = 0;
    while (from != to && n < 100000) {
        from = Next(from);
        ++n;
    }
    return n;
}

TEST(RandSeeded, MinimalStandardReachesPublishedValue) {
    // A refill makes 40 steps and each draw one more: 40 + 9960 = 10000 steps from seed 1.
    std::int32_t seed = -1;
    for (int i = 0; i < 9960; ++i) Rand_Uniform(seed);
    EXPECT_EQ(seed, 1043618065);
}

TEST(RandSeeded, ShuffleTableFromItsDefinition) {
    // x[n]: the n-th step from seed 1. The refill stores x[9..40] in table[31..0] and starts
    // from table[0]; each draw returns the entry chosen by the previous output.
    std::int64_t x[43];
    x[0] = 1;
    for (int n = 1; n < 43; ++n) x[n] = Next(x[n - 1]);
    const double scale = 4.656612875245797e-10;

    std::int32_t seed = -1;
    const double r1 = Rand_Uniform(seed);
    const int j1 = static_cast<int>(x[40] / 67108864);
    EXPECT_EQ(r1, x[40 - j1] * scale);
    EXPECT_EQ(seed, x[41]);
    const double r2 = Rand_Uniform(seed);
    const int j2 = static_cast<int>(x[40 - j1] / 67108864);
    EXPECT_EQ(r2, (j2 == j1 ? x[41] : x[40 - j2]) * scale);

    // A positive seed on a filled table continues from that seed without refilling.
    std::int32_t own = 12345;
    Rand_Uniform(own);
    EXPECT_EQ(own, Next(12345));

    // Every non-positive seed whose magnitude is unusable restarts like seed -1; that
    // includes -2147483647 (the seed at 12:59:59), which must not stall on zero.
    double reference[50];
    std::int32_t a = -1;
    for (double &u : reference) u = Rand_Uniform(a);
    for (std::int32_t start : {0, -2147483647, INT32_MIN}) {
        std::int32_t b = start;
        for (int i = 0; i < 50; ++i) {
            const double u = Rand_Uniform(b);
            ASSERT_EQ(u, reference[i]) << "start " << start << " draw " << i;
            ASSERT_GT(u, 0.0);
        }
    }
}

TEST(RandSeeded, TimeSeedOverTheDay) {
    struct Case {
        int h, m, s;
        std::int32_t seed;
    };
    const Case cases[] = {
        {1, 0, 0, -49710},        // x = 1: trunc(2147483647 / 43200)
        {13, 0, 0, -49710},       // the afternoon repeats the morning
        {12, 59, 59, -2147483647},
        {0, 59, 59, -1},          // x = 0 gives 0, taken as 1
        {0, 0, 0, 178907260},     // x = -3599: positive
        {7, 30, 15, -1164015673},
        {19, 30, 15, -1164015673},
        {12, 59, 60, -2147483647},  // a leap second stays in range
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Rand_TimeSeedAt(c.h, c.m, c.s), c.seed) << c.h << ":" << c.m << ":" << c.s;
    }
    EXPECT_NE(Rand_TimeSeed(), 0);
}

TEST(RandSeeded, PoissonBranchAtTwelveAndCacheAcrossMeans) {
    std::int32_t seed = -4242;
    Rand_Uniform(seed);
    // Below 12 every count x costs exactly x + 1 uniforms (multiplication until the product
    // falls below exp(-mean)); from 12 on the rejection method needs two or three uniforms
    // per attempt, which for counts near 12 almost never comes to x + 1.
    for (int i = 0; i < 300; ++i) {
        const std::int32_t before = seed;
        const double x = Rand_Poisson(11.99, seed);
        ASSERT_EQ(StepsBetween(before, seed), static_cast<int>(x) + 1);
    }
    int direct_like = 0;
    for (int i = 0; i < 300; ++i) {
        const std::int32_t before = seed;
        const double x = Rand_Poisson(12.0, seed);
        if (StepsBetween(before, seed) == static_cast<int>(x) + 1) ++direct_like;
    }
    EXPECT_LT(direct_like, 30);
    // Alternating means (the London method's x and y) must not reuse a stale set-up:
    // the pair of means 3 and 150 keeps both sample means where they belong.
    double sum3 = 0.0, sum150 = 0.0;
    for (int i = 0; i < 20000; ++i) {
        sum3 += Rand_Poisson(3.0, seed);
        sum150 += Rand_Poisson(150.0, seed);
    }
    EXPECT_NEAR(sum3 / 20000, 3.0, 5 * std::sqrt(3.0 / 20000));
    EXPECT_NEAR(sum150 / 20000, 150.0, 5 * std::sqrt(150.0 / 20000));
    EXPECT_EQ(Rand_Poisson(0.0, seed), 0.0);
    EXPECT_TRUE(std::isnan(Rand_Poisson(std::nan(""), seed)));
}

// The set-up cache keeps two means, so that draws alternating between two means (the
// London method's two tables) reuse their set-ups; it must not change a single draw.  The
// expected counts were drawn with the one-mean cache this replaced, from the same seed,
// over a cycle of means with repeats, alternations between two, and three in turn, across
// both branches.
TEST(RandSeeded, PoissonDrawsUnchangedByTheTwoMeanCache) {
    std::int32_t seed = -12345;
    const double means[] = {7.5, 30.0, 30.0, 7.5, 110.25, 3.0, 110.25, 30.0};
    const double expected[] = {12, 27, 26, 5, 89, 1, 126, 29, 6, 36, 28, 7,
                               116, 2, 131, 32, 8, 31, 24, 7, 98, 7, 113, 30};
    int i = 0;
    for (int round = 0; round < 3; ++round)
        for (double m : means) {
            EXPECT_EQ(Rand_Poisson(m, seed), expected[i]) << "draw " << i << ", mean " << m;
            ++i;
        }
}

TEST(RandSeeded, NormalSpareSurvivesReseeding) {
    std::int32_t seed = 99;
    Rand_Uniform(seed);
    // Bring the pair into step: after a call that drew uniforms a spare is waiting.
    std::int32_t before = seed;
    Rand_Normal(seed);
    if (seed == before) Rand_Normal(seed);
    // The spare is served without touching the seed, even a fresh negative one.
    seed = -1;
    const double spare = Rand_Normal(seed);
    EXPECT_EQ(seed, -1);
    EXPECT_TRUE(std::isfinite(spare));
    before = seed;
    Rand_Normal(seed);
    EXPECT_NE(seed, before);
}

TEST(RandSeeded, LogGammaMatchesLibrary) {
    for (double x : {1e-3, 0.1, 0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 12.5, 101.0, 1001.0, 1e5}) {
        const double ref = std::lgamma(x);
        EXPECT_NEAR(Math_LogGamma(x), ref, 2e-10 * std::fmax(1.0, std::fabs(ref))) << x;
    }
}

}  // namespace
}  // namespace tarn
