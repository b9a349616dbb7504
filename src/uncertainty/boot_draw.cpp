// Drawing a bootstrap sample.  Each run draws an artificial surveillance data set from the
// expected counts of the main fit (Poisson, or negative binomial as a gamma mixture of Poisson
// counts) and thins the CD4 categories to the observed share of diagnoses with a CD4 count.
#include "uncertainty/bootstrap.h"

#include <cstdint>

#include "data/import.h"
#include "base/rand_seeded.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/deviates.h"
#include "uncertainty/streams.h"

namespace tarn {
namespace {

// A drawn count as the integer the binomial thinning takes (truncated toward zero; counts
// beyond the 32-bit range cannot come from these means, but a cast must not overflow).
std::int32_t CountOf(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(x);
}

// A negative binomial count with mean mu and size r as a gamma mixture of Poisson counts:
// the Poisson mean g (mu + 1e-6) / r with g ~ Gamma(r) has expectation mu + 1e-6; the 1e-6
// keeps p below 1 when mu is 0.
double NegBinCount(double mu, double r) {
    const double p = r / (r + 1e-6 + mu);
    const double g = Dev_Gamma(r);
    return static_cast<double>(Dev_Poisson(g / (p / (1.0 - p))));
}

}  // namespace

// With a seed set by the host, the stream package that the negative binomial and thinning
// draws use starts from that seed too (it would otherwise start from its fixed seeds at its
// first use in the process, so that every series drew the same gamma multipliers whatever
// the seed).  Both component seeds must lie in 1 .. m - 1; odd multipliers spread nearby
// seeds over the range.
void Boot_SeedStreams(std::int32_t setting) {
    const std::uint32_t u = static_cast<std::uint32_t>(setting);
    const std::int32_t s1 = 1 + static_cast<std::int32_t>((u * 2654435761u) % static_cast<std::uint32_t>(kRngM1 - 1));
    const std::int32_t s2 = 1 + static_cast<std::int32_t>(((u ^ 0x5bd1e995u) * 2246822519u) % static_cast<std::uint32_t>(kRngM2 - 1));
    if (!Rng_State().initialized) INITIALIZE();
    SET_INITIAL_SEED(s1, s2);
}

void Boot_DrawSample(const FitContext &ctx, const ObsData &orig, const ModelResults &main_res,
                     std::int32_t &seed, ObsData &sample) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &mp = *ctx.params;
    const int n_years = Boot_YearRows(s);
    const int n_stages = mp.n_stages < 0 ? 0 : (mp.n_stages < kStageCols ? mp.n_stages : kStageCols - 1);
    const int n_cd4 = mp.n_cd4 < 0 ? 0 : (mp.n_cd4 < n_stages ? mp.n_cd4 : n_stages);

    for (int k = 1; k <= n_years; ++k) {
        sample.p_cd4[k] = orig.p_cd4[k];
        sample.inf[k] = orig.inf[k];
        sample.cum_inf[k] = orig.cum_inf[k];
        sample.emig[k] = orig.emig[k];
        sample.cum_emig[k] = orig.cum_emig[k];
        sample.dead[k] = orig.dead[k];
        sample.cum_dead[k] = orig.cum_dead[k];

        if (s.fit_dist == 1) {
            sample.aids[k] = Rand_Poisson(main_res.N_AIDS_M[k], seed);
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                sample.cd4[k][j] = Rand_Poisson(main_res.N_CD4_Obs_M_NoW[k][j], seed);
                sample.hiv[k] += sample.cd4[k][j];
            }
        } else if (s.fit_dist == 2 && mp.bs_scheme_used == 2) {
            // One gamma multiplier of mean 1 for the whole year, shared by its stage counts:
            // a year with many diagnoses has many in every stage, and the year's total is
            // negative binomial with the dispersion estimated for that structure.
            sample.aids[k] = NegBinCount(main_res.N_AIDS_M[k], mp.r_AIDS.value);
            const double g = Dev_Gamma(mp.r_draw) / mp.r_draw;
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                const double mu = main_res.N_CD4_Obs_M_NoW[k][j];
                sample.cd4[k][j] = mu > 0.0 ? static_cast<double>(Dev_Poisson(g * mu)) : 0.0;
                sample.hiv[k] += sample.cd4[k][j];
            }
        } else if (s.fit_dist == 2) {
            const double r = mp.r_draw > 0.0 ? mp.r_draw : mp.r_Pos.value;
            sample.aids[k] = NegBinCount(main_res.N_AIDS_M[k], mp.r_AIDS.value);
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                sample.cd4[k][j] = NegBinCount(main_res.N_CD4_Obs_M_NoW[k][j], r);
                sample.hiv[k] += sample.cd4[k][j];
            }
        }

        // Only diagnoses with a CD4 count are seen in a CD4 category: thin each category to
        // the observed share.  The diagnoses with AIDS and the total keep every diagnosis.
        const double v = sample.p_cd4[k];
        if (v > 0.0 && v < 1.0) {
            for (int j = 1; j <= n_cd4; ++j)
                sample.cd4[k][j] = static_cast<double>(Dev_Binomial(CountOf(sample.cd4[k][j]), v));
        } else if (v == 0.0) {
            for (int j = 1; j <= n_cd4; ++j) sample.cd4[k][j] = 0.0;
        }
    }
    Data_Derive(ctx, sample);
}

}  // namespace tarn
