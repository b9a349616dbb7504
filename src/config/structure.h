// Turning the settings into the model's structure at the start of a run: derived year
// counts, time grid, fit-window start, diagnosis-rate parameters, spline weights, knots,
// and the settings listing.
#pragma once

#include <cstdio>

#include "config/fit_context.h"

namespace tarn {

void Params_Update(FitContext &ctx);
void Params_SetupDiagnosisRates(FitContext &ctx);
void Params_SetupThetas(FitContext &ctx);
void Params_PlaceKnots(ModelSettings &s);
void Settings_Print(std::FILE *stream, const ModelSettings &s, const ModelParams &p);

}  // namespace tarn
