// Bootstrap runs: parametric resampling of the surveillance data from the main fit's
// expected counts, one refit per run, and the run's rows in the result files.
//
// A run is three steps, kept apart so that refits can later run elsewhere (another thread,
// another machine) while draws and writes keep their serial order:
//   1. Boot_DrawSample: the sample, drawn on the calling thread in the fixed order (years
//      ascending; per year the AIDS count, stages 1..n_stages, then the thinning draws)
//      from the one seed and stream;
//   2. Boot_Refit: the follow-up fit of that sample, which depends only on the sample and
//      the main-fit state;
//   3. Boot_WriteRun: the run's rows of "Result_BS.csv", "Result_main_ConfIntervals.csv"
//      (with the run-store insertions), "Param_BS.csv", the rewritten "Result_CI.csv" and
//      the run's record in the resume file, in run order.
#pragma once

#include <cstdint>

#include "config/run_context.h"
#include "config/obs_data.h"
#include "config/model_results.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/resume_file.h"

namespace tarn {

// Runs bs_start_run (at least 1) .. n_bootstrap.  A series started at run s > 1 continues
// the files of an earlier one, and first checks that they hold it: the resume file, when
// there is one, readable, of this configuration and with runs 1..s-1 finished; each per-run
// file ("Result_BS.csv", "Param_BS.csv" with line 0, "Result_main_ConfIntervals.csv") with
// its header and exactly the rows of runs 1..s-1, each as wide as the header.  Rows of runs
// >= s (an interrupted run's) are then dropped, and said so; any other difference refuses
// the series with a warning naming the file and what differs, and no run is made and no
// file changed.  The run store, the interval table and the generators are restored from the
// resume file; without one, the run store comes from "Result_BS.csv" and the generators
// start as a fresh series starts them with the draws of runs 1..s-1 made again without
// fitting, so no later run repeats an earlier run's sample (approximate, with a warning).
// A cancelled run is not written and ends the series.  Returns the last run written (runs
// 1..that one are in the files, an earlier series' included); 0 when the series was refused.
// The series works on the records, the objective and the run store of run; the rows are
// written and the run store filled on the calling thread.
int Boot_Run(RunContext &run);

// Before the bootstrap of a run (the driver's check): false, with a warning when there were
// runs to make, when the series has no main fit to draw from (main_fit_made: this run fits
// it; otherwise bs_start_run must be set and the output folder hold one, in the resume file
// or line 0 of "Param_BS.csv"), or when a series continued at run s >= 2 finds its folder
// not holding runs 1..s-1 as it should (see Boot_Run).
bool Boot_CheckStart(const FitContext &ctx, bool main_fit_made);

// After a main fit made without the bootstrap: removes the resume file an earlier series
// left in the output folder (its main fit is replaced, and "Param_BS.csv" no longer holds
// its runs), and says so.
void Boot_ForgetSeries(const FitContext &ctx);

// Checks before a run that uses the bootstrap: percentile fractions must lie in 0 <= f < 1
// (false, with a message, otherwise); both left at 0 runs with a warning.
bool Boot_CheckSettings(const FitContext &ctx);

// Draws one bootstrap data set from main_res into sample (zero-filled by the caller),
// copying the undrawn series from orig, and derives its proportions; the years, stages and
// bootstrap scheme are those of ctx.
void Boot_DrawSample(const FitContext &ctx, const ObsData &orig, const ModelResults &main_res, std::int32_t &seed,
                     ObsData &sample);
// Puts the sample in place of the observed data and refits it for run i.
void Boot_Refit(FitContext &ctx, int run, const ObsData &sample);
// Writes run i's rows and records; after_draw is the generators' state after its draws.
// prepared: the results' cohort breakdowns were already computed (Output_PrepareResults).
// The run's records are those of run.fit (a threaded run's come back there first).
void Boot_WriteRun(RunContext &run, int i, BootCiTable &ci, const GeneratorState &after_draw,
                   bool prepared = false);

// After the main-fit import of a resumed series (bs_start_run > 0): restores the main fit at
// full precision from the resume file (or, without one, completes the import from
// "Param_BS.csv" with the free weights, start values and dispersions, with a warning that
// the series is approximate) and solves the model at it, so that the samples are drawn from
// the main fit's expected counts.
void Boot_RestoreMainFit(RunContext &run);

}  // namespace tarn
