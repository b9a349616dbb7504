// The objective of the incidence-method fit.
//
// Each data component is a deviance (twice the log-likelihood ratio against the saturated
// model) of yearly observed counts against the counts the model expects, so a perfect fit
// scores 0 and no constant or log-gamma terms appear.  A cell enters only when its year lies
// in the component's fit window and its expected count is strictly positive.  Regions the
// model cannot represent (negative incidence, negative expected diagnoses, negative
// B-spline weights, implausibly large diagnosis rates) are not rejected but priced with
// 1e10 each, which keeps the derivative-free minimisers away from them.

#include "fit/likelihood.h"

#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "base/numeric.h"
#include "config/fit_context.h"
#include "config/fit_strategy.h"
#include "model/equations.h"
#include "model/solve.h"
#include "model/splines.h"

namespace tarn {

namespace {


// Year slots the likelihood visits: 1..n_eval_years - 1, never past the arrays.
int LastFittedSlot(const ModelSettings &s) {
    int last = s.n_eval_years - 1;
    if (last > kMaxYears) last = kMaxYears;
    return last;
}

// CD4 categories usable in the per-year table LL_CD4_y (columns 1..4).
int CD4Categories(const ModelParams &p) {
    int n = p.n_cd4;
    if (n > 4) n = 4;
    return n;
}

// The HIV/AIDS column of the by-stage arrays, or 0 when n_stages is outside them.
int HivAidsColumn(const ModelParams &p) {
    int s = p.n_stages;
    return (s >= 1 && s < kStageCols) ? s : 0;
}

inline bool InWindow(double year, double lo, double hi) { return year >= lo && year <= hi; }

// Total HIV diagnoses are fitted only outside the CD4 window, where the split by CD4
// category does not carry them already.
inline bool InHivWindow(const ModelSettings &s, double year) {
    return InWindow(year, s.fit_pos_min_year, s.fit_pos_max_year) &&
           (year < s.fit_cd4_min_year || year > s.fit_cd4_max_year);
}

// theta[m].value, with indices outside the coefficient array counting as 0.
inline double Theta(const ModelParams &p, int m) {
    return (m >= 1 && m <= kMaxSplines) ? p.theta[m].value : 0.0;
}

}  // namespace

double Fit_UnitDeviance(double y, double mu, int fit_dist, double r) {
    if (fit_dist == 1) {
        if (y != 0.0) return 2.0 * ((std::log(y) - std::log(mu)) * y + mu - y);
        return 2.0 * mu;
    }
    if (y != 0.0)
        return (std::log(y) - std::log(mu)) * 2.0 * y -
               (std::log(r + y) - std::log(r + mu)) * 2.0 * (r + y);
    return (std::log(r) - std::log(r + mu)) * (-2.0 * r);
}

double Fit_LLHiv(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    const ObsData &obs = *ctx.obs;
    ModelResults &res = *ctx.results;
    const double r = ctx.params->r_Pos.value;
    double total = 0.0;
    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        double mu = res.N_HIV_Obs_M[i];
        if (mu > 0.0 && InHivWindow(s, res.year[i])) {
            double d = Fit_UnitDeviance(obs.hiv[i], mu, s.fit_dist, r);
            res.LL_HIV_y[i] = d;
            total += d;
        }
        // Negative incidence or diagnoses are impossible whatever the window.
        if (res.N_Inf_M[i] < 0.0 || mu < 0.0) total += kPenalty;
    }
    return total;
}

double Fit_LLCd4(FitContext &ctx, int k) {
    if (k < 1 || k > 4) return 0.0;
    const ModelSettings &s = *ctx.settings;
    const ObsData &obs = *ctx.obs;
    ModelResults &res = *ctx.results;
    const double r = ctx.params->r_PosCD4.value;
    double total = 0.0;
    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        double mu = res.N_CD4_Obs_M[i][k];
        if (mu > 0.0 && InWindow(res.year[i], s.fit_cd4_min_year, s.fit_cd4_max_year)) {
            double d = Fit_UnitDeviance(obs.cd4[i][k], mu, s.fit_dist, r);
            res.LL_CD4_y[i][k] = d;
            total += d;
        }
        if (mu < 0.0) total += kPenalty;
    }
    return total;
}

double Fit_LLHivAids(FitContext &ctx) {
    const int col = HivAidsColumn(*ctx.params);
    if (col == 0) return 0.0;
    const ModelSettings &s = *ctx.settings;
    const ObsData &obs = *ctx.obs;
    ModelResults &res = *ctx.results;
    const double r = ctx.params->r_AIDSPos.value;
    double total = 0.0;
    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        double mu = res.N_CD4_Obs_M[i][col];
        if (mu > 0.0 && InWindow(res.year[i], s.fit_hivaids_min_year, s.fit_hivaids_max_year)) {
            double d = Fit_UnitDeviance(obs.cd4[i][col], mu, s.fit_dist, r);
            res.LL_HIVAIDS_y[i] = d;
            total += d;
        }
    }
    return total;
}

