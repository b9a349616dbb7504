// The uniform stream package against exact integer arithmetic: every value it yields is
// fixed by its constants and default seeds, so the reference here recomputes them with
// 64/128-bit products instead of the package's overflow-free decompositions.
#include "uncertainty/streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tarn {
namespace {

// The product is formed in 128 bits before the remainder is taken, so it is exact for any 64-bit
// operands. With non-negative operands and a positive modulus the result lies in 0..m-1.
std::int64_t MulMod(std::int64_t a, std::int64_t b, std::int64_t m) {
    return static_cast<std::int64_t>((static_cast<__int128>(a) * b) % m);
}

// Square and multiply: each bit of e that is set multiplies the current square into r. For e = 5
// (binary 101), r takes a and then a^4, skipping a^2. An exponent of 0 returns 1.
std::int64_t PowMod(std::int64_t a, unsigned __int128 e, std::int64_t m) {
    std::int64_t r = 1;
    while (e > 0) {
        if (e & 1) r = MulMod(r, a, m);
        a = MulMod(a, a, m);
        e >>= 1;
    }
    return r;
}

// Compares field by field, so a field added to RngState has to be added here too, or a change to
// it would pass unnoticed.
bool SameState(const RngState &a, const RngState &b) {
    if (a.initialized != b.initialized || a.current_generator != b.current_generator) return false;
    for (int g = 0; g < kRngGenerators; ++g) {
        if (a.initial_seed1[g] != b.initial_seed1[g] || a.initial_seed2[g] != b.initial_seed2[g] ||
            a.last_seed1[g] != b.last_seed1[g] || a.last_seed2[g] != b.last_seed2[g] ||
            a.current_seed1[g] != b.current_seed1[g] || a.current_seed2[g] != b.current_seed2[g] ||
            a.antithetic[g] != b.antithetic[g])
            return false;
    }
    return true;
}

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Streams, MultmodIsExactModularProduct) {
    std::mt19937_64 rng(20240611);
    const std::int32_t moduli[] = {kRngM1, kRngM2, 2147483647, 1073741789, 40000, 32771, 3};
    for (std::int32_t m : moduli) {
        // Both factors stay in 1..m-1, the range MULTMOD accepts without a report. For modulus 3
        // that leaves just 1 and 2.
        std::uniform_int_distribution<std::int32_t> any(1, m - 1);
        for (int i = 0; i < 200000; ++i) {
            std::int32_t a = any(rng);
            const std::int32_t s = any(rng);
            // Also the corners of the decomposition: a below h, a at and above h * h.
            if (i % 5 == 1) a = 1 + static_cast<std::int32_t>(rng() % 32767) % (m - 1);
            // The size check also keeps the inner modulus positive: 1073741789 lies below 2^30 and
            // skips this corner. The sum reaches at most m - 1.
            if (i % 5 == 2 && m > 1073741824) a = 1073741824 + static_cast<std::int32_t>(rng() % (m - 1073741824));
            ASSERT_EQ(MULTMOD(a, s, m), MulMod(a, s, m)) << a << " * " << s << " mod " << m;
        }
        // The largest legal pair. Since m - 1 is -1 modulo m, the product is 1 for every modulus,
        // as in 2 * 2 mod 3.
        ASSERT_EQ(MULTMOD(m - 1, m - 1, m), MulMod(m - 1, m - 1, m));
    }
}

TEST(Streams, SplittingConstantsAndGeneratorOneSeed) {
    // The cast comes before the shift because 1 << 50 would overflow a 32-bit int.
    const unsigned __int128 two50 = static_cast<unsigned __int128>(1) << 50;
    EXPECT_EQ(kRngStep1, PowMod(kRngA1, two50, kRngM1));
    EXPECT_EQ(kRngStep2, PowMod(kRngA2, two50, kRngM2));

    // The generator state is shared by the tests in this program, so the default seeds are
    // restored before any are read.
    INITIALIZE();
    std::int32_t s1 = 0, s2 = 0;
    IG_MEMORY(RngAccess::get, 1, s1, s2);
    EXPECT_EQ(s1, MulMod(2082007225, 1234567890, kRngM1));
    EXPECT_EQ(s2, MulMod(784306273, 123456789, kRngM2));
    // Generator 31 starts 31 * 2^50 steps into each component.
    IG_MEMORY(RngAccess::get, 31, s1, s2);
    EXPECT_EQ(s1, MulMod(PowMod(kRngA1, two50 * 31, kRngM1), 1234567890, kRngM1));
    EXPECT_EQ(s2, MulMod(PowMod(kRngA2, two50 * 31, kRngM2), 123456789, kRngM2));
    // Starts at an invalid index, so reading 0 shows that the call stored the current generator.
    std::int32_t g = -1;
    CGN_MEMORY(RngAccess::get, g);
    EXPECT_EQ(g, 0);
}

