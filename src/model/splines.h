// The spline curves of the incidence model: M-splines (Ramsay's normalised basis, each
// basis function integrates to 1), B-splines (Cox-de Boor, a partition of unity), the second
// derivative of the M-spline curve, and the uniform cubic B-spline of the equidistant set-up.
//
// The Spline_Get* operations read the knots and coefficients from the records of a fit.  The
// Spline_Eval* forms take a SplineData snapshot instead; the model solution fills one per
// solution so the right-hand side never touches the records.  Both give the same values.
#pragma once

#include "config/records.h"

namespace tarn {

inline constexpr int kMaxSplineOrder = 5;

struct SplineData {
    int n_splines;     // K, clamped so that K <= 18 and K + order <= 23
    int n_knots;       // internal knots (curvature tables), clamped to the knot capacity
    int order;         // spline_order, 1..5
    double min_year;
    double knots_distance;
    double knots[kMaxKnots + 1];                              // t_1..t_{K+order}
    double knots_by_order[kMaxSplineOrder + 1][kMaxKnots + 1];  // tau^(j), j = 1..order
    double theta[kMaxSplines + 1];                            // theta_i values, i = 1..K
    // For the B-spline recursion: knots[1..sorted_to] do not decrease, and the knot
    // differences of the recursion, den1[j][i] = t_{i+j-1} - t_i and den2[j][i] =
    // t_{i+j} - t_{i+1} (the same subtractions the recursion would make at every call).
    int sorted_to;
    double den1[kMaxSplineOrder + 1][kMaxSplines + 1];
    double den2[kMaxSplineOrder + 1][kMaxSplines + 1];
    // interior[m]: in knot interval m every basis of the recursion of order `order` is one of
    // 1..K and every knot difference it divides by is non-zero (no term drops out).
    bool interior[kMaxKnots + 1];
};

// Snapshot of knots, orders and current coefficient values from the records.
void Spline_Prepare(SplineData &sd, const ModelSettings &s, const ModelParams &p);

// The fixed ends of the B-spline curve (spline_type 2) applied to theta[1..n_splines] in
// place: with max_inc_corr the last weight continues the line through the two before it,
// then the n_fixed_start leading weights are 0.  Other spline types are left alone.
void Spline_FixEnds(const ModelSettings &s, int n_fixed_start, double *theta);

// Sum_i theta_i * M_i^k(t) over i = 1..K on the knot sequence (k clamped to 1..order cap).
double Spline_EvalM(const SplineData &sd, int k, double t);
// Sum_i theta_i * B_i^k(t) over i = 1..K on the knot sequence.
double Spline_EvalB(const SplineData &sd, int k, double t);
// The same, the knot interval searched from hint (that of an earlier call on the same
// snapshot, or any value), which receives the interval of t: the same number, found faster
// when successive times are close.
double Spline_EvalB(const SplineData &sd, int k, double t, int &hint);
// Second derivative in t of the M-spline curve of order `order`, from the per-order knots.
double Spline_EvalMCurvature(const SplineData &sd, double t);
// Uniform cubic B-spline sum theta_{e+1} B0 + ... + theta_{e+4} B3 at u = (t - min_year) /
// knots_distance, e = trunc(u).  Coefficients with an index outside 1..K count as 0.
double Spline_EvalUniformCubic(const SplineData &sd, double t);

// The same read straight from ctx's records (convenience for callers off the hot path).
struct FitContext;
double Spline_GetM(const FitContext &ctx, int k, double t);
double Spline_GetB(const FitContext &ctx, int k, double t);
double Spline_GetMCurvature(const FitContext &ctx, double t);

}  // namespace tarn
