// One complete fit of the incidence model for a run number.
#pragma once

namespace tarn {

// run 0 is the main fit; iteration receives the last outer iteration, or -1 when the fit
// did not converge.
void Fit_Run(int run, int *iteration);

}  // namespace tarn