TEST(Streams, OutputsFromDefaultSeedsMatchExactRecurrence) {
    INITIALIZE();
    std::int64_t s1 = 1234567890, s2 = 123456789;
    // First draw: s1 becomes 1435150771 and s2 739987727, and their difference is 695163044.
    // Products stay below 2^47, so 64 bits suffice here.
    for (int i = 0; i < 100000; ++i) {
        s1 = s1 * 40014 % kRngM1;
        s2 = s2 * 40692 % kRngM2;
        std::int64_t z = s1 - s2;
        // Folds zero and negative differences into the output range; a difference of 0 becomes
        // kRngM1 - 1, so zero is not an output.
        if (z < 1) z += kRngM1 - 1;
        ASSERT_EQ(I4_UNI(), z) << "draw " << i + 1;
    }
    // Restarting the generator replays its stream; an antithetic generator mirrors it.
    INIT_GENERATOR();
    const std::int32_t first = I4_UNI();
    EXPECT_EQ(first, 695163044);
    // Rewinds again, since the draw above advanced the stream and the mirror must be taken of the
    // same first value.
    INIT_GENERATOR();
    Rng_State().antithetic[0] = true;
    EXPECT_EQ(I4_UNI(), kRngM1 - first);
    // The flag lives in the shared state and would otherwise mirror later draws from generator 0.
    Rng_State().antithetic[0] = false;
    // The largest integer output still maps strictly below 1.
    EXPECT_LT(2147483562.0 * kRngUniformScale, 1.0);
}

TEST(Streams, FirstUseInitialisesOnceWithNotes) {
    Rng_State() = RngState{};  // as freshly loaded
    testing::internal::CaptureStdout();
    const double u1 = R4_UNI_01();
    const double u2 = R4_UNI_01();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Exactly one note after two draws: the first draw initialises the package and the second
    // finds it ready.
    EXPECT_EQ(Count(out, "R4_UNI_01 - Note:\n  Initializing RNGLIB package.\n"), 1u);
    EXPECT_EQ(Count(out, "INITIALIZE - Note:\n  The RNGLIB package has been initialized.\n"), 1u);
    // The same first integer as I4_UNI gives, scaled to about 0.32371. The comparison is exact, so
    // the scaling must be done in double precision.
    EXPECT_EQ(u1, 695163044 * 4.656613057e-10);
    EXPECT_EQ(u2, 696626468 * 4.656613057e-10);
}

TEST(Streams, BreachedPreconditionsReportAndTouchNothing) {
    INITIALIZE();
    // A copy by value, so later writes to the live state cannot alter the reference.
    const RngState before = Rng_State();
    testing::internal::CaptureStderr();
    // Marker values: a rejected get must leave them as they are. Index 32 is the first past the
    // valid range, as 31 is accepted above.
    std::int32_t s1 = 11, s2 = 22;
    CG_MEMORY(RngAccess::get, 32, s1, s2);
    IG_MEMORY(RngAccess::set, -1, s1, s2);
    LG_MEMORY(RngAccess::set, 1000, s1, s2);
    std::int32_t g = 32;
    CGN_MEMORY(RngAccess::set, g);
    // The reports do not end the program, so one capture collects them all. These three calls
    // breach a < m, s > 0 and s < m in turn.
    const std::int32_t r1 = MULTMOD(kRngM1, 5, kRngM1);
    const std::int32_t r2 = MULTMOD(7, 0, 100);
    const std::int32_t r3 = MULTMOD(7, 150, 100);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(s1, 11);
    EXPECT_EQ(s2, 22);
    EXPECT_TRUE(SameState(before, Rng_State()));
    EXPECT_NE(err.find("\nCG_MEMORY - Fatal error!\n  Input generator index G is out of bounds.\n"), std::string::npos);
    EXPECT_NE(err.find("\nIG_MEMORY - Fatal error!\n"), std::string::npos);
    EXPECT_NE(err.find("\nLG_MEMORY - Fatal error!\n"), std::string::npos);
    EXPECT_NE(err.find("\nCGN_MEMORY - Fatal error!\n"), std::string::npos);
    EXPECT_NE(err.find("MULTMOD - Fatal error!\n  M <= A.\n"), std::string::npos);
    EXPECT_NE(err.find("MULTMOD - Fatal error!\n  S <= 0.\n"), std::string::npos);
    EXPECT_NE(err.find("MULTMOD - Fatal error!\n  M <= S.\n"), std::string::npos);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    // The breach is reported, yet the product is still reduced: 1050 - 10 * 100 = 50.
    EXPECT_EQ(r3, 50);  // 7 * 150 mod 100
}

}  // namespace
}  // namespace tarn
