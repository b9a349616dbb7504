// The London method: undiagnosed by CD4-band group with parametric-bootstrap limits.
#pragma once

#include <cstdint>

#include "config/fit_context.h"

namespace tarn {

// Estimates for the current data type (lm_type of ctx's settings) from the two London-method
// tables of ctx's ObsData into the lm_* arrays of its ObsData and ModelResults, then writes
// Result_LM_<type>.csv into the output folder.
// The bootstrap seed is taken from the local time of day.  Returns whether the results file
// was written in full (not when cancelled or when the file could not be written).
bool Lm_Estimate(FitContext &ctx);
// The same with a given generator seed instead of the time of day, so that tests and
// benchmarks are reproducible.  A negative seed refills the generator's shuffle table, so a
// run with a negative seed gives the same draws whatever ran before, as long as no spare
// normal deviate was pending (an estimation draws a multiple of eight normal deviates, so
// it leaves the spare as it found it).
bool Lm_EstimateWithSeed(FitContext &ctx, std::int32_t seed);
// Returns whether the file was written in full.
bool Lm_WriteResults(const FitContext &ctx);

}  // namespace tarn
