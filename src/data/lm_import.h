// Reading the London-method CD4-band files of the current data type.
#pragma once

namespace tarn {

void Lm_ImportData();
// which: 1 fills lm_cd4, 2 fills lm_cd4_all.
void Lm_ReadTable(int which);

}  // namespace tarn
