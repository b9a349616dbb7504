#include "unreported.h"

#include <cmath>

namespace tarn_host {

namespace {

// Above the imputation's streams (at most 1000) and the delay coefficients' (from 2^32).
constexpr std::uint64_t kUnreportedStreams = std::uint64_t{2} << 32;

// The largest mean drawn as one product of uniforms: exp(-500) is far from underflow.
constexpr double kPoissonPiece = 500.0;

// The most cells of a year Adjust_CompleteCells completes.
constexpr int kMaxCells = kAdjustMaxCells;

}  // namespace

double Adjust_DrawGamma(double shape, AdjustRandom &rng) {
    if (shape < 1.0) {
        const double g = Adjust_DrawGamma(shape + 1.0, rng);
        return g * std::pow(rng.Uniform(), 1.0 / shape);
    }
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double x, v;
        do {
            x = rng.Normal();
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = rng.Uniform();
        if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
        if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
    }
}

double Adjust_DrawPoisson(double mean, AdjustRandom &rng) {
    double count = 0;
    while (mean > 0) {
        const double piece = mean > kPoissonPiece ? kPoissonPiece : mean;
        mean -= piece;
        // The number of uniforms whose running product stays above exp(-piece).
        const double limit = std::exp(-piece);
        double product = rng.Uniform();
        while (product > limit) {
            count += 1;
            product *= rng.Uniform();
        }
    }
    return count;
}

void Adjust_CompleteCells(double *cells, int count, double probability, AdjustRandom &rng) {
    if (!(probability > 0.0 && probability < 1.0)) return;
    const int n = count < kMaxCells ? count : kMaxCells;
    double total = 0;
    for (int c = 0; c < n; ++c) total += cells[c];
    if (!(total > 0)) return;
    // The year's rate, then its shares among the cells with cases (normalised gammas).
    const double lambda = Adjust_DrawGamma(total + 0.5, rng) / probability;
    double shares[kMaxCells], sum = 0;
    for (int c = 0; c < n; ++c) {
        shares[c] = cells[c] > 0 ? Adjust_DrawGamma(cells[c], rng) : 0.0;
        sum += shares[c];
    }
    for (int c = 0; c < n; ++c)
        if (shares[c] > 0) cells[c] += Adjust_DrawPoisson(lambda * (shares[c] / sum) * (1.0 - probability), rng);
}

std::uint64_t Adjust_UnreportedStream(int data_set) { return kUnreportedStreams + static_cast<std::uint64_t>(data_set); }

}  // namespace tarn_host
