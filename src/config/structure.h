// Turning the settings into the model's structure at the start of a run: derived year
// counts, time grid, fit-window start, diagnosis-rate parameters, spline weights, knots,
// and the settings listing.
#pragma once

#include <cstdio>

namespace tarn {

void Params_Update();
void Params_SetupDiagnosisRates();
void Params_SetupThetas();
void Params_PlaceKnots();
void Settings_Print(std::FILE *stream);

}  // namespace tarn
