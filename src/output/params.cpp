// The parameter and fit-statistics file.  Columns: run, fit time, the progression and
// mortality parameters, the time grid, spline weights, diagnosis-rate parameters,
// dispersions, the fitted-cell counts and deviances of the components, and the deviance and
// Pearson statistic per residual degree of freedom.
#include <cstdio>

#include "base/log.h"
#include "config/fit_context.h"
#include "output/params.h"
#include "output/paths.h"

namespace tarn {
namespace {

// Column counts shared by WriteHeader and WriteLine. Both loop over the same copy, so each
// repeated group gets as many names as values; a count of 0 leaves its group out of both.
struct Counts {
    int q_count;      // n_stages_all: q and f columns
    int intervals;    // t columns
    int splines;      // theta columns
    int betas;        // beta columns
    int cd4;          // CD4 categories
};

// Bounds the counts before they steer loops over 1-based arrays: a negative count becomes 0 and
// one above its limit becomes the limit, so an n_stages_all of 8 gives 6 q and 6 f columns.
Counts ClampedCounts(const FitContext &ctx) {
    const ModelParams &mp = *ctx.params;
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    return {clamp(mp.n_stages_all, 6), clamp(mp.n_intervals, kMaxIntervals),
            clamp(ctx.settings->n_splines, kMaxSplines), clamp(mp.n_beta, kMaxBeta),
            clamp(mp.n_cd4, 4)};
}

// The names must stand in the order of the Put calls in WriteLine, since position alone ties a
// value to its column. A name added here needs its value at the same place there.
void WriteHeader(std::FILE *f, const Counts &c) {
    std::fputs("run,runtime", f);
    std::fputs(",mu,alphaP", f);
    for (int k = 1; k <= c.q_count; ++k) std::fprintf(f, ",q_%d", k);
    for (int k = 1; k <= c.q_count; ++k) std::fprintf(f, ",f_%d", k);
    std::fputs(",d4_fac", f);
    for (int j = 1; j <= c.intervals; ++j) std::fprintf(f, ",t_%d", j);
    for (int i = 1; i <= c.splines; ++i) std::fprintf(f, ",theta_%d", i);
    for (int b = 1; b <= c.betas; ++b) std::fprintf(f, ",beta_%d", b);
    std::fputs(",r_AIDS,r_AIDSPos,r_Pos,r_PosCD4", f);
    std::fputs(",N_LL_HIV", f);
    for (int k = 1; k <= c.cd4; ++k) std::fprintf(f, ",N_LL_CD4_%d", k);
    std::fputs(",N_LL_HIVAIDS", f);
    std::fputs(",N_LL_AIDS", f);
    std::fputs(",LL_HIV", f);
    for (int k = 1; k <= c.cd4; ++k) std::fprintf(f, ",LL_CD4_%d", k);
    std::fputs(",LL_HIVAIDS", f);
    std::fputs(",LL_AIDS", f);
    std::fputs(",LL_Smooth_1", f);
    std::fputs(",LL_Smooth_2", f);
    std::fputs(",LL_Poisson", f);
    std::fputs(",LL_Total", f);
    std::fputs(",X2_Total", f);
    std::fputs(",X2_Pearson", f);
    std::fputs(",X2_Pearson_n", f);
    std::fputs("\n", f);
}

// Each value brings its own leading comma, so a line ends without a trailing one. Six decimals are
// kept: 0.0000004 is stored as 0.000000.
void Put(std::FILE *f, double v) { std::fprintf(f, ",%lf", v); }

void WriteLine(std::FILE *f, const FitContext &ctx, int run, const Counts &c) {
    const ModelParams &mp = *ctx.params;
    const ModelResults &r = *ctx.results;
    // A negative runtime is written as 0, because the cast to unsigned long would turn it into a
    // huge number.
    std::fprintf(f, "%d,%lu", run, static_cast<unsigned long>(mp.runtime < 0 ? 0 : mp.runtime));
    Put(f, mp.mu.value);
    Put(f, mp.alphaP.value);
    for (int k = 1; k <= c.q_count; ++k) Put(f, mp.q[k].value);
    for (int k = 1; k <= c.q_count; ++k) Put(f, mp.f[k].value);
    Put(f, mp.d4_fac.value);
    for (int j = 1; j <= c.intervals; ++j) Put(f, mp.tc[j].value);
    for (int i = 1; i <= c.splines; ++i) Put(f, mp.theta[i].value);
    for (int b = 1; b <= c.betas; ++b) Put(f, mp.beta[b].value);
    Put(f, mp.r_AIDS.value);
    Put(f, mp.r_AIDSPos.value);
    Put(f, mp.r_Pos.value);
    Put(f, mp.r_PosCD4.value);
    Put(f, r.N_LL_HIV);
    for (int k = 1; k <= c.cd4; ++k) Put(f, r.N_LL_CD4[k]);
    Put(f, r.N_LL_HIVAIDS);
    Put(f, r.N_LL_AIDS);
    Put(f, r.LL_HIV);
    for (int k = 1; k <= c.cd4; ++k) Put(f, r.LL_CD4[k]);
    Put(f, r.LL_HIVAIDS);
    Put(f, r.LL_AIDS);
    Put(f, r.LL_Smooth_1);
    Put(f, r.LL_Smooth_2);
    Put(f, r.LL_Poisson);
    Put(f, r.LL_Total);
    // Residual degrees of freedom; zero gives the formatted infinity or NaN, as documented.
    const double dof = r.N_LL - mp.n_beta - mp.n_theta_free;
    // With N_LL 40, n_beta 5 and n_theta_free 3, dof is 32, and an LL_Total of 48 gives 1.5.
    Put(f, r.LL_Total / dof);
    Put(f, r.X2_Pearson);
    Put(f, r.X2_Pearson / dof);
    std::fputs("\n", f);
}

}  // namespace

// The header comes from run 0 alone, so a run that appends must have the same counts as that fit,
// or its values shift under the wrong names.
void Output_WriteParams(const FitContext &ctx, int run, int mode) {
    (void)mode;   // always the bootstrap parameter file
    const bool replace = (run == 0);
    std::FILE *f = Output_OpenTable(*ctx.settings, "Param_BS.csv", replace, "parameters");
    if (!f) return;
    const Counts c = ClampedCounts(ctx);
    if (replace) WriteHeader(f, c);
    WriteLine(f, ctx, run, c);
    const bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
    // fclose stands first so that the stream is closed even after a failed flush; in the other
    // order the short circuit would skip it.
    if (std::fclose(f) != 0 || failed) {
        Log_Print("### WARNING ###: writing Param_BS.csv failed; the file is incomplete\n");
        Log_NoteWriteFailure();
    }
}

}  // namespace tarn
