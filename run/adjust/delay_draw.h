// The reporting delay's uncertainty in the completed data sets: each data set has the factors
// of its own draw of the delay model's coefficients, drawn from their normal approximation
// (the estimate as mean, the inverse information as covariance); at those factors the data
// set then draws its cases not yet notified (unreported.h), so that the spread between the
// data sets' fits is the spread the delay estimate and the unreported cases leave in the
// adjusted counts and the pooled limits carry it (a proper multiple imputation of the cases
// not yet notified; Rubin 1987, Lawless 1994).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delay.h"

namespace tarn_host {

// The years' factors of data set `data_set` (0-based): adjusted / observed at a draw of the
// coefficients, in the order of fit.years (1 for a year without cases).  The draw comes from
// its own random stream of `seed`, apart from the imputation's streams of the same seed, so a
// data set's factors are the same whatever the number or order of the data sets.  A fit
// without coefficients (every case notified in its period) gives the factors 1.  False, with
// a message, when the covariance is not positive definite or a draw gives no finite factor.
bool Adjust_DrawDelayFactors(const DelayFit &fit, const DelayOptions &options, std::uint64_t seed, int data_set,
                             std::vector<double> &factor_by_year, std::string &error);

}  // namespace tarn_host
