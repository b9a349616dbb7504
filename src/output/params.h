// The parameter and fit-statistics file "Param_BS.csv": one line per fit, line 0 the main
// fit and one line per bootstrap run.  Its layout is read back when a bootstrap series is
// resumed.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// Run 0 replaces the file and writes the header; any other run appends its line.
void Output_WriteParams(const FitContext &ctx, int run, int mode);

}  // namespace tarn
