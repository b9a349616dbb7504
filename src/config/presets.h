// Group labels of the population groups for a country code.
#pragma once

namespace tarn {

void Settings_ApplyCountryPreset(const char *code);

}  // namespace tarn
