// The outcome of the last ProcessModelRun as data (tarnGetRunStatus): filled by the driver
// from what the run did, zeroed by InitializeModelRun and FinalizeModelRun.
#pragma once

#include "tarn.h"

namespace tarn {

TarnRunStatus &Api_RunStatus();

}  // namespace tarn
