// The gradient strategy of the main fit and of the refits: Levenberg-Marquardt on the
// deviance residuals.
//
// The objective is a sum of squares: every fitted cell contributes its unit deviance d, the
// square of its signed deviance residual sign(y - mu) sqrt(d); the price of rate proposals
// below zero and the smoothness terms are squares too.  Gauss-Newton steps on that sum, with
// the Jacobian of the residuals from the sensitivities of the expected counts
// (model/sensitivity.h), need a few tens of model solutions where the simplex needs tens of
// thousands.  A damping term (Marquardt's, scaled by the diagonal of the Gauss-Newton matrix)
// keeps each step inside the region where the linearisation holds; the bounds the model needs
// (possible rates under the rules of possible counts, M-spline weights >= 0, first rates at
// most 2 a year) are held by the step (fit/bounded_step.h); a step that does not lower the
// objective, or lands where the model cannot go (negative incidence or counts), is refused
// and the damping raised.  So every accepted point is possible.
//
// The main fit keeps the robust strategy's frame (Fit_MultiStartMainFit): the same starts
// (the best grid points and the previous rates, or the previous estimate), the same rules of
// possible counts, the best converged start kept, and a knot dropped only when the fit
// genuinely fails.  Each start is fitted both directly and through the smooth objective
// (gradient.cpp).  Refits start from the main-fit estimate and are fitted directly.
#pragma once

#include "config/fit_context.h"
#include "fit/robust.h"
#include "model/sensitivity.h"

namespace tarn {

struct GradientTuning {
    int starts = 3;               // best grid points fitted in a grid fit
    int max_iterations = 100;     // accepted steps of one fit (the history's capacity)
    int max_refusals = 30;        // refused trial steps in a row before the fit stops
    int max_crossings = 10;       // rounds of kinks crossed after a fit has converged
    double gain_tol = 1e-6;       // converged when an accepted step gains at most this much
    double smooth_gain_tol = 0.1; // the same for the smooth phase of a grid start
    double initial_damping = 1e-3;
};
inline constexpr GradientTuning kGradient{};

// Residuals of the objective: at most one per fitted cell of every year and series, one per
// rate node below its floor, one per smoothness term.
inline constexpr int kMaxResiduals =
    kMaxYears * (kStageCols + 1) + kMaxStages * kMaxIntervals + kMaxSplines + 4;

// The residuals of the objective at the current model outputs and records (those of
// Fit_LLTotal at the point), whose squares sum to the objective wherever it is not priced as
// invalid, into r[0..count-1]; with sens (the sensitivities at the same point) also their
// derivatives, J[i * m + j - 1] for the entries j = 1..m of the parameter vector.  Returns
// the count (at most kMaxResiduals are written).
int Fit_Residuals(const FitContext &ctx, const CountSensitivities *sens, double *r, double *J);

// Levenberg-Marquardt from p[1..n] (moved to the estimate in place).  LL_iter[0] receives the
// objective at the start, LL_iter[k] that after accepted step k.  The model ends in the state
// of some evaluated point, not necessarily p's.
FitOutcome Fit_GradientMinimise(FitContext &ctx, double *p, int n);

// One main fit under the gradient strategy (see Fit_MainFit).
void Fit_GradientMainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter);

}  // namespace tarn
