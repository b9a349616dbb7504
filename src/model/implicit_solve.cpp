// The implicit structured solver: Gauss-Legendre steps whose stage equations are solved by
// substitution along the one-way flow of the compartments.
#include "model/implicit_solve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/ode_steps.h"

namespace tarn {

namespace {
constexpr double kWindowSlack = 1e-7;          // the last incidence year includes its end
constexpr double kCurvatureFromYear = 2009.0;  // roughness is only accumulated after 2009
constexpr int kSlots = kOdeMaxEquations + 1;

using namespace gl;

inline int SegmentAt(const FastModel &fm, int s, double t) {
    while (s + 1 < fm.n_seg && t >= fm.seg[s + 1].lo) ++s;
    while (s > 0 && t < fm.seg[s].lo) --s;
    return s;
}

// The two stage values of a compartment (its values at the two Gauss points) go through
// the same operations, so they are computed together as a pair: two lanes of one vector
// register on every target with vector units (SSE2 is the x86-64 baseline, so the portable
// build has them), two scalars elsewhere.  Each lane is an ordinary IEEE operation, with
// no contraction or reordering.
using Pair = double __attribute__((vector_size(16)));

inline Pair Load(const double (&a)[2]) {
    Pair v;
    std::memcpy(&v, a, sizeof v);
    return v;
}
inline void Store(double (&a)[2], Pair v) { std::memcpy(a, &v, sizeof v); }
inline Pair Both(double a, double b) { return Pair{a, b}; }
inline Pair Swap(Pair v) { return Pair{v[1], v[0]}; }
constexpr Pair kZero = {0.0, 0.0};

// The diagnosis rates and the incidence polynomial of one segment at the offsets s from its
// start.
template <int N>
inline Pair SegmentValues(const FastSegment &sg, int deg, Pair s, Pair *delta) {
    for (int k = 1; k <= N; ++k) delta[k] = sg.delta0[k] + sg.slope[k] * s;
    Pair v = sg.lam[deg] + kZero;
    if (deg == 3)
        v = ((v * s + sg.lam[2]) * s + sg.lam[1]) * s + sg.lam[0];
    else
        for (int j = deg - 1; j >= 0; --j) v = v * s + sg.lam[j];
    return v;
}

// The inputs at the two Gauss points of st from the segments that hold them (one segment
// unless the step crosses a knot).
template <int N>
inline void GaussInputs(ImplicitModel &m, ImplicitStep &st) {
    const FastModel &fm = *m.fm;
    ModelContext &c = *m.ctx;
    const Pair t = st.t + Both(c1, c2) * st.h;
    const int s1 = SegmentAt(fm, m.cur_seg, t[0]);
    const int s2 = SegmentAt(fm, s1, t[1]);
    m.cur_seg = s2;
    Pair delta[N + 1];
    Pair lam = SegmentValues<N>(fm.seg[s1], fm.degree, t - fm.seg[s1].lo, delta);
    if (s2 != s1) {
        Pair delta2[N + 1];
        const Pair lam2 = SegmentValues<N>(fm.seg[s2], fm.degree, t - fm.seg[s2].lo, delta2);
        for (int k = 1; k <= N; ++k) delta[k] = Both(delta[k][0], delta2[k][1]);
        lam = Both(lam[0], lam2[1]);
    }
    for (int k = 1; k <= N; ++k) Store(st.delta[k], delta[k]);
    const bool curve = c.spline_type >= 1 && c.spline_type <= 2;
    for (int i = 0; i < 2; ++i) {
        ImplicitStage &g = st.st[i];
        const double ti = t[i];
        g.t = ti;
        g.lambda = 0.0;
        if (curve && !(ti <= c.min_year_real || ti > c.max_year_real + kWindowSlack)) {
            g.lambda = lam[i];
            if (g.lambda < 0.0) c.negative_incidence = true;
        }
        double kappa = 0.0;
        if (c.curvature_on && ti > kCurvatureFromYear && ti > c.min_year && ti <= c.max_year + kWindowSlack)
            kappa = Spline_EvalMCurvature(c.spline, ti);
        g.kappa2 = kappa * kappa;
    }
}

// The forcing of the state itself at the two Gauss points: incidence into primary infection
// (or straight into the stages in the shares f_k), onto the infections counter, and the
// roughness integrand.
struct StateForcing {
    Pair lam_p;     // incidence into primary infection (0 without the compartment)
    Pair lam_u;     // incidence straight into the stages (0 with it)
    Pair lambda;    // the incidence
    Pair kappa2;    // the roughness integrand
    const double *f;
    Pair P() const { return lam_p; }
    Pair U(int k) const { return f[k] * lam_u; }
    Pair D(int) const { return kZero; }
    template <int N>
    Pair Acc(int m) const {
        if (m == 3 * N + 5) return lambda;
        if (m == 3 * N + 6) return kappa2;
        return kZero;
    }
};

StateForcing MakeStateForcing(const ModelContext &c, const ImplicitStep &s) {
    const bool direct = c.exclude_primary == 1;
    const Pair lambda = Both(s.st[0].lambda, s.st[1].lambda);
    return {direct ? kZero : lambda, direct ? lambda : kZero, lambda,
            Both(s.st[0].kappa2, s.st[1].kappa2), c.f};
}

// A forcing given as two vectors over all 3n + 6 components.
template <int N>
struct VectorForcing {
    const double *e1, *e2;
    Pair At(int m) const { return Both(e1[m], e2[m]); }
    Pair P() const { return At(1); }
    Pair U(int k) const { return At(1 + k); }
    Pair D(int k) const { return At(N + 1 + k); }
    template <int>
    Pair Acc(int m) const { return At(m); }
};

// The stage system of one compartment with outflow rates r = (r_1, r_2) at the two Gauss
// points: Y_i = y + h (a_i1 K_1 + a_i2 K_2), K_i = g_i - r_i Y_i.  With x_i = h r_i the
// determinant of I + h A diag(r) is 1 + (x_1 + x_2) / 4 + x_1 x_2 / 12, and its inverse
// applied to the tableau reduces to p = (1 + s x_2, 1 - s x_1) / det, Q_11 = h (1/4 + x_2 / 12)
// / det, Q_12 = h a_12 / det, Q_21 = h a_21 / det, Q_22 = h (1/4 + x_1 / 12) / det
// (s = sqrt(3)/6; a_11 = a_22 = 1/4, a_22 - a_12 = s, a_11 a_22 - a_12 a_21 = 1/12).
inline void SolveSystem(ImplicitSystems &S, int m, double h, Pair r) {
    const Pair x = h * r;
    const Pair xs = Swap(x);
    const double inv = 1.0 / (1.0 + 0.25 * (x[0] + x[1]) + x[0] * x[1] * (1.0 / 12.0));
    const double hi = h * inv;
    const Pair qd = hi * (0.25 + xs * (1.0 / 12.0));
    const Pair qo = hi * Both(a12, a21);
    Store(S.p[m], inv * (1.0 + Both(kSqrt3_6, -kSqrt3_6) * xs));
    Store(S.qd[m], qd);
    Store(S.qo[m], qo);
}

// The systems whose rates are constant: primary infection (no outflow without the
// compartment) and the diagnosed stages.  They depend on the step's length alone, so the
// solver forms them once for all equal steps of a piece.
template <int N>
inline void ConstantSystems(const ModelContext &c, double h, ImplicitSystems &S) {
    const double aP = c.exclude_primary == 1 ? 0.0 : c.alphaP + c.mu;
    SolveSystem(S, 1, h, Both(aP, aP));
    for (int k = 1; k <= N; ++k) {
        const double out = c.q[k] + c.mu;
        SolveSystem(S, N + 1 + k, h, Both(out, out));
    }
}

// The systems of the undiagnosed stages, whose outflow includes the diagnosis rates at the
// step's Gauss points: formed for every step.
template <int N>
inline void StageSystems(const ModelContext &c, ImplicitStep &s) {
    for (int k = 1; k <= N; ++k)
        SolveSystem(s.sys, 1 + k, s.h, (c.q[k] + Load(s.delta[k])) + c.mu);
}

// One step: the compartments P, U_1..U_n, D_1..D_n in the order of their flow, each solved
// from its inflow at the two Gauss points (the stage values of the compartments before it and
// the forcing) with the systems of s.sys, then the accumulators from the stage states.
//
// The inflow of a compartment from the one before it in its chain (U_{k-1} -> U_k, D_{k-1}
// -> D_k) is the only term that waits for the substitution; everything else is gathered into
// a constant first (B), so that each link of the chain is the rate times the stage values
// before it and two multiply-adds on the pair.  The
// live state after the step is y + sqrt(3) (Y_2 - Y_1), the Gauss-Legendre weights applied
// to the stage derivatives written through the stage values (b^T A^-1 = (-sqrt(3),
// sqrt(3))); the accumulators take y + h (K_1 + K_2) / 2 from their stage derivatives.  With
// Stages the stage states are written to Y1 and Y2, the accumulators' included (the state's
// steps need them only for a hook).
template <int N, bool Stages, class Forcing>
inline void GaussStep(const ModelContext &c, const ImplicitStep &s, const double *y,
                      const Forcing &F, double *Y1, double *Y2, double *yout) {
    constexpr int n_eq = 3 * N + 6;
    constexpr int n_live = 2 * N + 1;
    constexpr double kSqrt3 = 2.0 * kSqrt3_6 * 3.0;
    const ImplicitSystems &S = s.sys;
    const double h = s.h;
    const double *q = c.q;
    const double *f = c.f;
    const double mu = c.mu;
    Pair Y[n_eq + 1];   // stage values, live compartments
    Pair K[n_eq + 1];   // stage derivatives, accumulators
    Pair B[n_live + 1]; // what a compartment's stage values are without its chain inflow
    // The chain first..last (stages 1..n): stage k receives q_{k-1} times the stage values
    // of stage k - 1.
    auto chain = [&](int first, int last) {
        Pair z = B[first];
        Y[first] = z;
        for (int m = first + 1; m <= last; ++m) {
            const Pair u = q[m - first] * z;
            z = B[m] + Load(S.qd[m]) * u + Load(S.qo[m]) * Swap(u);
            Y[m] = z;
        }
    };
    auto base = [&](int m, Pair g) {
        B[m] = Load(S.p[m]) * y[m] + Load(S.qd[m]) * g + Load(S.qo[m]) * Swap(g);
    };

    // Primary infection.
    base(1, F.P());
    Y[1] = B[1];
    const Pair src = c.exclude_primary == 1 ? kZero : c.alphaP * Y[1];

    // Undiagnosed stages: Y = B + Q q_{k-1} Z, Z the stage values of U_{k-1}.
    for (int k = 1; k <= N; ++k) base(1 + k, f[k] * src + F.U(k));
    chain(2, N + 1);

    // Diagnosed stages: the inflow from U_k is known now; the chain carries D_{k-1}.  The
    // diagnoses d_k U_k are the stage derivatives of the diagnosis counters as well.
    Pair diagN = kZero;
    for (int k = 1; k <= N; ++k) {
        const Pair diag = Load(s.delta[k]) * Y[1 + k];
        K[2 * N + 1 + k] = diag + F.template Acc<N>(2 * N + 1 + k);
        base(N + 1 + k, diag + F.D(k));
        diagN = diag;
    }
    chain(N + 2, n_live);

    // The other accumulators: AIDS diagnoses (diagnosed reaching the AIDS stage and
    // diagnoses in it), deaths diagnosed and undiagnosed, infections, roughness.
    const Pair *U = Y + 1;
    const Pair *D = Y + N + 1;
    Pair sumD = D[1], sumPU = Y[1];
    for (int k = 2; k <= N; ++k) sumD += D[k];
    for (int k = 1; k <= N; ++k) sumPU += U[k];
    K[3 * N + 2] = q[N - 1] * D[N - 1] + diagN + F.template Acc<N>(3 * N + 2);
    K[3 * N + 3] = q[N] * D[N] + mu * sumD + F.template Acc<N>(3 * N + 3);
    K[3 * N + 4] = q[N] * U[N] + mu * sumPU + F.template Acc<N>(3 * N + 4);
    K[3 * N + 5] = F.template Acc<N>(3 * N + 5);
    K[3 * N + 6] = F.template Acc<N>(3 * N + 6);

    if constexpr (Stages) {
        for (int m = 1; m <= n_live; ++m) {
            Y1[m] = Y[m][0];
            Y2[m] = Y[m][1];
        }
        const Pair col1 = Both(a11, a21), col2 = Both(a12, a22);
        for (int m = n_live + 1; m <= n_eq; ++m) {
            const Pair v = y[m] + h * (col1 * K[m][0] + col2 * K[m][1]);
            Y1[m] = v[0];
            Y2[m] = v[1];
        }
    }
    // Two components at a time: the pairs of stage values transposed into the pairs of
    // first and of second stage values.
    auto in = [&](int m) {
        Pair v;
        std::memcpy(&v, y + m, sizeof v);
        return v;
    };
    auto out = [&](int m, Pair v) { std::memcpy(yout + m, &v, sizeof v); };
    int m = 1;
    for (; m + 1 <= n_live; m += 2)
        out(m, in(m) + kSqrt3 * (Both(Y[m][1], Y[m + 1][1]) - Both(Y[m][0], Y[m + 1][0])));
    if (m == n_live) {
        yout[m] = y[m] + kSqrt3 * (Y[m][1] - Y[m][0]);
        ++m;
    }
    const double hb = 0.5 * h;
    for (; m + 1 <= n_eq; m += 2)
        out(m, in(m) + hb * (Both(K[m][0], K[m + 1][0]) + Both(K[m][1], K[m + 1][1])));
    if (m == n_eq) yout[m] = y[m] + hb * (K[m][0] + K[m][1]);
}

// Equal steps over [a, b]; with a hook, each step is shown to it.
template <int N, bool Hooked>
void StepsN(ImplicitModel &m, double *y, double a, double b, int steps) {
    const ModelContext &c = *m.ctx;
    const double h = (b - a) / steps;
    ImplicitStep &st = m.step;
    // The constant systems of the last pieces' step length serve every piece whose steps
    // are as long to within rounding (a whole year's steps, from one year to the next).
    if (!(std::fabs(h - m.constant_h) <= 1e-12 * h)) {
        ConstantSystems<N>(c, h, st.sys);
        m.constant_h = h;
    }
    double Y1[kSlots], Y2[kSlots], before[kSlots];
    for (int k = 0; k < steps; ++k) {
        const double t = a + k * h;
        st.t = t;
        // The last step ends at b exactly; its length differs from h by rounding at most,
        // which the systems of h do not see.
        st.h = k == steps - 1 ? b - t : h;
        GaussInputs<N>(m, st);
        StageSystems<N>(c, st);
        const StateForcing F = MakeStateForcing(c, st);
        if constexpr (Hooked) {
            for (int i = 1; i <= 3 * N + 6; ++i) before[i] = y[i];
            GaussStep<N, true>(c, st, y, F, Y1, Y2, y);
            m.hook(st, before, Y1, Y2, y, m.hook_data);
        } else {
            GaussStep<N, false>(c, st, y, F, Y1, Y2, y);
        }
    }
    m.stats.steps += steps;
}

template <int N>
void IntegrateN(ImplicitModel &m, double *y, double x1, double x2) {
    double x = x1;
    // A start from nobody infected (the first year of a solution, each cohort of the cohort
    // follow-up) is a transient: primary infection (alphaP about 4 a year) and the AIDS stage
    // fill up from zero within months, and the few steps of a year that follow the
    // quasi-steady course of the later years well do not resolve that.  The diagnosed stages
    // fill from the undiagnosed ones, so their transient reaches into the next integration.
    bool from_zero = true;
    for (int i = 1; i <= 2 * N + 1; ++i) from_zero = from_zero && y[i] == 0.0;
    m.since_start = from_zero ? 0 : (m.since_start < 2 ? m.since_start + 1 : 2);
    const double per_year = m.since_start == 0   ? kImplicitStartStepsPerYear
                            : m.since_start == 1 ? kImplicitNextStepsPerYear
                                                 : kImplicitStepsPerYear;
    while (x < x2) {
        // The piece from x to the next cut (the cohort follow-up starts each cohort at an
        // earlier time than the last one ended: the cursor moves either way).
        int j = m.cur_cut;
        while (j < m.n_cut && m.cut[j] <= x) ++j;
        while (j > 0 && m.cut[j - 1] > x) --j;
        m.cur_cut = j;
        const double b = j < m.n_cut ? std::min(x2, m.cut[j]) : x2;
        const double len = b - x;
        const double by_time = std::ceil(len * per_year - 1e-9);
        const double by_rate = std::ceil(len * m.piece_rate[j] / kImplicitStiffStep - 1e-9);
        const double want = std::max(by_time, by_rate);
        const int steps = want < 1.0 ? 1 : (want > 1e6 ? 1000000 : static_cast<int>(want));
        if (m.hook)
            StepsN<N, true>(m, y, x, b, steps);
        else
            StepsN<N, false>(m, y, x, b, steps);
        x = b;
    }
}

template <int N>
void LinearStepN(const ModelContext &c, const ImplicitStep &s, const double *y, const double *e1,
                 const double *e2, double *Y1, double *Y2, double *yout) {
    const VectorForcing<N> F{e1, e2};
    GaussStep<N, true>(c, s, y, F, Y1, Y2, yout);
}

}  // namespace

void Implicit_Prepare(ImplicitModel &m, FastModel &fm, ModelContext &c) {
    Fast_Prepare(fm, c);
    m.fm = &fm;
    m.ctx = &c;
    m.cur_cut = 0;
    m.cur_seg = 0;
    m.since_start = 2;
    m.stats = ImplicitStats{};
    // Incidence proportional to the living population feeds primary infection from every
    // later compartment: not triangular.
    m.fallback = fm.lambda_exact || c.spline_type == 3;
    m.n_cut = 0;
    auto add = [&](double v) {
        if (std::isfinite(v) && m.n_cut < kImplicitMaxCuts) m.cut[m.n_cut++] = v;
    };
    // The rates have a kink at every breakpoint.
    for (int j = 1; j <= c.n_intervals + 1; ++j) add(c.T[j]);
    // A cubic curve (or smoother) is twice continuously differentiable at a simple knot, and a
    // step may cross it; a less smooth curve, a repeated knot, or the curvature accumulated
    // (which has a kink at every knot) cut the steps there.
    if (c.spline_type == 1 || c.spline_type == 2) {
        const int total = c.spline.n_splines + c.spline_order;
        const double *kn = c.spline.knots;
        for (int j = 1; j <= total && j <= kMaxKnots; ++j) {
            const bool repeated = (j > 1 && kn[j - 1] == kn[j]) || (j < total && kn[j + 1] == kn[j]);
            if (c.curvature_on || c.spline_order < 4 || repeated) add(kn[j]);
        }
    }
    std::sort(m.cut, m.cut + m.n_cut);
    m.n_cut = static_cast<int>(std::unique(m.cut, m.cut + m.n_cut) - m.cut);
    // The largest outflow rate of each piece, from the segments that overlap it.
    m.constant_h = -1.0;
    for (int j = 0; j <= m.n_cut; ++j) {
        const double lo = j == 0 ? -1e300 : m.cut[j - 1];
        const double hi = j == m.n_cut ? 1e300 : m.cut[j];
        double r = 0.0;
        for (int s = 0; s < fm.n_seg; ++s)
            if (fm.seg[s].hi > lo && fm.seg[s].lo < hi) r = std::max(r, fm.seg[s].max_rate);
        m.piece_rate[j] = r;
    }
}

bool Implicit_Integrate(ImplicitModel &m, double *y, double x1, double x2) {
    if (!(x2 > x1) || !std::isfinite(x1) || !std::isfinite(x2)) return true;
    if (m.fallback) {
        ++m.stats.fallback_solutions;
        return Fast_Integrate(*m.fm, y, x1, x2);
    }
    switch (m.ctx->n) {
        case 2: IntegrateN<2>(m, y, x1, x2); break;
        case 3: IntegrateN<3>(m, y, x1, x2); break;
        case 4: IntegrateN<4>(m, y, x1, x2); break;
        case 5: IntegrateN<5>(m, y, x1, x2); break;
        default: IntegrateN<6>(m, y, x1, x2); break;
    }
    return true;
}

void Implicit_StepSystems(const ModelContext &c, ImplicitStep &s) {
    switch (c.n) {
        case 2: ConstantSystems<2>(c, s.h, s.sys); StageSystems<2>(c, s); break;
        case 3: ConstantSystems<3>(c, s.h, s.sys); StageSystems<3>(c, s); break;
        case 4: ConstantSystems<4>(c, s.h, s.sys); StageSystems<4>(c, s); break;
        case 5: ConstantSystems<5>(c, s.h, s.sys); StageSystems<5>(c, s); break;
        default: ConstantSystems<6>(c, s.h, s.sys); StageSystems<6>(c, s); break;
    }
}

void Implicit_LinearStep(const ModelContext &c, const ImplicitStep &s, const double *y,
                         const double *e1, const double *e2, double *Y1, double *Y2,
                         double *yout) {
    switch (c.n) {
        case 2: LinearStepN<2>(c, s, y, e1, e2, Y1, Y2, yout); break;
        case 3: LinearStepN<3>(c, s, y, e1, e2, Y1, Y2, yout); break;
        case 4: LinearStepN<4>(c, s, y, e1, e2, Y1, Y2, yout); break;
        case 5: LinearStepN<5>(c, s, y, e1, e2, Y1, Y2, yout); break;
        default: LinearStepN<6>(c, s, y, e1, e2, Y1, Y2, yout); break;
    }
}

}  // namespace tarn
