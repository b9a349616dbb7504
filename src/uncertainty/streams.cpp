// Uniform random streams on L'Ecuyer and Cote's combined generator. All state is in one
// RngState record; the library only ever advances generator 0, the other 31 are seeded so
// that the package keeps its splitting layout.
#include "uncertainty/streams.h"

#include <cstdint>
#include <cstdio>

namespace tarn {

namespace {

// Schrage decomposition of the two components: m = a * q + r with r < q, so that
// a * (s mod q) - r * (s div q) stays inside 32 bits.
constexpr std::int32_t kQ1 = kRngM1 / kRngA1;  // 53668
constexpr std::int32_t kR1 = kRngM1 % kRngA1;  // 12211
constexpr std::int32_t kQ2 = kRngM2 / kRngA2;  // 52774
constexpr std::int32_t kR2 = kRngM2 % kRngA2;  // 3791

bool ValidGenerator(std::int32_t g) { return g >= 0 && g < kRngGenerators; }

void ReportBadGenerator(const char *operation) {
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "%s - Fatal error!\n", operation);
    std::fprintf(stderr, "  Input generator index G is out of bounds.\n");
}

// The residue in 0..m-1 of p. The partial results below can fall further than one modulus
// below zero when m is small next to h * h, so a single addition of m would not do.
inline std::int32_t Wrap(std::int32_t p, std::int32_t m) { return p < 0 ? (p + 1) % m + m - 1 : p; }

// p - k * (m mod b) + b * (s mod (m div b)): b * s mod m added to p, for 0 < b < 32768.
std::int32_t AddProduct(std::int32_t p, std::int32_t b, std::int32_t s, std::int32_t m) {
    const std::int32_t q = m / b;
    const std::int32_t k = s / q;
    p = p - k * (m - b * q);
    if (p > 0) p -= m;
    p = p + b * (s - k * q);
    return Wrap(p, m);
}

// h * s mod m for h = 32768 with m = h * qh + rh.
std::int32_t TimesH(std::int32_t s, std::int32_t m) {
    constexpr std::int32_t h = 32768;
    const std::int32_t qh = m / h;
    const std::int32_t rh = m - h * qh;
    const std::int32_t k = s / qh;
    return Wrap(h * (s - k * qh) - k * rh, m);
}

}  // namespace

RngState &Rng_State() {
    static RngState state{};
    return state;
}

namespace {
// The three seed-pair stores differ only in which pair of arrays they read or write.
void SeedPairMemory(const char *name, RngAccess access, std::int32_t g, std::int32_t *store1,
                    std::int32_t *store2, std::int32_t &seed1, std::int32_t &seed2) {
    if (!ValidGenerator(g)) {
        ReportBadGenerator(name);
        return;
    }
    if (access == RngAccess::get) {
        seed1 = store1[g];
        seed2 = store2[g];
    } else {
        store1[g] = seed1;
        store2[g] = seed2;
    }
}
}  // namespace

void CG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2) {
    RngState &st = Rng_State();
    SeedPairMemory("CG_MEMORY", access, g, st.current_seed1, st.current_seed2, seed1, seed2);
}

void IG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2) {
    RngState &st = Rng_State();
    SeedPairMemory("IG_MEMORY", access, g, st.initial_seed1, st.initial_seed2, seed1, seed2);
}

void LG_MEMORY(RngAccess access, std::int32_t g, std::int32_t &seed1, std::int32_t &seed2) {
    RngState &st = Rng_State();
    SeedPairMemory("LG_MEMORY", access, g, st.last_seed1, st.last_seed2, seed1, seed2);
}

void CGN_MEMORY(RngAccess access, std::int32_t &g) {
    RngState &st = Rng_State();
    if (access == RngAccess::get) {
        g = st.current_generator;
        return;
    }
    if (!ValidGenerator(g)) {
        ReportBadGenerator("CGN_MEMORY");
        return;
    }
    st.current_generator = g;
}

