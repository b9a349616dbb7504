// Rubin's rules (Rubin 1987, chapter 3): one estimate from the analyses of M completed data
// sets.  With estimates q_m and their variances u_m,
//
//     q = mean of q_m,   W = mean of u_m,   B = sum (q_m - q)^2 / (M - 1),
//     T = W + (1 + 1/M) B,   nu = (M - 1) (1 + W / ((1 + 1/M) B))^2,
//
// and the limits q -/+ t(nu) sqrt(T).
#pragma once

#include <vector>

namespace tarn_host {

struct RubinEstimate {
    double estimate = 0;
    double within = 0, between = 0, total = 0;
    double degrees_of_freedom = 0;  // infinite when B = 0
    double lower = 0, upper = 0;
};

// estimates and variances of the M analyses (M >= 2, equal lengths); level of the limits.
RubinEstimate Adjust_CombineRubin(const std::vector<double> &estimates, const std::vector<double> &variances,
                                  double level);

// Student's t quantile for nu degrees of freedom (infinite: the normal's), by the
// Cornish-Fisher expansion of Abramowitz and Stegun 26.7.5 (error below 1e-4 for nu >= 3).
double Adjust_StudentQuantile(double p, double nu);

}  // namespace tarn_host
