// Random deviates drawn on the uniform stream R4_UNI_01. None keeps state of its own: their
// whole sequence is that of the stream package, which is never reseeded. The bootstrap uses
// Dev_Gamma and Dev_Poisson for negative binomial counts (a gamma mixture of Poisson counts)
// and Dev_Binomial to thin counts between CD4 categories.
#pragma once

#include <cstdint>

namespace tarn {

double Dev_Normal();       // standard normal, Ahrens-Dieter FL (1973)
double Dev_Exponential();  // standard exponential, Ahrens-Dieter SA (1972)
// Poisson count with the given mean: Ahrens-Dieter PD (1982) from mean 10, table inversion
// below. A NaN or negative mean gives 0; a mean beyond the 32-bit range saturates at
// 2147483647.
std::int32_t Dev_Poisson(double mean);
// Gamma with shape a and scale 1: Ahrens-Dieter GD (1982) for a >= 1, GS (1974) for a < 1.
// A shape that is NaN or not positive gives 0.
double Dev_Gamma(double a);
// Binomial count of n trials with success probability p: Kachitvichyanukul-Schmeiser BTPE
// (1988) when n * min(p, 1 - p) >= 30, inversion below. n < 0 gives 0; p <= 0 (or NaN)
// gives 0 and p >= 1 gives n, without drawing.
std::int32_t Dev_Binomial(std::int32_t n, double p);

// The published tables of the normal and exponential methods, exposed so that they can be
// checked against their definitions (see deviates.cpp).
extern const double kDevNormalA[32];
extern const double kDevNormalD[31];
extern const double kDevNormalT[31];
extern const double kDevNormalH[31];
extern const double kDevExpQ[8];

}  // namespace tarn