std::int32_t MULTMOD(std::int32_t a, std::int32_t s, std::int32_t m) {
    const char *breach = nullptr;
    if (a <= 0) {
        breach = "  A <= 0.\n";
    } else if (m <= a) {
        breach = "  M <= A.\n";
    } else if (s <= 0) {
        breach = "  S <= 0.\n";
    } else if (m <= s) {
        breach = "  M <= S.\n";
    }
    if (breach != nullptr) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "MULTMOD - Fatal error!\n");
        std::fputs(breach, stderr);
        // The caller still gets the residue it asked for, so nothing downstream reads an
        // undefined value.
        if (m <= 0) return 0;
        std::int64_t r = (static_cast<std::int64_t>(a) * s) % m;
        if (r < 0) r += m;
        return static_cast<std::int32_t>(r);
    }

    // a = a1 * h + a0 with h = 32768; a1 itself may reach h once (a1 = h + a1').
    constexpr std::int32_t h = 32768;
    std::int32_t p = 0;
    std::int32_t a0 = a;
    if (a >= h) {
        std::int32_t a1 = a / h;
        a0 = a - h * a1;
        if (a1 >= h) {
            a1 -= h;
            p = TimesH(s, m);
        }
        if (a1 != 0) p = AddProduct(p, a1, s, m);
        p = TimesH(p, m);
    }
    if (a0 != 0) p = AddProduct(p, a0, s, m);
    return p;
}

void INIT_GENERATOR() {
    std::int32_t g = 0;
    CGN_MEMORY(RngAccess::get, g);
    std::int32_t seed1 = 0;
    std::int32_t seed2 = 0;
    IG_MEMORY(RngAccess::get, g, seed1, seed2);
    LG_MEMORY(RngAccess::set, g, seed1, seed2);
    CG_MEMORY(RngAccess::set, g, seed1, seed2);
}

void SET_INITIAL_SEED(std::int32_t seed1, std::int32_t seed2) {
    std::int32_t g = 0;
    CGN_MEMORY(RngAccess::set, g);
    IG_MEMORY(RngAccess::set, g, seed1, seed2);
    INIT_GENERATOR();
    for (g = 1; g < kRngGenerators; ++g) {
        seed1 = MULTMOD(kRngStep1, seed1, kRngM1);
        seed2 = MULTMOD(kRngStep2, seed2, kRngM2);
        IG_MEMORY(RngAccess::set, g, seed1, seed2);
        CGN_MEMORY(RngAccess::set, g);
        INIT_GENERATOR();
    }
    g = 0;
    CGN_MEMORY(RngAccess::set, g);
}

void INITIALIZE() {
    RngState &st = Rng_State();
    // Marked first, so that the seed setting below finds the package ready.
    st.initialized = true;
    for (std::int32_t g = 0; g < kRngGenerators; ++g) {
        CGN_MEMORY(RngAccess::set, g);
        st.antithetic[g] = false;
    }
    SET_INITIAL_SEED(kRngDefaultSeed1, kRngDefaultSeed2);
    std::int32_t g = 0;
    CGN_MEMORY(RngAccess::set, g);
    std::printf("\n");
    std::printf("INITIALIZE - Note:\n");
    std::printf("  The RNGLIB package has been initialized.\n");
}

std::int32_t I4_UNI() {
    RngState &st = Rng_State();
    if (!st.initialized) {
        std::printf("\n");
        std::printf("I4_UNI - Note:\n");
        std::printf("  Initializing RNGLIB package.\n");
        INITIALIZE();
    }
    std::int32_t g = 0;
    CGN_MEMORY(RngAccess::get, g);
    if (!ValidGenerator(g)) {
        // Only reachable by writing the state record directly; fall back to generator 0.
        ReportBadGenerator("I4_UNI");
        g = 0;
    }
    std::int32_t s1 = 0;
    std::int32_t s2 = 0;
    CG_MEMORY(RngAccess::get, g, s1, s2);

    std::int32_t k = s1 / kQ1;
    s1 = kRngA1 * (s1 - k * kQ1) - k * kR1;
    if (s1 < 0) s1 += kRngM1;
    k = s2 / kQ2;
    s2 = kRngA2 * (s2 - k * kQ2) - k * kR2;
    if (s2 < 0) s2 += kRngM2;
    CG_MEMORY(RngAccess::set, g, s1, s2);

    std::int32_t z = s1 - s2;
    if (z < 1) z += kRngM1 - 1;
    if (st.antithetic[g]) z = kRngM1 - z;
    return z;
}

double R4_UNI_01() {
    if (!Rng_State().initialized) {
        std::printf("\n");
        std::printf("R4_UNI_01 - Note:\n");
        std::printf("  Initializing RNGLIB package.\n");
        INITIALIZE();
    }
    return static_cast<double>(I4_UNI()) * kRngUniformScale;
}

}  // namespace tarn
