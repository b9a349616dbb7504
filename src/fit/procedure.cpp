// The main fit of the incidence method.
//
// All fits here are Poisson fits from the grid start.  The procedure
//  - optionally searches how many leading spline weights to fix at zero: fixing one more is
//    a likelihood-ratio test with one degree of freedom, kept while the Poisson deviance
//    rises by less than the critical value over the last accepted fit;
//  - drops weights that come out below 1 in absolute value (less than one infection's
//    worth of incidence) and refits until the set of estimated weights is stable;
//  - removes one internal knot and starts again when a fit does not converge;
//  - after convergence optionally refits from random starts, estimates the negative
//    binomial dispersions on the Poisson expected counts, and writes the main results.
#include "base/log.h"
#include "config/fit_context.h"
#include "config/fit_strategy.h"
#include "config/run_params.h"
#include "config/structure.h"
#include "fit/dispersion.h"
#include "fit/fit_run.h"
#include "fit/likelihood.h"
#include "fit/procedure.h"
#include "fit/rate_check.h"
#include "fit/robust.h"
#include "output/params.h"
#include "output/results.h"

namespace tarn {
namespace {

void RebuildStructure(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    // Only the settings listing of the parameter update depends on verbose.
    s.verbose = 0;
    Params_Update(ctx);
    Params_SetupDiagnosisRates(ctx);
    Params_SetupThetas(ctx);
    s.verbose = 1;
}

void SearchFixedThetas(FitContext &ctx, RobustState &fits) {
    ModelSettings &s = *ctx.settings;
    ModelParams &mp = *ctx.params;
    const ModelResults &r = *ctx.results;

    // Last internal knot more than five years before the first fitted year (listed only).
    for (int m = s.spline_order + 1; m <= s.spline_order + s.n_knots && m <= kMaxKnots; ++m)
        if (s.fit_min_year > s.knots[m] + 5.0) mp.spline_set0 = m - s.spline_order;

    if (s.verbose >= 1) Log_Print("... automated search for fixed theta\n");

    int scratch = 0;
    mp.n_theta_fixed_start = s.start_inc_zero;
    Params_SetupThetas(ctx);
    Fit_MainFit(ctx, fits, MainFitStart::Grid, &scratch);

    double ll_old = 1e7;
    double ll_best = r.LL_Poisson;
    int best = mp.n_theta_fixed_start;
    Log_Print("LL_new = %lf  LL_old = %lf  LL_best = %lf \n", ll_best, ll_old, ll_best);

    const int limit = s.n_splines - s.max_inc_corr - 1;
    if (ll_best < mp.chi2_crit + 1e7) {
        for (;;) {
            if (mp.n_theta_fixed_start > limit) break;
            if (Log_Cancelled()) break;
            mp.n_theta_fixed_start += 1;
            Params_SetupThetas(ctx);
            Fit_MainFit(ctx, fits, MainFitStart::Grid, &scratch);
            const double ll_new = r.LL_Poisson;
            Log_Print("n_fix = %d; LL = %lf\n", mp.n_theta_fixed_start, ll_new);
            const bool accepted = ll_new < mp.chi2_crit + ll_old;
            if (accepted) {
                best = mp.n_theta_fixed_start;
                ll_old = ll_best = ll_new;
            }
            Log_Print("LL_new = %lf  LL_old = %lf  LL_best = %lf \n", ll_new, ll_old, ll_best);
            if (!accepted) break;
        }
    }

    Log_Print("\n... n_thetafix_best = %d\n", best);
    mp.n_theta_fixed_start = best;
    Params_SetupThetas(ctx);
}

// Years at the end of the period in which the robust strategy never prunes a weight.
constexpr double kLastYearsKept = 5.0;

// Does spline weight k shape the incidence curve in the last years of the period?  Its basis
// function is non-zero on knots[k] .. knots[k + order].  The infections of the last years are
// mostly not yet diagnosed, so the data determine those weights least; one that comes out
// near zero is not "no infections" but "not identified", and fixing it at zero would keep it
// there in every bootstrap run, so that the limits of the last years collapse around it.
bool ShapesLastYears(const ModelSettings &s, int k) {
    const int end = k + s.spline_order;
    if (end < 1 || end > kMaxKnots) return false;
    return s.knots[end] > static_cast<double>(s.max_year) - kLastYearsKept;
}

// Refit until no estimated weight falls below 1 in absolute value; returns the convergence
// counter of the last fit.  The first fit starts from the grid, the refits from the estimate
// of the one before (under the standard strategy every fit starts from the grid).
int PruneWeights(FitContext &ctx, RobustState &fits, int counter) {
    const ModelSettings &s = *ctx.settings;
    ModelParams &mp = *ctx.params;
    const int n_splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
    const bool keep_last = Settings_PossibleCountsOnly(s);
    MainFitStart start = MainFitStart::Grid;
    for (;;) {
        if (s.verbose >= 1) Log_Print("number of estimated spline weights : %d\n", mp.n_theta_free);
        const int old = mp.n_theta_free;
        Fit_MainFit(ctx, fits, start, &counter);
        start = MainFitStart::Warm;
        for (int k = 1; k <= n_splines; ++k) {
            if (mp.theta[k].value < 1.0 && mp.theta[k].value > -1.0) {
                if (keep_last && mp.theta_free[k] != 0 && ShapesLastYears(s, k)) {
                    Log_Print("... spline weight %d = %lf is below 1 but shapes the last %.0lf "
                              "years, which the data determine least: it stays estimated\n",
                              k, mp.theta[k].value, kLastYearsKept);
                    continue;
                }
                mp.theta_free[k] = 0;
                mp.theta[k].value = 0.0;
            }
        }
        int free_count = 0;
        for (int k = 1; k <= n_splines; ++k)
            if (mp.theta_free[k] != 0) ++free_count;
        mp.n_theta_free = free_count;
        if (mp.n_theta_free == old) break;
    }
    return counter;
}

void LogEstimates(const ModelParams &mp, bool with_difference) {
    for (int j = 1; j <= mp.n_beta; ++j)
        Log_Print("beta[%d]  = %lf ; main = %lf \n", j, mp.beta[j].value, mp.beta[j].val_main);
    for (int j = 1; j <= mp.n_theta_free; ++j) {
        const double v = mp.theta_est[j].value;
        if (with_difference) {
            // Second difference of the estimated weights; weights before the first count as
            // 0, as at the junction with the leading weights fixed at zero.
            const double v1 = j >= 2 ? mp.theta_est[j - 1].value : 0.0;
            const double v2 = j >= 3 ? mp.theta_est[j - 2].value : 0.0;
            Log_Print("theta[%d] = %lf ; main = %lf ; d %lf \n", j, v, mp.theta_est[j].val_main,
                      v2 + v - 2.0 * v1);
        } else {
            Log_Print("theta[%d] = %lf ; main = %lf \n", j, v, mp.theta_est[j].val_main);
        }
    }
}

void EstimateOverdispersion(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    ModelParams &mp = *ctx.params;
    if (s.verbose >= 1) Log_Print("... estimating overdispersion type %d \n", s.fit_dist_active);

    const double r_aids = Min_RootBrent(Fit_DispersionScoreAids, &ctx, 1.0, 100000.0, 1e-05);
    mp.r_disp = r_aids;
    mp.r_AIDS.value = r_aids;

    const double r_rest = Min_RootBrent(Fit_DispersionScoreRest, &ctx, 1.0, 100000.0, 1e-05);
    mp.r_disp = r_rest;
    mp.r_AIDSPos.value = r_rest;
    mp.r_Pos.value = r_rest;
    mp.r_PosCD4.value = r_rest;

    if (s.verbose >= 1)
        Log_Print("overdispersion : r_AIDS = %lf  r_rest = %lf \n", mp.r_AIDS.value, r_rest);
    Fit_ChooseBootstrapScheme(ctx);

    const int saved = s.fit_dist;
    for (int d = 1; d <= 2; ++d) {
        s.fit_dist = d;
        Log_Print("### model fit distribution %d\n", d);
        Fit_PrintLL(ctx);
    }
    s.fit_dist = saved;
    Fit_GoodnessOfFit(ctx);
}

}  // namespace

bool Fit_Procedure(FitContext &ctx, int *failed_fits) {
    int failed_here = 0;
    int &failed = failed_fits ? *failed_fits : failed_here;
    failed = 0;
    if (Log_Cancelled()) return false;
    const Log_SinkScope messages(&ctx.sink);
    ModelSettings &s = *ctx.settings;
    ModelParams &mp = *ctx.params;
    const ModelResults &r = *ctx.results;

    const double started = Fit_ThreadProcessorSeconds();
    const long solutions_before = ctx.model_solutions;
    const long sensitivities_before = ctx.sensitivity_solutions;
    const int saved_start_random = s.start_random;
    s.start_random = 0;
    Params_SetRunValues(ctx, 0, nullptr);  // main values: the sampling grid is not read
    s.verbose = 1;
    Log_Print("... initial fit\n");
    int counter = -1;
    const int saved_fit_dist = s.fit_dist;
    s.fit_dist = 1;

    // The host's choices of start values and distribution outlive this call: every return
    // puts them back, so a cancelled run does not leave Poisson fits for the next one.
    auto restore = [&] {
        s.start_random = saved_start_random;
        s.fit_dist = saved_fit_dist;
        return false;
    };

    RobustState fits;
    Fit_RobustBegin(ctx, fits);
    for (;;) {
        if (Log_Cancelled()) return restore();

        if (s.auto_theta_fix == 1 && s.spline_type == 2) SearchFixedThetas(ctx, fits);

        counter = PruneWeights(ctx, fits, counter);
        // A fit cut short by cancellation can look converged (its remaining steps return
        // without change); it is not a main fit, and writing it would replace the result
        // files with it.
        if (Log_Cancelled()) return restore();
        if (counter != -1) break;

        Log_Print("\n... fit did NOT converge, goodness-of-fit %lf !!!\n", r.LL_Total);
        ++failed;
        if (s.n_knots <= 0) {
            // No knot is left to remove: the spline set-up must never see a negative count.
            // Nothing is written, so the result files are not replaced by a fit that
            // did not converge.
            Log_Print("### WARNING ###: the fit did not converge with %d internal knots and no "
                      "knot is left to remove; the main fit stops without results\n",
                      s.n_knots);
            return restore();
        }
        s.n_knots -= 1;
        RebuildStructure(ctx);
        Log_Print("### CHANGE KNOTS TO %d \n", s.n_knots);
    }

    if (s.verbose >= 1)
        Log_Print("\n... fit converged, goodness-of-fit %lf \n",
                  r.LL_iter[counter >= 0 && counter <= kMaxIterHistory ? counter : 0]);
    LogEstimates(mp, true);

    s.start_random = saved_start_random;
    if (s.start_random == 1) Fit_Run(ctx, 0, &counter);
    LogEstimates(mp, false);
    Fit_RobustEnd(ctx, fits);
    Fit_WarnNegativeRates(ctx);

    s.fit_dist = saved_fit_dist;
    mp.bs_scheme_used = 1;
    mp.r_draw = 0.0;
    if (s.fit_dist == 2) EstimateOverdispersion(ctx);
    // The robust strategy's main fit is all of its fits: the duration in the parameter file is
    // that of the whole procedure, not of its last fit, with the starts fitted on other threads.
    if (s.fit_strategy != kFitStandard)
        mp.runtime = static_cast<int>(Fit_ThreadProcessorSeconds() - started + fits.worker_seconds);

    for (int j = 1; j <= mp.n_beta; ++j) mp.beta[j].val_main = mp.beta[j].value;
    for (int j = 1; j <= mp.n_theta_free; ++j) mp.theta_est[j].val_main = mp.theta_est[j].value;

    // The cost of the main fit: every model solution it made (a solution with the counts'
    // sensitivities costs several plain ones; their number is given apart).
    Log_Print("model solutions: %ld (%ld of them with sensitivities)\n",
              ctx.model_solutions - solutions_before, ctx.sensitivity_solutions - sensitivities_before);

    Output_WriteResults(ctx, 0, 0);
    Output_WriteParams(ctx, 0, 2);
    return true;
}

}  // namespace tarn
