// The main fit of a series continued in a later run: restored from the resume file at full
// precision, or imported from line 0 of "Param_BS.csv" and completed as far as that goes,
// then solved so that the samples are drawn from its expected counts.
#include "uncertainty/bootstrap.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/arrays.h"
#include "base/csv_line.h"
#include "base/log.h"
#include "config/main_fit_import.h"
#include "config/run_params.h"
#include "config/run_context.h"
#include "config/structure.h"
#include "fit/likelihood.h"
#include "output/paths.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/resume_file.h"

namespace tarn {
namespace {

// The structure of the main fit when it ended with fewer knots than configured: the knot
// sequence, spline count and free weights are rebuilt for that count (silently, as the
// fitting procedure does when it removes a knot).
void RebuildForKnots(FitContext &ctx, int n_knots) {
    ModelSettings &s = *ctx.settings;
    if (n_knots == s.n_knots) return;
    const int verbose = s.verbose;
    s.n_knots = n_knots;
    s.verbose = 0;
    Params_Update(ctx);
    Params_SetupDiagnosisRates(ctx);
    Params_SetupThetas(ctx);
    s.verbose = verbose;
}

void ApplyMainFit(RunContext &run, const ResumeMainFit &m) {
    FitContext &ctx = run.fit;
    RebuildForKnots(ctx, m.n_knots);
    Params_SetRunValues(ctx, 0, run.lhs_grid);
    ModelParams &p = *ctx.params;
    p.n_theta_fixed_start = m.n_theta_fixed_start;
    const int n_splines = ctx.settings->n_splines < kMaxSplines ? ctx.settings->n_splines : kMaxSplines;
    for (int i = 1; i <= n_splines && i <= m.n_splines; ++i) {
        p.theta_free[i] = m.theta_free[i];
        p.theta[i].value = m.theta[i];
    }
    p.n_theta_free = m.n_theta_free;
    for (int j = 1; j <= m.n_theta_free; ++j) {
        p.theta_est[j].val_main = m.theta_est_main[j];
        p.theta_est[j].value = m.theta_est_value[j];
    }
    for (int j = 1; j <= m.n_beta; ++j) {
        p.beta[j].val_main = m.beta_main[j];
        p.beta[j].value = m.beta_value[j];
    }
    Params_DeltaFromBeta(ctx, false);
    p.r_AIDSPos.value = m.r_AIDSPos;
    p.r_AIDS.value = m.r_AIDS;
    p.r_Pos.value = m.r_Pos;
    p.r_PosCD4.value = m.r_PosCD4;
    p.r_disp = m.r_disp;
    p.bs_scheme_used = m.bs_scheme;
    p.r_draw = m.r_draw;
}

// Column names and the first data line (the main fit) of "Param_BS.csv".
bool ReadParamLine0(const FitContext &ctx, std::vector<std::string> &names,
                    std::vector<double> &values) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, "Param_BS.csv")) return false;
    std::FILE *f = std::fopen(path, "r");
    if (!f) return false;
    auto read_line = [f](std::string &line) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return !(c == EOF && line.empty());
    };
    std::string header, line;
    const bool ok = read_line(header) && read_line(line);
    std::fclose(f);
    if (!ok) return false;
    names = Csv_Fields(header);
    values = Csv_Numbers(line);
    values.resize(names.size(), 0.0);   // one value per column
    return true;
}

// Without the resume file: the weights and rates were imported from "Param_BS.csv" at six
// decimals; the main fit's other state is completed from it as far as it goes.
void CompleteImportFromParamFile(RunContext &run) {
    FitContext &ctx = run.fit;
    ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;
    Log_Print("### WARNING ###: the output directory has no %s for this configuration; the "
              "main fit is taken from line 0 of Param_BS.csv (six decimals), so the series is "
              "approximate\n", kResumeFileName);
    std::vector<std::string> names;
    std::vector<double> values;
    if (!ReadParamLine0(ctx, names, values)) return;
    auto value_of = [&](const char *name, double &target) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) target = values[i];
    };

    // A main fit that ended with fewer knots wrote fewer weights: rebuild for its count and
    // import again, so the rates are not read from weight columns.
    int weights = 0;
    for (const std::string &n : names)
        if (n.rfind("theta_", 0) == 0) ++weights;
    if (weights > 0 && weights != s.n_splines) {
        RebuildForKnots(ctx, s.n_knots - (s.n_splines - weights));
        Params_ImportMainFit(ctx);
    }
    Params_SetRunValues(ctx, 0, run.lhs_grid);

    // Weights the main fit fixed or pruned are exactly 0 in the file.
    const int n_splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
    int m = 0;
    for (int i = 1; i <= n_splines; ++i) {
        if (p.theta_free[i] != 0 && p.theta[i].value == 0.0) p.theta_free[i] = 0;
        if (p.theta_free[i] == 0) continue;
        ++m;
        p.theta_est[m].val_main = p.theta[i].value;
        p.theta_est[m].value = p.theta[i].value;
    }
    p.n_theta_free = m;
    for (int j = 1; j <= p.n_beta && j <= kMaxBeta; ++j) p.beta[j].val_main = p.beta[j].value;
    Params_DeltaFromBeta(ctx, false);
    value_of("r_AIDS", p.r_AIDS.value);
    value_of("r_AIDSPos", p.r_AIDSPos.value);
    value_of("r_Pos", p.r_Pos.value);
    value_of("r_PosCD4", p.r_PosCD4.value);
}

// Solves the model at the current estimates, leaving the main fit's expected counts in the
// model results.
void SolveAtEstimates(FitContext &ctx) {
    const ModelParams &p = *ctx.params;
    const int n = p.n_beta + p.n_theta_free;
    double *v = vector(n < 1 ? 1 : n);
    if (!v) return;
    Fit_PackParams(p, v);
    Fit_LLTotal(ctx, v);
    Fit_GoodnessOfFit(ctx);
    free_vector(v);
}

}  // namespace

// True when "Param_BS.csv" holds a main fit to import: a header with the spline weights and
// line 0.
bool Boot_ParamFileHasMainFit(const FitContext &ctx) {
    std::vector<std::string> names;
    std::vector<double> values;
    if (!ReadParamLine0(ctx, names, values) || values.empty() || values[0] != 0.0) return false;
    return std::find(names.begin(), names.end(), "theta_1") != names.end();
}

void Boot_RestoreMainFit(RunContext &run) {
    FitContext &ctx = run.fit;
    ResumeData d;
    if (Resume_Read(ctx, d) && Resume_MatchesSettings(ctx, d.main)) {
        ApplyMainFit(run, d.main);
        SolveAtEstimates(ctx);
        // The same main fit solved again gives the same expected counts; if it does not,
        // the configuration differs from the one the series was started with.
        const ModelResults &r = *ctx.results;
        bool same = true;
        for (int k = 1; k <= d.main.n_years; ++k) {
            same = same && r.N_AIDS_M[k] == d.main.aids_mean[k];
            for (int j = 1; j <= d.main.n_stages; ++j)
                same = same && r.N_CD4_Obs_M_NoW[k][j] == d.main.cd4_mean[k][j];
        }
        if (!same)
            Log_Print("### WARNING ###: the main fit of %s does not give the expected counts it "
                      "was stored with (has the configuration or the data changed?); the "
                      "resumed series will differ from an uninterrupted one\n",
                      kResumeFileName);
        return;
    }
    CompleteImportFromParamFile(run);
    SolveAtEstimates(ctx);
}

}  // namespace tarn
