// The standard normal quantile, for the adjustments' limits.
#pragma once

#include <cmath>

namespace tarn_host {

// z with P(Z <= z) = p, 0 < p < 1: bisection on the complementary error function, to the
// last bits of a double (the limits are computed a few times per run, not in a loop).
inline double NormalQuantile(double p) {
    double lo = -40, hi = 40;
    for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p) lo = mid; else hi = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace tarn_host
