// The implicit structured solver: Gauss-Legendre steps whose stage equations are solved by
// substitution along the one-way flow of the compartments.
#include "model/implicit_solve.h"

#include <algorithm>
#include <cmath>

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

// The inputs at one Gauss point from the segment that holds it.
template <int N>
inline void StageInputs(ImplicitModel &m, double t, ImplicitStage &st) {
    const FastModel &fm = *m.fm;
    ModelContext &c = *m.ctx;
    m.cur_seg = SegmentAt(fm, m.cur_seg, t);
    const FastSegment &sg = fm.seg[m.cur_seg];
    const double s = t - sg.lo;
    st.t = t;
    for (int k = 1; k <= N; ++k) st.delta[k] = sg.delta0[k] + sg.slope[k] * s;
    double lambda = 0.0;
    if (c.spline_type >= 1 && c.spline_type <= 2 &&
        !(t <= c.min_year_real || t > c.max_year_real + kWindowSlack)) {
        const int deg = fm.degree;
        double v = sg.lam[deg];
        if (deg == 3)
            v = ((v * s + sg.lam[2]) * s + sg.lam[1]) * s + sg.lam[0];
        else
            for (int j = deg - 1; j >= 0; --j) v = v * s + sg.lam[j];
        lambda = v;
        if (lambda < 0.0) c.negative_incidence = true;
    }
    st.lambda = lambda;
    double kappa = 0.0;
    if (c.curvature_on && t > kCurvatureFromYear && t > c.min_year && t <= c.max_year + kWindowSlack)
        kappa = Spline_EvalMCurvature(c.spline, t);
    st.kappa2 = kappa * kappa;
}

// The forcing of the state itself at stage i: incidence into primary infection (or straight
// into the stages in the shares f_k), onto the infections counter, and the roughness
// integrand.
struct StateForcing {
    const ModelContext &c;
    const ImplicitStep &s;
    bool direct;
    template <int N>
    double Live(int i, int m) const {
        const double lambda = s.st[i].lambda;
        if (m == 1) return direct ? 0.0 : lambda;
        if (m <= N + 1) return direct ? c.f[m - 1] * lambda : 0.0;
        return 0.0;
    }
    template <int N>
    double Acc(int i, int m) const {
        if (m == 3 * N + 5) return s.st[i].lambda;
        if (m == 3 * N + 6) return s.st[i].kappa2;
        return 0.0;
    }
};

// A forcing given as two vectors.
struct VectorForcing {
    const double *e[2];
    template <int N>
    double Live(int i, int m) const { return e[i][m]; }
    template <int N>
    double Acc(int i, int m) const { return e[i][m]; }
};

// The 2 x 2 stage system of one compartment with outflow rates r1, r2 at the two Gauss
// points, Y_i = y + h (a_i1 K_1 + a_i2 K_2), K_i = g_i - r_i Y_i, solved in closed form as
// Y_i = p_i y + Q_i1 g_1 + Q_i2 g_2.  The coefficients depend on the rates alone, so they are
// formed for every compartment before the substitution, whose chain then carries only the
// inflows.
struct StageSystem {
    double p1, p2, q11, q12, q21, q22;
};

inline StageSystem MakeStageSystem(double h, double r1, double r2) {
    const double m11 = 1.0 + h * a11 * r1, m12 = h * a12 * r2;
    const double m21 = h * a21 * r1, m22 = 1.0 + h * a22 * r2;
    const double inv = 1.0 / (m11 * m22 - m12 * m21);
    const double hi = h * inv;
    return {inv * (m22 - m12), inv * (m11 - m21), hi * (m22 * a11 - m12 * a21),
            hi * (m22 * a12 - m12 * a22), hi * (m11 * a21 - m21 * a11), hi * (m11 * a22 - m21 * a12)};
}

