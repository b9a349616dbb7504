// A small solved model in a fresh run state: years 1980..1991, two diagnosis-rate intervals
// (a rate per CD4 category before 1986, one shared rate after), rates 0.1 .. 0.5 and
// spline weights rising from 0, solved once.  The set-up of the writer and bootstrap tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "fit/likelihood.h"
#include "fit_context.h"
#include "tarn.h"

namespace tarn::test {

inline void SetUpSmallSolvedModel(const std::string &output_dir) {
    InitializeModelRun();
    ModelSettings &s = Settings();
    ModelParams &mp = Params();
    s.min_year = 1980;
    s.max_year = 1992;
    s.n_times = 2;
    mp.tc[2].val_main = 1986.0;
    s.verbose = 0;
    for (int k = 1; k <= 4; ++k) {
        mp.delta_p[k][1] = k;
        mp.delta_p[k][2] = 5;
    }
    std::snprintf(s.output_results_path, sizeof s.output_results_path, "%s", output_dir.c_str());
    FitContext &ctx = HostFit();
    Params_Update(ctx);
    Params_SetupDiagnosisRates(ctx);
    Params_SetupThetas(ctx);
    mp.n_equations = 3 * (mp.n_stages + 2);
    Params_SetRunValues(ctx, 0, State().lhs_grid);
    std::vector<double> p(mp.n_beta + mp.n_theta_free + 1);
    for (int j = 1; j <= mp.n_beta; ++j) p[j] = 0.1 * j;
    for (int j = 1; j <= mp.n_theta_free; ++j) p[mp.n_beta + j] = 100.0 * j;
    Fit_LLTotal(ctx, p.data());
}

}  // namespace tarn::test
