#include "random.h"

#include <cmath>

namespace tarn_host {

namespace {

// SplitMix64 (Steele, Lea and Flood 2014): spreads neighbouring seeds and stream numbers
// over the whole state, so stream m and m+1 are unrelated.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

AdjustRandom::AdjustRandom(std::uint64_t seed, std::uint64_t stream)
    : engine_(Mix(Mix(seed) ^ (stream * 0xD1B54A32D192ED03ull + 1))) {}

double AdjustRandom::Uniform() {
    // (k + 0.5) / 2^53: never exactly 0 or 1, so its logarithm is finite.
    return (static_cast<double>(engine_() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double AdjustRandom::Normal() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    const double a = 6.283185307179586 * Uniform();
    spare_ = r * std::sin(a);
    has_spare_ = true;
    return r * std::cos(a);
}

Eigen::VectorXd AdjustRandom::NormalVector(const Eigen::VectorXd &mean, const Eigen::MatrixXd &root) {
    Eigen::VectorXd z(mean.size());
    for (Eigen::Index j = 0; j < z.size(); ++j) z[j] = Normal();
    return mean + root * z;
}

}  // namespace tarn_host
