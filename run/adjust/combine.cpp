/*
 * Pools the estimates of several analyses into one, with limits that allow for the spread between
 * them. The pooling works out its degrees of freedom first, then takes the width of the limits
 * from a series correction to the normal quantile.
 */
#include "combine.h"

#include <cmath>

#include "normal_quantile.h"

namespace tarn_host {

double Adjust_StudentQuantile(double p, double nu) {
    const double z = NormalQuantile(p);
    if (!std::isfinite(nu)) return z;
    const double z2 = z * z, z3 = z2 * z, z5 = z3 * z2, z7 = z5 * z2, z9 = z7 * z2;
    const double g1 = (z3 + z) / 4;
    const double g2 = (5 * z5 + 16 * z3 + 3 * z) / 96;
    const double g3 = (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / 384;
    const double g4 = (79 * z9 + 776 * z7 + 1482 * z5 - 1920 * z3 - 945 * z) / 92160;
    return z + g1 / nu + g2 / (nu * nu) + g3 / (nu * nu * nu) + g4 / (nu * nu * nu * nu);
}

RubinEstimate Adjust_CombineRubin(const std::vector<double> &estimates, const std::vector<double> &variances,
                                  double level) {
    RubinEstimate r;
    const size_t m = estimates.size();
    // Unusable input gives back the default result, all zeros, without a message.
    if (m < 2 || variances.size() != m) return r;
    for (size_t i = 0; i < m; ++i) {
        r.estimate += estimates[i] / static_cast<double>(m);
        r.within += variances[i] / static_cast<double>(m);
    }
    for (double q : estimates) r.between += (q - r.estimate) * (q - r.estimate) / static_cast<double>(m - 1);
    const double inflated = (1 + 1.0 / static_cast<double>(m)) * r.between;
    r.total = r.within + inflated;
    // Equal estimates would divide by zero here; infinity selects the normal quantile. Estimates 1
    // and 3 with variances 1: inflated = 3, nu = (1 + 1/3)^2 = 1.78.
    r.degrees_of_freedom = inflated > 0 ? (m - 1) * std::pow(1 + r.within / inflated, 2) : INFINITY;
    const double t = Adjust_StudentQuantile(0.5 + level / 2, r.degrees_of_freedom);
    r.lower = r.estimate - t * std::sqrt(r.total);
    r.upper = r.estimate + t * std::sqrt(r.total);
    return r;
}

}  // namespace tarn_host
