// The robust strategy of the main fit (see robust.h for what it changes).
//
// Why each piece is there, from fits of simulated data with known truth:
//  - The objective has more than one basin on declining epidemics: fits that differ in the
//    diagnosis rates, not in the incidence curve.  From the best grid points about half of
//    the fits end in each, so several starts are fitted and the best one is kept.  Each
//    start is first fitted until its restarts gain less than 0.1 (it is on the floor of its
//    basin, where the ranking of the starts no longer changes), and only the best is then
//    fitted to convergence.
//  - A refit after pruning from the grid can fall into a worse basin although the previous
//    estimate (with the pruned weights, all below 1, set to 0) is a minimum of the pruned
//    problem too; starting from it is also cheaper.
//  - The objective jitters by about 1e-6 between nearby points (the adaptive steps of the
//    model solution), so the rule "two restarts within 1e-6" may never be met, while a
//    simplex tolerance of 1e-5 stops on a slope.  A tolerance of 1e-7 (about 2.5e-5 on a
//    deviance of 250, well above the jitter) reaches the floor of the basin; restarts that
//    gain at most 1e-3 - far below any difference a deviance test can see - are converged.
//  - On a nearly flat ridge restarts keep gaining 1e-3 to 1e-2 each: that is not a fit
//    that fails, and removing a knot for it changes the model because of the minimiser.
//  - Measured and not adopted: pricing negative diagnosis rates like an invalid region (the
//    rates are piecewise linear, so non-negative at every breakpoint) removes the negative
//    early rates, but the fits to data whose true rates are all positive end 0.2 to 27
//    deviance units worse: the best fits of such data have negative rates where the data
//    say little.  The summary of the tarn program warns about them instead.
#include "fit/robust.h"

#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "base/numeric.h"
#include "base/threads.h"
#include "config/fit_strategy.h"
#include "fit/fit_run.h"
#include "fit/fit_steps.h"
#include "fit/gradient.h"
#include "fit/likelihood.h"
#include "fit/parallel_starts.h"

