// The pieces of one fit: start values of a main fit (a coarse grid over the diagnosis rates
// and the level of the spline weights, optionally followed by random starts) and one outer
// iteration with either minimiser.
#pragma once

#include <cstdint>

#include "fit/minimisers.h"

namespace tarn {

// Fills p[1..n] with the best start point found; the seed of the random starts comes from
// the local time of day.
void Fit_StartValues(int n, double *p);
// The same with a given seed, so the sequence of random starts can be reproduced.
void Fit_StartValuesFromSeed(int n, double *p, std::int32_t seed);

// One downhill-simplex (main fit) or direction-set (follow-up fit) minimisation from p; p
// receives the result and LL_iter[it] its objective.  it must lie in 1..100.
void Fit_SimplexStep(int it, int n, double ftol, double *p);
void Fit_PowellStep(int it, int n, double ftol, double *p);

// The objective minimised by the start-value search, the steps and the fit driver: always
// Fit_LLTotal in the library.  Tests put a cheap function with a known minimum here, and
// benchmarks a counting wrapper; restore it with Fit_LLTotal afterwards.
struct FitObjective {
    MinObjective func = Fit_LLTotal;
};
FitObjective &Fit_Objective();

}  // namespace tarn
