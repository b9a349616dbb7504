// One complete fit of the incidence model.
//
// A main fit (run 0) starts from the grid of start values and repeats simplex minimisations
// until two successive ones agree to 1e-6 in the objective; the simplex can stall on the
// flat ridges of this objective, and a restart from its own result gets it moving again.
// Every other run starts from the main-fit estimates and makes one direction-set
// minimisation.  Run -1 starts like a follow-up run but iterates like a main fit.
#include <cmath>
#include <ctime>

#include "base/arrays.h"
#include "base/log.h"
#include "config/fit_context.h"
#include "fit/fit_run.h"
#include "config/fit_strategy.h"
#include "fit/fit_steps.h"
#include "fit/gradient.h"
#include "fit/likelihood.h"

namespace tarn {
namespace {

constexpr double kConvergence = 1e-6;   // absolute change of the objective
constexpr double kStepTolerance = 1e-05;

void ResetFromMainFit(ParamSpec &spec) {
    spec.value = spec.val_main;
    spec.range_min = 0.5 * spec.val_main;
    spec.range_max = 2.0 * spec.val_main;
    spec.lhs = 0;
}

// The outer iterations of the standard procedure from p: simplex minimisations (main fit,
// run -1) or direction-set ones (follow-up runs) until two successive results agree to 1e-6.
// Returns whether they did; it receives the last iteration.
bool StandardIterations(FitContext &ctx, int run, int n, int iter_max, double *p, int &it) {
    const ModelParams &mp = *ctx.params;
    ModelResults &r = *ctx.results;
    const int verbose = ctx.settings->verbose;
    if (verbose >= 1) {
        Log_Print("iteration %2d ...", it);
        Log_Print(" LL = %lf ...\n", Fit_Evaluate(ctx, p));
    }

    r.LL_iter[0] = Fit_Evaluate(ctx, p);
    double prev = 0.0;

    if (std::fabs(r.LL_iter[0] - 0.0) > kConvergence) {
        for (;;) {
            if (it >= iter_max) break;
            if (it > 30) {
                Log_Print("\nbeta  :");
                for (int j = 1; j <= mp.n_beta; ++j) Log_Print(" %lf ", p[j]);
                Log_Print("\ntheta :");
                for (int j = mp.n_beta + 1; j <= n; ++j) Log_Print(" %lf ", p[j]);
                Log_Print("\n");
            }
            ++it;
            if (verbose >= 1) Log_Print("iteration %2d ...", it);
            if (run != 0 && run != -1) {
                Fit_PowellStep(ctx, it, n, kStepTolerance, p);
                prev = r.LL_iter[it];
            } else {
                Fit_SimplexStep(ctx, it, n, kStepTolerance, p);
                prev = r.LL_iter[it - 1];
            }
            if (std::fabs(r.LL_iter[it] - prev) <= kConvergence) break;
        }
    }

    return !(std::fabs(r.LL_iter[it] - prev) > kConvergence);
}

}  // namespace

// Processor time of the calling thread in seconds.  The fit duration is the processor time
// of the fit itself: the process clock (std::clock) would also count every other thread,
// and fits may run side by side; wall-clock time would count the waits of a loaded machine.
double Fit_ThreadProcessorSeconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
#endif
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void Fit_Run(FitContext &ctx, int run, int *iteration) {
    if (Log_Cancelled()) return;
    const Log_SinkScope messages(&ctx.sink);
    int dummy = 0;
    int &it = iteration ? *iteration : dummy;

    ModelParams &mp = *ctx.params;
    ModelResults &r = *ctx.results;
    const int verbose = ctx.settings->verbose;
    const double started = Fit_ThreadProcessorSeconds();

    for (int k = 0; k <= kMaxIterHistory; ++k) r.LL_iter[k] = 0.0;
    r.LL_penalty = 0.0;
    it = 0;
    const int n = mp.n_beta + mp.n_theta_free;

    // The history holds 101 objectives (start point and 100 iterations): a larger limit is
    // capped there rather than written past the end of the record.
    int iter_max = ctx.settings->n_iter_max;
    if (iter_max > kMaxIterHistory) {
        if (run <= 0)
            Log_Print("### WARNING ###: iterations max %d exceeds the %d outer iterations "
                      "kept; at most %d are made\n",
                      iter_max, kMaxIterHistory, kMaxIterHistory);
        iter_max = kMaxIterHistory;
    }

    if (verbose >= 1 && run <= 0) Log_Print("number of estimated parameters : %d \n", n);

    double *p = vector(n);
    if (!p) return;

    if (run == 0) {
        Fit_StartValues(ctx, n, p);
    } else {
        for (int j = 1; j <= mp.n_beta; ++j) ResetFromMainFit(mp.beta[j]);
        for (int j = 1; j <= mp.n_theta_free; ++j) ResetFromMainFit(mp.theta_est[j]);
        if (verbose == 3) {
            Log_Print("\nbeta  :");
            for (int j = 1; j <= mp.n_beta; ++j) Log_Print(" %lf ", mp.beta[j].value);
            Log_Print("\ntheta :");
            for (int j = 1; j <= mp.n_theta_free; ++j) Log_Print(" %lf ", mp.theta_est[j].value);
            Log_Print("\n");
        }
        Fit_PackParams(mp, p);
    }

    bool converged;
    if (run != 0 && ctx.settings->fit_strategy == kFitGradient) {
        // The gradient strategy refits from the main-fit estimates by Levenberg-Marquardt.
        const FitOutcome o = Fit_GradientMinimise(ctx, p, n);
        it = o.iterations;
        converged = !Fit_GenuineFailure(o);
        Fit_Evaluate(ctx, p);  // the model in the state of the estimate
    } else {
        converged = StandardIterations(ctx, run, n, iter_max, p, it);
    }

    Fit_GoodnessOfFit(ctx);

    if (!converged) {
        it = -1;
    } else {
        Fit_UnpackParams(mp, p);
        if (run == 0) {
            for (int j = 1; j <= mp.n_beta && j <= kMaxBeta; ++j) mp.beta[j].val_main = mp.beta[j].value;
            for (int j = 1; j <= mp.n_theta_free && j <= kMaxSplines; ++j)
                mp.theta_est[j].val_main = mp.theta_est[j].value;
        }
    }

    free_vector(p);

    if (verbose >= 2) {
        for (int s = 1; s <= mp.n_cd4 && s <= kMaxStages; ++s)
            for (int j = 1; j <= mp.n_intervals && j <= kMaxIntervals; ++j)
                Log_Print("delta %d %d = %lf \n", j, s, mp.delta_m[s][j].value);
        for (int k = 1; k <= ctx.settings->n_splines && k <= kMaxSplines; ++k)
            Log_Print("theta[%d] = %lf\n", k, mp.theta[k].value);
        Fit_PrintLL(ctx);
    }

    // Processor time of the fit in whole seconds.
    mp.runtime = static_cast<int>(Fit_ThreadProcessorSeconds() - started);
}

}  // namespace tarn
