// The pieces of one fit: start values of a main fit (a coarse grid over the diagnosis rates
// and the level of the spline weights, optionally followed by random starts) and one outer
// iteration with either minimiser.
#pragma once

#include <cstdint>

#include "config/fit_context.h"

namespace tarn {

// Fills p[1..n] with the best start point found; the seed of the random starts comes from
// the local time of day.  The random starts draw on the context's random state.
void Fit_StartValues(FitContext &ctx, int n, double *p);
// The same with a given seed, so the sequence of random starts can be reproduced.
void Fit_StartValuesFromSeed(FitContext &ctx, int n, double *p, std::int32_t seed);

// The start grid: rate levels e = 1..kGridRateLevels (the first n_cd4 betas at 0.05 e, the
// n_cd4-th 0.4 higher, later betas 0) against weight levels k = 0..kGridWeightLevels - 1 (every
// estimated weight 10^k (k + 1)).  Fit_GridPoint puts point (e, k) into the beta and theta_est
// specs and gathers it into q[1..n].
constexpr int kGridRateLevels = 5;
constexpr int kGridWeightLevels = 11;
void Fit_GridPoint(ModelParams &mp, int e, int k, double *q);

// One downhill-simplex (main fit) or direction-set (follow-up fit) minimisation from p; p
// receives the result and LL_iter[it] its objective.  it must lie in 1..100.
void Fit_SimplexStep(FitContext &ctx, int it, int n, double ftol, double *p);
void Fit_PowellStep(FitContext &ctx, int it, int n, double ftol, double *p);

}  // namespace tarn
