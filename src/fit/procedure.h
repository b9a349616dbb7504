// The whole main-fit procedure of the incidence method.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// The main fit on the records of ctx, ending with its results files (in the output
// directory of ctx's settings).  Its messages go to ctx.sink when one is set.
void Fit_Procedure(FitContext &ctx);

}  // namespace tarn
