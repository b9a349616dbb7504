// Start values of a main fit.
//
// The objective is very flat far from the data and has many poor local minima, so a main fit
// does not start from a fixed point: a coarse grid tries five levels of the diagnosis rates
// (the lowest CD4 category, the last of the first n_cd4 betas, always 0.4 higher, because
// late-stage diagnosis is much faster) against eleven orders of magnitude of the incidence
// level, and optionally 100 random starts around the best grid point refine that choice.
#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "base/rand_seeded.h"
#include "config/fit_context.h"
#include "fit/fit_steps.h"
#include "fit/likelihood.h"

namespace tarn {
namespace {

void CopyVector(int n, const double *from, double *to) {
    for (int j = 1; j <= n; ++j) to[j] = from[j];
}

// The first n_cd4 betas move together; later betas (other time intervals) start at 0.
void SetGridBetas(ModelParams &mp, double level) {
    const int n_cd4 = mp.n_cd4;
    for (int s = 1; s <= n_cd4 && s <= kMaxBeta; ++s) mp.beta[s].value = level;
    if (n_cd4 >= 1 && n_cd4 <= kMaxBeta) mp.beta[n_cd4].value += 0.4;
    for (int s = n_cd4 + 1; s <= mp.n_beta; ++s) mp.beta[s].value = 0.0;
}

}  // namespace

void Fit_GridPoint(ModelParams &mp, int e, int k, double *q) {
    SetGridBetas(mp, 0.05 * e);
    const double level = std::pow(10.0, k) * (k + 1);
    for (int j = 1; j <= mp.n_theta_free; ++j) mp.theta_est[j].value = level;
    Fit_PackParams(mp, q);
}

void Fit_StartValues(FitContext &ctx, int n, double *p) {
    if (Log_Cancelled()) return;
    // The seed is taken whether or not random starts follow, as the bootstrap does.
    Fit_StartValuesFromSeed(ctx, n, p, Rand_SeedFor(ctx.settings->random_seed));
}

void Fit_StartValuesFromSeed(FitContext &ctx, int n, double *p, std::int32_t seed) {
    if (Log_Cancelled()) return;
    ModelParams &mp = *ctx.params;
    const ModelSettings &ms = *ctx.settings;
    const int verbose = ms.verbose;
    RandSeededState &random = ctx.random();
    double *q = vector(n);
    if (!q) return;

    double best = 1e10;
    for (int e = 1; e <= kGridRateLevels; ++e) {
        for (int k = 0; k < kGridWeightLevels; ++k) {
            Fit_GridPoint(mp, e, k, q);
            const double ll = Fit_Evaluate(ctx, q);
            // Strictly smaller: of equal values the point visited first wins.
            if (ll < best) {
                best = ll;
                if (verbose >= 3) Log_Print("log10 = %d   LL = %lf\n", k, ll);
                CopyVector(n, q, p);
            }
        }
    }

    Fit_UnpackParams(mp, p);

    // Intervals of the random starts: all moving betas around the first one, every weight
    // between half and twice its grid value.
    const double beta1 = mp.beta[1].value;
    for (int s = 1; s <= mp.n_cd4 && s <= kMaxBeta; ++s) {
        mp.beta[s].range_min = beta1 - 0.02;
        mp.beta[s].range_max = beta1 + 0.02;
    }
    for (int j = 1; j <= mp.n_theta_free; ++j) {
        mp.theta_est[j].range_min = 0.5 * mp.theta_est[j].value;
        mp.theta_est[j].range_max = 2.0 * mp.theta_est[j].value;
    }

    if (ms.start_random == 1) {
        for (int draw = 1; draw <= 100; ++draw) {
            for (int s = 1; s <= mp.n_cd4 && s <= kMaxBeta; ++s) {
                const double u = Rand_Uniform(seed, random);
                mp.beta[s].value =
                    mp.beta[s].range_min + u * (mp.beta[s].range_max - mp.beta[s].range_min);
            }
            if (mp.n_cd4 >= 1 && mp.n_cd4 <= kMaxBeta) mp.beta[mp.n_cd4].value += 0.4;
            for (int s = mp.n_cd4 + 1; s <= mp.n_beta; ++s) mp.beta[s].value = 0.0;

            for (int j = 1; j <= mp.n_theta_free; ++j) {
                ParamSpec &t = mp.theta_est[j];
                const double lo_value = t.range_min;
                const double u = Rand_Uniform(seed, random);
                const double hi_value = t.range_max;
                if (lo_value > 0.0 && hi_value > 0.0) {
                    // Log-uniform: the level of the incidence is what is uncertain.
                    const double lo = std::log10(lo_value);
                    const double hi = std::log10(hi_value);
                    t.value = std::pow(10.0, lo + u * (hi - lo));
                } else {
                    // A weight whose grid value is not positive (every grid point was
                    // penalised) has no logarithmic range; draw linearly so no NaN
                    // reaches the model, keeping the order of the deviates.
                    t.value = lo_value + u * (hi_value - lo_value);
                }
            }

            Fit_PackParams(mp, q);
            const double ll = Fit_Evaluate(ctx, q);
            if (ll < best) {
                best = ll;
                if (verbose >= 3) Log_Print("LLmin = %lf \n", ll);
                CopyVector(n, q, p);
            }
        }
    }

    if (verbose == 3)
        for (int j = 1; j <= n; ++j) Log_Print("##### p_param[%d] = %lf \n", j, p[j]);

    free_vector(q);
}

}  // namespace tarn
