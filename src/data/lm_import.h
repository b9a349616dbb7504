// Reading the London-method CD4-band files of the current data type.
#pragma once

namespace tarn {

struct FitContext;

// The files of the data type lm_type of ctx's settings, into ctx's observed data.
void Lm_ImportData(FitContext &ctx);
// which: 1 fills lm_cd4, 2 fills lm_cd4_all.
void Lm_ReadTable(FitContext &ctx, int which);

}  // namespace tarn
