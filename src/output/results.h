// The yearly results table of the incidence method: model estimates next to the observed
// data, diagnosis rates, time to diagnosis, the undiagnosed population in several
// breakdowns and the per-year likelihood contributions, one row per year slot.
#pragma once

#include "config/fit_context.h"

namespace tarn {

inline constexpr int kResultColumns = 111;   // with 4 CD4 categories and 5 stages

// run 0 (mode 0) writes "Result_main.csv"; any other run writes "Result_BS.csv".  Runs 0
// and 1 replace the file and write the header, later runs append their rows.
void Output_WriteResults(FitContext &ctx, int run, int mode);

// The two halves of Output_WriteResults: the cohort breakdowns, durations and quartiles of
// time to diagnosis computed into ctx's results (the bulk of the work, done by a bootstrap
// run's own thread after its fit), and the writing of the rows from them.
void Output_PrepareResults(FitContext &ctx);
void Output_WritePreparedResults(FitContext &ctx, int run, int mode);

}  // namespace tarn
