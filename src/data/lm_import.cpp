// The London method's data: yearly diagnoses of one data type (1 with AIDS, 2 with HIV
// symptoms) split into ten CD4 bands, band i from the file HIV_CD4_LM_<type>_<i>.csv.
// The files are read twice, into the table of the point estimates and into the table from
// which the estimates over all diagnoses are derived.
#include "data/lm_import.h"

#include <cstdio>

#include "base/log.h"
#include "config/fit_context.h"
#include "data/input_file.h"

namespace tarn {
namespace {

constexpr int kBands = 10;   // band columns 0..9; column 10 is never filled

using LmTable = double[kYearSlots][11];

}  // namespace

void Lm_ReadTable(FitContext &ctx, int which) {
    if (which != 1 && which != 2) return;
    const ModelSettings &s = *ctx.settings;
    LmTable &table = (which == 1) ? ctx.obs->lm_cd4 : ctx.obs->lm_cd4_all;
    for (int i = 0; i < kBands; ++i) {
        for (int r = 1; r <= kMaxYears; ++r) table[r][i] = 0.0;

        char name[48];
        std::snprintf(name, sizeof name, "/HIV_CD4_LM_%d_%d.csv", s.lm_type, i);
        char path[kMaxInputPath + 1];
        if (!Data_MakeInputPath(s, path, name)) continue;

        std::FILE *file = std::fopen(path, "rb");
        if (!file) {
            Log_Print(" Cannot open %s \n", path);
            continue;
        }
        Log_Print(" Reading %s \n", path);
        double slots[kYearSlots] = {};
        Data_ReadYearValues(file, s.min_year, slots, name + 1);
        std::fclose(file);
        for (int r = 1; r <= kMaxYears; ++r) table[r][i] = slots[r];
    }
}

void Lm_ImportData(FitContext &ctx) {
    ObsData &obs = *ctx.obs;
    for (int r = 1; r <= kMaxYears; ++r) {
        for (int i = 0; i < kBands; ++i) {
            obs.lm_cd4[r][i] = 0.0;
            obs.lm_cd4_all[r][i] = 0.0;
        }
    }
    Lm_ReadTable(ctx, 1);
    Lm_ReadTable(ctx, 2);

    const ModelSettings &s = *ctx.settings;
    int n = s.n_years < 0 ? 0 : (s.n_years > kMaxYears ? kMaxYears : s.n_years);
    Log_Print("\n\nLondon Method\n");
    for (int k = 1; k <= n; ++k)
        Log_Print("%2d %4.0lf %7.3lf %7.3lf %7.3lf %7.3lf\n", k,
                  static_cast<double>(s.min_year) + (k - 1), obs.lm_cd4[k][0], obs.lm_cd4[k][7],
                  obs.lm_cd4[k][8], obs.lm_cd4[k][9]);
}

}  // namespace tarn
