// Reading the surveillance input files into the observed-data record.
#pragma once

#include "config/obs_data.h"

namespace tarn {

void Data_Import();
void Data_ReadAll();
void Data_ReadSeries(double *series, const char *file_name);
void Data_ReadCD4(ObsData &obs);
void Data_Derive(ObsData &obs);

}  // namespace tarn
