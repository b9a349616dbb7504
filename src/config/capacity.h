// Checks, before a run, that the configuration fits the fixed capacities of the records.
#pragma once

namespace tarn {

struct FitContext;

// Logs one message per problem (naming the setting, its value and its limit).  Returns
// false when the run must not go on; settings that can be clamped safely are clamped.
bool Settings_CheckCapacities(FitContext &ctx);

}  // namespace tarn
