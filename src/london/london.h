// The London method: undiagnosed by CD4-band group with parametric-bootstrap limits.
#pragma once

namespace tarn {

void Lm_Estimate();
void Lm_WriteResults();

}  // namespace tarn
