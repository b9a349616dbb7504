// Reading the surveillance input files into the observed-data record.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// The input files of the folder of ctx's settings (input_data_path) are read with its
// years; what they hold goes to ctx's observed data, or to the record or series given.

// Reads every file into ctx's observed data, derives the proportions and shows the tables.
void Data_Import(FitContext &ctx);
void Data_ReadAll(FitContext &ctx);
void Data_ReadSeries(const FitContext &ctx, double *series, const char *file_name);
void Data_ReadCD4(const FitContext &ctx, ObsData &obs);
// The proportions of obs (the observed data or a bootstrap sample) for ctx's years and
// CD4 categories.
void Data_Derive(const FitContext &ctx, ObsData &obs);

}  // namespace tarn