// One step: the compartments P, U_1..U_n, D_1..D_n in the order of their flow, each solved
// from its inflow at the two Gauss points (the stage values of the compartments before it and
// the forcing), then the accumulators from the stage states.
//
// The inflow of a compartment from the one before it in its chain (U_{k-1} -> U_k, D_{k-1}
// -> D_k) is the only term that waits for the substitution; everything else is gathered into
// a constant first, so that each link of the chain is two multiply-adds.  The live state after
// the step is y + sqrt(3) (Y_2 - Y_1), the Gauss-Legendre weights applied to the stage
// derivatives written through the stage values (b^T A^-1 = (-sqrt(3), sqrt(3))); the
// accumulators take y + h (K_1 + K_2) / 2 from their stage derivatives.
template <int N, class Forcing>
inline void GaussStep(const ModelContext &c, const ImplicitStep &s, const double *y,
                      const Forcing &F, double *Y1, double *Y2, double *yout) {
    constexpr int n_eq = 3 * N + 6;
    constexpr double kSqrt3 = 2.0 * kSqrt3_6 * 3.0;
    const double h = s.h;
    const bool direct = c.exclude_primary == 1;
    const double *q = c.q;
    const double *f = c.f;
    const double mu = c.mu;
    const double *d1 = s.st[0].delta;
    const double *d2 = s.st[1].delta;

    // Primary infection.
    const double aP = direct ? 0.0 : c.alphaP + c.mu;
    {
        const StageSystem S = MakeStageSystem(h, aP, aP);
        const double g1 = F.template Live<N>(0, 1), g2 = F.template Live<N>(1, 1);
        Y1[1] = S.p1 * y[1] + S.q11 * g1 + S.q12 * g2;
        Y2[1] = S.p2 * y[1] + S.q21 * g1 + S.q22 * g2;
    }
    const double srcP1 = direct ? 0.0 : c.alphaP * Y1[1];
    const double srcP2 = direct ? 0.0 : c.alphaP * Y2[1];

    // Undiagnosed stages: Y_i = base_i + w_i1 Z_1 + w_i2 Z_2, Z the stage values of U_{k-1}.
    double bu1[N + 1], bu2[N + 1], wu11[N + 1], wu12[N + 1], wu21[N + 1], wu22[N + 1];
    for (int k = 1; k <= N; ++k) {
        const StageSystem S = MakeStageSystem(h, q[k] + d1[k] + mu, q[k] + d2[k] + mu);
        const double g1 = f[k] * srcP1 + F.template Live<N>(0, 1 + k);
        const double g2 = f[k] * srcP2 + F.template Live<N>(1, 1 + k);
        bu1[k] = S.p1 * y[1 + k] + S.q11 * g1 + S.q12 * g2;
        bu2[k] = S.p2 * y[1 + k] + S.q21 * g1 + S.q22 * g2;
        const double qp = k >= 2 ? q[k - 1] : 0.0;
        wu11[k] = S.q11 * qp;
        wu12[k] = S.q12 * qp;
        wu21[k] = S.q21 * qp;
        wu22[k] = S.q22 * qp;
    }
    {
        double z1 = 0.0, z2 = 0.0;
        for (int k = 1; k <= N; ++k) {
            const double v1 = bu1[k] + wu11[k] * z1 + wu12[k] * z2;
            const double v2 = bu2[k] + wu21[k] * z1 + wu22[k] * z2;
            Y1[1 + k] = z1 = v1;
            Y2[1 + k] = z2 = v2;
        }
    }

    // Diagnosed stages: the inflow from U_k is known now; the chain carries D_{k-1}.
    double bd1[N + 1], bd2[N + 1], wd11[N + 1], wd12[N + 1], wd21[N + 1], wd22[N + 1];
    for (int k = 1; k <= N; ++k) {
        const double out = q[k] + mu;
        const StageSystem S = MakeStageSystem(h, out, out);
        const double g1 = d1[k] * Y1[1 + k] + F.template Live<N>(0, N + 1 + k);
        const double g2 = d2[k] * Y2[1 + k] + F.template Live<N>(1, N + 1 + k);
        bd1[k] = S.p1 * y[N + 1 + k] + S.q11 * g1 + S.q12 * g2;
        bd2[k] = S.p2 * y[N + 1 + k] + S.q21 * g1 + S.q22 * g2;
        const double qp = k >= 2 ? q[k - 1] : 0.0;
        wd11[k] = S.q11 * qp;
        wd12[k] = S.q12 * qp;
        wd21[k] = S.q21 * qp;
        wd22[k] = S.q22 * qp;
    }
    {
        double z1 = 0.0, z2 = 0.0;
        for (int k = 1; k <= N; ++k) {
            const double v1 = bd1[k] + wd11[k] * z1 + wd12[k] * z2;
            const double v2 = bd2[k] + wd21[k] * z1 + wd22[k] * z2;
            Y1[N + 1 + k] = z1 = v1;
            Y2[N + 1 + k] = z2 = v2;
        }
    }

    // Accumulators: their derivatives at the stage states.
    double K1[kSlots], K2[kSlots];
    for (int k = 1; k <= N; ++k) {
        const int m = 2 * N + 1 + k;
        K1[m] = d1[k] * Y1[1 + k] + F.template Acc<N>(0, m);
        K2[m] = d2[k] * Y2[1 + k] + F.template Acc<N>(1, m);
    }
    auto tail = [&](const double *Y, const double *d, int i, double *K) {
        const double *U = Y + 1;
        const double *D = Y + N + 1;
        double sumD = D[1], sumPU = Y[1];
        for (int k = 2; k <= N; ++k) sumD += D[k];
        for (int k = 1; k <= N; ++k) sumPU += U[k];
        K[3 * N + 2] = q[N - 1] * D[N - 1] + d[N] * U[N] + F.template Acc<N>(i, 3 * N + 2);
        K[3 * N + 3] = q[N] * D[N] + mu * sumD + F.template Acc<N>(i, 3 * N + 3);
        K[3 * N + 4] = q[N] * U[N] + mu * sumPU + F.template Acc<N>(i, 3 * N + 4);
        K[3 * N + 5] = F.template Acc<N>(i, 3 * N + 5);
        K[3 * N + 6] = F.template Acc<N>(i, 3 * N + 6);
    };
    tail(Y1, d1, 0, K1);
    tail(Y2, d2, 1, K2);
    // The accumulators' stage states are not needed by the state's steps, but a derivative
    // integrated alongside may read them.
    for (int m = 2 * N + 2; m <= n_eq; ++m) {
        Y1[m] = y[m] + h * (a11 * K1[m] + a12 * K2[m]);
        Y2[m] = y[m] + h * (a21 * K1[m] + a22 * K2[m]);
    }
    for (int m = 1; m <= 2 * N + 1; ++m) yout[m] = y[m] + kSqrt3 * (Y2[m] - Y1[m]);
    const double hb = 0.5 * h;
    for (int m = 2 * N + 2; m <= n_eq; ++m) yout[m] = y[m] + hb * (K1[m] + K2[m]);
}

