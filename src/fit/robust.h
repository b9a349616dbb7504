// The robust strategy of the main fit, beside the standard procedure.
//
// The standard procedure fits every pass from the start grid, with a simplex tolerance and
// an outer convergence rule that the objective's own noise can defeat.  The robust strategy
// keeps the procedure's steps (theta-fix search, weight pruning, knot reduction) but
//  - fits from several of the best grid points and keeps the best converged fit;
//  - starts the refit after pruning from the estimate it already has, and the fit after a
//    knot change from the previous diagnosis rates as well as from the grid;
//  - uses a tighter simplex and an outer rule well above the objective's noise;
//  - drops a knot only when a fit genuinely fails, and says why.
#pragma once

#include "config/fit_context.h"
#include "config/records.h"

namespace tarn {

// Where a main fit of the procedure starts.
enum class MainFitStart {
    Grid,  // from the start grid: the first fit, the theta-fix search, after a knot change
    Warm,  // from the estimate of the previous fit: the refits after weight pruning
};

// The constants of the robust strategy, as measured on simulated data with known truth (see
// robust.cpp).
struct RobustTuning {
    int starts = 3;               // best grid points fitted in a grid fit
    double simplex_tol = 1e-7;    // fractional tolerance of each simplex minimisation
    double outer_tol = 1e-3;      // converged when a restart gains at most this much
    double screen_tol = 0.1;      // screening of several starts ends at a restart gaining less
    double fail_gain = 0.05;      // a fit still gaining more than this per restart has failed
};
inline constexpr RobustTuning kRobust{};

// What the robust strategy carries from one fit of a procedure to the next.
struct RobustState {
    bool have_previous = false;   // a fit reached a valid point and left its diagnosis rates
    int n_beta = 0;
    double beta[kMaxBeta + 1] = {};
    long starts_made = 0;         // fits made from a start point, for the log
};

// One main fit (run 0) under the settings' strategy.  Strategy 0 is Fit_Run(0, counter)
// whatever the start; the robust strategy fits from the chosen start(s), stores the best
// estimate as Fit_Run does and sets counter to -1 only when the fit genuinely failed.
void Fit_MainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter);

// The robust strategy's opening and closing log lines (nothing under strategy 0).
void Fit_RobustBegin(const FitContext &ctx, RobustState &state);
void Fit_RobustEnd(const FitContext &ctx, const RobustState &state);

}  // namespace tarn
