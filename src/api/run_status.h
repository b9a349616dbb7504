// The outcome of the last ProcessModelRun as data (tarnGetRunStatus): filled by the driver
// from what the run did, zeroed by InitializeModelRun and FinalizeModelRun.
#pragma once

#include "tarn.h"

namespace tarn {

TarnRunStatus &Api_RunStatus();

// The internal knots of the last main fit made in this run state (-1: none), for a later
// run that continues the re-estimation from it without fitting again.
int &Api_MainFitKnots();

}  // namespace tarn
