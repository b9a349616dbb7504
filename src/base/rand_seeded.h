// The seeded random family: a generator state (seed) owned by the caller, taken from the
// local time of day; uniform, Poisson and normal draws on Park and Miller's minimal
// standard generator with a Bays-Durham shuffle.
#pragma once

#include <cstdint>

namespace tarn {

// A seed from the local time of day: negative (which re-initialises the generator) except
// during the first hour after midnight, when it is positive from 00:00:00 to 00:59:58 (and
// -1 at 00:59:59).
std::int32_t Rand_TimeSeed();
// The same formula for a given time of day (hour 0..23), for tests.
std::int32_t Rand_TimeSeedAt(int hour, int minute, int second);
double Rand_Uniform(std::int32_t &seed);               // in (0, 0.99999988]
double Rand_Poisson(double mean, std::int32_t &seed);  // a non-negative integer as double
double Rand_Normal(std::int32_t &seed);                // standard normal
double Math_LogGamma(double x);                        // ln Gamma(x), x > 0

}  // namespace tarn