double Fit_LLAids(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    const ObsData &obs = *ctx.obs;
    ModelResults &res = *ctx.results;
    const double r = ctx.params->r_AIDS.value;
    double total = 0.0;
    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        double mu = res.N_AIDS_M[i];
        if (mu > 0.0 && InWindow(res.year[i], s.fit_aids_min_year, s.fit_aids_max_year)) {
            double d = Fit_UnitDeviance(obs.aids[i], mu, s.fit_dist, r);
            res.LL_AIDS_y[i] = d;
            total += d;
        }
    }
    return total;
}

// Relative second differences of the B-spline weights from the third weight on: a rough
// curve relative to its level costs more.  A zero weight in a denominator makes it infinite.
double Fit_SmoothRel(const FitContext &ctx) {
    const ModelParams &p = *ctx.params;
    const int n = ctx.settings->n_splines;
    if (ctx.settings->spline_type != 2 || n < 4) return 0.0;
    const int last = n - 1 < kMaxSplines - 1 ? n - 1 : kMaxSplines - 1;
    double sum = 0.0;
    for (int m = 3; m <= last; ++m) {
        double next = p.theta[m + 1].value;
        sum += std::fabs(next - 2.0 * p.theta[m].value + p.theta[m - 1].value) / std::fabs(next);
    }
    return sum;
}

// Squared second differences at the junction between the leading weights fixed at zero and
// the first free weights, where a fitted curve tends to jump.
double Fit_SmoothSq(const FitContext &ctx) {
    if (ctx.settings->spline_type != 2) return 0.0;
    const ModelParams &p = *ctx.params;
    const int z = p.n_theta_fixed_start;
    double sum = 0.0;
    for (int m = z - 1; m <= z + 1; ++m) {
        double d = Theta(p, m + 1) - 2.0 * Theta(p, m) + Theta(p, m - 1);
        sum += d * d;
    }
    return sum;
}

int Fit_Cells(const FitContext &ctx, FitCell *cells, int capacity) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &par = *ctx.params;
    const ObsData &obs = *ctx.obs;
    const ModelResults &res = *ctx.results;
    const int ncd4 = CD4Categories(par);
    const int col = HivAidsColumn(par);
    int count = 0;
    auto add = [&](int slot, int series, int column, double y, double mu, double r) {
        if (count < capacity) cells[count] = FitCell{slot, series, column, y, mu, r};
        ++count;
    };
    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        const double year = res.year[i];
        const double hiv = res.N_HIV_Obs_M[i];
        if (hiv > 0.0 && InHivWindow(s, year)) add(i, kCellHiv, 0, obs.hiv[i], hiv, par.r_Pos.value);
        for (int k = 1; k <= ncd4; ++k) {
            const double mu = res.N_CD4_Obs_M[i][k];
            if (mu > 0.0 && InWindow(year, s.fit_cd4_min_year, s.fit_cd4_max_year))
                add(i, kCellCd4, k, obs.cd4[i][k], mu, par.r_PosCD4.value);
        }
        if (col != 0) {
            const double mu = res.N_CD4_Obs_M[i][col];
            if (mu > 0.0 && InWindow(year, s.fit_hivaids_min_year, s.fit_hivaids_max_year))
                add(i, kCellHivAids, col, obs.cd4[i][col], mu, par.r_AIDSPos.value);
        }
        const double aids = res.N_AIDS_M[i];
        if (aids > 0.0 && InWindow(year, s.fit_aids_min_year, s.fit_aids_max_year))
            add(i, kCellAids, 0, obs.aids[i], aids, par.r_AIDS.value);
    }
    return count;
}

