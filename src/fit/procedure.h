// The whole main-fit procedure of the incidence method.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// The main fit on the records of ctx, ending with its results files (in the output
// directory of ctx's settings).  Its messages go to ctx.sink when one is set.  Returns true
// when the fit ended with its results; false when it was cancelled or did not converge with
// any knot count (nothing is written then).  failed_fits, when given, receives the number of
// fits that did not converge (each removed a knot, but for a last one with no knot left).
bool Fit_Procedure(FitContext &ctx, int *failed_fits = nullptr);

}  // namespace tarn
