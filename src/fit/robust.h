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

#include "base/numeric.h"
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

// The outcome of a fit from one start point.
struct FitOutcome {
    double ll = kPenalty;
    int iterations = 0;
    bool converged = false;   // the last restart (or step) gained at most the tolerance asked for
    double last_gain = 0.0;
};
// A fit that has not met its convergence rule has genuinely failed only when it is invalid
// or still gaining more than fail_gain; a fit creeping along a flat ridge by less is as good
// as converged.
bool Fit_GenuineFailure(const FitOutcome &o);
// Of two fits, is a better than b?  A fit that has not failed beats one that has; then the
// lower objective wins.
bool Fit_Better(const FitOutcome &a, const FitOutcome &b);

// What the robust strategy carries from one fit of a procedure to the next.
struct RobustState {
    bool have_previous = false;   // a fit reached a valid point and left its diagnosis rates
    int n_beta = 0;
    double beta[kMaxBeta + 1] = {};
    long starts_made = 0;         // fits made from a start point, for the log
};

// Start points of a main fit: the previous estimate (Warm), or the previous diagnosis rates
// (after a knot change) and the best grid points, best first (Grid); the zero vector when
// every grid point is invalid.  points has rows 1..kMainFitStarts, q is work space; what[i]
// names start i.  Returns the count.
inline constexpr int kMainFitStarts = kRobust.starts + 1;
int Fit_GatherStarts(FitContext &ctx, const RobustState &state, MainFitStart start, double *q,
                     double **points, const char **what);
// Ends a main fit of several starts with start `index` (its point p, fitted to kept): logs the
// choice, leaves the model in p's state with its goodness of fit, and stores p as Fit_Run
// stores a converged main fit (it = the iterations), or sets it to -1 when the fit genuinely
// failed, saying why (gains per `step`).  The diagnosis rates are remembered for the next fit.
void Fit_KeepMainFit(FitContext &ctx, RobustState &state, double *p, const FitOutcome &kept,
                     int index, const char *what, const char *step, int &it);

// One main fit (run 0) under the settings' strategy.  Strategy 0 is Fit_Run(0, counter)
// whatever the start; the robust strategy fits from the chosen start(s), stores the best
// estimate as Fit_Run does and sets counter to -1 only when the fit genuinely failed.
void Fit_MainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter);

// The robust strategy's opening and closing log lines (nothing under strategy 0).
void Fit_RobustBegin(const FitContext &ctx, RobustState &state);
void Fit_RobustEnd(const FitContext &ctx, const RobustState &state);

}  // namespace tarn
