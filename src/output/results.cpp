// The yearly results table.  Each row is written with the model state of the fit that
// has just finished, so the cohort breakdowns and time-to-diagnosis measures are computed
// here, after the fit, and not during it.
#include <cstdio>

#include "base/arrays.h"
#include "base/log.h"
#include "config/fit_context.h"
#include "model/equations.h"
#include "model/solve.h"
#include "output/paths.h"
#include "output/results.h"

namespace tarn {
namespace {

// The names must follow the order in which WriteRow puts its values. Where a CD4 group is followed
// by a HIVAIDS name, WriteRow takes stage n of the same array, so the two functions have to change
// together.
void WriteHeader(std::FILE *f, int n_cd4, int n_stages) {
    std::fputs("run,year", f);
    std::fputs(",N_HIV_M,Cum_HIV_M,N_HIV_Obs_M,N_HIV_D", f);
    for (int k = 1; k <= n_cd4; ++k)
        std::fprintf(f, ",N_CD4_%d_M,N_CD4_%d_Obs_M_NoW,N_CD4_%d_Obs_M,N_CD4_%d_D", k, k, k, k);
    std::fputs(",N_HIVAIDS_M,N_HIVAIDS_Obs_M,N_HIVAIDS_D", f);
    std::fputs(",N_AIDS_M,N_AIDS_D", f);
    std::fputs(",N_Dead_D,Cum_Dead_D", f);
    std::fputs(",N_Diag_Dead_M,Cum_Diag_Dead_M", f);
    std::fputs(",N_Und_Dead_D,Cum_Und_Dead_D", f);
    std::fputs(",N_Und_Dead_M,Cum_Und_Dead_M", f);
    std::fputs(",N_Emig_D,Cum_Emig_D", f);
    std::fputs(",Cum_Inf_M,Cum_Inf_D,N_Inf_M,N_Inf_D", f);
    for (int k = 1; k <= n_cd4; ++k) std::fprintf(f, ",delta%d", k);
    std::fputs(",t_diag", f);
    std::fputs(",t_diag_p50,t_diag_p25,t_diag_p75", f);
    std::fputs(",D_Avg_Time", f);
    for (int m = 1; m <= 15; ++m) std::fprintf(f, ",t_diag_%d", m);
    std::fputs(",N_Alive", f);
    std::fputs(",N_Alive_Diag_M", f);
    std::fputs(",N_Und,N_Und_1,N_Und_2,N_Und_Inf_p,N_Und_Alive_p", f);
    std::fputs(",N_Und_PrimInf", f);
    for (int k = 1; k <= n_cd4; ++k) std::fprintf(f, ",N_Und_CD4_%d_M", k);
    std::fputs(",N_Und_HIVAIDS_M", f);
    std::fputs(",N_Und_500,N_Und_350", f);
    // Each g adds three names and one per stage: with 5 stages, 3 x (3 + 5) = 24 columns. The
    // inner loop runs over stages, so the last one is named N_Und_CD4_5_T_1 here, not HIVAIDS.
    for (int g = 1; g <= 3; ++g) {
        std::fprintf(f, ",N_Und_T_%d", g);
        std::fprintf(f, ",N_Und_T_%d_p", g);
        std::fprintf(f, ",N_Und_PrimInf_T_%d", g);
        for (int k = 1; k <= n_stages; ++k) std::fprintf(f, ",N_Und_CD4_%d_T_%d", k, g);
    }
    std::fputs(",LL_HIV", f);
    for (int k = 1; k <= n_cd4; ++k) std::fprintf(f, ",LL_CD4_%d", k);
    std::fputs(",LL_AIDS,LL_HIVAIDS", f);
    std::fputs("\n", f);
}

// The bootstrap limits are read back from these rows as a comma followed by a number, so this
// format also sets their precision: six decimals.
void Put(std::FILE *f, double v) { std::fprintf(f, ",%lf", v); }

// Writes one line for year slot y. delta and t_diag must have been computed for that same year;
// the other values come from slot y of the results and observations in ctx.
void WriteRow(std::FILE *f, const FitContext &ctx, int run, int y, const double *delta,
              double t_diag) {
    const ModelParams &mp = *ctx.params;
    const ModelResults &r = *ctx.results;
    const ObsData &o = *ctx.obs;
    const int n = mp.n_stages;
    const int n_cd4 = mp.n_cd4;

    std::fprintf(f, "%d,%lf", run, r.year[y]);
    Put(f, r.N_HIV_M[y]);
    Put(f, r.Cum_HIV_M[y]);
    Put(f, r.N_HIV_Obs_M[y]);
    Put(f, o.hiv[y]);
    for (int k = 1; k <= n_cd4; ++k) {
        Put(f, r.N_CD4_M[y][k]);
        Put(f, r.N_CD4_Obs_M_NoW[y][k]);
        Put(f, r.N_CD4_Obs_M[y][k]);
        Put(f, o.cd4[y][k]);
    }
    // Stage n fills the HIVAIDS columns. The unweighted NoW value is left out here, as the header
    // has three names for this group and four for each CD4 category.
    Put(f, r.N_CD4_M[y][n]);
    Put(f, r.N_CD4_Obs_M[y][n]);
    Put(f, o.cd4[y][n]);
    Put(f, r.N_AIDS_M[y]);
    Put(f, o.aids[y]);
    Put(f, o.dead[y]);
    Put(f, o.cum_dead[y]);
    Put(f, r.N_Diag_Dead_M[y]);
    Put(f, r.Cum_Diag_Dead_M[y]);
    Put(f, o.dead_und[y]);
    Put(f, o.cum_dead_und[y]);
    Put(f, r.N_Und_Dead_M[y]);
    Put(f, r.Cum_Und_Dead_M[y]);
    Put(f, o.emig[y]);
    Put(f, o.cum_emig[y]);
    Put(f, r.Cum_Inf_M[y]);
    Put(f, o.cum_inf[y]);
    Put(f, r.N_Inf_M[y]);
    Put(f, o.inf[y]);
    for (int k = 1; k <= n_cd4; ++k) Put(f, delta[k]);
    Put(f, t_diag);
    Put(f, r.t_diag_p50[y]);
    Put(f, r.t_diag_p25[y]);
    Put(f, r.t_diag_p75[y]);
    Put(f, r.D_Avg_Time[y]);
    for (int m = 1; m <= 15; ++m) Put(f, r.t_diag_pct[m][y]);

    // With Cum_Inf_M 1000, cum_dead 200, Cum_Und_Dead_M 50 and Cum_HIV_M 700, n_alive is 750 and
    // n_und 250. The diagnosed alive written below are 700 - 200 = 500, so the two parts add up to
    // n_alive. The shares of n_und are then 25 % of the infected and 33.3 % of those alive.
    const double n_alive = r.Cum_Inf_M[y] - o.cum_dead[y] - r.Cum_Und_Dead_M[y];
    const double n_und = r.Cum_Inf_M[y] - r.Cum_HIV_M[y] - r.Cum_Und_Dead_M[y];
    Put(f, n_alive);
    Put(f, r.Cum_HIV_M[y] - o.cum_dead[y]);
    Put(f, n_und);
    Put(f, r.N_Und_1[y]);
    Put(f, r.N_Und_2[y]);
    // The 1e-20 keeps years before the first infection at 0 instead of a division error.
    Put(f, 100.0 * n_und / (r.Cum_Inf_M[y] + 1e-20));
    Put(f, 100.0 * n_und / (n_alive + 1e-20));
    Put(f, r.N_Und_PrimInf[y]);
    // One loop serves two header groups: with 4 categories and 5 stages, values 1 to 4 are the
    // N_Und_CD4 columns and the fifth is N_Und_HIVAIDS_M.
    for (int k = 1; k <= n; ++k) Put(f, r.N_Und_CD4_M[y][k]);
    // Above 500 cells: primary infection and the highest CD4 stage; below 350: the three
    // lowest stages, AIDS included.
    Put(f, r.N_Und_CD4_M[y][1] + r.N_Und_PrimInf[y]);
    // With 5 stages this adds stages 5, 4 and 3. The index n - 2 is why LayoutFits demands at
    // least 3 stages.
    Put(f, r.N_Und_CD4_M[y][n] + r.N_Und_CD4_M[y][n - 1] + r.N_Und_CD4_M[y][n - 2]);
    for (int g = 1; g <= 3; ++g) {
        Put(f, r.N_Und_T[g][y]);
        // A group of 50 among 250 undiagnosed gives 20. When both are 0, the small term makes the
        // share 0 instead of NaN.
        Put(f, 100.0 * r.N_Und_T[g][y] / (n_und + 1e-20));
        Put(f, r.N_Und_PrimInf_T[g][y]);
        for (int k = 1; k <= n; ++k) Put(f, r.N_Und_CD4_T[g][y][k]);
    }
    Put(f, r.LL_HIV_y[y]);
    for (int k = 1; k <= n_cd4; ++k) Put(f, r.LL_CD4_y[y][k]);
    Put(f, r.LL_AIDS_y[y]);
    Put(f, r.LL_HIVAIDS_y[y]);
    std::fputs("\n", f);
}

}  // namespace

namespace {

// The layout needs the AIDS stage right after the CD4 categories; stage columns index arrays
// of 7 columns and 5 CD4 slots.
bool LayoutFits(const ModelParams &mp) {
    // For example, 5 stages with 4 categories pass when n_stages_all is at least 6; with 5 it is
    // refused.
    return !(mp.n_stages < 3 || mp.n_stages >= kStageCols || mp.n_cd4 < 1 || mp.n_cd4 > 4 ||
             mp.n_stages_all < mp.n_stages + 1);
}

}  // namespace

// Returns without a message when the layout does not fit; WriteResults makes the same test and
// reports it, so a run prepared earlier is still flagged when its rows are due.
void Output_PrepareResults(FitContext &ctx) {
    const ModelParams &mp = *ctx.params;
    const ModelSettings &s = *ctx.settings;
    if (!LayoutFits(mp)) return;
    Model_SolveCohorts(ctx);
    Model_GetDiagByDuration(ctx);
    ModelResults &r = *ctx.results;
    // Year slots start at 1, so the last usable index is kMaxYears - 1. WriteResults applies the
    // same cap, which keeps its rows to the years that got quartiles here.
    const int n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    for (int y = 1; y <= n_years; ++y)
        Model_GetDiagQuartiles(ctx, r.t_diag_p50[y], r.t_diag_p25[y], r.t_diag_p75[y], r.year[y]);
}

namespace {

// prepared tells that Output_PrepareResults has already run on this ctx; otherwise it is called
// here. Each return after the allocation of delta has to free it.
void WriteResults(FitContext &ctx, int run, bool prepared) {
    const ModelParams &mp = *ctx.params;
    const ModelSettings &s = *ctx.settings;
    if (!LayoutFits(mp)) {
        Log_Print("### WARNING ###: results file not written: %d stages and %d CD4 "
                  "categories do not fit its layout\n",
                  mp.n_stages, mp.n_cd4);
        Log_NoteWriteFailure();
        return;
    }

    // The rate lookup fills up to n_stages_all entries; the buffer holds the largest count.
    double *delta = vector(kRateSlots - 1);
    if (!delta) {
        Log_NoteWriteFailure();
        return;
    }

    // Run 0 has a file of its own and run 1 starts the bootstrap file, so both replace. Bootstrap
    // runs must be written in ascending order: a late run 1 would wipe the rows before it, and the
    // loader of the limits rejects rows out of run order.
    const bool replace = (run == 0 || run == 1);
    std::FILE *f =
        Output_OpenTable(s, run == 0 ? "Result_main.csv" : "Result_BS.csv", replace, "results");
    if (!f) {
        free_vector(delta);
        return;
    }

    // Done after the open, so that a file that cannot be written does not cost the cohort
    // computation.
    if (!prepared) Output_PrepareResults(ctx);
    if (replace) WriteHeader(f, mp.n_cd4, mp.n_stages);

    ModelResults &r = *ctx.results;
    const int n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    for (int y = 1; y <= n_years; ++y) {
        // delta is overwritten for each year, so the time to diagnosis and the row must both be
        // taken from it before the next pass.
        Model_GetDelta(ctx, delta, r.year[y]);
        const double t_diag = Model_GetTimeToDiag(mp, delta);
        WriteRow(f, ctx, run, y, delta, t_diag);
    }

    // A full disk shows only here: a table cut mid-row must not pass for a result.
    const bool failed = std::fflush(f) != 0 || std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
        Log_Print("### WARNING ###: writing %s failed; the file is incomplete\n",
                  run == 0 ? "Result_main.csv" : "Result_BS.csv");
        Log_NoteWriteFailure();
    }
    free_vector(delta);
}

}  // namespace

void Output_WriteResults(FitContext &ctx, int run, int mode) {
    (void)mode;   // the run number alone tells the main fit from a bootstrap run
    WriteResults(ctx, run, false);
}

// Output_PrepareResults must have run on this ctx after its fit; otherwise the rows carry whatever
// the breakdown and quartile arrays held before.
void Output_WritePreparedResults(FitContext &ctx, int run, int mode) {
    (void)mode;
    WriteResults(ctx, run, true);
}

}  // namespace tarn
