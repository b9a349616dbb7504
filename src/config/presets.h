// Group labels of the population groups for a country code.
#pragma once

namespace tarn {

struct FitContext;

// Writes the labels of the country code into the group names of ctx's settings.
void Settings_ApplyCountryPreset(FitContext &ctx, const char *code);

}  // namespace tarn