// Equal steps over [a, b].
template <int N>
void StepsN(ImplicitModel &m, double *y, double a, double b, int steps) {
    const ModelContext &c = *m.ctx;
    const double h = (b - a) / steps;
    ImplicitStep st;
    double Y1[kSlots], Y2[kSlots], before[kSlots];
    for (int k = 0; k < steps; ++k) {
        const double t = a + k * h;
        st.t = t;
        st.h = k == steps - 1 ? b - t : h;
        StageInputs<N>(m, t + c1 * st.h, st.st[0]);
        StageInputs<N>(m, t + c2 * st.h, st.st[1]);
        const StateForcing F{c, st, c.exclude_primary == 1};
        if (m.hook) {
            for (int i = 1; i <= 3 * N + 6; ++i) before[i] = y[i];
            GaussStep<N>(c, st, y, F, Y1, Y2, y);
            m.hook(st, before, Y1, Y2, y, m.hook_data);
        } else {
            GaussStep<N>(c, st, y, F, Y1, Y2, y);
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
    // quasi-steady course of the later years well do not resolve that.
    bool from_zero = true;
    for (int i = 1; i <= 2 * N + 1; ++i) from_zero = from_zero && y[i] == 0.0;
    const double per_year = from_zero ? kImplicitStartStepsPerYear : kImplicitStepsPerYear;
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
        StepsN<N>(m, y, x, b, steps);
        x = b;
    }
}

template <int N>
void LinearStepN(const ModelContext &c, const ImplicitStep &s, const double *y, const double *e1,
                 const double *e2, double *Y1, double *Y2, double *yout) {
    const VectorForcing F{{e1, e2}};
    GaussStep<N>(c, s, y, F, Y1, Y2, yout);
}

}  // namespace

void Implicit_Prepare(ImplicitModel &m, FastModel &fm, ModelContext &c) {
    Fast_Prepare(fm, c);
    m.fm = &fm;
    m.ctx = &c;
    m.cur_cut = 0;
    m.cur_seg = 0;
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