double Fit_LLTotal(FitContext &ctx, double *p) {
    ModelParams &par = *ctx.params;
    const ModelSettings &s = *ctx.settings;
    ModelResults &res = *ctx.results;
    const int n = par.n_beta + par.n_theta_free;
    const int splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;

    Fit_ApplyParams(s, par, p);

    res.LL_penalty = 0.0;
    // A year the model could not integrate leaves no usable expected counts: priced like
    // any other region the model cannot represent.
    if (!Model_Solve(ctx)) res.LL_penalty += kPenalty;
    // Under the robust strategy a rate proposed below zero rests at zero (equations.cpp), so
    // the deviance is flat beyond that boundary and a minimiser that wanders there has no
    // slope to bring it back (measured: fits stuck 300 deviance units above the best).  A
    // quadratic price of the proposal's distance beyond the boundary gives that slope; it is
    // 0 wherever every proposed rate is possible, so the optimum stays the constrained one.
    if (Fit_PossibleCountsOnly(ctx)) res.LL_penalty += kRateDeficitWeight * Model_RateDeficit(par);
    res.LL_Total = res.LL_penalty;

    res.LL_HIV = Fit_LLHiv(ctx);
    for (int k = 1, ncd4 = CD4Categories(par); k <= ncd4; ++k) {
        res.LL_CD4[k] = Fit_LLCd4(ctx, k);
        res.LL_Total += res.LL_CD4[k];
    }
    res.LL_HIVAIDS = Fit_LLHivAids(ctx);
    res.LL_AIDS = Fit_LLAids(ctx);

    res.LL_Smooth_1 = 0.0;
    if (par.param_smooth_1 > 0.0) res.LL_Smooth_1 = Fit_SmoothRel(ctx);
    res.LL_Smooth_2 = 0.0;
    if (par.param_smooth_2 > 0.0) {
        if (s.spline_type == 1) {
            int y = s.n_years;
            if (y >= 0 && y < kYearSlots) res.LL_Smooth_2 = res.roughness[y];
        } else if (s.spline_type == 2) {
            res.LL_Smooth_2 = Fit_SmoothSq(ctx);
        }
    }

    res.LL_Total = res.LL_HIVAIDS + res.LL_AIDS + res.LL_HIV + res.LL_Total;
    res.LL_Total += par.param_smooth_1 * res.LL_Smooth_1;
    res.LL_Total += res.LL_Smooth_2 * par.param_smooth_2;

    // M-spline incidence is a sum of non-negative basis functions: a negative weight
    // would let the curve dip below zero between knots.
    if (s.spline_type == 1)
        for (int k = 1; k <= splines; ++k)
            if (par.theta[k].value < 0.0 && par.theta_free[k] != 0) res.LL_Total += kPenalty;

    // The first three entries (with the rates first, the first three diagnosis-rate
    // parameters) may not exceed 2 per year.  A shorter vector has only its own entries
    // checked.
    const int checked = n < kCheckedRates ? n : kCheckedRates;
    for (int j = 1; j <= checked; ++j)
        if (p[j] > kMaxFirstRates) res.LL_Total += kPenalty;

    return res.LL_Total;
}

namespace {
// Entries of the parameter vector that the records can hold.
int BetaCount(const ModelParams &par) { return ClampInt(par.n_beta, 0, kMaxBeta); }
int FreeThetaCount(const ModelParams &par) { return ClampInt(par.n_theta_free, 0, kMaxSplines); }
}  // namespace

void Fit_PackParams(const ModelParams &par, double *p) {
    const int nb = BetaCount(par);
    const int nt = FreeThetaCount(par);
    for (int j = 1; j <= nb; ++j) p[j] = par.beta[j].value;
    for (int j = 1; j <= nt; ++j) p[nb + j] = par.theta_est[j].value;
}

void Fit_UnpackParams(ModelParams &par, const double *p) {
    const int nb = BetaCount(par);
    const int nt = FreeThetaCount(par);
    for (int j = 1; j <= nb; ++j) par.beta[j].value = p[j];
    for (int j = 1; j <= nt; ++j) par.theta_est[j].value = p[nb + j];
}

void Fit_ApplyParams(const ModelSettings &s, ModelParams &par, const double *p) {
    const int n = par.n_beta + par.n_theta_free;

    // Diagnosis-rate parameters of the cells that have one.  A cell numbered beyond the
    // vector has no entry to take and keeps its value.
    const int stages = par.n_stages < kMaxStages ? par.n_stages : kMaxStages;
    const int intervals = par.n_intervals < kMaxIntervals ? par.n_intervals : kMaxIntervals;
    for (int st = 1; st <= stages; ++st)
        for (int j = 1; j <= intervals; ++j) {
            int idx = par.delta_p[st][j];
            if (idx >= 1 && idx <= n) par.delta_m[st][j].value = p[idx];
        }

    // Estimated spline weights, in coefficient order.
    const int splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
    for (int k = 1, m = 0; k <= splines; ++k)
        if (par.theta_free[k] != 0) {
            ++m;
            if (par.n_beta + m <= n) par.theta[k].value = p[par.n_beta + m];
        }

    // The fixed ends of the B-spline curve, as the model solution sees them, so that the
    // smoothness terms and the result files read the weights the curve is made of.
    double theta[kMaxSplines + 1];
    for (int k = 0; k <= kMaxSplines; ++k) theta[k] = par.theta[k].value;
    Spline_FixEnds(s, par.n_theta_fixed_start, theta);
    for (int k = 0; k <= kMaxSplines; ++k) par.theta[k].value = theta[k];
}

