// The bootstrap series: its start (seed, resume or a fresh record), one run after the other
// or their refits on several threads, and the checks on the series as a whole.  All runs draw
// from a copy of the main fit's results, since every refit overwrites the model results.
#include "uncertainty/bootstrap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/rand_seeded.h"
#include "base/select.h"
#include "base/threads.h"
#include "base/year_ranges.h"
#include "config/run_context.h"
#include "fit/fit_run.h"
#include "output/results.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/parallel.h"

namespace tarn {
namespace {

// Expected diagnoses below zero (a negative diagnosis rate of the standard procedure): the
// draws give 0 there, so the samples do not have the fit's totals.
void WarnNegativeMeans(const FitContext &ctx, const ModelResults &main_res) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &mp = *ctx.params;
    const int n_years = Boot_YearRows(s);
    const int n_stages = mp.n_stages < 0 ? 0 : (mp.n_stages < kStageCols ? mp.n_stages : kStageCols - 1);
    for (int j = 1; j <= n_stages; ++j) {
        std::vector<int> years;
        for (int k = 1; k <= n_years; ++k)
            if (main_res.N_CD4_Obs_M_NoW[k][j] < 0.0) years.push_back(s.min_year + k - 1);
        if (years.empty()) continue;
        Log_Print("### WARNING ###: negative expected diagnoses of stage %d in %s: the "
                  "bootstrap draws 0 for them, so its samples hold more diagnoses than the fit "
                  "and its limits are not valid\n",
                  j, Text_YearRanges(years).c_str());
    }
}

// Years at the end of the period whose incidence is checked after the bootstrap, and the
// runs needed before their limits say anything.
constexpr int kCheckedLastYears = 5;
constexpr int kRunsForCheck = 20;

// The last years' incidence is barely determined by the data when its 95 % interval is
// wider than the estimate itself; users look at those years first.
void WarnWideLastYears(const FitContext &ctx, const BootCiTable &ci,
                       const ModelResults &main_res) {
    const int n_years = ci.n_years;
    if (ci.runs < kRunsForCheck || n_years < 1) return;
    int q = -1;
    for (int i = 0; i < kBootCiVars; ++i)
        if (std::strcmp(kBootCiNames[i], "N_Inf_M") == 0) q = i;
    if (q < 0) return;
    const long lo = Stat_Rank(ci.runs, kBootCiLower), hi = Stat_Rank(ci.runs, kBootCiUpper);
    std::vector<int> years;
    std::vector<double> v(static_cast<std::size_t>(ci.runs));
    for (int k = n_years - kCheckedLastYears + 1; k <= n_years; ++k) {
        if (k < 1) continue;
        for (int r = 1; r <= ci.runs; ++r)
            v[static_cast<std::size_t>(r - 1)] =
                ci.values[(static_cast<std::size_t>(r - 1) * n_years + (k - 1)) * kBootCiVars + q];
        std::sort(v.begin(), v.end());
        const double lcl = v[static_cast<std::size_t>(lo - 1)], ucl = v[static_cast<std::size_t>(hi - 1)];
        if (ucl - lcl > main_res.N_Inf_M[k]) years.push_back(ctx.settings->min_year + k - 1);
    }
    if (years.empty()) return;
    Log_Print("### WARNING ###: the data barely determine the incidence of the last years: in "
              "%s its 95 %% interval is wider than the estimate itself\n",
              Text_YearRanges(years).c_str());
}

void AnnounceRun(int i) {
    Log_State().run_progress = i;
    Log_Print("%s", kStarLine);
    Log_Print("   estimating parameters, bootstrap iteration %d\n", i);
    Log_Print("%s", kStarLine);
}

// Runs first..last with their refits on several threads.  The samples are drawn here, in
// run order, from the one seed and stream, exactly as one run after the other draws them;
// each refit works on a copy of the records that starts from the main fit; each run's
// records come back to the run's records before its files are written, in run order.
// Returns false when the copies could not be made (nothing was done); done is the last run
// written.
bool RunThreaded(RunContext &run, int first, int last, std::int32_t &seed,
                 const ObsData &orig_obs, const ModelResults &main_res, BootCiTable &ci,
                 int &done) {
    const std::size_t runs = static_cast<std::size_t>(last - first + 1);
    std::vector<GeneratorState> before(runs), after(runs);
    FitContext &host = run.fit;
    ParallelSeries series;
    series.first = first;
    series.last = last;
    series.threads = host.settings->threads;
    series.announce = AnnounceRun;
    series.prepare = [&](int i, FitContext &w) {
        const std::size_t r = static_cast<std::size_t>(i - first);
        before[r] = Resume_CaptureGenerators(seed);
        std::memset(w.obs, 0, sizeof(ObsData));
        Boot_DrawSample(host, orig_obs, main_res, seed, *w.obs);
        after[r] = Resume_CaptureGenerators(seed);
        return true;
    };
    // The cohort breakdowns of the results rows are computed by the run's own thread too:
    // after the fit they are most of what is left of a run.
    series.fit = [](int i, FitContext &w) {
        int status = 0;
        Fit_Run(w, i, &status);
        Output_PrepareResults(w);
    };
    series.finish = [&](int i, FitContext &w) {
        const std::size_t r = static_cast<std::size_t>(i - first);
        Fit_TakeRecords(w, host);
        Resume_WriteRunStart(host, i, before[r]);
        Boot_WriteRun(run, i, ci, after[r], true);
        return true;
    };
    const int stopped = Parallel_Run(host, series);
    if (stopped < first) return false;
    done = stopped - 1;
    if (stopped <= last && Log_Cancelled())
        Log_Print("bootstrap cancelled during run %d: runs 1 to %d are written; resume "
                  "at run %d\n", stopped, stopped - 1, stopped);
    return true;
}

}  // namespace

