// The structure of a run, rebuilt from the settings at the start of every run and whenever
// the fitting procedure changes the number of knots or of fixed spline weights: derived
// year counts, the time grid of the diagnosis-rate intervals, the first fitted year, the
// free diagnosis-rate parameters, the free spline weights, the knot sequence, and the
// settings listing.
//
// Every loop over a fixed array is bounded by that array's capacity, whatever the settings
// hold: Settings_CheckCapacities stops a run whose settings do not fit before it gets here,
// and the bounds below keep these operations safe when they are called on their own.
#include "config/structure.h"

#include <climits>
#include <cstdio>
#include <initializer_list>

#include "base/log.h"
#include "base/numeric.h"
#include "config/defaults.h"
#include "config/run_params.h"
#include "config/run_state.h"

namespace tarn {
namespace {

// Diagnosis-rate cells that exist in the record.
int StageCount(const ModelParams &p) { return ClampInt(p.n_stages, 0, kMaxStages); }
int IntervalCount(const ModelParams &p) { return ClampInt(p.n_intervals, 0, kMaxIntervals); }
int SplineCount(const ModelSettings &s) { return ClampInt(s.n_splines, 0, kMaxSplines); }

// A window counts towards the first fitted year when it is not empty and reaches into the
// model period.
void AddFitWindow(double &first, double start, double end, int min_year) {
    if (end >= start && end >= min_year && start < first) first = start;
}

}  // namespace

void Params_Update(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;

    // 1. Derived counts.  Yearly arrays have 50 slots, so at most 49 years are modelled.
    const long long span = static_cast<long long>(s.max_year) - s.min_year;
    if (span > kMaxYears - 1)
        Log_Print("### WARNING ###: max year - min year = %lld exceeds the %d modelled years; "
                  "only %d are used\n", span, kMaxYears - 1, kMaxYears - 1);
    s.n_years = static_cast<int>(span > kMaxYears - 1 ? kMaxYears - 1 : (span < INT_MIN + 1 ? INT_MIN + 1 : span));
    s.n_eval_years = s.n_years + 1;
    s.max_year_real = s.max_year;
    s.min_year_real = s.min_year;
    if (s.n_times < 0 || s.n_times > kMaxIntervals)
        Log_Print("### WARNING ###: n_times = %d is outside 0..%d; %d intervals are used\n",
                  s.n_times, kMaxIntervals, ClampInt(s.n_times, 0, kMaxIntervals));
    p.n_intervals = ClampInt(s.n_times, 0, kMaxIntervals);

    // 2. The grid starts at the first model year.
    Param_SetFull(p.tc[1], s.min_year, s.min_year, s.min_year, 0);

    // 3. Fixed parameters take their main values.
    p.mu.value = p.mu.val_main;
    p.mu.sd = 0.0;
    p.d4_fac.value = p.d4_fac.val_main;
    p.d4_fac.sd = 0.0;

    // 4. Dispersions of the HIV/AIDS, AIDS, HIV and CD4 counts start from the host's value.
    for (ParamSpec *r : {&p.r_AIDSPos, &p.r_AIDS, &p.r_Pos, &p.r_PosCD4})
        Param_SetFull(*r, p.r_disp, 10.0, 20000.0, 0);

    // 5., 6. Interval starts as configured; every point after the last interval is max_year.
    for (int j = 1; j <= p.n_intervals; ++j) {
        p.tc[j].value = p.tc[j].val_main;
        p.tc[j].sd = 0.0;
    }
    for (int k = p.n_intervals + 1; k <= kMaxTc; ++k)
        Param_SetFull(p.tc[k], s.max_year, s.max_year, s.max_year, 0);

    // 7. First year of any fit window (the London window is not a fit).
    double first = 10000.0;
    AddFitWindow(first, s.fit_pos_min_year, s.fit_pos_max_year, s.min_year);
    AddFitWindow(first, s.fit_cd4_min_year, s.fit_cd4_max_year, s.min_year);
    AddFitWindow(first, s.fit_hivaids_min_year, s.fit_hivaids_max_year, s.min_year);
    AddFitWindow(first, s.fit_aids_min_year, s.fit_aids_max_year, s.min_year);
    s.fit_min_year = first > s.min_year ? first : s.min_year;

    // 8. Critical deviance increase of the automated theta-fix test (chi-square, 1 df).
    if (p.p_value_auto == 0.01) p.chi2_crit = 6.64;

    // 9., 10. Progression presets, count of sampled parameters, stage-survival table.
    Params_SetProgressionRates(p, s.cd4_rate);
    p.n_lhs_vars = 0;
    Params_SetRunValues(ctx, -1, nullptr);

    // 11., 12. Knots, and the estimate descriptors of the weights the host flagged.
    Params_PlaceKnots(s);
    for (int i = 1; i <= SplineCount(s); ++i) {
        p.theta_free[i] = p.theta_p[i];
        if (p.theta_p[i] != 0) Param_SetFull(p.theta_est[i], 100.0, 0.0, 1000.0, 0);
    }

    // 13.
    if (s.verbose >= 1) Settings_Print(stdout, s, p);
}

void Params_SetupDiagnosisRates(FitContext &ctx) {
    ModelParams &p = *ctx.params;
    const int ns = StageCount(p);
    const int ni = IntervalCount(p);
    const int last = p.n_stages;  // the AIDS stage

    for (int st = 1; st <= ns; ++st)
        for (int j = 1; j <= ni; ++j) p.beta[(st - 1) * ni + j] = ParamSpec{};

    // Stage 1 has no diagnosis rate unless a parameter says so; AIDS is diagnosed at its own rate.
    for (int j = 1; j <= ni; ++j) {
        p.delta_m[1][j].value = 0.0;
        if (last >= 1 && last <= kMaxStages) p.delta_m[last][j].value = p.aids_diag_rate.value;
    }

    for (int st = 1; st <= ns; ++st)
        for (int j = 1; j <= ni; ++j) {
            const int b = p.delta_p[st][j];
            if (b == 0) continue;
            if (b < 0 || b > kMaxBeta) {
                Log_Print("### WARNING ###: delta_p[%d][%d] = %d is outside 0..%d; the cell "
                          "has no parameter\n", st, j, b, kMaxBeta);
                continue;
            }
            Param_SetFull(p.beta[b], 0.2, 0.0, 1.0, 2);
            p.delta_m[st][j].value = p.beta[b].value;
        }

    // Parameters are numbered 1, 2, 3, ... by the host: count those in use.
    p.n_beta = 0;
    for (int st = 1; st <= ns; ++st)
        for (int j = 1; j <= ni; ++j) {
            if (p.beta[(st - 1) * ni + j].lhs != 0) ++p.n_beta;
            const int b = p.delta_p[st][j];
            const double bval = (b >= 0 && b <= kMaxBeta) ? p.beta[b].value : 0.0;
            Log_Print("\ncd4 %d  time %d val %lf ", st, j, bval);
            const ParamSpec &d = p.delta_m[st][j];
            Log_Print("val %lf min %lf max %lf lhs %d", d.value, d.range_min, d.range_max, b);
        }
    Log_Print("\nnumber of diagnosis rates : %d\n", p.n_beta);
}

void Params_SetupThetas(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;
    const int n = SplineCount(s);

    p.n_theta_free = 0;
    for (int i = 1; i <= n; ++i) p.theta_free[i] = 1;
    // Incidence starts at zero: the first weight of the curve is fixed.
    if (s.start_inc_zero == 1 && n >= 1) p.theta_free[1] = 0;
    if (s.spline_type == 2) {
        if (s.max_inc_corr == 1 && n >= 1) p.theta_free[n] = 0;
        for (int i = 1; i <= p.n_theta_fixed_start && i <= n; ++i) p.theta_free[i] = 0;
    }
    for (int i = 1; i <= n; ++i) {
        if (p.theta_free[i] != 0) {
            ++p.n_theta_free;
        } else {
            p.theta[i] = ParamSpec{};
            p.theta[i].range_max = 1000.0;
        }
    }
    Log_Print("\n### splines %d : free %d, fixed start %d, fixed end %d \n", s.n_splines,
              p.n_theta_free, p.n_theta_fixed_start, s.max_inc_corr);
}

void Params_PlaceKnots(ModelSettings &s) {

    // The knot vectors of orders 1..d+1 hold K + 2(d + 1) entries in 23 slots and the curve
    // has K + d weights in 18 slots; out-of-range counts are brought back inside for the
    // placement (the settings themselves are checked before a run).
    const int d = ClampInt(s.spline_order, 1, 5 - 1);
    int K = s.n_knots;
    const int k_max = (kMaxKnots - 2 * (d + 1)) < (kMaxSplines - d) ? kMaxKnots - 2 * (d + 1)
                                                                  : kMaxSplines - d;
    if (K < 0 || K > k_max || d != s.spline_order) {
        K = ClampInt(K, 0, k_max);
        Log_Print("### WARNING ###: n_knots = %d with spline order %d does not fit the knot "
                  "sequence; %d internal knots of order %d are placed\n",
                  s.n_knots, s.spline_order, K, d);
    }
    const double span = static_cast<double>(static_cast<long long>(s.max_year) - s.min_year);
    const double min_year = s.min_year;
    const double max_year = s.max_year;

    s.n_knots_initial = s.n_knots;
    s.n_splines = K + d;

    if (s.spline_type == 3)
        s.knots_distance = (span + 5) / (K + 2 * d - 1);
    else
        s.knots_distance = span / (K + 1);

    for (int j = 1; j <= d + 1; ++j) {
        double *row = s.knots_by_order[j];
        const int count = K + 2 * j;
        if (s.spline_type == 3) {
            // Evenly spaced from min_year to max_year + 5.
            for (int m = 1; m <= count; ++m) {
                row[m] = min_year + (span + 5) * (m - 1) / (count - 1);
                if (j == d)
                    Log_Print("i = %d  knots = %lf  dist = %lf \n", m, row[m], s.knots_distance);
            }
        } else {
            // Boundary knots repeated j times at both ends, internal knots equidistant.
            for (int m = 1; m <= j; ++m) row[m] = min_year;
            for (int e = 1; e <= K; ++e) row[j + e] = min_year + e * s.knots_distance;
            for (int m = j + K + 1; m <= count; ++m) row[m] = max_year + 1e-20;
        }
        if (j == d)
            for (int m = 1; m <= K + 2 * d; ++m) s.knots[m] = row[m];
    }

    for (int k = 1; k <= d + 1; ++k) {
        Log_Print("\n\nknots order k = %d : ", k);
        for (int m = 1; m <= K + 2 * d + 2; ++m) Log_Print("%7.2lf ", s.knots_by_order[k][m]);
    }

    const int n_seq = s.n_splines + d;  // = K + 2d <= 23
    if (s.verbose >= 1) {
        Log_Print("\nknots: ");
        for (int m = 1; m <= n_seq; ++m) std::printf("%7.2lf  ", s.knots[m]);
        Log_Print("\n");
    }
    Log_Print("\n\nknots sequence order = %d : \n", d);
    for (int m = 1; m <= n_seq; ++m) Log_Print("%7.2lf ", s.knots[m]);
}

void Settings_Print(std::FILE *f, const ModelSettings &s, const ModelParams &p) {
    if (!f) return;

    std::fprintf(f, "model country                %s\n", s.country);
    std::fprintf(f, "model version                %s\n", s.model_version);
    std::fprintf(f, "model region                 %s\n", s.region);
    std::fprintf(f, "model year data              %d\n", s.year_data);
    // A model type outside the nine groups has no label.
    const char *group = (s.model_type >= 0 && s.model_type <= 8) ? s.group_names[s.model_type] : "";
    std::fprintf(f, "model type                   %d / %s\n", s.model_type, group);
    std::fprintf(f, "model CD4 rate               %d\n", s.cd4_rate);
    std::fprintf(f, "model min year               %d\n", s.min_year);
    std::fprintf(f, "model max year               %d\n", s.max_year);
    std::fprintf(f, "model min fit pos            %lf\n", s.fit_pos_min_year);
    std::fprintf(f, "model max fit pos            %lf\n", s.fit_pos_max_year);
    std::fprintf(f, "model min fit CD4            %lf\n", s.fit_cd4_min_year);
    std::fprintf(f, "model max fit CD4            %lf\n", s.fit_cd4_max_year);
    std::fprintf(f, "model min fit HIV/AIDS       %lf\n", s.fit_hivaids_min_year);
    std::fprintf(f, "model max fit HIV/AIDS       %lf\n", s.fit_hivaids_max_year);
    std::fprintf(f, "model min fit AIDS           %lf\n", s.fit_aids_min_year);
    std::fprintf(f, "model max fit AIDS           %lf\n", s.fit_aids_max_year);
    std::fprintf(f, "model min fit year           %lf\n", s.fit_min_year);
    std::fprintf(f, "model max no year            %d = %d - %d \n", s.n_years, s.max_year, s.min_year);
    std::fprintf(f, "model eval year              %d\n", s.n_eval_years);
    std::fprintf(f, "model min London             %lf\n", s.fit_lm_min_year);
    std::fprintf(f, "model max London             %lf\n", s.fit_lm_max_year);
    std::fprintf(f, "incidence start zero         %d\n", s.start_inc_zero);
    std::fprintf(f, "incidence corr last year     %d\n", s.max_inc_corr);
    std::fprintf(f, "auto search fix inc          %d\n", s.auto_theta_fix);
    std::fprintf(f, "spline set 0 (init)          %d\n", p.spline_set0);
    std::fprintf(f, "p-value auto search          %lf\n", p.p_value_auto);
    std::fprintf(f, "number of splines            %d\n", s.n_splines);
    std::fprintf(f, "spline order                 %d\n", s.spline_order);
    std::fprintf(f, "spline type                  %d\n", s.spline_type);
    std::fprintf(f, "internal knots initial       %d\n", s.n_knots_initial);
    std::fprintf(f, "internal knots               %d : ", s.n_knots);
    const long long first_internal = static_cast<long long>(s.spline_order) + 1;
    const long long last_internal = static_cast<long long>(s.spline_order) + s.n_knots;
    for (long long m = first_internal < 1 ? 1 : first_internal; m <= last_internal && m <= kMaxKnots; ++m)
        std::fprintf(f, "%7.2lf ", s.knots[m]);
    std::fprintf(f, "\n");
    std::fprintf(f, "knots distance               %lf\n", s.knots_distance);
    std::fprintf(f, "model HIV/AIDS weight        %d\n", s.hiv_aids_weight);
    std::fprintf(f, "param smooth start           %d\n", p.param_smooth_start);
    std::fprintf(f, "param smoothing 1            %lf\n", p.param_smooth_1);
    std::fprintf(f, "param smoothing 2            %lf\n", p.param_smooth_2);
    std::fprintf(f, "param overdispersion         %lf\n", p.r_disp);
    std::fprintf(f, "distribution                 ");
    if (s.fit_dist == 1) std::fprintf(f, "Poisson\n");
    else if (s.fit_dist == 2) std::fprintf(f, "Negative Binomial\n");
    std::fprintf(f, "iterations max               %d\n", s.n_iter_max);
    std::fprintf(f, "start at random values       %d\n", s.start_random);
    std::fprintf(f, "do bootstrap sampling        %d\n", s.do_bs);
    std::fprintf(f, "bootstrap samples            %d\n", s.n_bootstrap);
    std::fprintf(f, "do LHS sampling              %d\n", s.do_lhs);
    std::fprintf(f, "LHS values sampled           %d\n", p.n_runs);
    std::fprintf(f, "LHS variables                %d\n", p.n_lhs_vars);
    std::fprintf(f, "CD4 missing?                 %d\n", s.cd4_missing);
    std::fprintf(f, "mu                           %lf\n", p.mu.value);
    std::fprintf(f, "alpha_P                      %lf\n", p.alphaP.value);
    std::fprintf(f, "exclude primary infection    %d\n", p.exclude_primary);
    std::fprintf(f, "model d_4 factor             %lf\n", p.d4_fac.value);
    std::fprintf(f, "model lm_rate_w              %lf\n", p.lm_rate[0].value);
    std::fprintf(f, "model lm_type                ");
    if (s.lm_type == 1) std::fprintf(f, "AIDS\n");
    else if (s.lm_type == 2) std::fprintf(f, "HIV symptoms\n");
    std::fprintf(f, "\n");
    const int ni = IntervalCount(p);
    for (int j = 1; j <= ni; ++j)
        std::fprintf(f, "time interval                %d : %lf to %lf \n", j, p.tc[j].value,
                     p.tc[j + 1].value);
    const int ns = StageCount(p);
    for (int st = 1; st <= ns; ++st) {
        std::fprintf(f, "model delta_%d               ", st);
        for (int j = 1; j <= ni; ++j) std::fprintf(f, "%2d ", p.delta_p[st][j]);
        std::fprintf(f, "\n");
    }
}

}  // namespace tarn
