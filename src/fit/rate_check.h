// The fitted diagnosis rates that users must hear about.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// Logs a warning for every CD4 stage whose diagnosis rate is negative at the start of a model
// year, naming the stage and the years (the standard procedure's rates are free to go below
// zero where the data do not determine them; the robust strategy keeps them non-negative).
// Returns the number of stages warned about.
int Fit_WarnNegativeRates(const FitContext &ctx);

}  // namespace tarn
