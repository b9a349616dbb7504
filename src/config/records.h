// The settings record and the parameter/fit-state record of a model run.
//
// Both are plain structs with fixed-size one-based arrays (slot 0 unused unless noted), so a
// whole record can be copied with one assignment.  The capacities below are limits of the
// data model: 22 time-grid points (21 intervals), 18 spline coefficients, 23 knots,
// 153 diagnosis-rate parameters, 6 stages, 20 sampled descriptors.
#pragma once

namespace tarn {

inline constexpr int kMaxYears = 50;          // year slots 1..50 of every yearly array
inline constexpr int kYearSlots = 51;
inline constexpr int kStageCols = 7;          // by-stage columns 0..6
inline constexpr int kMaxTc = 22;             // time-grid points tc[1..22]
inline constexpr int kMaxIntervals = 21;
inline constexpr int kMaxSplines = 18;        // theta[1..18]
inline constexpr int kMaxKnots = 23;          // knots[1..23]
inline constexpr int kMaxBeta = 153;          // beta[1..153]
inline constexpr int kMaxStages = 6;          // delta rows 1..6
inline constexpr int kLhsRows = 20;           // sampled descriptors
inline constexpr int kMaxIterHistory = 100;   // LL_iter[0..100]
inline constexpr int kMaxBootstrap = 1000;    // runs kept per confidence-interval list
inline constexpr int kMaxLondonDraws = 10000000;  // London-method bootstrap draws (2 x 80 MB of sums)

// One model parameter: configured value, sampling/search range and the value in force.
struct ParamSpec {
    double val_main;   // configured value, or the main-fit estimate of an estimated parameter
    double sd;         // standard deviation (London-method rates only)
    double range_min;  // lower end of the sampling or search range
    double range_max;  // upper end
    double value;      // the value the model uses
    int lhs;           // 0 fixed, 1 sampled per run, 2 diagnosis-rate parameter in use
};

struct ModelSettings {
    char list_separator[10];
    char decimal_separator[10];
    char input_data_path[255];
    char output_results_path[255];
    char country[5];
    char group_names[9][15];
    char model_version[6];
    char region[10];
    int n_iter_max;
    int start_random;
    int lhs_runs;
    int bs_start_run;
    int model_type;
    int year_data;
    int min_year;
    int max_year;
    int n_eval_years;
    int n_years;
    int do_bs;
    int do_lhs;
    int cd4_missing;
    int n_knots_initial;
    int n_knots;
    int spline_order;
    int n_splines;
    int n_times;
    int cd4_rate;
    int hiv_aids_weight;
    int n_bootstrap;
    int start_inc_zero;
    int max_inc_corr;
    int verbose;
    int fit_dist;
    int fit_dist_active;
    int spline_type;
    int auto_theta_fix;
    int lm_type;
    int lm_n_bootstrap;
    double rate_eval_time;
    double min_year_real;
    double max_year_real;
    double fit_min_year;
    double fit_pos_min_year, fit_pos_max_year;
    double fit_cd4_min_year, fit_cd4_max_year;
    double fit_aids_min_year, fit_aids_max_year;
    double fit_hivaids_min_year, fit_hivaids_max_year;
    double fit_lm_min_year, fit_lm_max_year;
    double knots_by_order[6][24];  // row k = spline order k (1..5), entries 1..23
    double knots[24];              // knot sequence used by the splines, entries 1..23
    double knots_distance;
    int do_london;
    int do_london_type1;
    int do_london_type2;
    int do_incidence;
    double ci_lower_perc;
    double ci_upper_perc;

    // ---- Settings beyond the original interface ----
    int solver;  // model solution: 0 the default adaptive solver, 1 the fast, 2 the implicit solver (tarnSetSolver)
    // Threads that fit bootstrap and re-estimation runs at the same time (tarnSetThreads):
    // 1 one run after the other, 0 every core, a negative count as 1.
    int threads;
    // Strategy of the main fit (tarnSetFitStrategy): 0 the standard procedure, 1 the robust
    // strategy (several starts, warm restarts, convergence rules matched to the objective),
    // 2 the gradient strategy (config/fit_strategy.h).
    int fit_strategy;
    // Seed of the seeded random family for the bootstrap, the London method and the random
    // start values (tarnSetRandomSeed): 0 takes a seed from the time of day.
    int random_seed;
    // How the bootstrap draws the diagnoses of a year under the negative binomial
    // (tarnSetBootstrapScheme): 0 chosen from the data by the robust strategy (the standard
    // procedure keeps 1), 1 every stage count with its own gamma multiplier, 2 one gamma
    // multiplier per year shared by the year's stage counts.
    int bs_scheme;
};

struct ModelParams {
    int n_stages;             // CD4 stages 1..4 plus AIDS as stage 5
    int n_stages_all;         // n_stages + 1: length of the rate vector
    int n_cd4;                // CD4 categories of the data
    int n_equations;          // 3 * (n_stages + 2)
    int n_lhs_vars;
    int n_runs;
    int n_intervals;
    int n_beta;
    int n_theta_free;
    int n_theta_fixed_start;
    int spline_set0;
    int exclude_primary;
    int runtime;
    double p_value_auto;
    double chi2_crit;
    double param_smooth_1;
    double param_smooth_2;
    int param_smooth_start;
    ParamSpec r_AIDSPos;      // negative binomial dispersions of the four data series
    ParamSpec r_AIDS;
    ParamSpec r_Pos;
    ParamSpec r_PosCD4;
    double r_disp;
    ParamSpec theta[kMaxSplines + 1];
    int theta_free[kMaxSplines + 1];
    int theta_p[kMaxSplines + 1];
    ParamSpec theta_est[kMaxSplines + 1];
    ParamSpec tc[kMaxTc + 1];
    ParamSpec beta[kMaxBeta + 1];
    ParamSpec delta_m[kMaxStages + 1][kMaxIntervals + 1];
    int delta_p[kMaxStages + 1][kMaxIntervals + 1];
    ParamSpec d4_fac;
    ParamSpec alphaP;
    ParamSpec q[7];           // q_1..q_6: progression out of stage k (q_5: death rate with AIDS)
    ParamSpec f[7];           // f_1..f_6: share of new infections entering stage k
    ParamSpec aids_diag_rate;
    ParamSpec mu;
    ParamSpec lm_rate[11];    // [0] is lm_rate_w, [2..9] rates by CD4 band, [10] cleared

    // ---- Beyond the original records ----
    // The bootstrap scheme in force for the diagnoses (1 independent stage counts, 2 a yearly
    // multiplier shared by the stages) and the dispersion its gamma multipliers are drawn
    // with (0: r_Pos, as the original scheme draws), set with the other dispersions after the
    // main fit.
    int bs_scheme_used;
    double r_draw;
};

// lm_rate[0] is the host-set London-method rate weight.
inline ParamSpec &lm_rate_w(ModelParams &p) { return p.lm_rate[0]; }

}  // namespace tarn
