// The fast solver of the incidence model: the same equations as Model_Derivs, integrated
// with fewer and cheaper steps.  It is chosen with the solver setting (1 = fast); the
// default solver stays the adaptive integration of ode.h, whose results files are the
// reference for every earlier run.
//
// What makes it cheap:
// - Everything the right-hand side reads that depends on time alone is turned into simple
//   functions once per solution.  The time axis is cut at every spline knot and every
//   diagnosis-rate breakpoint into segments; on a segment the incidence curve is one
//   polynomial (degree spline_order - 1, cubic for the usual order 4) and every diagnosis
//   rate is a straight line, so one evaluation is a Horner sum and a few multiply-adds
//   instead of the spline recursion and the interval scan.
// - Where the step is stable, a year is crossed with fixed steps of at most a quarter year
//   (the embedded 4(5) pair without its error estimate).  A step never straddles a segment
//   boundary, so the step only ever sees smooth functions.  Stability guard: the step times
//   the largest rate of the segment must stay below kFastStabilityLimit; otherwise that
//   piece is integrated with adaptive steps.
// - Adaptive steps use an absolute error floor (a start from the all-zero state does not
//   force ever smaller steps) and carry their step size over year boundaries.
// - The cohort follow-up has constant rates, so its state after a fixed time is one
//   matrix-vector product with the transition matrix exp(A dt) of the cohort system.
//
// Accuracy against a solution with many small steps (tests/model/fast_solve_test.cpp):
// expected counts within 2e-4 relative (with one person as the floor of the scale), the
// deviance within 1e-3; see docs/solvers.md for the measured figures.
#pragma once

#include "model/equations.h"
#include "model/ode.h"

namespace tarn {

inline constexpr int kSolverDefault = 0;
inline constexpr int kSolverFast = 1;

inline constexpr double kFastStep = 0.25;             // longest fixed step (years)
// The real stability interval of the fifth-order Cash-Karp solution ends at -3.734
// (R(z) = 1 + z + z^2/2 + z^3/6 + z^4/24 + z^5/120 + z^6/800); the fixed step keeps a margin
// so that a fast transient is still damped by about half per step.
inline constexpr double kFastStabilityLimit = 3.4;
inline constexpr double kFastAbsFloor = 1.0;          // error-scale floor: one person
inline constexpr int kFastMaxSegments = 160;
inline constexpr int kFastMaxDegree = 4;              // spline order <= 5

struct FastSegment {
    double lo, hi;                       // the segment [lo, hi)
    double lam[kFastMaxDegree + 1];      // incidence factor lambda(lo + s) = sum lam[j] s^j
    double delta0[kRateSlots];           // rates at lo, stages 1..n
    double slope[kRateSlots];            // their slopes per year
    double max_rate;                     // largest outflow rate over the segment
};

struct FastStats {
    long rhs = 0;             // right-hand-side evaluations
    long fixed_steps = 0;     // steps of the fixed-step path
    long adaptive_steps = 0;  // accepted adaptive steps (fallback)
};

struct FastModel {
    ModelContext *ctx = nullptr;        // constants of the solution (rates, window, spline)
    int n = 0;                          // stages
    int n_eq = 0;                       // 3n + 6
    int degree = 0;                     // degree of the incidence polynomials
    bool lambda_exact = false;          // no polynomial form: the spline is evaluated as is
    int n_seg = 0;
    FastSegment seg[kFastMaxSegments];
    int cur = 0;                        // segment of the last piece (time moves forward)
    double h_carry = 0.0;               // adaptive step carried to the next piece
    FastStats stats;
};

// Builds the segments of ctx (which must outlive m).  Logs the rate lookup's warnings once
// per segment of the model period that would give them.
void Fast_Prepare(FastModel &m, ModelContext &ctx);

// Integrates the full model (3n + 6 equations) from x1 to x2 > x1 in place.  Reads the
// incidence window of m.ctx at every evaluation.  After 10000 adaptive steps in one piece
// it counts a step-limit hit in m.ctx (the solution reports it once), leaves y as it was at
// x1 and returns false.
bool Fast_Integrate(FastModel &m, double *y, double x1, double x2);

// Right-hand side of the full model from the segment form (for tests and benchmarks).
void Fast_Derivs(FastModel &m, double t, const double *y, double *dydt);

// Transition matrix of the cohort follow-up over dt with the rates of ctx.cohort_delta:
// M[i][j], i, j = 1..2n+1 (one-based, row-major with stride kOdeMaxEquations + 1), so that
// y(t + dt) = M y(t).  Computed by scaling and squaring of the Taylor series.
inline constexpr int kCohortStride = kOdeMaxEquations + 1;
void Fast_CohortTransition(const ModelContext &ctx, double dt, double *M);
// y = M y for the cohort state y[1..dim].
void Fast_ApplyTransition(const double *M, int dim, double *y);

}  // namespace tarn
