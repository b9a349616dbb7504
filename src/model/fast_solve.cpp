// The fast solver: segment form of the time-dependent inputs, fixed and adaptive
// Cash-Karp steps, and the cohort transition matrix.
#include "model/fast_solve.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/numeric.h"
#include "model/ode_steps.h"

namespace tarn {

namespace {

constexpr double kWindowSlack = 1e-7;          // the last incidence year includes its end
constexpr double kCurvatureFromYear = 2009.0;  // roughness is only accumulated after 2009
constexpr double kSentinel = 100.0;            // length of the open end segments (years)
constexpr int kSlots = kOdeMaxEquations + 1;
constexpr double kFirstAdaptiveStep = 0.02;
// Relative accuracy of the adaptive fallback: tighter than the default solver's 1e-4, so that
// the pieces it takes stay within the fast solver's tolerance as well.
constexpr double kFastEps = 1e-5;

using namespace ck;  // the Cash-Karp tableau of the default integrator

// The incidence factor as the default right-hand side computes it (before the population
// factor of the uniform cubic form).
double ExactLambdaFactor(const ModelContext &c, double t) {
    switch (c.spline_type) {
        case 1: return Spline_EvalM(c.spline, c.spline_order, t);
        case 2: return Spline_EvalB(c.spline, c.spline_order, t);
        case 3: return Spline_EvalUniformCubic(c.spline, t);
        default: return 0.0;
    }
}

// Diagnosis rates on the interval holding t_mid as a line through lo: the increments of
// stages 1..n-1 grow linearly within an interval, the AIDS stage is constant, and the
// extra rate of stage n-1 applies from the second interval on.  interval_out is the
// interval index, aids_out whether the AIDS rate differs from the AIDS diagnosis rate.
void RateLine(const ModelContext &c, double t_mid, double lo, double *delta0, double *slope,
              int &interval_out, bool &aids_out) {
    const int n = c.n;
    const int nI = c.n_intervals;
    int i = 0;
    while (i < nI && c.T[i + 1] <= t_mid) ++i;
    const bool past_end = (nI >= 1 && i == nI && t_mid >= c.T[nI + 1]);
    for (int k = 1; k <= n - 1; ++k) {
        if (past_end) {
            delta0[k] = c.sum_before[k][i] + c.d[k][i];
            slope[k] = 0.0;
        } else {
            slope[k] = c.d[k][i] / (c.T[i + 1] - c.T[i]);
            delta0[k] = c.sum_before[k][i] + slope[k] * (lo - c.T[i]);
        }
    }
    delta0[n] = c.d[n][i];
    slope[n] = 0.0;
    aids_out = (delta0[n] != c.aids_rate);
    if (i >= 2) delta0[n - 1] += c.d4;
    interval_out = i;
}

// Coefficients in s = t - lo of the polynomial of degree `deg` through the values of the
// incidence factor at Chebyshev points of [lo, hi] (Newton's divided differences, then
// expanded about lo).  Exact up to rounding when the factor is one polynomial there.
void InterpolateLambda(const ModelContext &c, double lo, double hi, int deg, double *coef) {
    const int m = deg + 1;
    double s[kFastMaxDegree + 1], v[kFastMaxDegree + 1];
    // Chebyshev points of [0, 1] for 1..5 nodes, computed once.
    static const auto nodes = [] {
        struct Table { double x[kFastMaxDegree + 2][kFastMaxDegree + 1]; } t{};
        for (int mm = 1; mm <= kFastMaxDegree + 1; ++mm)
            for (int j = 0; j < mm; ++j)
                t.x[mm][j] = 0.5 * (1.0 - std::cos((2.0 * j + 1.0) * 3.14159265358979323846 / (2.0 * mm)));
        return t;
    }();
    const double L = hi - lo;
    for (int j = 0; j < m; ++j) {
        s[j] = L * nodes.x[m][j];
        v[j] = ExactLambdaFactor(c, lo + s[j]);
    }
    for (int j = 1; j < m; ++j)
        for (int i = m - 1; i >= j; --i) v[i] = (v[i] - v[i - 1]) / (s[i] - s[i - j]);
    // p(s) = v0 + (s - s0)(v1 + (s - s1)(v2 + ...)): expand from the innermost factor.
    double p[kFastMaxDegree + 1] = {};
    p[0] = v[m - 1];
    for (int j = m - 2; j >= 0; --j) {
        // p <- p * (s - s_j) + v_j
        for (int i = m - 1; i >= 1; --i) p[i] = p[i - 1] - s[j] * p[i];
        p[0] = v[j] - s[j] * p[0];
    }
    for (int j = 0; j <= kFastMaxDegree; ++j) coef[j] = j < m ? p[j] : 0.0;
}

// The same polynomial about an origin moved by d: coef(s) <- coef(s + d) (repeated
// synthetic division, Taylor shift).
void ShiftPolynomial(double *coef, int deg, double d) {
    for (int k = 0; k < deg; ++k)
        for (int j = deg - 1; j >= k; --j) coef[j] += d * coef[j + 1];
}


double OutflowMax(const ModelContext &c, const double *delta) {
    double r = c.exclude_primary == 1 ? 0.0 : std::fabs(c.alphaP + c.mu);
    for (int k = 1; k <= c.n; ++k) {
        r = std::max(r, std::fabs(c.q[k] + delta[k] + c.mu));
        r = std::max(r, std::fabs(c.q[k] + c.mu));
    }
    return r;
}

inline int SegmentIndex(const FastModel &m, int s, double t) {
    while (s + 1 < m.n_seg && t >= m.seg[s + 1].lo) ++s;
    while (s > 0 && t < m.seg[s].lo) --s;
    return s;
}

// What the right-hand side needs on one piece of integration (a stretch of one segment),
// gathered once per piece: whether incidence is on throughout (or must be tested against
// the window at every evaluation), the polynomial, and the rate lines.
struct Piece {
    ModelContext *c;
    double lo;
    const double *lam;
    int degree;
    int lam_mode;        // 0: no incidence; 1: on throughout; 2: test the window each time
    bool exact;          // evaluate the spline as is (no polynomial form)
    bool type3;          // incidence = curve * living population
    bool kappa;          // curvature accumulator may be on: test each time
    double delta0[kRateSlots], slope[kRateSlots];
    double out0[kRateSlots];   // q_k + delta_k + mu at lo (the slope is that of delta_k)
    double qmu[kRateSlots];    // q_k + mu
    double qprev[kRateSlots];  // q_{k-1}, 0 for the first stage
    double apmu;               // alphaP + mu
    long *rhs;
};

Piece MakePiece(FastModel &m, const FastSegment &sg, double a, double b) {
    ModelContext &c = *m.ctx;
    Piece p;
    p.c = &c;
    p.lo = sg.lo;
    p.lam = sg.lam;
    p.degree = m.degree;
    p.exact = m.lambda_exact;
    p.type3 = c.spline_type == 3;
    const bool has_curve = c.spline_type >= 1 && c.spline_type <= 3;
    const bool off = b <= c.min_year_real || a > c.max_year_real + kWindowSlack;
    const bool on = a > c.min_year_real && b <= c.max_year_real + kWindowSlack;
    p.lam_mode = !has_curve || off ? 0 : (on ? 1 : 2);
    p.kappa = c.curvature_on && b > kCurvatureFromYear && b > c.min_year &&
              a <= c.max_year + kWindowSlack;
    for (int k = 1; k <= c.n; ++k) {
        p.delta0[k] = sg.delta0[k];
        p.slope[k] = sg.slope[k];
        p.qmu[k] = c.q[k] + c.mu;
        p.qprev[k] = k >= 2 ? c.q[k - 1] : 0.0;
        p.out0[k] = p.qmu[k] + sg.delta0[k];
    }
    p.apmu = c.alphaP + c.mu;
    p.rhs = &m.stats.rhs;
    return p;
}

// The right-hand side of the full model for N stages on one piece.
template <int N>
inline void DerivsN(const Piece &p, double t, const double *y, double *dydt) {
    ++*p.rhs;
    const ModelContext &c = *p.c;
    const double s = t - p.lo;
    double lambda = 0.0;
    if (p.lam_mode == 1 || (p.lam_mode == 2 && !(t <= c.min_year_real || t > c.max_year_real + kWindowSlack))) {
        if (p.exact) {
            lambda = ExactLambdaFactor(c, t);
        } else {
            double v = p.lam[p.degree];
            if (p.degree == 3)  // the cubic of the usual order, with the loop unrolled
                v = ((v * s + p.lam[2]) * s + p.lam[1]) * s + p.lam[0];
            else
                for (int j = p.degree - 1; j >= 0; --j) v = v * s + p.lam[j];
            lambda = v;
        }
        if (p.type3) {
            double S = y[1];
            for (int i = 2; i <= 2 * N + 1; ++i) S += y[i];
            lambda *= S;
        }
        if (lambda < 0.0) p.c->negative_incidence = true;
    }
    double kappa = 0.0;
    if (p.kappa && t > kCurvatureFromYear && t > c.min_year && t <= c.max_year + kWindowSlack)
        kappa = Spline_EvalMCurvature(c.spline, t);

    const double *q = c.q;
    const double *f = c.f;
    const double mu = c.mu;
    const double P = y[1];
    const double *U = y + 1;
    const double *D = y + N + 1;
    double *dU = dydt + 1;
    double *dD = dydt + N + 1;
    double *dC = dydt + 2 * N + 1;
    double src;
    if (c.exclude_primary == 1) {
        dydt[1] = 0.0;
        src = lambda;
    } else {
        dydt[1] = lambda - p.apmu * P;
        src = c.alphaP * P;
    }
    // One form for every stage (qprev[1] = 0 stands for the missing stage before the first),
    // so that the loop runs in vector lanes.
    double sumD = 0.0, sumPU = P;
    for (int k = 1; k <= N; ++k) {
        const double delta = p.delta0[k] + p.slope[k] * s;
        const double out = p.out0[k] + p.slope[k] * s;
        const double diag = delta * U[k];
        dU[k] = (f[k] * src - out * U[k]) + p.qprev[k] * U[k - 1];
        dD[k] = (diag - p.qmu[k] * D[k]) + p.qprev[k] * D[k - 1];
        dC[k] = diag;
    }
    for (int k = 1; k <= N; ++k) {
        sumD += D[k];
        sumPU += U[k];
    }
    dydt[3 * N + 2] = q[N - 1] * D[N - 1] + dC[N];
    dydt[3 * N + 3] = q[N] * D[N] + mu * sumD;
    dydt[3 * N + 4] = q[N] * U[N] + mu * sumPU;
    dydt[3 * N + 5] = lambda;
    dydt[3 * N + 6] = kappa * kappa;
}

// One Cash-Karp step of size h from (x, y) with derivative dydx; without yerr no error
// estimate is formed.  Only P, U_k and D_k (the first 2N + 1 components) feed back into
// the right-hand side, so the stage states are formed for them alone; the accumulators
// take only the final combination.
template <int N>
void CashKarpN(const Piece &p, const double *y, const double *dydx, double x, double h,
               double *yout, double *yerr) {
    constexpr int nl = 2 * N + 1;
    constexpr int n = 3 * N + 6;
    double ak2[kSlots], ak3[kSlots], ak4[kSlots], ak5[kSlots], ak6[kSlots], yt[kSlots];
    for (int i = 1; i <= nl; ++i) yt[i] = y[i] + b21 * h * dydx[i];
    DerivsN<N>(p, x + a2 * h, yt, ak2);
    for (int i = 1; i <= nl; ++i) yt[i] = y[i] + h * (b31 * dydx[i] + b32 * ak2[i]);
    DerivsN<N>(p, x + a3 * h, yt, ak3);
    for (int i = 1; i <= nl; ++i) yt[i] = y[i] + h * (b41 * dydx[i] + b42 * ak2[i] + b43 * ak3[i]);
    DerivsN<N>(p, x + a4 * h, yt, ak4);
    for (int i = 1; i <= nl; ++i)
        yt[i] = y[i] + h * (b51 * dydx[i] + b52 * ak2[i] + b53 * ak3[i] + b54 * ak4[i]);
    DerivsN<N>(p, x + a5 * h, yt, ak5);
    for (int i = 1; i <= nl; ++i)
        yt[i] = y[i] + h * (b61 * dydx[i] + b62 * ak2[i] + b63 * ak3[i] + b64 * ak4[i] + b65 * ak5[i]);
    DerivsN<N>(p, x + a6 * h, yt, ak6);
    // yout may be y: each component is formed from the same component of y alone.
    for (int i = 1; i <= n; ++i)
        yout[i] = y[i] + h * (c1 * dydx[i] + c3 * ak3[i] + c4 * ak4[i] + c6 * ak6[i]);
    if (yerr)
        for (int i = 1; i <= n; ++i)
            yerr[i] = h * (dc1 * dydx[i] + dc3 * ak3[i] + dc4 * ak4[i] + dc5 * ak5[i] + dc6 * ak6[i]);
}

// Fixed steps over [a, b].
template <int N>
void FixedPiece(const Piece &p, double *y, double a, double b, int steps) {
    double dydx[kSlots];
    const double h = (b - a) / steps;
    for (int k = 0; k < steps; ++k) {
        const double t = a + k * h;
        const double hk = k == steps - 1 ? b - t : h;
        DerivsN<N>(p, t, y, dydx);
        CashKarpN<N>(p, y, dydx, t, hk, y, nullptr);  // in place
    }
}

// Adaptive steps over [a, b] with the absolute error floor, starting from the carried step;
// returns false after too many steps (y is then unchanged).
template <int N>
bool AdaptivePiece(const Piece &p, double &h_carry, long &accepted, double *y, double a, double b) {
    constexpr int n = 3 * N + 6;
    double yw[kSlots], dydx[kSlots], yscal[kSlots], ytemp[kSlots], yerr[kSlots];
    for (int i = 1; i <= n; ++i) yw[i] = y[i];
    double x = a;
    double h = h_carry > 0.0 ? h_carry : kFirstAdaptiveStep;
    for (int step = 1; step <= kOdeMaxSteps; ++step) {
        DerivsN<N>(p, x, yw, dydx);
        const bool clipped = x + h >= b;
        double hs = clipped ? b - x : h;
        for (int i = 1; i <= n; ++i) yscal[i] = std::fabs(yw[i]) + std::fabs(dydx[i] * hs) + kFastAbsFloor;
        double errmax;
        for (;;) {
            CashKarpN<N>(p, yw, dydx, x, hs, ytemp, yerr);
            errmax = 0.0;
            for (int i = 1; i <= n; ++i) {
                const double r = std::fabs(yerr[i] / yscal[i]);
                if (r > errmax) errmax = r;
            }
            errmax /= kFastEps;
            if (errmax <= 1.0) break;
            const double htemp = kOdeSafety * hs * std::pow(errmax, kOdeShrink);
            hs = std::fmax(htemp, kOdeShrinkFloor * hs);
        }
        const double hnext = errmax > kOdeErrCon ? kOdeSafety * hs * std::pow(errmax, kOdeGrow)
                                                 : kOdeGrowthCap * hs;
        ++accepted;
        const bool reached = clipped && hs == b - x;
        x = reached ? b : x + hs;
        for (int i = 1; i <= n; ++i) yw[i] = ytemp[i];
        // A step cut short by the end of the piece says nothing about the step the solution
        // allows: the proposal before it is carried on unless this one is smaller.
        if (!reached || hnext < h) h = hnext;
        if (reached) {
            h_carry = h;
            for (int i = 1; i <= n; ++i) y[i] = yw[i];
            return true;
        }
    }
    return false;
}

template <int N>
bool IntegrateN(FastModel &m, double *y, double x1, double x2) {
    double y0[kSlots];
    for (int i = 1; i <= 3 * N + 6; ++i) y0[i] = y[i];
    double x = x1;
    while (x < x2) {
        m.cur = SegmentIndex(m, m.cur, x);
        const FastSegment &sg = m.seg[m.cur];
        // The open end segment reaches as far as any time asked for.
        const double b = m.cur == m.n_seg - 1 ? x2 : std::min(x2, sg.hi);
        const Piece p = MakePiece(m, sg, x, b);
        const double want = std::ceil((b - x) / kFastStep - 1e-9);
        const int steps = want < 1.0 ? 1 : (want > 1e6 ? 1000000 : static_cast<int>(want));
        if ((b - x) / steps * sg.max_rate <= kFastStabilityLimit) {
            FixedPiece<N>(p, y, x, b, steps);
            m.stats.fixed_steps += steps;
        } else if (!AdaptivePiece<N>(p, m.h_carry, m.stats.adaptive_steps, y, x, b)) {
            ++m.ctx->step_limit_hits;  // reported once per solution by its caller
            for (int i = 1; i <= 3 * N + 6; ++i) y[i] = y0[i];
            return false;
        }
        x = b;
        if (b >= sg.hi && m.cur + 1 < m.n_seg) ++m.cur;
    }
    return true;
}

}  // namespace

void Fast_Prepare(FastModel &m, ModelContext &c) {
    m.ctx = &c;
    m.n = c.n;
    m.n_eq = 3 * c.n + 6;
    m.cur = 0;
    m.h_carry = 0.0;
    m.stats = FastStats{};
    const int order = std::clamp(c.spline_order, 1, kFastMaxDegree + 1);
    m.degree = c.spline_type == 3 ? 3 : order - 1;

    // Cut points: the rate breakpoints, the knots of the incidence curve and the model
    // period's ends.
    double cut[2 * kFastMaxSegments];
    int nc = 0;
    auto add = [&](double v) {
        if (std::isfinite(v) && nc < 2 * kFastMaxSegments) cut[nc++] = v;
    };
    add(c.min_year);
    add(c.max_year);
    for (int j = 1; j <= c.n_intervals + 1; ++j) add(c.T[j]);
    bool too_many = false;
    const int first_knot = nc;  // cut[first_knot..]: the ends of the curve's polynomial pieces
    if (c.spline_type == 1 || c.spline_type == 2) {
        for (int j = 1; j <= c.spline.n_splines + order; ++j) add(c.spline.knots[j]);
    } else if (c.spline_type == 3) {
        const double kd = c.spline.knots_distance;
        const double pieces = (c.max_year - c.min_year) / kd;
        if (!(kd > 0.0) || !(pieces < kFastMaxSegments - 30)) {
            too_many = true;
        } else {
            for (int e = 0; e <= static_cast<int>(pieces) + 1; ++e) add(c.spline.min_year + e * kd);
        }
    }
    double knot[2 * kFastMaxSegments];
    const int n_knot = nc - first_knot;
    for (int j = 0; j < n_knot; ++j) knot[j] = cut[first_knot + j];
    std::sort(knot, knot + n_knot);
    auto is_knot = [&](double v) { return std::binary_search(knot, knot + n_knot, v); };
    if (nc == 0) add(0.0);
    std::sort(cut, cut + nc);
    nc = static_cast<int>(std::unique(cut, cut + nc) - cut);
    m.lambda_exact = too_many || nc + 1 > kFastMaxSegments;
    if (nc + 1 > kFastMaxSegments) nc = kFastMaxSegments - 1;

    m.n_seg = nc + 1;
    for (int s = 0; s < m.n_seg; ++s) {
        FastSegment &sg = m.seg[s];
        sg.lo = s == 0 ? cut[0] - kSentinel : cut[s - 1];
        sg.hi = s == nc ? cut[nc - 1] + kSentinel : cut[s];
        int interval;
        bool aids;
        const double mid = 0.5 * (sg.lo + sg.hi);
        RateLine(c, mid, sg.lo, sg.delta0, sg.slope, interval, aids);
        double at_hi[kRateSlots];
        for (int k = 1; k <= c.n; ++k) at_hi[k] = sg.delta0[k] + sg.slope[k] * (sg.hi - sg.lo);
        sg.max_rate = std::max(OutflowMax(c, sg.delta0), OutflowMax(c, at_hi));
        for (double &v : sg.lam) v = 0.0;
        if (!m.lambda_exact && c.spline_type >= 1 && c.spline_type <= 3) {
            // A segment that starts at a rate breakpoint inside a polynomial piece of the
            // curve takes the piece's polynomial from the segment before, moved to its origin.
            if (s > 1 && !is_knot(sg.lo)) {
                const FastSegment &prev = m.seg[s - 1];
                for (int j = 0; j <= kFastMaxDegree; ++j) sg.lam[j] = prev.lam[j];
                ShiftPolynomial(sg.lam, m.degree, sg.lo - prev.lo);
            } else {
                InterpolateLambda(c, sg.lo, sg.hi, m.degree, sg.lam);
            }
        }
        if (c.spline_type == 3) {
            // The incidence is the curve times the living population: the curve's size acts
            // as a rate as well.
            double bound = 0.0, Lj = 1.0;
            for (int j = 0; j <= m.degree; ++j, Lj *= sg.hi - sg.lo) bound += std::fabs(sg.lam[j]) * Lj;
            sg.max_rate += bound;
        }
        // The warnings of the rate lookup, once per segment that the model period uses.
        if (sg.hi > c.min_year && sg.lo < c.max_year) {
            if (interval < 1) Model_WarnInterval(interval, std::max(sg.lo, c.min_year));
            if (aids) Model_WarnAids();
        }
    }
}

void Fast_Derivs(FastModel &m, double t, const double *y, double *dydt) {
    m.cur = SegmentIndex(m, m.cur, t);
    const Piece p = MakePiece(m, m.seg[m.cur], t, t);
    switch (m.n) {
        case 2: DerivsN<2>(p, t, y, dydt); break;
        case 3: DerivsN<3>(p, t, y, dydt); break;
        case 4: DerivsN<4>(p, t, y, dydt); break;
        case 5: DerivsN<5>(p, t, y, dydt); break;
        default: DerivsN<6>(p, t, y, dydt); break;
    }
}

bool Fast_Integrate(FastModel &m, double *y, double x1, double x2) {
    if (!(x2 > x1) || !std::isfinite(x1) || !std::isfinite(x2)) return true;
    switch (m.n) {
        case 2: return IntegrateN<2>(m, y, x1, x2);
        case 3: return IntegrateN<3>(m, y, x1, x2);
        case 4: return IntegrateN<4>(m, y, x1, x2);
        case 5: return IntegrateN<5>(m, y, x1, x2);
        default: return IntegrateN<6>(m, y, x1, x2);
    }
}

void Fast_CohortTransition(const ModelContext &c, double dt, double *M) {
    const int n = c.n;
    const int dim = 2 * n + 1;
    constexpr int S = kCohortStride;
    double A[S * S] = {};
    auto at = [](double *X, int i, int j) -> double & { return X[i * S + j]; };
    const double *delta = c.cohort_delta;
    // Rows: P, U_1..U_n, C_1..C_n, as in Model_CohortDerivs.
    if (c.exclude_primary != 1) {
        at(A, 1, 1) = -c.alphaP - c.mu;
        for (int k = 1; k <= n; ++k) at(A, 1 + k, 1) = c.f[k] * c.alphaP;
    }
    for (int k = 1; k <= n; ++k) {
        at(A, 1 + k, 1 + k) = -(c.q[k] + delta[k] + c.mu);
        if (k >= 2) at(A, 1 + k, k) = c.q[k - 1];
        at(A, n + 1 + k, 1 + k) = delta[k];
    }
    // Scale so that the series converges fast, sum it, then square back.
    double norm = 0.0;
    for (int i = 1; i <= dim; ++i) {
        double r = 0.0;
        for (int j = 1; j <= dim; ++j) r += std::fabs(at(A, i, j) * dt);
        norm = std::max(norm, r);
    }
    int squarings = 0;
    double scale = dt;
    while (norm > 0.125 && squarings < 60) {
        norm *= 0.5;
        scale *= 0.5;
        ++squarings;
    }
    double B[S * S], term[S * S], next[S * S];
    for (int i = 1; i <= dim; ++i)
        for (int j = 1; j <= dim; ++j) {
            at(B, i, j) = at(A, i, j) * scale;
            at(term, i, j) = i == j ? 1.0 : 0.0;
            at(M, i, j) = at(term, i, j);
        }
    for (int p = 1; p <= 20; ++p) {
        double biggest = 0.0;
        for (int i = 1; i <= dim; ++i)
            for (int j = 1; j <= dim; ++j) {
                double v = 0.0;
                for (int k = 1; k <= dim; ++k) v += at(term, i, k) * at(B, k, j);
                at(next, i, j) = v / p;
            }
        for (int i = 1; i <= dim; ++i)
            for (int j = 1; j <= dim; ++j) {
                at(term, i, j) = at(next, i, j);
                at(M, i, j) += at(term, i, j);
                biggest = std::max(biggest, std::fabs(at(term, i, j)));
            }
        if (biggest < 1e-18) break;
    }
    for (int r = 0; r < squarings; ++r) {
        for (int i = 1; i <= dim; ++i)
            for (int j = 1; j <= dim; ++j) {
                double v = 0.0;
                for (int k = 1; k <= dim; ++k) v += at(M, i, k) * at(M, k, j);
                at(next, i, j) = v;
            }
        for (int i = 1; i <= dim; ++i)
            for (int j = 1; j <= dim; ++j) at(M, i, j) = at(next, i, j);
    }
}

void Fast_ApplyTransition(const double *M, int dim, double *y) {
    // The cohort moves one way only: P feeds the stages, stage k feeds stage k+1 and its
    // diagnoses C_k, and C_k feeds nothing.  In the order P, U_1..U_n, C_1..C_n the matrix
    // is lower triangular and row C_k reads only P, U_1..U_n and C_k; the products with its
    // structural zeros are left out.
    const int n = (dim - 1) / 2;
    double out[kSlots];
    for (int i = 1; i <= dim; ++i) {
        const double *row = M + i * kCohortStride;
        const int last = i <= n + 1 ? i : n + 1;
        double v = 0.0;
        for (int j = 1; j <= last; ++j) v += row[j] * y[j];
        if (i > n + 1) v += row[i] * y[i];
        out[i] = v;
    }
    for (int i = 1; i <= dim; ++i) y[i] = out[i];
}

}  // namespace tarn
