// Labels of the population groups of a country.  They serve the settings listing only
// ("model type 3 / HETFI"); a country row names the groups its surveillance reports, and a
// slot a row does not name keeps whatever an earlier country wrote there.
#include "config/presets.h"

#include <cstring>

#include "config/fit_context.h"

namespace tarn {
namespace {

struct CountryRow {
    const char *code;
    bool whole_code;          // compare the whole code, not only its first two letters
    const char *labels[7];    // slots 0..6; nullptr leaves the slot alone
};

// Slots 7 and 8 belong to no country.
const CountryRow kCountries[] = {
    {"NL", false, {"ALL", "MSM", "IDU", "HETFI", "HETMI", "HETFL", "HETML"}},
    {"EU", false, {"ALL", "MSM", "IDU", nullptr, nullptr, nullptr, nullptr}},
    {"DE", false, {nullptr, "MSM", "IDU", "HETF", "HETM", nullptr, nullptr}},
    {"DK", false, {nullptr, "MSM", "IDU", "HETFI", "HETMI", "HETFL", "HETML"}},
    {"BG", false, {nullptr, "MSM", "IDU", "OTH", nullptr, nullptr, nullptr}},
    {"CH", false, {nullptr, "MSM", "IDU", "OTH", nullptr, nullptr, nullptr}},
    {"EE", false, {nullptr, "IDU", "OTH", nullptr, nullptr, nullptr, nullptr}},
    {"LU", false, {"ALL", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"SS", true, {"ALL", "MSM", "IDU", "HETF", "HETM", nullptr, nullptr}},
};

void CopyLabel(char (&slot)[15], const char *label) {
    std::strncpy(slot, label, sizeof slot - 1);
    slot[sizeof slot - 1] = '\0';
}

}  // namespace

void Settings_ApplyCountryPreset(FitContext &ctx, const char *code) {
    if (!code) return;
    ModelSettings &s = *ctx.settings;
    // Rows are tested independently; their letters differ, so at most one matches.
    for (const CountryRow &row : kCountries) {
        bool match = row.whole_code ? std::strcmp(code, row.code) == 0
                                    : std::strncmp(code, row.code, 2) == 0;
        if (!match) continue;
        for (int slot = 0; slot < 7; ++slot)
            if (row.labels[slot]) CopyLabel(s.group_names[slot], row.labels[slot]);
    }
}

}  // namespace tarn
