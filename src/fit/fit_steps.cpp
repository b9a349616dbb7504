// One outer iteration of a fit: a downhill-simplex minimisation for a main fit (robust far
// from the optimum, where the start grid leaves it) or a direction-set minimisation for a
// follow-up fit (fast near the main-fit estimates it starts from).  Both end by evaluating
// their result once more, so the model holds the state of the returned point.
#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "config/fit_context.h"
#include "fit/fit_steps.h"
#include "fit/likelihood.h"
#include "fit/minimisers.h"

namespace tarn {
namespace {

// The objective history has slots 0..100; a step outside it would write past its end.
bool HistorySlotValid(int it) { return it >= 1 && it <= kMaxIterHistory; }

}  // namespace

void Fit_SimplexStep(FitContext &ctx, int it, int n, double ftol, double *p) {
    if (Log_Cancelled()) return;
    if (!HistorySlotValid(it) || n < 1) return;
    const ModelParams &mp = *ctx.params;
    const int verbose = ctx.settings->verbose;
    const MinObjective objective = Fit_ObjectiveOf(ctx);

    double **simplex = matrix(n + 1, 1, n);
    double *y = vector(n + 1);
    double *step = vector(n);
    if (!simplex || !y || !step) {
        free_matrix(simplex, 1);
        free_vector(y);
        free_vector(step);
        return;
    }

    // Rates live in (0, 1), weights are counts of infections: steps on those scales.
    for (int j = 1; j <= n; ++j) step[j] = (j <= mp.n_beta) ? 0.1 : 200.0;
    for (int i = 1; i <= n + 1; ++i) {
        for (int j = 1; j <= n; ++j) simplex[i][j] = p[j];
        if (i >= 2) simplex[i][i - 1] += 2.0 * step[i - 1];
        y[i] = objective(simplex[i], &ctx);
    }

    int nfunk = 0;
    Min_Simplex(simplex, y, n, nfunk, ftol, objective, &ctx);

    for (int j = 1; j <= n; ++j) p[j] = simplex[1][j];
    if (verbose >= 3)
        for (int j = 1; j <= n; ++j) Log_Print("hier param[%d] = %lf\n", j, p[j]);

    ModelResults &r = *ctx.results;
    const double ll = objective(p, &ctx);
    r.LL_iter[it] = ll;
    if (verbose >= 1) {
        const double prev = r.LL_iter[it - 1];
        Log_Print(" LL = %lf ... atol %lf  ftol %lf\n", ll, ll - prev, 1.0 - ll / prev);
        if (verbose >= 3) Fit_PrintLL(ctx);
    }

    free_matrix(simplex, 1);
    free_vector(y);
    free_vector(step);
}

void Fit_PowellStep(FitContext &ctx, int it, int n, double ftol, double *p) {
    if (Log_Cancelled()) return;
    if (!HistorySlotValid(it) || n < 1) return;
    const int verbose = ctx.settings->verbose;
    const MinObjective objective = Fit_ObjectiveOf(ctx);

    double *x = vector(n);
    double **xi = matrix(n, 1, n);
    if (!x || !xi) {
        free_vector(x);
        free_matrix(xi, 1);
        return;
    }
    for (int j = 1; j <= n; ++j) {
        x[j] = p[j];
        for (int k = 1; k <= n; ++k) xi[j][k] = (j == k) ? 1.0 : 0.0;
    }

    int iter = 0;
    double fret = 0.0;
    Min_Powell(x, xi, n, iter, fret, ftol, objective, &ctx);
    for (int j = 1; j <= n; ++j) p[j] = x[j];
    if (verbose >= 3)
        for (int j = 1; j <= n; ++j) Log_Print("powell param[%d] = %lf\n", j, p[j]);

    ModelResults &r = *ctx.results;
    const double ll = objective(p, &ctx);
    r.LL_iter[it] = ll;
    if (verbose >= 1) {
        const double prev = r.LL_iter[it - 1];
        const double atol = ll - prev;
        Log_Print(" LL = %lf ... atol %lf  ftol %lf\n", ll, atol,
                  2.0 * std::fabs(atol) / (prev + ll));
        if (verbose >= 3) Fit_PrintLL(ctx);
    }

    free_vector(x);
    free_matrix(xi, 1);
}

}  // namespace tarn