double Fit_Objective(double *p, void *ctx) {
    return Fit_LLTotal(*static_cast<FitContext *>(ctx), p);
}

double Fit_CancellableObjective(double *p, void *ctx) {
    if (Log_Cancelled()) return 0.0;
    return Fit_Objective(p, ctx);
}

MinObjective Fit_ObjectiveOf(const FitContext &ctx) {
    return ctx.objective ? ctx.objective : Fit_Objective;
}

double Fit_Evaluate(FitContext &ctx, double *p) { return Fit_ObjectiveOf(ctx)(p, &ctx); }

void Fit_GoodnessOfFit(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &par = *ctx.params;
    const ObsData &obs = *ctx.obs;
    ModelResults &res = *ctx.results;
    const int ncd4 = CD4Categories(par);
    const int col = HivAidsColumn(par);

    res.N_LL_AIDS = 0.0;
    res.N_LL_HIVAIDS = 0.0;
    res.N_LL_HIV = 0.0;
    for (int k = 1; k <= ncd4; ++k) res.N_LL_CD4[k] = 0.0;
    res.X2_Pearson = 0.0;
    res.LL_Poisson = 0.0;
    res.LL_NegBin = 0.0;

    // One fitted cell: its count, Pearson term and both deviances.
    auto cell = [&](double y, double mu, double r, double &count) {
        count += 1.0;
        double v = (s.fit_dist == 1) ? mu : mu * mu / r + mu;
        res.X2_Pearson += (y - mu) * (y - mu) / v;
        res.LL_Poisson += Fit_UnitDeviance(y, mu, 1, r);
        res.LL_NegBin += Fit_UnitDeviance(y, mu, 2, r);
    };

    for (int i = 1, last = LastFittedSlot(s); i <= last; ++i) {
        const double year = res.year[i];
        if (col != 0) {
            double mu = res.N_CD4_Obs_M[i][col];
            if (mu > 0.0 && InWindow(year, s.fit_hivaids_min_year, s.fit_hivaids_max_year))
                cell(obs.cd4[i][col], mu, par.r_AIDSPos.value, res.N_LL_HIVAIDS);
        }
        {
            double mu = res.N_AIDS_M[i];
            if (mu > 0.0 && InWindow(year, s.fit_aids_min_year, s.fit_aids_max_year))
                cell(obs.aids[i], mu, par.r_AIDS.value, res.N_LL_AIDS);
        }
        {
            double mu = res.N_HIV_Obs_M[i];
            if (mu > 0.0 && InHivWindow(s, year)) cell(obs.hiv[i], mu, par.r_Pos.value, res.N_LL_HIV);
        }
        for (int k = 1; k <= ncd4; ++k) {
            double mu = res.N_CD4_Obs_M[i][k];
            if (mu > 0.0 && InWindow(year, s.fit_cd4_min_year, s.fit_cd4_max_year))
                cell(obs.cd4[i][k], mu, par.r_PosCD4.value, res.N_LL_CD4[k]);
        }
    }

    double n = res.N_LL_AIDS + res.N_LL_HIVAIDS + res.N_LL_HIV;
    for (int k = 1; k <= ncd4; ++k) n += res.N_LL_CD4[k];
    res.N_LL = n;
}

void Fit_PrintLL(FitContext &ctx) {
    const ModelParams &par = *ctx.params;
    double *p = vector(par.n_beta + par.n_theta_free);
    if (!p) return;
    Fit_PackParams(par, p);
    double total = Fit_LLTotal(ctx, p);
    const ModelResults &res = *ctx.results;
    Log_Print("LL_HIVAIDS   = %10.6lf ; N = %2.0lf \n", res.LL_HIVAIDS, res.N_LL_HIVAIDS);
    Log_Print("LL_AIDS      = %10.6lf ; N = %2.0lf \n", res.LL_AIDS, res.N_LL_AIDS);
    Log_Print("LL_Pos       = %10.6lf ; N = %2.0lf \n", res.LL_HIV, res.N_LL_HIV);
    for (int k = 1, ncd4 = CD4Categories(par); k <= ncd4; ++k)
        Log_Print("LL_PosCD4[%d] = %10.6lf ; N = %2.0lf \n", k, res.LL_CD4[k], res.N_LL_CD4[k]);
    Log_Print("LL_Smooth_1  = %lf %lf\n", res.LL_Smooth_1, par.param_smooth_1);
    Log_Print("LL_Smooth_2  = %lf %lf\n", res.LL_Smooth_2, par.param_smooth_2);
    Log_Print("LL_total     = %lf\n", total);
    free_vector(p);
}

}  // namespace tarn
