// ProcessModelRun: the driver of a whole run, from the configuration to the London and
// incidence methods and the per-run re-estimation loop.
#include "api/run_status.h"
#include "base/arrays.h"
#include "base/log.h"
#include "base/rand_seeded.h"
#include "base/threads.h"
#include "config/capacity.h"
#include "config/main_fit_import.h"
#include "config/presets.h"
#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "data/import.h"
#include "data/lm_import.h"
#include "fit/fit_run.h"
#include "fit/likelihood.h"
#include "fit/procedure.h"
#include "london/london.h"
#include "uncertainty/parallel.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/bootstrap.h"

namespace tarn {

TarnRunStatus &Api_RunStatus() {
    static TarnRunStatus status;
    return status;
}

int &Api_MainFitKnots() {
    static int knots = -1;
    return knots;
}

namespace {

// Values of TarnRunStatus.stop_reason and .main_fit.
enum StopReason { kNotStopped = 0, kStopSettings = 1, kStopData = 2, kStopMemory = 3 };
enum MainFit { kMainFitNone = 0, kMainFitConverged = 1, kMainFitFailed = 2, kMainFitEmpty = 3 };

void RunLondonMethod(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    TarnRunStatus &status = Api_RunStatus();
    Log_Print("Running London method model.\n");
    bool all_written = true, any = false;
    for (int type = 1; type <= 2; ++type) {
        int enabled = (type == 1) ? s.do_london_type1 : s.do_london_type2;
        if (enabled == 0) continue;
        s.lm_type = type;
        Lm_ImportData(ctx);
        Log_Print("London method population data imported.\n");
        any = true;
        all_written = Lm_Estimate(ctx) && all_written;
        Log_Print("London method model run for data type %d completed.\n", type);
    }
    if (any) status.london = all_written ? 1 : 2;
}

void LogRunLikelihood(FitContext &ctx) {
    const ModelResults &r = *ctx.results;
    Log_Print("LL HIV/AIDS   %lf %lf\n", Fit_LLHivAids(ctx), r.LL_HIVAIDS);
    Log_Print("LL AIDS       %lf \n", Fit_LLAids(ctx));
    Log_Print("LL HIV        %lf \n", Fit_LLHiv(ctx));
    for (int k = 1; k <= 4; ++k) Log_Print("LL HIV CD4 %d  %lf \n", k, Fit_LLCd4(ctx, k));
    Log_Print("LL smooth 1   %lf \n", Fit_SmoothRel(ctx));
    Log_Print("LL smooth 2   %lf \n", Fit_SmoothSq(ctx));
}

void AnnounceReestimationRun(int i) {
    Log_Print("\n");
    Log_Print("%s", kStarLine);
    Log_Print("   estimating parameters, run %d\n", i);
    Log_Print("%s", kStarLine);
}

void ReestimateRun(FitContext &ctx, int i, int *const *grid) {
    Params_SetRunValues(ctx, i, grid);
    int status = 0;
    Fit_Run(ctx, i, &status);
    LogRunLikelihood(ctx);
}

// The per-run re-estimation, runs first..last.  Each run sets its own sampled values and
// refits from the main-fit estimates, so with several threads the runs are fitted at the
// same time on copies of the records, with their messages delivered in run order; the run
// state ends with the last run's records, as one after the other.
void RunReestimation(FitContext &ctx, int first, int last, int *const *grid) {
    if (Threads_ForJobs(ctx.settings->threads, last - first + 1) > 1) {
        ParallelSeries series;
        series.first = first;
        series.last = last;
        series.threads = ctx.settings->threads;
        // A cancelled re-estimation goes through its remaining runs, whose fits return at once.
        series.stop_on_cancel = false;
        series.announce = AnnounceReestimationRun;
        series.fit = [grid](int i, FitContext &w) { ReestimateRun(w, i, grid); };
        series.finish = [&ctx](int, FitContext &w) {
            Fit_TakeRecords(w, ctx);
            return true;
        };
        if (Parallel_Run(ctx, series) >= first) return;
        // The copies could not be allocated: one run after the other.
    }
    for (int i = first; i <= last; ++i) {
        AnnounceReestimationRun(i);
        ReestimateRun(ctx, i, grid);
    }
}

void RunIncidenceMethod(RunContext &run) {
    FitContext &ctx = run.fit;
    ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;
    RunState &st = State();

    Data_Import(ctx);
    Log_Print("Incidence method population data imported.\n");

    Log_Print("%s", kStarLine);
    Log_Print("*                                                                    *\n");
    Log_Print("*   Incidence Method                                                 *\n");
    Log_Print("*                                                                    *\n");
    Log_Print("%s", kStarLine);

    p.n_equations = 3 * (p.n_stages + 2);
    Log_Print("number equations %d\n", p.n_equations);

    // The sampling grid of the per-run re-estimation; a new one per run.
    free_imatrix(st.lhs_grid);
    st.lhs_grid = imatrix(p.n_runs);
    if (st.lhs_grid) Params_FillLhsGrid(st.lhs_grid, p.n_runs);
    run.lhs_grid = st.lhs_grid;

    // The main fit is made here unless a run continues the re-estimation or the bootstrap;
    // the bootstrap reads it back when its first run is set, and has none to draw from
    // otherwise (Boot_CheckStart refuses it then, and a continued series whose folder does
    // not hold its earlier runs).
    const bool main_fit_here = s.lhs_runs == 0 && s.bs_start_run == 0;
    bool bootstrap = s.do_bs == 1 && Boot_CheckStart(ctx, main_fit_here);
    if (s.bs_start_run != 0) {
        Log_Print("Reading Main fit parameters\n");
        Params_ImportMainFit(ctx);
        if (bootstrap) Boot_RestoreMainFit(run);
    }
    Log_Print("Incidence model initialized.\n");

    TarnRunStatus &status = Api_RunStatus();
    if (main_fit_here) {
        const bool fitted = Fit_Procedure(ctx, &status.failed_fits);
        if (fitted) {
            Api_MainFitKnots() = s.n_knots;
            // A fit in which no data point entered the deviance (fit windows that hold no
            // data, or no curve to fit) converges at once, at 0: nothing was estimated.
            status.main_fit = ctx.results->N_LL > 0 ? kMainFitConverged : kMainFitEmpty;
            status.deviance = ctx.results->LL_Total;
        } else if (!Log_Cancelled()) {
            status.main_fit = kMainFitFailed;
        }
        if (fitted) {
            // Without the bootstrap an earlier series' record no longer describes the folder.
            if (s.do_bs != 1) Boot_ForgetSeries(ctx);
        } else if (bootstrap) {
            // A fit without results is no main fit to draw from.
            bootstrap = false;
            if (!Log_Cancelled())
                Log_Print("### WARNING ###: the main fit ended without results; no bootstrap "
                          "run is made\n");
        }
    }

    if (bootstrap) {
        status.bootstrap_planned = s.n_bootstrap;
        status.bootstrap_first = s.bs_start_run > 1 ? s.bs_start_run : 1;
        status.bootstrap_done = Boot_Run(run);
        // The bootstrap numbers its messages with the run; what follows is the run's again.
        Log_State().run_progress = 0;
    }

    if (s.do_lhs == 1) {
        if (!run.lhs_grid) {
            Log_Print("### WARNING ###: no sampling grid; the per-run re-estimation is skipped\n");
        } else {
            RunReestimation(ctx, s.lhs_runs > 1 ? s.lhs_runs : 1, p.n_runs, run.lhs_grid);
        }
    }

    for (int i = 1; i <= s.n_splines && i <= kMaxSplines; ++i)
        Log_Print("theta[%d] = %lf\n", i, p.theta[i].value);
}

void ProcessRun() {
    LogState &log = Log_State();
    log.run_progress = 0;
    log.run_cancelled = 0;
    TarnRunStatus &status = Api_RunStatus();

    Log_Print("%s", kStarLine);
    Log_Print("Processing model...\n");
    if (!State_Require("ProcessModelRun")) {
        // Only an incomplete state gets here with records: one could not be allocated.
        status.stopped = 1;
        status.stop_reason = kStopMemory;
        return;
    }

    // Configurations that would overrun the records' fixed arrays stop here.
    // The run's context: the run state's records, its run store and (once the incidence
    // method has made it) its sampling grid.  Everything below the interface reaches the
    // run through it.
    RunContext run = State_RunContext();
    FitContext &ctx = run.fit;
    if (!Settings_CheckCapacities(ctx) || !Boot_CheckSettings(ctx)) {
        status.stopped = 1;
        status.stop_reason = kStopSettings;
        return;
    }

    ModelSettings &s = *ctx.settings;
    // A seed set by the host makes the run repeat whatever ran before in the process: the
    // seeded family starts from a fresh state (no shuffle table, no waiting normal deviate)
    // and each of its users starts from the seed, and the bootstrap's stream package starts
    // from the seed too (a fresh series seeds it again; a resumed one restores it).  The
    // time seed (0) keeps drawing on, with the stream started once per process.
    if (s.random_seed != 0) {
        Rand_SeededState() = RandSeededState{};
        Boot_SeedStreams(s.random_seed);
    }
    Settings_ApplyCountryPreset(ctx, s.country);
    Params_Update(ctx);
    Log_Print("Parameters updated.\n");
    Params_SetupDiagnosisRates(ctx);
    Log_Print("Parameter delta set.\n");
    Params_SetupThetas(ctx);
    Log_Print("Parameter theta set.\n");

    if (s.do_london == 1) RunLondonMethod(ctx);
    if (s.do_incidence != 1) return;
    RunIncidenceMethod(run);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// The run works on the host's settings record and changes some of the host's own choices as
// it goes: the fitting procedure removes a knot after each failed fit (the bootstrap and the
// re-estimation of the same run then use the reduced count, as the files of the run show),
// the London method sets its data type, the capacity check caps counts.  The next run starts
// from what the host configured, so the driver puts those back when the run has ended; the
// knot count at the end is reported (TarnRunStatus.knots).  One exception: a run that
// continues the re-estimation from the main fit an earlier run left in the state (lhs_runs
// set, nothing fitted or imported) works with that fit's knots.
struct HostChoices {
    int n_knots, lm_type, verbose, start_random, fit_dist, n_iter_max, n_bootstrap;

    explicit HostChoices(const ModelSettings &s)
        : n_knots(s.n_knots), lm_type(s.lm_type), verbose(s.verbose),
          start_random(s.start_random), fit_dist(s.fit_dist), n_iter_max(s.n_iter_max),
          n_bootstrap(s.n_bootstrap) {}
    void Restore(ModelSettings &s) const {
        s.n_knots = n_knots;
        s.lm_type = lm_type;
        s.verbose = verbose;
        s.start_random = start_random;
        s.fit_dist = fit_dist;
        s.n_iter_max = n_iter_max;
        s.n_bootstrap = n_bootstrap;
    }
};

// What the run's messages and files told, and where it ended, once it has returned.
void FinishStatus(TarnRunStatus &status) {
    const LogState &log = Log_State();
    const RunState &st = State();
    status.finished = 1;
    status.cancelled = Log_Cancelled() ? 1 : 0;
    status.warnings = log.warnings.load();
    status.write_failed = log.write_failures.load() > 0 ? 1 : 0;
    if (st.settings) status.knots = st.settings->n_knots;
}

}  // namespace
}  // namespace tarn

extern "C" TARN_API void TARN_CALL ProcessModelRun(void) {
    tarn::LogState &log = tarn::Log_State();
    try {
        if (tarn::Log_RefuseDuringRun("ProcessModelRun")) return;
        // Outside InitializeModelRun .. FinalizeModelRun there is no outcome to report.
        const bool have_state = tarn::State().any();
        ::TarnRunStatus &status = tarn::Api_RunStatus();
        status = ::TarnRunStatus{};
        log.warnings = 0;
        log.write_failures = 0;
        tarn::ModelSettings *settings = tarn::State().settings;
        const tarn::HostChoices host(settings ? *settings : tarn::ModelSettings{});
        if (settings && settings->lhs_runs != 0 && settings->bs_start_run == 0 &&
            tarn::Api_MainFitKnots() >= 0)
            settings->n_knots = tarn::Api_MainFitKnots();
        log.running = 1;
        try {
            tarn::ProcessRun();
        } catch (...) {
            log.running = 0;
            // No exception may cross the C boundary; the library itself throws none, but a
            // standard-library failure (std::bad_alloc) must not take the host down.
            tarn::Log_Print("### WARNING ###: the run stopped on an unexpected internal error\n");
            status.stopped = 1;
            status.stop_reason = tarn::kStopMemory;
        }
        log.running = 0;
        log.run_progress = 0;
        if (have_state) tarn::FinishStatus(status);
        if (settings) host.Restore(*settings);
    } catch (...) {
        log.running = 0;
    }
}
