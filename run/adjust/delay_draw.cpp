/*
 * Turns a fitted delay model into one random set of yearly inflation factors: the covariance is
 * factored, a coefficient vector is drawn, Adjust_DelayAdjustedYears recomputes the yearly counts
 * at it, and these are divided by the observed counts.
 */
#include "delay_draw.h"

#include <cmath>

#include "random.h"

namespace tarn_host {

namespace {

// The delay's streams start here, far above any imputation's stream number (at most 1000).
constexpr std::uint64_t kDelayStreams = std::uint64_t{1} << 32;

}  // namespace

bool Adjust_DrawDelayFactors(const DelayFit &fit, const DelayOptions &options, std::uint64_t seed, int data_set,
                             std::vector<double> &factor_by_year, std::string &error) {
    factor_by_year.assign(fit.years.size(), 1.0);
    // With no coefficients there is nothing to draw, so the factors keep the 1.0 just assigned.
    if (fit.coefficients.size() == 0) return true;
    Eigen::LLT<Eigen::MatrixXd> llt(fit.covariance);
    if (llt.info() != Eigen::Success || fit.covariance.rows() != fit.coefficients.size()) {
        error = "the delay model's covariance is not positive definite; its coefficients cannot be drawn";
        return false;
    }
    // Data set 3, for example, reads stream 2^32 + 3.
    AdjustRandom rng(seed, kDelayStreams + static_cast<std::uint64_t>(data_set));
    const Eigen::VectorXd drawn = rng.NormalVector(fit.coefficients, llt.matrixL());
    std::vector<double> adjusted;
    Adjust_DelayAdjustedYears(fit, options, drawn, adjusted);
    if (adjusted.size() != fit.years.size()) {
        error = "the delay model's drawn coefficients do not match its estimate";
        return false;
    }
    for (size_t i = 0; i < adjusted.size(); ++i) {
        const double observed = fit.years[i].observed;
        // A year with no observed case keeps its factor of 1, as the ratio below would divide by
        // zero.
        if (observed <= 0) continue;
        const double f = adjusted[i] / observed;
        if (!std::isfinite(f)) {
            error = "a draw of the delay model gives no finite inflation factor";
            return false;
        }
        factor_by_year[i] = f;
    }
    return true;
}

}  // namespace tarn_host