namespace tarn {
namespace {

constexpr double kZeroObjective = 1e-6;  // a start this close to 0 needs no iteration
constexpr int kMaxStarts = kMaxGridStarts + 1;  // the grid points and the previous rates

bool Robust(const FitContext &ctx) { return ctx.settings->fit_strategy == kFitRobust; }

int IterationLimit(const FitContext &ctx) {
    const int limit = ctx.settings->n_iter_max;
    return limit > kMaxIterHistory ? kMaxIterHistory : limit;
}

// The estimate in force as a start vector: the beta values and, in coefficient order, the
// weights of the splines that are still free (after pruning, Fit_ApplyParams' view of p read
// back from the weights it wrote).
void WarmStart(const FitContext &ctx, double *p) {
    const ModelParams &mp = *ctx.params;
    const int n_splines = ctx.settings->n_splines < kMaxSplines ? ctx.settings->n_splines
                                                                : kMaxSplines;
    for (int j = 1; j <= mp.n_beta && j <= kMaxBeta; ++j) p[j] = mp.beta[j].value;
    int m = 0;
    for (int k = 1; k <= n_splines; ++k)
        if (mp.theta_free[k] != 0) p[mp.n_beta + ++m] = mp.theta[k].value;
}

// Starts a fit at p: clears the history and evaluates the start point.
FitOutcome BeginFit(FitContext &ctx, double *p) {
    ModelResults &r = *ctx.results;
    for (int k = 0; k <= kMaxIterHistory; ++k) r.LL_iter[k] = 0.0;
    r.LL_penalty = 0.0;
    if (ctx.settings->verbose >= 1) Log_Print("iteration %2d ...", 0);
    r.LL_iter[0] = Fit_Evaluate(ctx, p);
    if (ctx.settings->verbose >= 1) Log_Print(" LL = %lf ...\n", r.LL_iter[0]);
    FitOutcome out;
    out.ll = r.LL_iter[0];
    out.converged = std::fabs(r.LL_iter[0]) <= kZeroObjective;
    return out;
}

// Continues the fit of p (updated in place, its history in LL_iter) with simplex
// minimisations until one gains at most tol or the iteration limit is reached.
void ContinueFit(FitContext &ctx, double *p, int n, double tol, FitOutcome &out) {
    if (std::fabs(out.ll) <= kZeroObjective) return;
    const ModelResults &r = *ctx.results;
    const int limit = IterationLimit(ctx);
    out.converged = false;
    while (out.iterations < limit) {
        if (Log_Cancelled()) break;
        const int it = out.iterations + 1;
        if (ctx.settings->verbose >= 1) Log_Print("iteration %2d ...", it);
        Fit_SimplexStep(ctx, it, n, kRobust.simplex_tol, p);
        out.iterations = it;
        out.ll = r.LL_iter[it];
        out.last_gain = r.LL_iter[it - 1] - r.LL_iter[it];
        if (std::fabs(out.last_gain) <= tol) {
            out.converged = true;
            break;
        }
    }
}

}  // namespace

// A fit that has not met the outer rule has genuinely failed only when it is invalid or
// still gaining more than fail_gain per restart; a fit creeping along a flat ridge by less
// is as good as converged.
bool Fit_GenuineFailure(const FitOutcome &o) {
    if (o.converged) return false;
    if (!std::isfinite(o.ll) || o.ll >= kPenalty) return true;
    return !(o.last_gain <= kRobust.fail_gain);
}

namespace {

const char *Verdict(const FitOutcome &o) {
    if (o.converged) return "converged";
    return Fit_GenuineFailure(o) ? "not converged" : "on a flat ridge";
}

}  // namespace

// Of two fits, is a better than b?  A fit that has not failed beats one that has; then the
// lower objective wins.
bool Fit_Better(const FitOutcome &a, const FitOutcome &b) {
    const bool a_ok = !Fit_GenuineFailure(a), b_ok = !Fit_GenuineFailure(b);
    if (a_ok != b_ok) return a_ok;
    return a.ll < b.ll;
}

namespace {

struct GridCandidate {
    double ll;
    int e, k;
};

// The best `count` valid grid points, best first (of equal values the one visited first).
int BestGridPoints(FitContext &ctx, double *q, GridCandidate *best, int count) {
    int found = 0;
    for (int e = 1; e <= kGridRateLevels; ++e) {
        for (int k = 0; k < kGridWeightLevels; ++k) {
            Fit_GridPoint(*ctx.params, e, k, q);
            const double ll = Fit_Evaluate(ctx, q);
            if (!(ll < kPenalty)) continue;
            int pos = found < count ? found : count;
            while (pos > 0 && ll < best[pos - 1].ll) --pos;
            if (pos >= count) continue;
            const int last = found < count ? found : count - 1;
            for (int i = last; i > pos; --i) best[i] = best[i - 1];
            best[pos] = {ll, e, k};
            if (found < count) ++found;
        }
    }
    return found;
}

// The diagnosis rates of the kept fit, converged or not, as long as it reached a valid point:
// the fit after a knot change starts from them too.
void Remember(const FitContext &ctx, RobustState &state, const double *p, const FitOutcome &o) {
    if (!std::isfinite(o.ll) || o.ll >= kPenalty) return;
    const ModelParams &mp = *ctx.params;
    state.have_previous = true;
    state.n_beta = mp.n_beta;
    for (int j = 1; j <= mp.n_beta && j <= kMaxBeta; ++j) state.beta[j] = p[j];
}

// Each start is fitted until its restarts gain little when several are screened (it is on
// the floor of its basin, where their ranking no longer changes), else to convergence.
FitOutcome RobustStartFit(FitContext &ctx, double *p, int n, bool screening) {
    FitOutcome out = BeginFit(ctx, p);
    ContinueFit(ctx, p, n, screening ? kRobust.screen_tol : kRobust.outer_tol, out);
    return out;
}

void RobustFinish(FitContext &ctx, double *p, int n, FitOutcome &out) {
    ContinueFit(ctx, p, n, kRobust.outer_tol, out);
}

// Start points of a main fit: the previous estimate (Warm), or the previous diagnosis rates
// (after a knot change) and the best grid_starts grid points, best first (Grid); the zero
// vector when every grid point is invalid.  points has rows 1..grid_starts + 1, q is work
// space; what[i] names start i.  Returns the count.
int GatherStarts(FitContext &ctx, const RobustState &state, MainFitStart start, int grid_starts,
                 double *q, double **points, const char **what) {
    ModelParams &mp = *ctx.params;
    const int n = mp.n_beta + mp.n_theta_free;
    int count = 0;
    if (start == MainFitStart::Warm) {
        WarmStart(ctx, points[++count]);
        what[count] = "previous estimate";
        return count;
    }
    GridCandidate grid[kMaxStarts];
    const int found = BestGridPoints(ctx, q, grid, grid_starts);
    if (state.have_previous && state.n_beta == mp.n_beta && found > 0) {
        // After a knot change the diagnosis rates keep their meaning: start from the
        // previous ones with the weights of the best grid point.
        Fit_GridPoint(mp, grid[0].e, grid[0].k, points[++count]);
        for (int j = 1; j <= mp.n_beta && j <= kMaxBeta; ++j) points[count][j] = state.beta[j];
        what[count] = "previous rates";
    }
    for (int i = 0; i < found; ++i) {
        Fit_GridPoint(mp, grid[i].e, grid[i].k, points[++count]);
        what[count] = "grid point";
    }
    if (found == 0) {
        // Every grid point is invalid: start from the zero vector as the standard fit does.
        ++count;
        for (int j = 1; j <= n; ++j) points[count][j] = 0.0;
        what[count] = "zero start";
    }
    return count;
}

// Ends a main fit of several starts with start `index` (its point p, fitted to kept): logs the
// choice, leaves the model in p's state with its goodness of fit, and stores p as Fit_Run
// stores a converged main fit (it = the iterations), or sets it to -1 when the fit genuinely
// failed, saying why (gains per `step`).  The diagnosis rates are remembered for the next fit.
void KeepMainFit(FitContext &ctx, RobustState &state, double *p, const FitOutcome &kept,
                 int index, const char *what, const char *step, int &it) {
    ModelParams &mp = *ctx.params;
    Log_Print("... kept start %d (%s): LL = %lf after %d iterations, %s\n", index, what,
              kept.ll, kept.iterations, Verdict(kept));

    // The model ends in the state of the kept fit.
    Fit_Evaluate(ctx, p);
    Fit_GoodnessOfFit(ctx);

    if (Fit_GenuineFailure(kept)) {
        it = -1;
        if (!std::isfinite(kept.ll) || kept.ll >= kPenalty)
            Log_Print("... the fit failed: no start reached a valid point of the objective\n");
        else
            Log_Print("... the fit failed: after %d iterations it still gained %lf per "
                      "%s (more than %lf)\n",
                      kept.iterations, kept.last_gain, step, kRobust.fail_gain);
    } else {
        it = kept.iterations;
        if (!kept.converged)
            Log_Print("... fit accepted on a flat ridge: the last %s gained %lf, below "
                      "%lf\n",
                      step, kept.last_gain, kRobust.fail_gain);
        // Stored as Fit_Run stores a converged main fit: the estimates and their main values.
        Fit_UnpackParams(mp, p);
        for (int j = 1; j <= mp.n_beta && j <= kMaxBeta; ++j) mp.beta[j].val_main = mp.beta[j].value;
        for (int j = 1; j <= mp.n_theta_free && j <= kMaxSplines; ++j)
            mp.theta_est[j].val_main = mp.theta_est[j].value;
    }
    Remember(ctx, state, p, kept);
}

}  // namespace

void Fit_MultiStartMainFit(FitContext &ctx, RobustState &state, MainFitStart start,
                           int *counter, const StartFitter &how) {
    int dummy = 0;
    int &it = counter ? *counter : dummy;
    if (Log_Cancelled()) return;
    ModelParams &mp = *ctx.params;
    ModelResults &r = *ctx.results;
    const double started = Fit_ThreadProcessorSeconds();
    const int n = mp.n_beta + mp.n_theta_free;
    if (ctx.settings->verbose >= 1) Log_Print("number of estimated parameters : %d \n", n);
    if (n < 1) return;

    const int grid_starts = ClampInt(how.grid_starts, 1, kMaxGridStarts);
    const int capacity = grid_starts + 1;
    double *q = vector(n);
    double **points = matrix(capacity, 1, n);
    double **history = matrix(capacity, 0, kMaxIterHistory);
    if (!q || !points || !history) {
        free_vector(q);
        free_matrix(points, 1);
        free_matrix(history, 0);
        return;
    }
    FitOutcome outcome[kMaxStarts + 1];
    const char *what[kMaxStarts + 1] = {};
    const int count = GatherStarts(ctx, state, start, grid_starts, q, points, what);

    // Screening: every start is fitted until it gains little; only the best one is then
    // fitted to convergence.  With threads to spare the starts are fitted side by side, with
    // the results and messages of one after the other.
    const bool screen = count > 1;
    const bool warm = start == MainFitStart::Warm && how.warm;
    auto fit_start = [&](int i, FitContext &c) {
        outcome[i] = (warm ? how.warm : how.fit)(c, points[i], n, screen);
        for (int k = 0; k <= kMaxIterHistory; ++k) history[i][k] = c.results->LL_iter[k];
    };
    int best = 1;
    auto start_done = [&](int i) {
        ++state.starts_made;
        if (screen)
            Log_Print("... start %d of %d (%s): LL = %lf after %d iterations\n", i, count,
                      what[i], outcome[i].ll, outcome[i].iterations);
        if (i > 1 && Fit_Better(outcome[i], outcome[best])) best = i;
    };
    const int threads = Threads_ForJobs(ctx.settings->threads, count);
    double worker_seconds = 0.0;
    if (threads < 2 ||
        !Fit_StartsInParallel(ctx, {count, threads, fit_start, start_done}, worker_seconds)) {
        for (int i = 1; i <= count; ++i) {
            fit_start(i, ctx);
            start_done(i);
        }
    }
    for (int k = 0; k <= kMaxIterHistory; ++k) r.LL_iter[k] = history[best][k];
    if (screen && how.finish) how.finish(ctx, points[best], n, outcome[best]);
    KeepMainFit(ctx, state, points[best], outcome[best], best, what[best], how.step, it);

    free_vector(q);
    free_matrix(points, 1);
    free_matrix(history, 0);
    state.worker_seconds += worker_seconds;
    mp.runtime = static_cast<int>(Fit_ThreadProcessorSeconds() - started + worker_seconds);
}

void Fit_MainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter) {
    if (Robust(ctx))
        Fit_MultiStartMainFit(ctx, state, start, counter,
                              {RobustStartFit, RobustFinish, nullptr, kRobust.starts, "restart"});
    else if (ctx.settings->fit_strategy == kFitGradient)
        Fit_GradientMainFit(ctx, state, start, counter);
    else
        Fit_Run(ctx, 0, counter);
}

void Fit_RobustBegin(const FitContext &ctx, RobustState &state) {
    state = RobustState{};
    if (ctx.settings->fit_strategy == kFitGradient)
        Log_Print("... fit strategy: gradient, Levenberg-Marquardt on the deviance residuals "
                  "from %d starts at the best grid points\n", kGradient.starts);
    if (!Robust(ctx)) return;
    Log_Print("... fit strategy: robust, %d starts from the best grid points\n", kRobust.starts);
}

void Fit_RobustEnd(const FitContext &ctx, const RobustState &state) {
    if (ctx.settings->fit_strategy == kFitGradient)
        Log_Print("... fit strategy: gradient, %ld fits from a start point in all\n",
                  state.starts_made);
    if (!Robust(ctx)) return;
    Log_Print("... fit strategy: robust, %ld fits from a start point in all\n", state.starts_made);
}

}  // namespace tarn
