// The London method.  In a CD4 band b the undiagnosed are the band's yearly diagnoses x_b
// divided by the band's yearly diagnosis rate w * m_b; the 200 group sums bands 1..5, the
// 350 group bands 1..8.  Diagnoses without a CD4 count (column 0) are spread over the
// bands in proportion by the weight total / (total - column 0).  The limits are percentiles
// of a parametric bootstrap: every count redrawn as a Poisson count, every rate as a normal
// deviate with mean w * m_b and standard deviation sqrt(w) * s_b.
//
// Decisions on inputs the method cannot use (each reported with a warning, once per call):
// - A band whose divisor w * m_b is not a positive finite number (a rate of 0, a rate weight
//   of 0 or below, an infinite or undefined value), or whose standard deviation is not
//   finite, contributes nothing to the estimates and the bootstrap sums: the undiagnosed of
//   a band with no diagnosis cannot be estimated, and a division by zero must not reach the
//   results file.  Its draws are still made, so the other bands see the same random stream.
// - A count that is not a finite number is used as 0 (the Poisson draw could not terminate).
// - lm_n_bootstrap below 1: no bootstrap is drawn (a percentile needs at least one value);
//   the point estimates and weights are computed and the limits are written as 0.  The same
//   above kMaxLondonDraws (the run's capacity check stops such a run before it starts; a
//   direct call allocates nothing for it).
// - A work vector that cannot be allocated: as with no bootstrap.
// - A bootstrap sum that is undefined (infinite sums of opposite sign, possible only when a
//   drawn rate is exactly 0) is counted as +infinity before the percentiles are selected,
//   because the selection's ordering needs comparable values.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/arrays.h"
#include "base/log.h"
#include "base/rand_seeded.h"
#include "base/select.h"
#include "config/records.h"
#include "config/fit_context.h"
#include "london/london.h"

