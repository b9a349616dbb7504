// Diagnosis rates and the right-hand sides of the incidence model.
#include "model/equations.h"

#include <limits>

#include "base/log.h"
#include "base/numeric.h"
#include "config/fit_context.h"
#include "config/fit_strategy.h"
#include "model/ode_steps.h"

namespace tarn {

namespace {

constexpr double kWindowSlack = 1e-7;       // the last incidence year includes its end
constexpr double kCurvatureFromYear = 2009.0;  // roughness is only accumulated after 2009

// The rate lookup proper for NS stages (0: c.n, known at run time only).  interval_out
// receives the interval index and aids_out whether the AIDS-stage rate differs from the
// AIDS diagnosis rate; the caller decides on logging.
template <int NS>
inline void LookupDeltaT(const ModelContext &c, double *delta, double t, int &interval_out,
                         bool &aids_out) {
    const int n = NS > 0 ? NS : c.n;
    const int nI = c.n_intervals;
    // i = number of the breakpoints T_1..T_nI that are <= t; the scan stops at the first
    // later one and never reads past the closing breakpoint T_{nI+1}.
    int i = 0;
    while (i < nI && c.T[i + 1] <= t) ++i;
    // At or after the closing breakpoint the last interval is complete: the rates it
    // reached are held, instead of dividing by the zero-length intervals beyond it.
    const bool past_end = (nI >= 1 && i == nI && t >= c.T[nI + 1]);
    if (past_end) {
        for (int k = 1; k <= n - 1; ++k) delta[k] = c.sum_before[k][i] + c.d[k][i];
    } else {
        const double into = t - c.T[i];
        const double span = c.T[i + 1] - c.T[i];
        for (int k = 1; k <= n - 1; ++k) delta[k] = c.sum_before[k][i] + c.d[k][i] * into / span;
    }
    delta[n] = c.d[n][i];
    aids_out = (delta[n] != c.aids_rate);
    if (i >= 2) delta[n - 1] += c.d4;
    delta[c.n_all] = 0.0;
    interval_out = i;
}

// A CD4 stage's diagnosis rate is piecewise linear in time: 0 at the first breakpoint, then
// rising or falling by its increment d[k][i] over interval i, and held after the last
// breakpoint; the lowest CD4 stage has d4 added from the second interval on.  Increments
// fitted freely can take a rate below zero where the data say little about it (typically a
// high-CD4 stage in the early years, before CD4 counts are reported).  That stage then has
// negative expected diagnoses: a count no data set can have, hidden in the year's total, and
// one a bootstrap can only draw as 0, so that its samples carry more diagnoses than the fit.
//
// The robust strategy reads the increments as a proposal: the rate at each breakpoint is the
// positive part of their running sum (for the lowest CD4 stage at least -d4 from the second
// breakpoint on, so that the rate with d4 added is >= 0 too), and the increments in force are
// the differences of those rates.  Between breakpoints the rate is linear between two
// non-negative values, so it is non-negative at every time.  Where the running sums are
// non-negative nothing changes; elsewhere the rate rests at zero.  The fitted parameters stay
// the increments the minimiser proposes (the map is continuous, and flat where a rate rests
// at zero), so main and follow-up fits search the same space as the standard procedure.
void KeepRatesNonNegative(ModelContext &c) {
    const int nI = c.n_intervals;
    for (int k = 1; k <= c.n - 1; ++k) {
        const double floor = (k == c.n - 1 && c.d4 < 0.0) ? -c.d4 : 0.0;
        for (int i = 1; i <= nI; ++i) {
            const double node = c.sum_before[k][i + 1];
            if (!(node < floor)) continue;
            // Rates from breakpoint i + 1 on are recomputed from the proposal's sums.
            double proposal = node;
            c.sum_before[k][i + 1] = floor;
            c.d[k][i] = floor - c.sum_before[k][i];
            for (int j = i + 1; j <= nI; ++j) {
                proposal += c.d[k][j];
                const double rate = proposal > floor ? proposal : floor;
                c.d[k][j] = rate - c.sum_before[k][j];
                c.sum_before[k][j + 1] = rate;
            }
            for (int j = nI + 1; j <= kMaxIntervals; ++j)
                c.sum_before[k][j + 1] = c.sum_before[k][j] + c.d[k][j];
            break;
        }
    }
}

}  // namespace

double Model_RateDeficit(const ModelParams &p) {
    const int n = ClampInt(p.n_stages, 2, kMaxStages);
    const int nI = ClampInt(p.n_intervals, 0, kMaxIntervals);
    const double d4 = p.d4_fac.value;
    double deficit = 0.0;
    for (int k = 1; k <= n - 1; ++k) {
        const double floor = (k == n - 1 && d4 < 0.0) ? -d4 : 0.0;
        double sum = 0.0;
        for (int i = 1; i <= nI; ++i) {
            sum += p.delta_m[k][i].value;
            if (sum < floor) deficit += (floor - sum) * (floor - sum);
        }
    }
    return deficit;
}

namespace {

void LookupDelta(const ModelContext &c, double *delta, double t, int &interval_out,
                 bool &aids_out) {
    LookupDeltaT<0>(c, delta, t, interval_out, aids_out);
}

}  // namespace

void Model_LookupDelta(const ModelContext &c, double *delta, double t, int &interval) {
    bool aids;
    LookupDelta(c, delta, t, interval, aids);
}

namespace {

void GetDeltaLogged(const ModelContext &c, double *delta, double t) {
    int i;
    bool aids;
    LookupDelta(c, delta, t, i, aids);
    if (i < 1) Model_WarnInterval(i, t);
    if (aids) Model_WarnAids();
}

}  // namespace

void Model_WarnInterval(int i, double t) {
    Log_Print("### WARNING ###: zero or negative time interval %d in Model_GetDelta time %lf !!",
              i, t);
}

void Model_WarnAids() { Log_Print("### WARNING ###: AIDS rate not AIDS rate in Model_GetDelta!!"); }

void Model_PrepareContext(ModelContext &c, const FitContext &fit) {
    const ModelSettings &s = *fit.settings;
    const ModelParams &p = *fit.params;
    c.n = ClampInt(p.n_stages, 2, kMaxStages);
    c.n_all = ClampInt(p.n_stages_all, 1, kRateSlots - 1);
    c.exclude_primary = p.exclude_primary;
    c.alphaP = p.alphaP.value;
    c.mu = p.mu.value;
    c.d4 = p.d4_fac.value;
    c.aids_rate = p.aids_diag_rate.value;
    for (int k = 0; k <= kMaxStages; ++k) {
        c.q[k] = p.q[k].value;
        c.f[k] = p.f[k].value;
    }

    c.n_intervals = ClampInt(p.n_intervals, 0, kMaxIntervals);
    for (int j = 0; j <= kMaxTc; ++j) c.T[j] = p.tc[j].value;
    for (int k = 0; k <= kMaxStages; ++k) {
        for (int j = 0; j <= kMaxIntervals; ++j) c.d[k][j] = p.delta_m[k][j].value;
        // Same left-to-right sums as adding d_1 .. d_{i-1} at each lookup.
        c.sum_before[k][0] = 0.0;
        c.sum_before[k][1] = 0.0;
        for (int i = 1; i <= kMaxIntervals; ++i) c.sum_before[k][i + 1] = c.sum_before[k][i] + c.d[k][i];
    }
    if (Fit_PossibleCountsOnly(fit)) KeepRatesNonNegative(c);

    c.spline_type = s.spline_type;
    c.spline_order = s.spline_order;
    c.min_year = s.min_year;
    c.max_year = s.max_year;
    c.min_year_real = s.min_year_real;
    c.max_year_real = s.max_year_real;
    c.curvature_on = p.param_smooth_2 > 0.0 && s.spline_type == 1;
    Spline_Prepare(c.spline, s, p);

    c.negative_incidence = false;
    Model_SetCohortRateTime(c, s.rate_eval_time);
    for (ModelContext::TimeTerms &tt : c.time_terms) tt.t = std::numeric_limits<double>::quiet_NaN();
    c.time_terms_next = 0;
    c.spline_hint = 1;
}

void Model_SetCohortRateTime(ModelContext &c, double t) {
    c.rate_eval_time = t;
    int i;
    bool aids;
    LookupDelta(c, c.cohort_delta, t, i, aids);
    c.cohort_warn_interval = i < 1 ? i : 1;
    c.cohort_warn_aids = aids;
}

void Model_GetDelta(const ModelContext &c, double *delta, double t) { GetDeltaLogged(c, delta, t); }

void Model_GetDelta(const FitContext &fit, double *delta, double t) {
    ModelContext c;
    Model_PrepareContext(c, fit);
    GetDeltaLogged(c, delta, t);
}

namespace {

// The right-hand side of the full model for NS stages (0: c.n, known at run time only).
template <int NS>
inline void FullDerivs(ModelContext &c, double t, const double *y, double *dydt) {
    const int n = NS > 0 ? NS : c.n;

    // The terms of time t: computed afresh, or those of an earlier evaluation at this time.
    ModelContext::TimeTerms *tt = &c.time_terms[0];
    if (tt->t != t) {
        tt = &c.time_terms[1];
        if (tt->t != t) {
            tt = &c.time_terms[c.time_terms_next];
            c.time_terms_next ^= 1;
            tt->t = t;
            LookupDeltaT<NS>(c, tt->delta, t, tt->interval, tt->aids);
            tt->has_lambda = tt->has_kappa = false;
        }
    }
    if (tt->interval < 1) Model_WarnInterval(tt->interval, t);
    if (tt->aids) Model_WarnAids();
    const double *delta = tt->delta;

    // Incidence: the spline curve inside the window (min_year_real, max_year_real].
    double lambda = 0.0;
    if (!(t <= c.min_year_real || t > c.max_year_real + kWindowSlack)) {
        bool spline = true;
        if (!tt->has_lambda && c.spline_type >= 1 && c.spline_type <= 3) {
            switch (c.spline_type) {
                case 1: tt->lambda = Spline_EvalM(c.spline, c.spline_order, t); break;
                case 2: tt->lambda = Spline_EvalB(c.spline, c.spline_order, t, c.spline_hint); break;
                default: tt->lambda = Spline_EvalUniformCubic(c.spline, t); break;
            }
            tt->has_lambda = true;
        }
        switch (c.spline_type) {
            case 1:
            case 2: lambda = tt->lambda; break;
            case 3: {
                // Everyone infected and alive: P, all U_k and all D_k.
                double S = y[1];
                for (int i = 2; i <= 2 * n + 1; ++i) S += y[i];
                lambda = tt->lambda * S;
                break;
            }
            default: spline = false; break;
        }
        if (spline && lambda < 0.0) c.negative_incidence = true;
    }

    double kappa = 0.0;
    if (c.curvature_on && t > kCurvatureFromYear && t > c.min_year && t <= c.max_year + kWindowSlack) {
        if (!tt->has_kappa) {
            tt->kappa = Spline_EvalMCurvature(c.spline, t);
            tt->has_kappa = true;
        }
        kappa = tt->kappa;
    }

    const double *q = c.q;
    const double *f = c.f;
    const double mu = c.mu;
    const double P = y[1];
    const double *U = y + 1;          // U[k] = y[1 + k]
    const double *D = y + n + 1;      // D[k] = y[n + 1 + k]
    double *dU = dydt + 1;
    double *dD = dydt + n + 1;
    double *dC = dydt + 2 * n + 1;

    // What enters stage k: its share of new infections, or of those leaving primary
    // infection (f_k alphaP P, multiplied in that order).
    const bool direct = c.exclude_primary == 1;
    const double alphaP = c.alphaP;
    dydt[1] = direct ? 0.0 : lambda - alphaP * P - mu * P;
    auto inflow = [&](int k) { return direct ? f[k] * lambda : f[k] * alphaP * P; };

    dU[1] = inflow(1) - (q[1] + delta[1] + mu) * U[1];
    dD[1] = delta[1] * U[1] - q[1] * D[1] - mu * D[1];
    dC[1] = delta[1] * U[1];
    for (int k = 2; k <= n; ++k) {
        dU[k] = inflow(k) + q[k - 1] * U[k - 1] - (delta[k] + q[k] + mu) * U[k];
        dD[k] = q[k - 1] * D[k - 1] + delta[k] * U[k] - q[k] * D[k] - mu * D[k];
        dC[k] = delta[k] * U[k];
    }

    dydt[3 * n + 2] = q[n - 1] * D[n - 1] + delta[n] * U[n];
    double sumD = D[1];
    for (int k = 2; k <= n; ++k) sumD += D[k];
    dydt[3 * n + 3] = q[n] * D[n] + mu * sumD;
    double sumPU = P;
    for (int k = 1; k <= n; ++k) sumPU += U[k];
    dydt[3 * n + 4] = q[n] * U[n] + mu * sumPU;
    dydt[3 * n + 5] = lambda;
    dydt[3 * n + 6] = kappa * kappa;
}

// The right-hand side of the cohort follow-up for NS stages (0: c.n).
template <int NS>
inline void CohortDerivs(const ModelContext &c, const double *y, double *dydt) {
    // The rates were looked up once at rate_eval_time; their warnings are repeated at every
    // evaluation, as a lookup per evaluation would give them.
    if (c.cohort_warn_interval < 1) Model_WarnInterval(c.cohort_warn_interval, c.rate_eval_time);
    if (c.cohort_warn_aids) Model_WarnAids();
    const int n = NS > 0 ? NS : c.n;
    const double *delta = c.cohort_delta;
    const double *q = c.q;
    const double *f = c.f;
    const double mu = c.mu;
    const double P = y[1];
    const double *U = y + 1;
    double *dU = dydt + 1;
    double *dC = dydt + n + 1;

    double g[kMaxStages + 1] = {};
    if (c.exclude_primary == 1) {
        dydt[1] = 0.0;
        for (int k = 1; k <= n; ++k) g[k] = 0.0;
    } else {
        dydt[1] = -c.alphaP * P - mu * P;
        for (int k = 1; k <= n; ++k) g[k] = f[k] * c.alphaP * P;
    }
    dU[1] = g[1] - (q[1] + delta[1] + mu) * U[1];
    for (int k = 2; k <= n; ++k)
        dU[k] = g[k] + q[k - 1] * U[k - 1] - (delta[k] + q[k] + mu) * U[k];
    for (int k = 1; k <= n; ++k) dC[k] = delta[k] * U[k];
}

}  // namespace

void Model_Derivs(double t, const double *y, double *dydt, void *ctx) {
    FullDerivs<0>(*static_cast<ModelContext *>(ctx), t, y, dydt);
}

void Model_CohortDerivs(double /*t*/, const double *y, double *dydt, void *ctx) {
    CohortDerivs<0>(*static_cast<const ModelContext *>(ctx), y, dydt);
}

bool Model_IntegrateFull(ModelContext &c, double *y, double x1, double x2, double eps, double h1) {
    int nok, nbad;
    const int n_eq = 3 * c.n + 6;
    bool done;
    if (c.n == 5) {
        auto rhs = [&c](double t, const double *yy, double *dydt) { FullDerivs<5>(c, t, yy, dydt); };
        done = OdeintT<21, 11>(y, n_eq, x1, x2, eps, h1, nok, nbad, rhs);
    } else {
        auto rhs = [&c](double t, const double *yy, double *dydt) { FullDerivs<0>(c, t, yy, dydt); };
        done = OdeintT<0, 0>(y, n_eq, x1, x2, eps, h1, nok, nbad, rhs);
    }
    return done;
}

bool Model_IntegrateCohort(ModelContext &c, double *y, double x1, double x2, double eps, double h1) {
    int nok, nbad;
    const int n_eq = 2 * c.n + 1;
    bool done;
    if (c.n == 5) {
        auto rhs = [&c](double, const double *yy, double *dydt) { CohortDerivs<5>(c, yy, dydt); };
        done = OdeintT<11, 6>(y, n_eq, x1, x2, eps, h1, nok, nbad, rhs);
    } else {
        auto rhs = [&c](double, const double *yy, double *dydt) { CohortDerivs<0>(c, yy, dydt); };
        done = OdeintT<0, 0>(y, n_eq, x1, x2, eps, h1, nok, nbad, rhs);
    }
    return done;
}

}  // namespace tarn
