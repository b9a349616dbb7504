// The whole main-fit procedure of the incidence method.
#pragma once

namespace tarn {

void Fit_Procedure();

}  // namespace tarn
