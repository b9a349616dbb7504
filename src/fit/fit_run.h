// One complete fit of the incidence model for a run number.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// Fits the records of ctx (and nothing else): run 0 is the main fit; iteration receives the
// last outer iteration, or -1 when the fit did not converge.  Its messages go to ctx.sink
// when one is set.  mp.runtime receives the processor time of the fit (of the calling thread) in whole seconds.
void Fit_Run(FitContext &ctx, int run, int *iteration);

// Processor time of the calling thread in seconds, the clock of every fit's duration.
double Fit_ThreadProcessorSeconds();

}  // namespace tarn
