// The seeded random family. The caller owns the seed (normally a fresh Rand_TimeSeed at the
// start of its work); the shuffle table, the Poisson set-up and the normal spare live in a
// RandSeededState record: the process-wide one for serial users, one of its own for a fit on
// a worker thread.
#include "base/rand_seeded.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace tarn {

namespace {

constexpr std::int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::int64_t kMultiplier = 16807;
constexpr std::int64_t kQuotient = 127773;     // kModulus / kMultiplier
constexpr int kTableSize = sizeof(RandSeededState::table) / sizeof(std::int32_t);
constexpr std::int32_t kTableDivisor = 67108864;  // 1 + (kModulus - 1) / kTableSize
constexpr double kScale = 4.656612875245797e-10;  // nearest double to 1 / kModulus
constexpr double kUniformMax = 0.99999988;


// One step of the minimal standard generator, seed = 16807 * seed mod (2^31 - 1).
// k * modulus is subtracted with the quotient estimate of Schrage's method; in 64-bit
// arithmetic both products are exact, which gives the 32-bit Schrage value.
inline std::int32_t AdvanceSeed(std::int32_t seed) {
    const std::int64_t s = seed;
    const std::int64_t k = s / kQuotient;
    std::int64_t next = kMultiplier * s - k * kModulus;
    if (next < 0) next += kModulus;
    return static_cast<std::int32_t>(next);
}

// A seed that is a multiple of the modulus (2147483647 itself, which Rand_TimeSeed yields
// negated at 12:59:59, or -2^31) would put the generator on its fixed point 0: it would
// return 0, outside its range, and start over. Such a seed is taken as 1, the value any
// non-positive start magnitude falls back to.
inline std::int32_t UsableSeed(std::int64_t magnitude) {
    if (magnitude >= kModulus) magnitude %= kModulus;
    if (magnitude < 1) magnitude = 1;
    return static_cast<std::int32_t>(magnitude);
}

}  // namespace

RandSeededState &Rand_SeededState() {
    static RandSeededState state;
    return state;
}

std::int32_t Rand_TimeSeedAt(int hour, int minute, int second) {
    const int h12 = hour <= 12 ? hour : hour - 12;
    long x = second + 60L * (minute + 60L * h12) - 3599L;
    // The clock may report a leap second (12:59:60), and a test may pass any time; keep x in
    // the range a valid time of day gives, so the product below always fits a seed.
    if (x > 43200L) x = 43200L;
    if (x < -3599L) x = -3599L;
    const double y = static_cast<double>(x) * 2147483647.0 / 43200.0;
    std::int32_t s = static_cast<std::int32_t>(y);  // truncation toward zero
    if (s == 0) s = 1;
    return -s;
}

std::int32_t Rand_TimeSeed() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return Rand_TimeSeedAt(local.tm_hour, local.tm_min, local.tm_sec);
}

std::int32_t Rand_SeedFor(std::int32_t setting) {
    if (setting == 0) return Rand_TimeSeed();
    return setting < 0 ? setting : -setting;
}

double Rand_Uniform(std::int32_t &seed, RandSeededState &st) {
    if (seed <= 0 || st.last_output == 0) {
        // A non-positive seed (or a first call) refills the table: eight warm-up steps, then
        // 32 stored values, the last one stored in table[0] starting the shuffle.
        seed = UsableSeed(-static_cast<std::int64_t>(seed));
        for (int j = kTableSize + 7; j >= 0; --j) {
            seed = AdvanceSeed(seed);
            if (j < kTableSize) st.table[j] = seed;
        }
        st.last_output = st.table[0];
    } else if (seed >= kModulus) {
        seed = UsableSeed(seed);
    }
    seed = AdvanceSeed(seed);
    // last_output lies in 1 .. 2^31 - 2, so j lies in 0 .. 31.
    const int j = st.last_output / kTableDivisor;
    st.last_output = st.table[j];
    st.table[j] = seed;
    const double r = st.last_output * kScale;
    return r > kUniformMax ? kUniformMax : r;
}

double Math_LogGamma(double x) {
    // Lanczos series; the coefficients are added in this order.
    double t = x + 5.5;
    t = t - (x + 0.5) * std::log(t);
    double s = 1.000000000190015;
    s += 76.18009172947146 / (x + 1.0);
    s -= 86.50532032941677 / (x + 2.0);
    s += 24.01409824083091 / (x + 3.0);
    s -= 1.231739572450155 / (x + 4.0);
    s += 0.001208650973866179 / (x + 5.0);
    s -= 5.395239384953e-06 / (x + 6.0);
    return std::log(2.5066282746310005 * s / x) - t;
}

double Rand_Poisson(double mean, std::int32_t &seed, RandSeededState &st) {
    // A mean that is NaN or +infinity has no count to draw (the rejection loop would never
    // accept); it is handed back unchanged, without drawing, so the fault stays visible.
    if (std::isnan(mean) || mean == std::numeric_limits<double>::infinity()) return mean;
    int slot = st.poisson_last;
    if (st.poisson[slot].mean != mean) {
        slot = 1 - slot;
        if (st.poisson[slot].mean != mean) {
            RandSeededState::PoissonSetup &su = st.poisson[slot];
            su.mean = mean;
            if (mean < 12.0) {
                su.g = std::exp(-mean);
            } else {
                su.sqrt_2mean = std::sqrt(2.0 * mean);
                su.log_mean = std::log(mean);
                su.g = mean * su.log_mean - Math_LogGamma(mean + 1.0);
            }
        }
    }
    st.poisson_last = slot;
    const RandSeededState::PoissonSetup &su = st.poisson[slot];
    if (mean < 12.0) {
        // Direct method: count uniforms until their product falls to exp(-mean).
        double x = -1.0;
        double t = 1.0;
        do {
            x += 1.0;
            t *= Rand_Uniform(seed, st);
        } while (t > su.g);
        return x;
    }
    // Rejection from a Lorentzian comparison function centred on the mean.
    double x;
    double t;
    do {
        double y;
        do {
            y = std::tan(3.141592654 * Rand_Uniform(seed, st));
            x = su.sqrt_2mean * y + mean;
        } while (x < 0.0);
        x = std::floor(x);
        t = 0.9 * (1.0 + y * y) * std::exp(x * su.log_mean - Math_LogGamma(x + 1.0) - su.g);
    } while (Rand_Uniform(seed, st) > t);
    return x;
}

double Rand_Normal(std::int32_t &seed, RandSeededState &st) {
    // Polar Box-Muller. The spare survives reseeding on purpose: the next user's first
    // normal is the previous user's unused second value.
    if (st.spare_ready == 0) {
        double u1;
        double u2;
        double q;
        do {
            u1 = 2.0 * Rand_Uniform(seed, st) - 1.0;
            u2 = 2.0 * Rand_Uniform(seed, st) - 1.0;
            q = u1 * u1 + u2 * u2;
        } while (q >= 1.0 || q == 0.0);
        const double f = std::sqrt(-2.0 * std::log(q) / q);
        st.spare = u1 * f;
        st.spare_ready = 1;
        return u2 * f;
    }
    st.spare_ready = 0;
    return st.spare;
}

void Rand_SaveTable(RandTableState &out) {
    const RandSeededState &st = Rand_SeededState();
    for (int j = 0; j < kTableSize; ++j) out.table[j] = st.table[j];
    out.last_output = st.last_output;
}

void Rand_RestoreTable(const RandTableState &in) {
    RandSeededState &st = Rand_SeededState();
    for (int j = 0; j < kTableSize; ++j) st.table[j] = in.table[j];
    st.last_output = in.last_output;
}

}  // namespace tarn
