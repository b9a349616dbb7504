// The whole main-fit procedure of the incidence method.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// The main fit on the records of ctx, ending with its results files (in the output
// directory of ctx's settings).  Its messages go to ctx.sink when one is set.  Returns true
// when the fit ended with its results; false when it was cancelled or did not converge with
// any knot count (nothing is written then).
bool Fit_Procedure(FitContext &ctx);

}  // namespace tarn