bool Boot_CheckSettings(const FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    if (s.do_bs != 1 || s.do_incidence != 1) return true;
    const double lo = s.ci_lower_perc, hi = s.ci_upper_perc;
    auto valid = [](double f) { return f >= 0.0 && f < 1.0; };
    if (!valid(lo) || !valid(hi)) {
        Log_Print("### WARNING ###: the confidence-interval percentiles must be fractions "
                  "0 <= f < 1 (0.025 for 2.5 %%): lower %g, upper %g; the run is stopped\n",
                  lo, hi);
        return false;
    }
    if (lo == 0.0 && hi == 0.0)
        Log_Print("### WARNING ###: the confidence-interval percentiles are not set (both 0): "
                  "every limit in Result_main_ConfIntervals.csv will be the smallest value\n");
    return true;
}

void Boot_Refit(FitContext &ctx, int run, const ObsData &sample) {
    *ctx.obs = sample;
    int status = 0;
    Fit_Run(ctx, run, &status);
}

int Boot_Run(RunContext &run) {
    FitContext &ctx = run.fit;
    ModelSettings &s = *ctx.settings;

    ObsData *orig_obs = static_cast<ObsData *>(std::malloc(sizeof(ObsData)));
    if (!orig_obs) {
        Log_Print("Cannot allocate memory for bootstrap sample");
        return 0;
    }
    ModelResults *main_res = static_cast<ModelResults *>(std::malloc(sizeof(ModelResults)));
    if (!main_res) {
        Log_Print("Cannot allocate memory for bootstrap sample");
        std::free(orig_obs);
        return 0;
    }
    *orig_obs = *ctx.obs;
    *main_res = *ctx.results;

    std::int32_t seed = Rand_SeedFor(s.random_seed);
    s.verbose = 1;

    const int first = s.bs_start_run > 1 ? s.bs_start_run : 1;
    BootCiTable ci;
    BootCi_Clear(ci, Boot_YearRows(s));
    if (first <= s.n_bootstrap) {
        ResumeData recorded;
        if (first > 1) {
            if (!Boot_PrepareResume(run, first, seed, *orig_obs, *main_res, ci)) {
                std::free(orig_obs);
                std::free(main_res);
                return 0;
            }
        } else if (s.bs_start_run == 1 && Resume_Read(ctx, recorded) &&
                   Resume_MatchesSettings(ctx, recorded.main) && recorded.runs.empty()) {
            // A series started at run 1 from a recorded main fit (runs computed elsewhere,
            // from the first): it draws from the seed and generator state the main fit's
            // series started with, as the other parts of that series do.
            seed = Resume_RestoreGenerators(recorded.start);
            Log_Print("bootstrap random seed %d\n", seed);
        } else {
            if (s.random_seed != 0) Boot_SeedStreams(s.random_seed);
            Log_Print("bootstrap random seed %d\n", seed);
            WarnNegativeMeans(ctx, *main_res);
            Resume_Begin(ctx, Resume_MainFitFromState(ctx, *main_res), seed,
                         Resume_CaptureGenerators(seed));
        }
    } else {
        // No run to make: the main fit is still recorded for series that build on it (a
        // series started later, or runs computed elsewhere).  A main fit made in this run
        // (bs_start_run 0) replaces any record in the folder, which is an earlier fit's; an
        // imported one keeps the record a series already left.
        ResumeData existing;
        if (s.bs_start_run == 0 || !Resume_Read(ctx, existing)) {
            if (s.random_seed != 0) Boot_SeedStreams(s.random_seed);
            Resume_Begin(ctx, Resume_MainFitFromState(ctx, *main_res), seed,
                         Resume_CaptureGenerators(seed));
        }
    }

    // With several threads the refits go side by side; the serial loop below is the way
    // one run after the other (and the way when the threads' copies cannot be made).
    // Runs 1..first-1 were checked (or there are none); done counts on from there.
    int done = first - 1;
    const bool threaded = first < s.n_bootstrap &&
                          Threads_ForJobs(s.threads, s.n_bootstrap - first + 1) > 1 &&
                          RunThreaded(run, first, s.n_bootstrap, seed, *orig_obs, *main_res, ci,
                                      done);
    for (int i = first; !threaded && i <= s.n_bootstrap; ++i) {
        Log_State().run_progress = i;
        ObsData *sample = static_cast<ObsData *>(std::calloc(1, sizeof(ObsData)));
        if (!sample) {
            Log_Print("Cannot allocate memory for bootstrap sample");
            break;
        }
        Log_Print("%s", kStarLine);
        Log_Print("   estimating parameters, bootstrap iteration %d\n", i);
        Log_Print("%s", kStarLine);

        Resume_WriteRunStart(ctx, i, Resume_CaptureGenerators(seed));
        Boot_DrawSample(ctx, *orig_obs, *main_res, seed, *sample);
        const GeneratorState after_draw = Resume_CaptureGenerators(seed);

        Boot_Refit(ctx, i, *sample);
        std::free(sample);
        // A fit cut short by cancellation is not a bootstrap run: nothing of it is written,
        // and the files stay those of the finished runs, from which a resume continues.
        if (Log_Cancelled()) {
            Log_Print("bootstrap cancelled during run %d: runs 1 to %d are written; resume "
                      "at run %d\n", i, i - 1, i);
            break;
        }
        Boot_WriteRun(run, i, ci, after_draw);
        done = i;
    }

    WarnWideLastYears(ctx, ci, *main_res);
    *ctx.obs = *orig_obs;
    std::free(orig_obs);
    std::free(main_res);
    return done;
}

}  // namespace tarn
