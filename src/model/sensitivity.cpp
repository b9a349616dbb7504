// Forward sensitivities of the yearly expected counts (see sensitivity.h).
#include "model/sensitivity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/log.h"
#include "base/numeric.h"
#include "config/fit_strategy.h"
#include "model/equations.h"
#include "model/fast_solve.h"
#include "model/implicit_solve.h"
#include "model/ode.h"
#include "model/ode_steps.h"
#include "model/solve.h"
#include "model/splines.h"

namespace tarn {

namespace {

using namespace ck;  // the Cash-Karp tableau of both solvers

constexpr int kSlots = kOdeMaxEquations + 1;
constexpr double kWindowSlack = 1e-7;          // as the right-hand side: the last incidence year includes its end
constexpr double kCurvatureFromYear = 2009.0;  // as the right-hand side: roughness from 2009 on
constexpr double kFastEps = 1e-5;              // the fast solver's adaptive fallback
constexpr int kStages = 6;

// What one entry of the parameter vector moves.
struct Column {
    bool rates = false;    // some diagnosis-rate cell takes this entry
    bool weights = false;  // some spline weight depends on it
    // Derivatives of the CD4 stages' rates at the breakpoints, dR[k][i], i = 1..nI + 1, and of
    // the AIDS stage's constant rate of interval i, dA[i], i = 0..nI.
    double dR[kMaxStages + 1][kMaxIntervals + 2];
    double dA[kMaxIntervals + 1];
    double dtheta[kMaxSplines + 1];  // derivatives of the weights the curve is made of
    // Before this time the column's forcing is zero (its rates begin at their first
    // breakpoint, a B-spline basis function at its first knot), so the column, which starts
    // at zero, stays exactly zero and its steps are skipped.
    double from = -HUGE_VAL;
};

// What the right-hand side reads at one time that depends on time alone.
struct TimeInputs {
    double t;
    double delta[kRateSlots];
    int interval;       // rate interval i (0 before T_1)
    double frac;        // share of interval i passed (for the rates' derivatives)
    bool past_end;      // at or after the closing breakpoint
    bool lam_on;        // inside the incidence window
    double lam;         // incidence factor (before the population factor of type 3)
    bool kappa_on;
    double kappa;
};

struct Work {
    ModelContext *mc;
    SplineData col_spline;  // the curve's snapshot with a column's weight derivatives
    const Column *col;
    int m, n, n_eq, nl;
    // Vectors: index 0 the state, 1..m the columns, each kSlots wide.
    double *y, *dydx, *k[kStages + 1], *yt, *yout;
    double *prev;  // per column: the cumulative quantities at the last year end
    TimeInputs in[kStages + 1];
    double ys[kStages + 1][kSlots];  // the state at the stages of the accepted step
    double yerr[kSlots];
    double h_carry;
    double *vec(double *base, int j) const { return base + static_cast<std::size_t>(j) * kSlots; }
};

double LambdaFactor(const SplineData &sd, int type, int order, double t) {
    switch (type) {
        case 1: return Spline_EvalM(sd, order, t);
        case 2: return Spline_EvalB(sd, order, t);
        case 3: return Spline_EvalUniformCubic(sd, t);
        default: return 0.0;
    }
}

void Inputs(const Work &w, double t, TimeInputs &in) {
    const ModelContext &c = *w.mc;
    in.t = t;
    Model_LookupDelta(c, in.delta, t, in.interval);
    const int nI = c.n_intervals;
    const int i = in.interval;
    in.past_end = nI >= 1 && i == nI && t >= c.T[nI + 1];
    in.frac = (i >= 0 && i <= nI && !in.past_end) ? (t - c.T[i]) / (c.T[i + 1] - c.T[i]) : 0.0;
    in.lam_on = c.spline_type >= 1 && c.spline_type <= 3 &&
                !(t <= c.min_year_real || t > c.max_year_real + kWindowSlack);
    in.lam = in.lam_on ? LambdaFactor(c.spline, c.spline_type, c.spline_order, t) : 0.0;
    in.kappa_on = c.curvature_on && t > kCurvatureFromYear && t > c.min_year &&
                  t <= c.max_year + kWindowSlack;
    in.kappa = in.kappa_on ? Spline_EvalMCurvature(c.spline, t) : 0.0;
}

// The linear part of the full model, A(delta) v + lam b, for one vector (the state or a
// column): the right-hand side of Model_Derivs without the roughness accumulator.
void Linear(const ModelContext &c, const double *delta, double lam, const double *v, double *dv) {
    const int n = c.n;
    const double *q = c.q, *f = c.f;
    const double mu = c.mu;
    const double P = v[1];
    const double *U = v + 1, *D = v + n + 1;
    double *dU = dv + 1, *dD = dv + n + 1, *dC = dv + 2 * n + 1;
    const bool direct = c.exclude_primary == 1;
    dv[1] = direct ? 0.0 : lam - c.alphaP * P - mu * P;
    const double src = direct ? lam : c.alphaP * P;
    double sumD = 0.0, sumPU = P;
    for (int k = 1; k <= n; ++k) {
        const double in = f[k] * src + (k >= 2 ? q[k - 1] * U[k - 1] : 0.0);
        dU[k] = in - (delta[k] + q[k] + mu) * U[k];
        dD[k] = (k >= 2 ? q[k - 1] * D[k - 1] : 0.0) + delta[k] * U[k] - q[k] * D[k] - mu * D[k];
        dC[k] = delta[k] * U[k];
        sumD += D[k];
        sumPU += U[k];
    }
    dv[3 * n + 2] = q[n - 1] * D[n - 1] + delta[n] * U[n];
    dv[3 * n + 3] = q[n] * D[n] + mu * sumD;
    dv[3 * n + 4] = q[n] * U[n] + mu * sumPU;
    dv[3 * n + 5] = lam;
}

// The living infected of a state (the population factor of the type-3 incidence).
double Living(const double *v, int n) {
    double S = v[1];
    for (int i = 2; i <= 2 * n + 1; ++i) S += v[i];
    return S;
}

void StateDerivs(const Work &w, const TimeInputs &in, const double *y, double *dy) {
    const ModelContext &c = *w.mc;
    const double lam = c.spline_type == 3 && in.lam_on ? in.lam * Living(y, c.n) : in.lam;
    if (in.lam_on && lam < 0.0) w.mc->negative_incidence = true;
    Linear(c, in.delta, lam, y, dy);
    dy[3 * c.n + 6] = in.kappa * in.kappa;
}

// Column j's derivatives of the incidence factor and of the curvature at one time.
void ColumnCurve(Work &w, const Column &col, const TimeInputs &in, double &lam, double &kappa) {
    const ModelContext &c = *w.mc;
    lam = 0.0;
    kappa = 0.0;
    if (!col.weights || !(in.lam_on || in.kappa_on)) return;
    SplineData &sd = w.col_spline;
    for (int k = 0; k <= kMaxSplines; ++k) sd.theta[k] = col.dtheta[k];
    if (in.lam_on) lam = LambdaFactor(sd, c.spline_type, c.spline_order, in.t);
    if (in.kappa_on) kappa = Spline_EvalMCurvature(sd, in.t);
}

// The rates' derivatives acting on the state ys, added to ds: the lines between the
// breakpoint rates of the CD4 stages, the AIDS stage's constant rate.
void AddRateFlows(const Work &w, const Column &col, const TimeInputs &in, const double *ys,
                  double *ds) {
    const int n = w.mc->n;
    const int i = in.interval;
    double dd[kRateSlots] = {};
    if (i >= 1) {
        for (int k = 1; k <= n - 1; ++k)
            dd[k] = in.past_end ? col.dR[k][i + 1]
                                : col.dR[k][i] + (col.dR[k][i + 1] - col.dR[k][i]) * in.frac;
        dd[n] = col.dA[i];
    }
    const double *U = ys + 1;
    for (int k = 1; k <= n; ++k) {
        const double flow = dd[k] * U[k];
        ds[1 + k] -= flow;
        ds[n + 1 + k] += flow;
        ds[2 * n + 1 + k] += flow;
    }
    ds[3 * n + 2] += dd[n] * U[n];
}

// The right-hand side of column j's sensitivity s at one stage, with the state ys there.
void ColumnDerivs(Work &w, int j, const TimeInputs &in, const double *ys, const double *s,
                  double *ds) {
    const ModelContext &c = *w.mc;
    const Column &col = w.col[j];
    const int n = c.n;
    double lam, kappa;
    ColumnCurve(w, col, in, lam, kappa);
    if (c.spline_type == 3 && in.lam_on) lam = lam * Living(ys, n) + in.lam * Living(s, n);
    Linear(c, in.delta, lam, s, ds);
    ds[3 * n + 6] = 2.0 * in.kappa * kappa;
    if (col.rates) AddRateFlows(w, col, in, ys, ds);
}

// Column j's forcing at one time: its right-hand side at a zero column (the incidence's
// derivative where the state takes the incidence, the rates' derivatives acting on the state
// ys, the curvature's).  Not for the population factor of spline type 3, whose incidence
// reads the column itself.
void ColumnForcing(Work &w, int j, const TimeInputs &in, const double *ys, double *e) {
    const ModelContext &c = *w.mc;
    const Column &col = w.col[j];
    const int n = c.n;
    double lam, kappa;
    ColumnCurve(w, col, in, lam, kappa);
    for (int i = 1; i <= w.n_eq; ++i) e[i] = 0.0;
    if (c.exclude_primary == 1)
        for (int k = 1; k <= n; ++k) e[1 + k] = c.f[k] * lam;
    else
        e[1] = lam;
    e[3 * n + 5] = lam;
    e[3 * n + 6] = 2.0 * in.kappa * kappa;
    if (col.rates) AddRateFlows(w, col, in, ys, e);
}

// The state's Cash-Karp step of size h from x (dydx at x in w.dydx), its stage states kept
// for the columns; yout the fifth-order solution, yerr (when asked) the error estimate.
void StateStep(Work &w, double x, double h, bool with_error) {
    const int n_eq = w.n_eq, nl = w.nl;
    const double *y = w.y, *d1 = w.dydx;
    double *k2 = w.k[2], *k3 = w.k[3], *k4 = w.k[4], *k5 = w.k[5], *k6 = w.k[6];
    for (int i = 1; i <= n_eq; ++i) w.ys[1][i] = y[i];
    auto stage = [&](int s, double a, auto combine, double *ks) {
        for (int i = 1; i <= n_eq; ++i) w.ys[s][i] = i <= nl ? combine(i) : 0.0;
        Inputs(w, x + a * h, w.in[s]);
        StateDerivs(w, w.in[s], w.ys[s], ks);
    };
    stage(2, a2, [&](int i) { return y[i] + b21 * h * d1[i]; }, k2);
    stage(3, a3, [&](int i) { return y[i] + h * (b31 * d1[i] + b32 * k2[i]); }, k3);
    stage(4, a4, [&](int i) { return y[i] + h * (b41 * d1[i] + b42 * k2[i] + b43 * k3[i]); }, k4);
    stage(5, a5, [&](int i) {
        return y[i] + h * (b51 * d1[i] + b52 * k2[i] + b53 * k3[i] + b54 * k4[i]);
    }, k5);
    stage(6, a6, [&](int i) {
        return y[i] + h * (b61 * d1[i] + b62 * k2[i] + b63 * k3[i] + b64 * k4[i] + b65 * k5[i]);
    }, k6);
    for (int i = 1; i <= n_eq; ++i) w.yout[i] = y[i] + h * (c1 * d1[i] + c3 * k3[i] + c4 * k4[i] + c6 * k6[i]);
    if (with_error)
        for (int i = 1; i <= n_eq; ++i)
            w.yerr[i] = h * (dc1 * d1[i] + dc3 * k3[i] + dc4 * k4[i] + dc5 * k5[i] + dc6 * k6[i]);
}

// The columns through the stages of the state's accepted step (w.in and w.ys), in place; the
// state takes its fifth-order solution.
void ColumnsStep(Work &w, double h) {
    // The stage states need only the compartments the right-hand side reads (primary
    // infection, undiagnosed and diagnosed by stage); the accumulators take the final
    // combination alone.
    const int n_eq = w.n_eq, nl = w.nl;
    double *k1 = w.k[1], *k2 = w.k[2], *k3 = w.k[3], *k4 = w.k[4], *k5 = w.k[5], *k6 = w.k[6];
    double *st = w.yt;
    const double end = w.in[1].t + h;
    for (int j = 1; j <= w.m; ++j) {
        if (end < w.col[j].from) continue;
        double *s = w.vec(w.y, j);
        ColumnDerivs(w, j, w.in[1], w.ys[1], s, k1);
        for (int i = 1; i <= nl; ++i) st[i] = s[i] + b21 * h * k1[i];
        ColumnDerivs(w, j, w.in[2], w.ys[2], st, k2);
        for (int i = 1; i <= nl; ++i) st[i] = s[i] + h * (b31 * k1[i] + b32 * k2[i]);
        ColumnDerivs(w, j, w.in[3], w.ys[3], st, k3);
        for (int i = 1; i <= nl; ++i) st[i] = s[i] + h * (b41 * k1[i] + b42 * k2[i] + b43 * k3[i]);
        ColumnDerivs(w, j, w.in[4], w.ys[4], st, k4);
        for (int i = 1; i <= nl; ++i)
            st[i] = s[i] + h * (b51 * k1[i] + b52 * k2[i] + b53 * k3[i] + b54 * k4[i]);
        ColumnDerivs(w, j, w.in[5], w.ys[5], st, k5);
        for (int i = 1; i <= nl; ++i)
            st[i] = s[i] + h * (b61 * k1[i] + b62 * k2[i] + b63 * k3[i] + b64 * k4[i] + b65 * k5[i]);
        ColumnDerivs(w, j, w.in[6], w.ys[6], st, k6);
        for (int i = 1; i <= n_eq; ++i) s[i] += h * (c1 * k1[i] + c3 * k3[i] + c4 * k4[i] + c6 * k6[i]);
    }
    for (int i = 1; i <= n_eq; ++i) w.y[i] = w.yout[i];
}

void StartStep(Work &w, double x) {
    Inputs(w, x, w.in[1]);
    StateDerivs(w, w.in[1], w.y, w.dydx);
}

// Fixed steps over [a, b] (the fast solver's stable pieces).
void FixedSteps(Work &w, double a, double b, int steps) {
    const double h = (b - a) / steps;
    for (int s = 0; s < steps; ++s) {
        const double t = a + s * h;
        const double hs = s == steps - 1 ? b - t : h;
        StartStep(w, t);
        StateStep(w, t, hs, false);
        ColumnsStep(w, hs);
    }
}

// Adaptive steps over [a, b] controlled by the state's error alone (odeint's rule; relative
// accuracy eps, floor added to each error scale), from the step h; h receives the next step
// proposed.  false after kOdeMaxSteps steps.
bool AdaptiveSteps(Work &w, double a, double b, double eps, double floor, double &h) {
    double x = a;
    double yscal[kSlots];
    for (int step = 1; step <= kOdeMaxSteps; ++step) {
        StartStep(w, x);
        for (int i = 1; i <= w.n_eq; ++i) yscal[i] = std::fabs(w.y[i]) + std::fabs(w.dydx[i] * h) + floor;
        if ((x + h - b) * (x + h - a) > 0.0) h = b - x;
        double errmax;
        for (;;) {
            StateStep(w, x, h, true);
            errmax = 0.0;
            for (int i = 1; i <= w.n_eq; ++i) {
                const double r = std::fabs(w.yerr[i] / yscal[i]);
                if (r > errmax) errmax = r;
            }
            errmax /= eps;
            if (errmax <= 1.0) break;
            h = std::fmax(kOdeSafety * h * std::pow(errmax, kOdeShrink), kOdeShrinkFloor * h);
        }
        const double hnext = errmax > kOdeErrCon ? kOdeSafety * h * std::pow(errmax, kOdeGrow)
                                                 : kOdeGrowthCap * h;
        ColumnsStep(w, h);
        x += h;
        if ((x - b) * (b - a) >= 0.0) {
            h = hnext;
            return true;
        }
        h = hnext;
    }
    return false;
}

// One year of the fast solver's piece scheme (see fast_solve.h).
bool FastYear(Work &w, const FastModel &fm, int &cur, double x1, double x2) {
    double x = x1;
    while (x < x2) {
        while (cur + 1 < fm.n_seg && x >= fm.seg[cur + 1].lo) ++cur;
        while (cur > 0 && x < fm.seg[cur].lo) --cur;
        const FastSegment &sg = fm.seg[cur];
        const double b = cur == fm.n_seg - 1 ? x2 : std::min(x2, sg.hi);
        const double want = std::ceil((b - x) / kFastStep - 1e-9);
        const int steps = want < 1.0 ? 1 : (want > 1e6 ? 1000000 : static_cast<int>(want));
        if ((b - x) / steps * sg.max_rate <= kFastStabilityLimit) {
            FixedSteps(w, x, b, steps);
        } else {
            if (!(w.h_carry > 0.0)) w.h_carry = kSolveFirstStep;
            if (!AdaptiveSteps(w, x, b, kFastEps, kFastAbsFloor, w.h_carry)) return false;
        }
        x = b;
        if (b >= sg.hi && cur + 1 < fm.n_seg) ++cur;
    }
    return true;
}

// The column of entry j of the parameter vector, as Fit_ApplyParams maps the vector.
void BuildColumn(const FitContext &fit, const ModelContext &mc, int j, Column &col) {
    const ModelSettings &s = *fit.settings;
    const ModelParams &p = *fit.params;
    const int n = mc.n, nI = mc.n_intervals;
    const int total = p.n_beta + p.n_theta_free;
    col = Column{};
    const bool floors = Fit_PossibleCountsOnly(fit);
    const double d4 = p.d4_fac.value;
    for (int k = 1; k <= n; ++k)
        for (int i = 1; i <= nI; ++i)
            if (p.delta_p[k][i] == j && j <= total) col.rates = true;
    for (int k = 1; k <= n - 1 && col.rates; ++k) {
        // The breakpoint rates are running sums of the increments; under the rules of
        // possible counts a sum below its floor rests there and does not move.
        const double floor = (k == n - 1 && d4 < 0.0) ? -d4 : 0.0;
        double sum = 0.0, dsum = 0.0;
        col.dR[k][1] = 0.0;
        for (int i = 1; i <= nI; ++i) {
            sum += p.delta_m[k][i].value;
            if (p.delta_p[k][i] == j) dsum += 1.0;
            col.dR[k][i + 1] = (floors && sum < floor) ? 0.0 : dsum;
        }
    }
    for (int i = 1; i <= nI && col.rates; ++i) col.dA[i] = p.delta_p[n][i] == j ? 1.0 : 0.0;

    Model_WeightDerivatives(fit, j, col.dtheta);
    int first_weight = 0;
    for (int k = 1; k <= kMaxSplines; ++k)
        if (col.dtheta[k] != 0.0) {
            col.weights = true;
            if (first_weight == 0) first_weight = k;
        }

    // Where the forcing begins.  Rates: the breakpoint of the first interval whose cell takes
    // the entry (at that breakpoint the line starts from a derivative of 0).  B-spline
    // weights: basis function k is zero before knot k (Spline_EvalB).  Other curves: from the
    // start.
    double from = HUGE_VAL;
    if (col.rates)
        for (int k = 1; k <= n; ++k)
            for (int i = 1; i <= nI; ++i)
                if (p.delta_p[k][i] == j && mc.T[i] < from) from = mc.T[i];
    if (col.weights) {
        const double knot = s.spline_type == 2 && first_weight >= 1 && first_weight <= kMaxKnots
                                ? mc.spline.knots[first_weight]
                                : -HUGE_VAL;
        if (knot < from) from = knot;
    }
    col.from = col.rates || col.weights ? from : HUGE_VAL;
}

// The columns through one step of the implicit solver (its step hook): a column obeys the
// state's linear system with its own forcing (ColumnForcing at the two Gauss points, with the
// state's stage values); Implicit_LinearStep makes the state's step with it.
void ImplicitColumnsStep(const ImplicitStep &step, const double *, const double *Y1,
                         const double *Y2, const double *, void *data) {
    Work &w = *static_cast<Work *>(data);
    const double end = step.t + step.h;
    Inputs(w, step.st[0].t, w.in[1]);
    Inputs(w, step.st[1].t, w.in[2]);
    double *e1 = w.k[1], *e2 = w.k[2], *S1 = w.k[3], *S2 = w.k[4];
    for (int j = 1; j <= w.m; ++j) {
        if (end < w.col[j].from) continue;
        double *s = w.vec(w.y, j);
        ColumnForcing(w, j, w.in[1], Y1, e1);
        ColumnForcing(w, j, w.in[2], Y2, e2);
        Implicit_LinearStep(*w.mc, step, s, e1, e2, S1, S2, s);
    }
}

// The derivatives of the year's counts from the cumulative quantities at its end (the
// arithmetic of Model_DeriveCounts, term by term).
void StoreYear(Work &w, const FitContext &fit, CountSensitivities &out, int yr) {
    const ModelParams &p = *fit.params;
    const ModelResults &r = *fit.results;
    const int n = w.n;
    const int n_cd4 = ClampInt(p.n_cd4, 0, n);
    const double p_cd4 = fit.obs->p_cd4[yr];
    for (int j = 1; j <= w.m; ++j) {
        const double *s = w.vec(w.y, j);
        double *prev = w.prev + static_cast<std::size_t>(j) * (kMaxStages + 4);
        double obs_now[kMaxStages + 1];
        double hiv = 0.0;
        for (int k = 1; k <= n; ++k) {
            const double d = s[2 * n + 1 + k] - prev[k];
            obs_now[k] = r.stage_survival[yr][k] * d;
            hiv += obs_now[k];
            prev[k] = s[2 * n + 1 + k];
        }
        for (int q = 1; q < kStageCols; ++q) out.at(yr, q, j) = 0.0;
        for (int k = 1; k <= n_cd4; ++k) out.at(yr, k, j) = obs_now[k] * p_cd4;
        out.at(yr, n, j) = obs_now[n];
        out.at(yr, kSensHivObs, j) = hiv;
        out.at(yr, kSensAids, j) = s[3 * n + 2] - prev[n + 1];
        out.at(yr, kSensInf, j) = s[3 * n + 5] - prev[n + 2];
        out.at(yr, kSensRoughness, j) = s[3 * n + 6];
        prev[n + 1] = s[3 * n + 2];
        prev[n + 2] = s[3 * n + 5];
    }
}

}  // namespace

void Model_WeightDerivatives(const FitContext &fit, int j, double *dtheta) {
    const ModelSettings &s = *fit.settings;
    const ModelParams &p = *fit.params;
    const int total = p.n_beta + p.n_theta_free;
    for (int k = 0; k <= kMaxSplines; ++k) dtheta[k] = 0.0;
    const int splines = ClampInt(s.n_splines, 0, kMaxSplines);
    for (int k = 1, m = 0; k <= splines; ++k) {
        if (p.theta_free[k] == 0) continue;
        ++m;
        if (p.n_beta + m == j && j <= total) dtheta[k] = 1.0;
    }
    // The fixed ends are linear in the weights: applied to the unit direction they give the
    // derivative of the curve's weights.
    Spline_FixEnds(s, p.n_theta_fixed_start, dtheta);
}

bool Model_AllocSensitivities(CountSensitivities &out, int m) {
    Model_FreeSensitivities(out);
    if (m < 1) return false;
    const std::size_t count = static_cast<std::size_t>(kYearSlots) * kSensQuantities * m;
    out.cells = static_cast<double *>(std::calloc(count, sizeof(double)));
    if (!out.cells) {
        Log_Print("### WARNING ###: could not allocate the sensitivities of the counts\n");
        return false;
    }
    out.m = m;
    out.years = kYearSlots - 1;
    return true;
}

void Model_FreeSensitivities(CountSensitivities &out) {
    std::free(out.cells);
    out = CountSensitivities{};
}

bool Model_SolveSensitivities(FitContext &fit, CountSensitivities &out) {
    const ModelSettings &s = *fit.settings;
    const ModelParams &p = *fit.params;
    const ModelResults &r = *fit.results;
    const int m = p.n_beta + p.n_theta_free;
    if (m < 1 || out.m < m || !out.cells) return false;
    ++fit.model_solutions;
    ++fit.sensitivity_solutions;

    ModelContext mc;
    Model_PrepareContext(mc, fit);
    const int n = mc.n;

    // One block: the columns, then every vector of the integration (state and columns), then
    // the cumulative quantities of the last year end per column.
    // Vectors: the state and the m columns, then a column's stage state, the state's
    // solution, its derivative and the six stage derivatives.
    const std::size_t vec_bytes = static_cast<std::size_t>(m + 1 + 9) * kSlots * sizeof(double);
    const std::size_t prev_bytes = static_cast<std::size_t>(m + 1) * (kMaxStages + 4) * sizeof(double);
    const std::size_t bytes = sizeof(Column) * (m + 1) + vec_bytes + prev_bytes;
    char *block = static_cast<char *>(std::calloc(1, bytes));
    if (!block) {
        Log_Print("### WARNING ###: could not allocate the sensitivities of the counts\n");
        return false;
    }
    Column *cols = reinterpret_cast<Column *>(block);
    double *vecs = reinterpret_cast<double *>(block + sizeof(Column) * (m + 1));
    Work w;
    w.mc = &mc;
    w.col_spline = mc.spline;
    w.col = cols;
    w.m = m;
    w.n = n;
    w.n_eq = 3 * n + 6;
    w.nl = 2 * n + 1;
    w.y = vecs;
    w.yt = vecs + static_cast<std::size_t>(m + 1) * kSlots;        // a column's stage state
    w.yout = w.yt + kSlots;                                         // the state's solution
    w.dydx = w.yout + kSlots;
    for (int st = 1; st <= kStages; ++st) w.k[st] = w.dydx + static_cast<std::size_t>(st) * kSlots;
    w.prev = reinterpret_cast<double *>(block + sizeof(Column) * (m + 1) + vec_bytes);
    w.h_carry = 0.0;
    for (int j = 1; j <= m; ++j) BuildColumn(fit, mc, j, cols[j]);

    const int Y = ClampInt(s.n_years, 0, kMaxYears - 1);
    for (int q = 0; q < kSensQuantities; ++q)
        for (int j = 1; j <= m; ++j) out.at(0, q, j) = 0.0;
    // The fast solver's steps for the fast solver; the implicit solver's own steps (through
    // its step hook) for the implicit one, unless it hands the solution to the fast solver.
    const bool fast = s.solver == kSolverFast || s.solver == kSolverImplicit;
    FastModel *fm = nullptr;
    ImplicitModel *im = nullptr;
    if (fast) {
        fm = new (std::nothrow) FastModel;
        if (s.solver == kSolverImplicit) im = new (std::nothrow) ImplicitModel;
        if (!fm || (s.solver == kSolverImplicit && !im)) {
            delete fm;
            delete im;
            std::free(block);
            return false;
        }
        if (im) {
            Implicit_Prepare(*im, *fm, mc);
            if (im->fallback) {
                delete im;
                im = nullptr;
            } else {
                im->hook = ImplicitColumnsStep;
                im->hook_data = &w;
            }
        } else {
            Fast_Prepare(*fm, mc);
        }
    }
    int cur = 0;
    bool solved = true;
    for (int yr = 1; yr <= Y && solved; ++yr) {
        const double x1 = r.year[yr] + kSolveOffset, x2 = r.year[yr + 1] - kSolveOffset;
        if (im) {
            solved = !(x2 > x1) || Implicit_Integrate(*im, w.y, x1, x2);
        } else if (fast) {
            solved = !(x2 > x1) || FastYear(w, *fm, cur, x1, x2);
        } else {
            double h = kSolveFirstStep;
            solved = AdaptiveSteps(w, x1, x2, kSolveEps, kOdeTiny, h);
        }
        if (solved) StoreYear(w, fit, out, yr);
    }
    delete im;
    delete fm;
    std::free(block);
    return solved;
}

}  // namespace tarn
