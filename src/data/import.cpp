// The incidence method's surveillance data: yearly counts of HIV diagnoses (in total, by CD4
// category at diagnosis and with AIDS at diagnosis), AIDS diagnoses, infections, deaths and
// emigration, read into the observed-data record; the two proportions the model needs are
// derived from them and all of it is shown in three console tables for the user to check.
#include "data/import.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "config/fit_context.h"
#include "data/input_file.h"

namespace tarn {
namespace {

// Year slots 1..n of the tables and derivations; n_years never reaches past the slots.
int YearsShown(const ModelSettings &s) {
    int n = s.n_years;
    if (n < 0) return 0;
    return n > kMaxYears ? kMaxYears : n;
}

// Reads one opened-or-missing file into slots[1..50] (cleared first).  Returns false when
// the file could not be opened; the caller decides what to tell.
bool ReadFileInto(const ModelSettings &s, const char *path, double (&slots)[kYearSlots],
                  bool announce) {
    for (double &v : slots) v = 0.0;
    std::FILE *file = std::fopen(path, "rb");
    if (!file) return false;
    if (announce) Log_Print("\n Reading %s \n", path);
    const char *slash = std::strrchr(path, '/');
    Data_ReadYearValues(file, s.min_year, slots, slash ? slash + 1 : path);
    std::fclose(file);
    return true;
}

// Reads a file into one column of the by-stage matrix; a missing file leaves it zero.
// Returns whether the file was opened.
bool ReadColumn(const ModelSettings &s, ObsData &obs, int column, const char *path) {
    double slots[kYearSlots];
    bool opened = ReadFileInto(s, path, slots, true);
    for (int r = 1; r <= kMaxYears; ++r) obs.cd4[r][column] = slots[r];
    return opened;
}

void Cumulate(const double *series, double *cumulative) {
    for (int r = 0; r < kYearSlots; ++r) cumulative[r] = 0.0;
    double sum = 0.0;
    for (int r = 1; r <= kMaxYears; ++r) {
        sum += series[r];
        cumulative[r] = sum;
    }
}

// The HIV/AIDS column of the by-stage arrays; n_stages is fixed at 5 by the defaults.
int HivAidsColumn(const ModelParams &p) {
    int s = p.n_stages;
    return (s >= 1 && s < kStageCols) ? s : -1;
}

}  // namespace

void Data_ReadSeries(const FitContext &ctx, double *series, const char *file_name) {
    const ModelSettings &s = *ctx.settings;
    for (int r = 0; r < kYearSlots; ++r) series[r] = 0.0;
    char path[kMaxInputPath + 1];
    if (!Data_MakeInputPath(s, path, file_name)) return;
    double slots[kYearSlots];
    if (!ReadFileInto(s, path, slots, true)) {
        Log_Print("\n Cannot open %s \n", path);
        return;
    }
    for (int r = 0; r < kYearSlots; ++r) series[r] = slots[r];
}

void Data_ReadCD4(const FitContext &ctx, ObsData &obs) {
    const ModelSettings &s = *ctx.settings;
    static const char *const kNames[5] = {nullptr, "/HIV_CD4_1.csv", "/HIV_CD4_2.csv",
                                          "/HIV_CD4_3.csv", "/HIV_CD4_4.csv"};
    for (int k = 1; k <= 4; ++k) {
        char path[kMaxInputPath + 1];
        if (!Data_MakeInputPath(s, path, kNames[k])) {
            for (int r = 1; r <= kMaxYears; ++r) obs.cd4[r][k] = 0.0;
            continue;
        }
        if (s.verbose >= 2) std::printf("\n%s \n", path);
        if (!ReadColumn(s, obs, k, path)) Log_Print("\n Cannot open %s \n", path);
    }
}

void Data_ReadAll(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    ObsData &obs = *ctx.obs;
    Data_ReadSeries(ctx, obs.hiv, "/HIV.csv");
    Data_ReadCD4(ctx, obs);
    Data_ReadSeries(ctx, obs.aids, "/AIDS.csv");

    // Diagnoses with AIDS at diagnosis are optional data: without the file the column is
    // zero and nothing is said.
    int hivaids = HivAidsColumn(*ctx.params);
    if (hivaids > 0) {
        char path[kMaxInputPath + 1];
        if (Data_MakeInputPath(s, path, "/HIVAIDS.csv")) {
            ReadColumn(s, obs, hivaids, path);
        } else {
            for (int r = 1; r <= kMaxYears; ++r) obs.cd4[r][hivaids] = 0.0;
        }
    }

    Data_ReadSeries(ctx, obs.inf, "/Inf.csv");
    Cumulate(obs.inf, obs.cum_inf);
    Data_ReadSeries(ctx, obs.dead, "/Dead.csv");
    Data_ReadSeries(ctx, obs.dead_und, "/Dead_Und.csv");
    Cumulate(obs.dead, obs.cum_dead);
    Cumulate(obs.dead_und, obs.cum_dead_und);
    Data_ReadSeries(ctx, obs.emig, "/Emig.csv");
    Cumulate(obs.emig, obs.cum_emig);
}

void Data_Derive(const FitContext &ctx, ObsData &obs) {
    // The model splits diagnoses without AIDS into CD4 categories only for the share that
    // had a CD4 count; a year without such diagnoses has no information (p_cd4 0) and counts
    // every diagnosis as one with AIDS (p_hivaids 1).
    int hivaids = HivAidsColumn(*ctx.params);
    int n_cd4 = ctx.params->n_cd4;
    if (n_cd4 < 0) n_cd4 = 0;
    if (n_cd4 > kStageCols - 1) n_cd4 = kStageCols - 1;
    int n = YearsShown(*ctx.settings);
    for (int r = 1; r <= n; ++r) {
        obs.p_cd4[r] = 0.0;
        obs.p_hivaids[r] = 1.0;
        double h = obs.hiv[r];
        double a = hivaids > 0 ? obs.cd4[r][hivaids] : 0.0;
        if (h - a > 0) {
            double with_cd4 = 0.0;
            for (int k = 1; k <= n_cd4; ++k) with_cd4 += obs.cd4[r][k];
            obs.p_cd4[r] = with_cd4 / (h - a);
            obs.p_hivaids[r] = a / h;
        }
    }
}

void Data_Import(FitContext &ctx) {
    ObsData &obs = *ctx.obs;
    const int min_year = ctx.settings->min_year;
    for (int r = 1; r <= kMaxYears; ++r) obs.year[r] = static_cast<double>(min_year) + (r - 1);

    Data_ReadAll(ctx);
    Data_Derive(ctx, obs);

    const int n = YearsShown(*ctx.settings);
    const int hivaids = HivAidsColumn(*ctx.params);
    auto with_aids = [&](int r) { return hivaids > 0 ? obs.cd4[r][hivaids] : 0.0; };

    Log_Print("\n\nHIV diagnoses, by CD4 count, total, probability of having CD4\n");
    for (int r = 1; r <= n; ++r)
        Log_Print("%2d %4.0lf %7.2lf %7.2lf %7.2lf %7.2lf %7.2lf %7.3lf\n", r, obs.year[r],
                  obs.cd4[r][1], obs.cd4[r][2], obs.cd4[r][3], obs.cd4[r][4], obs.hiv[r],
                  obs.p_cd4[r]);

    // The rows of this table go to standard output only; the host sees the heading.
    Log_Print("\n\nHIV diagnoses with AIDS + AIDS total\n");
    for (int r = 1; r <= n; ++r)
        std::printf("%2d %4.0lf %7.3lf | %7.3lf %7.3lf\n", r, obs.year[r], with_aids(r),
                    obs.aids[r], obs.p_hivaids[r]);

    Log_Print("\n\n         deaths infections  migrated\n");
    for (int r = 1; r <= n; ++r)
        Log_Print("%2d %4.0lf %7.3lf %7.3lf %7.3lf %7.3lf\n", r, obs.year[r], obs.dead[r],
                  obs.dead_und[r], obs.inf[r], obs.emig[r]);
}

}  // namespace tarn
