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
    double worker_seconds = 0.0;  // processor time of starts fitted on other threads
};

// How a main fit of several starts fits each of them (the frame is shared by the robust and
// the gradient strategies): `fit` fits the start p[1..n] in place (LL_iter its history),
// stopping early when `screening` (several starts are ranked, only the best is finished);
// `finish` (nullptr: nothing) continues the best screened start to convergence; `warm`
// (nullptr: `fit`) fits the previous estimate, the one start of a refit after pruning.  The grid
// fit has grid_starts best grid points (at most kMaxGridStarts) and, after a knot change,
// the previous rates; `step` names what the convergence rule counts in the log.  With several
// threads (ModelSettings::threads) `fit` and `warm` run on worker threads, each start on its
// own copy of the records (fit/parallel_starts.h): they reach the run only through the
// context they are handed.
inline constexpr int kMaxGridStarts = 16;
struct StartFitter {
    FitOutcome (*fit)(FitContext &ctx, double *p, int n, bool screening);
    void (*finish)(FitContext &ctx, double *p, int n, FitOutcome &out);
    FitOutcome (*warm)(FitContext &ctx, double *p, int n, bool screening);
    int grid_starts;
    const char *step;
};
// One main fit from the chosen start(s): the best start kept, stored as Fit_Run stores a
// converged main fit, counter set to -1 only when that fit genuinely failed (saying why).
void Fit_MultiStartMainFit(FitContext &ctx, RobustState &state, MainFitStart start,
                           int *counter, const StartFitter &how);

// One main fit (run 0) under the settings' strategy.  Strategy 0 is Fit_Run(0, counter)
// whatever the start; the robust strategy fits from the chosen start(s), stores the best
// estimate as Fit_Run does and sets counter to -1 only when the fit genuinely failed.
void Fit_MainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter);

// The robust strategy's opening and closing log lines (nothing under strategy 0).
void Fit_RobustBegin(const FitContext &ctx, RobustState &state);
void Fit_RobustEnd(const FitContext &ctx, const RobustState &state);

}  // namespace tarn