namespace tarn {
namespace {

inline constexpr int kBands = 8;        // CD4 bands 1..8 with a diagnosis rate
inline constexpr int kBands200 = 5;     // bands 1..5 make up the 200 group
inline constexpr int kCols = 10;        // table columns 0..9

// Per-call constants of one band: point divisor and the drawn rate's scale and mean.
struct LmBand {
    bool usable;
    double divisor;   // w * m
    double scale;     // sqrt(w) * s
    double mean;      // w * m
};

// Puts undefined sums at the top of the ordering (see above); returns true if any was found.
bool Lm_ClearUndefined(double *v, long n) {
    bool found = false;
    for (long j = 1; j <= n; ++j) {
        if (std::isnan(v[j])) {
            v[j] = std::numeric_limits<double>::infinity();
            found = true;
        }
    }
    return found;
}

void Lm_SelectLimits(double *v, long n, long lo, long hi, double &lcl, double &ucl, int k) {
    if (Lm_ClearUndefined(v, n))
        Log_Print("### WARNING ###: London method: undefined bootstrap sums in year row %d "
                  "counted as infinite\n", k);
    lcl = Stat_Select(lo, n, v);
    ucl = Stat_Select(hi, n, v);
}

}  // namespace

bool Lm_Estimate(FitContext &ctx) {
    return Lm_EstimateWithSeed(ctx, Rand_SeedFor(ctx.settings->random_seed));
}

bool Lm_EstimateWithSeed(FitContext &ctx, std::int32_t seed) {
    ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;
    ObsData &o = *ctx.obs;
    ModelResults &r = *ctx.results;

    Log_Print("\n");
    Log_Print("%s", kStarLine);
    Log_Print("*                                                                    *\n");
    Log_Print("*   London Method                                                    *\n");
    Log_Print("*                                                                    *\n");
    Log_Print("%s", kStarLine);

    // Data type 1 (AIDS) uses the rates as they are; the weight applies to type 2 only.
    ParamSpec &w_spec = p.lm_rate[0];
    const double w_saved = w_spec.value;
    const bool type1 = s.lm_type != 2;
    if (type1) w_spec.value = 1.0;
    const double w = w_spec.value;

    const long n = s.lm_n_bootstrap;
    double *v2 = nullptr;  // bootstrap sums of the first table
    double *v4 = nullptr;  // bootstrap sums of the second table
    bool boot = n >= 1 && n <= kMaxLondonDraws;
    if (n < 1) {
        Log_Print("### WARNING ###: London method bootstrap count %ld is below 1; "
                  "no limits are computed (written as 0)\n", n);
    } else if (!boot) {
        Log_Print("### WARNING ###: London method bootstrap count %ld is above the limit of "
                  "%d; no limits are computed (written as 0)\n", n, kMaxLondonDraws);
    } else {
        v2 = vector(n);
        v4 = vector(n);
        if (!v2 || !v4) {
            Log_Print("### WARNING ###: London method work vectors not available; "
                      "no limits are computed (written as 0)\n");
            free_vector(v2);
            free_vector(v4);
            v2 = v4 = nullptr;
            boot = false;
        }
    }
    const long lo = boot ? Stat_Rank(n, 0.025) : 0;
    const long hi = boot ? Stat_Rank(n, 0.975) : 0;

    LmBand band[kBands + 1] = {};
    for (int b = 1; b <= kBands; ++b) {
        const ParamSpec &rate = p.lm_rate[b + 1];
        LmBand &bd = band[b];
        bd.divisor = rate.value * w;
        bd.scale = std::sqrt(w) * rate.sd;
        bd.mean = w * rate.value;
        bd.usable = std::isfinite(w) && w > 0.0 && std::isfinite(bd.divisor) &&
                    bd.divisor > 0.0 && std::isfinite(bd.scale);
        if (!bd.usable)
            Log_Print("### WARNING ###: London method: band %d has rate %lf (sd %lf) with "
                      "weight %lf; the band is left out of the estimates\n",
                      b, rate.value, rate.sd, w);
    }

    int n_years = s.n_years;
    if (n_years > kMaxYears) n_years = kMaxYears;
    bool reported_count = false;

    // Cancellation: the draws log nothing, so the host is asked every 65536 draws (well
    // under a second) as well as at each year's message.  A cancelled estimation stops at
    // once and writes no results file: limits from part of the draws are no result.
    bool stop = false;
    for (int k = 1; k <= n_years && !stop; ++k) {
        if (Log_Cancelled()) {
            stop = true;
            break;
        }
        for (int g = 0; g <= 1; ++g) {
            r.lm_est[k][g] = r.lm_est_all[k][g] = 0.0;
            o.lm_obs[k][g] = o.lm_obs_all[k][g] = 0.0;
            r.lm_lcl[k][g] = r.lm_ucl[k][g] = 0.0;
            r.lm_lcl_all[k][g] = r.lm_ucl_all[k][g] = 0.0;
        }
        if (boot) {
            for (long j = 1; j <= n; ++j) v2[j] = v4[j] = 0.0;
        }

        double ca[kCols], cb[kCols];
        for (int i = 0; i < kCols; ++i) {
            ca[i] = o.lm_cd4[k][i];
            cb[i] = o.lm_cd4_all[k][i];
            if (!std::isfinite(ca[i]) || !std::isfinite(cb[i])) {
                if (!reported_count)
                    Log_Print("### WARNING ###: London method: a count that is not a number "
                              "(year row %d, band %d) is used as 0\n", k, i);
                reported_count = true;
                if (!std::isfinite(ca[i])) ca[i] = 0.0;
                if (!std::isfinite(cb[i])) cb[i] = 0.0;
            }
        }

        double sum_a = 0.0, sum_b = 0.0;
        for (int b = 1; b <= kBands; ++b) {
            const double x = ca[b];
            const double y = cb[b];
            const LmBand &bd = band[b];
            sum_a += x;
            sum_b += y;
            o.lm_obs[k][0] += x;
            o.lm_obs_all[k][0] += y;
            if (bd.usable) {
                r.lm_est[k][0] += x / bd.divisor;
                r.lm_est_all[k][0] += y / bd.divisor;
            }
            if (boot) {
                // One normal rate and the two tables' Poisson counts per draw, in this order.
                if (bd.usable) {
                    for (long j = 1; j <= n && !stop; ++j) {
                        const double z = Rand_Normal(seed);
                        const double rate = bd.scale * z + bd.mean;
                        v2[j] += Rand_Poisson(x, seed) / rate;
                        v4[j] += Rand_Poisson(y, seed) / rate;
                        if ((j & 0xffff) == 0) stop = Log_PollCancel();
                    }
                } else {
                    for (long j = 1; j <= n && !stop; ++j) {
                        Rand_Normal(seed);
                        Rand_Poisson(x, seed);
                        Rand_Poisson(y, seed);
                        if ((j & 0xffff) == 0) stop = Log_PollCancel();
                    }
                }
            }
            if (stop) break;
            if (b == kBands200) {
                r.lm_est[k][1] = r.lm_est[k][0];
                r.lm_est_all[k][1] = r.lm_est_all[k][0];
                o.lm_obs[k][1] = o.lm_obs[k][0];
                o.lm_obs_all[k][1] = o.lm_obs_all[k][0];
                // The selections rearrange the sums; bands 6..8 keep adding position by
                // position, which leaves the distribution of the 350 sums unchanged.
                if (boot) {
                    Lm_SelectLimits(v2, n, lo, hi, r.lm_lcl[k][1], r.lm_ucl[k][1], k);
                    Lm_SelectLimits(v4, n, lo, hi, r.lm_lcl_all[k][1], r.lm_ucl_all[k][1], k);
                }
            }
        }
        if (stop) break;
        if (boot) {
            Lm_SelectLimits(v2, n, lo, hi, r.lm_lcl[k][0], r.lm_ucl[k][0], k);
            Lm_SelectLimits(v4, n, lo, hi, r.lm_lcl_all[k][0], r.lm_ucl_all[k][0], k);
        }

        const double tot_a = (ca[9] + ca[0]) + sum_a;
        const double tot_b = (cb[9] + cb[0]) + sum_b;
        Log_Print(" lm_total %d  = %lf ; %lf\n", k, tot_a, tot_b);

        // Diagnoses without a CD4 count are spread over the bands like those with one.
        r.w_missing[k] = 1.0;
        if (tot_a - ca[0] > 0) r.w_missing[k] = tot_a / (tot_a - ca[0]);
        for (int g = 0; g <= 1; ++g) {
            r.lm_est[k][g] *= r.w_missing[k];
            r.lm_lcl[k][g] *= r.w_missing[k];
            r.lm_ucl[k][g] *= r.w_missing[k];
        }

        // The second table's estimates are rescaled to the first table's observed group
        // counts; the 1e-20 keeps an empty group from dividing by zero.
        r.w_ALL_missing[k] = 1.0;
        if (tot_b - cb[0] > 0) r.w_ALL_missing[k] = tot_b / (tot_b - cb[0]);
        for (int g = 0; g <= 1; ++g) {
            const double f = (r.w_ALL_missing[k] * o.lm_obs[k][g]) / (o.lm_obs_all[k][g] + 1e-20);
            r.lm_est_all[k][g] *= f;
            r.lm_lcl_all[k][g] *= f;
            r.lm_ucl_all[k][g] *= f;
        }
    }

    bool written = false;
    if (stop)
        Log_Print("London method cancelled: no results file written for data type %d\n",
                  s.lm_type);
    else
        written = Lm_WriteResults(ctx);

    free_vector(v2);
    free_vector(v4);
    if (type1) w_spec.value = w_saved;
    Log_Print("--> done...\n");
    return written;
}

}  // namespace tarn
