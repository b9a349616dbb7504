#include "config/defaults.h"

#include <cstring>

#include "config/fit_context.h"

namespace tarn {

void Param_SetFull(ParamSpec &p, double v, double lo, double hi, int lhs) {
    p.val_main = v;
    p.value = v;
    p.sd = 0.0;
    p.range_min = lo;
    p.range_max = hi;
    p.lhs = lhs;
}

void Settings_SetDefaults(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;

    std::strcpy(s.list_separator, ",");
    std::strcpy(s.decimal_separator, ".");
    s.n_iter_max = 30;
    s.model_type = 1;
    s.min_year = 1980;
    s.max_year = 0;  // the host must set it
    s.n_knots_initial = 4;
    s.n_knots = 4;
    s.spline_order = 4;
    s.n_splines = 8;
    s.n_times = 6;
    s.cd4_rate = 2;
    s.n_bootstrap = 200;
    s.start_inc_zero = 1;
    s.max_inc_corr = 0;
    s.verbose = 1;
    s.fit_dist = 2;
    s.fit_dist_active = 2;
    s.spline_type = 0;
    s.solver = 0;  // the default solver; the fast one is opt-in
    s.lm_type = 1;
    s.lm_n_bootstrap = 50000;
    for (int k = 1; k <= 4; ++k)
        for (double &x : s.knots_by_order[k]) x = 0.0;

    p.p_value_auto = 0.05;
    p.chi2_crit = 3.84;  // 5 % critical value of chi-square with one degree of freedom
    p.r_disp = 10000000000.0;
    p.n_stages = 5;
    p.n_stages_all = 6;
    p.n_cd4 = 4;
    p.spline_set0 = 0;
    p.exclude_primary = 0;
    Param_SetFull(p.aids_diag_rate, 12.0, 12.0, 12.0, 0);
    p.mu = ParamSpec{};
    // The current value is 0.4 but the main value stays 0: every parameter update resets the
    // value from the main value, so a host that wants the factor sets it explicitly.
    p.d4_fac.value = 0.4;
    p.param_smooth_1 = 0.0;
    p.param_smooth_2 = 0.0;
    p.param_smooth_start = 100;
    p.n_runs = 250;
    const double grid[] = {1980, 1984, 1990, 1996, 2000, 2005};
    for (int j = 1; j <= 6; ++j) Param_SetFull(p.tc[j], grid[j - 1], grid[j - 1], grid[j - 1], 0);
    if (s.n_times + 1 >= 1 && s.n_times + 1 <= kMaxTc)
        Param_SetFull(p.tc[s.n_times + 1], s.max_year, s.max_year, s.max_year, 0);

    Params_SetProgressionRates(p, s.cd4_rate);

    s.lm_type = 1;
    s.lm_n_bootstrap = 50000;
    Param_SetFull(lm_rate_w(p), 2.0, 2.0, 2.0, 0);

    // Settings beyond the original interface.
    s.threads = 1;       // bootstrap and re-estimation runs one after the other
    s.fit_strategy = 0;
    s.random_seed = 0;   // seed from the time of day
    s.bs_scheme = 0;     // bootstrap scheme chosen by the fit strategy
    p.bs_scheme_used = 1;
    p.r_draw = 0.0;
}

void Params_SetProgressionRates(ModelParams &p, int preset) {

    Param_SetFull(p.alphaP, 12 / 2.9, 2.0, 12 / 1.23, 1);
    for (int k = 1; k <= 6; ++k) p.f[k] = ParamSpec{};

    switch (preset) {
    case 1:
        p.q[1].val_main = 0.15;
        p.q[2].val_main = 0.5148;
        p.q[3].val_main = 0.4896;
        p.q[4].val_main = 0.6348;
        break;
    case 2:
        Param_SetFull(p.q[1], 1 / 6.37, 0.12558869701726846, 12 / 63.7, 1);
        Param_SetFull(p.q[2], 1 / 2.86, 12 / 42.9, 12 / 28.6, 1);
        Param_SetFull(p.q[3], 1 / 3.54, 12 / 53.1, 1 / 2.95, 1);
        Param_SetFull(p.q[4], 1 / 2.3, 0.3478260869565218, 12.0 / 23, 1);
        Param_SetFull(p.f[1], 0.58, 0.58, 0.58, 0);
        Param_SetFull(p.f[2], 0.23, 0.19, 0.27, 1);
        Param_SetFull(p.f[3], 0.16, 0.14, 0.18, 1);
        Param_SetFull(p.f[4], 0.03, 0.0, 0.05, 1);
        break;
    case 3:
        Param_SetFull(p.q[1], 1 / 3.32, 1 / 3.58, 1 / 3.07, 1);
        Param_SetFull(p.q[2], 1 / 2.7, 1 / 2.94, 1 / 2.48, 1);
        Param_SetFull(p.q[3], 1 / 5.5, 1 / 6.54, 1 / 4.69, 1);
        Param_SetFull(p.q[4], 1 / 5.06, 1 / 7.29, 1 / 3.61, 1);
        Param_SetFull(p.f[1], 0.76, 0.73, 0.78, 0);
        Param_SetFull(p.f[2], 0.19, 0.17, 0.22, 1);
        Param_SetFull(p.f[3], 0.05, 0.03, 0.06, 1);
        Param_SetFull(p.f[4], 0.0, 0.0, 0.01, 1);
        break;
    case 4:
        p.q[1].val_main = 0.5292102;
        p.q[2].val_main = 0.5293103;
        p.q[3].val_main = 0.5294104;
        p.q[4].val_main = 0.5295105;
        break;
    default:
        break;  // unknown preset: q_1..q_4 unchanged
    }

    Param_SetFull(p.q[5], 0.529101, 0.42, 0.63, 1);
    p.q[6] = ParamSpec{};

    // London-method diagnosis rates by CD4 band with their standard deviations.
    const double rate[] = {2.015, 0.721, 0.436, 0.22, 0.108, 0.045, 0.038, 0.024};
    const double sd[] = {0.411, 0.118, 0.057, 0.031, 0.015, 0.007, 0.005, 0.004};
    for (int i = 2; i <= 9; ++i) {
        Param_SetFull(p.lm_rate[i], rate[i - 2], 0.0, 0.0, 0);
        p.lm_rate[i].sd = sd[i - 2];
    }
    p.lm_rate[10] = ParamSpec{};
}

}  // namespace tarn
