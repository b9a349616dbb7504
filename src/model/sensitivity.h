// Forward sensitivities of the yearly expected counts: the derivatives of the counts the
// likelihood reads with respect to every entry of the fit's parameter vector, integrated
// together with the model solution.
//
// The full model is linear in its state: dy/dt = A(t) y + lambda(t) b, where A(t) holds the
// progression, death and diagnosis rates and lambda(t) is the incidence curve.  So the
// derivative s_j = dy/dp_j obeys
//     ds_j/dt = A(t) s_j + (dA/dp_j)(t) y + (dlambda/dp_j)(t) b,     s_j(start) = 0,
// the same right-hand side applied to s_j, forced by the rates' derivative acting on the state
// and by the incidence curve's derivative.  A spline weight enters only lambda, linearly:
// its column is the solution of the model with that weight's basis function as the incidence
// curve (and the fixed ends it feeds), exact up to the integrator's rounding.  A diagnosis
// rate parameter moves the piecewise linear rates of the cells that take it; under the rules
// of possible counts a rate resting at its floor does not move.
//
// The columns are integrated with the steps of the state and the same Cash-Karp stages, so
// they are the derivative of the discrete solution for those steps:
//  - default solver: adaptive steps controlled by the state's error alone (relative accuracy
//    1e-4, a first step of 0.02 each year, as the default solution); the columns follow the
//    accepted steps, and rejected trial steps cost the state only;
//  - fast solver: its pieces (cut at knots and rate breakpoints), fixed steps of at most a
//    quarter year where stable and its adaptive fallback elsewhere;
//  - implicit solver: its own Gauss-Legendre steps, through its step hook: each column takes
//    the state's step (Implicit_LinearStep) with its forcing at the two Gauss points; where
//    the implicit solver hands a solution to the fast solver, the fast solver's steps.
// A column is not stepped before its forcing begins (it is exactly zero there).
// The state is integrated again here (the expected counts themselves come from Model_Solve,
// which the objective calls); the step-size choices of an adaptive integration depend on the
// parameters too, and that dependence is left out, as any forward sensitivity method does.
//
// All work storage is allocated once per call: nothing is allocated in the integration loop.
#pragma once

#include <cstddef>

#include "config/fit_context.h"

namespace tarn {

// Quantities of one year slot whose derivatives are kept: 1..6 N_CD4_Obs_M[yr][q], then
// the year's observed HIV diagnoses, AIDS diagnoses, infections and the roughness integral.
inline constexpr int kSensHivObs = 7;
inline constexpr int kSensAids = 8;
inline constexpr int kSensInf = 9;
inline constexpr int kSensRoughness = 10;
inline constexpr int kSensQuantities = 11;

// d quantity / d p_j for year slots 0..years and columns j = 1..m.
struct CountSensitivities {
    int m = 0;
    int years = 0;
    double *cells = nullptr;  // owned; (years + 1) * kSensQuantities * m
    double &at(int yr, int q, int j) {
        return cells[(static_cast<std::size_t>(yr) * kSensQuantities + q) * m + (j - 1)];
    }
    // The m derivatives of one quantity in one year, column 1 first.
    const double *row(int yr, int q) const {
        return cells + (static_cast<std::size_t>(yr) * kSensQuantities + q) * m;
    }
};

// dtheta[0..18]: the derivatives of the weights the curve is made of (theta[k] after the
// fixed ends) with respect to entry j of the parameter vector.
void Model_WeightDerivatives(const FitContext &ctx, int j, double *dtheta);

// Storage for m columns (all year slots); false (logged) when the memory is not there.
bool Model_AllocSensitivities(CountSensitivities &out, int m);
void Model_FreeSensitivities(CountSensitivities &out);

// Integrates the model of ctx's records (the parameter vector already put into them) with
// the sensitivities of every entry of the parameter vector p[1..n_beta + n_theta_free] as
// Fit_ApplyParams maps it: diagnosis-rate cells numbered by delta_p, free spline weights in
// coefficient order with the fixed ends of the B-spline curve.  Writes no record; counts a
// model solution with sensitivities on ctx.  false when a year could not be integrated or
// out has fewer columns than the vector.
bool Model_SolveSensitivities(FitContext &ctx, CountSensitivities &out);

}  // namespace tarn
