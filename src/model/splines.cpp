// Spline bases of the incidence curve.
#include "model/splines.h"

#include "base/numeric.h"
#include <algorithm>

#include "config/fit_context.h"

namespace tarn {

namespace {

constexpr int kRows = kMaxSplines + 2;       // basis rows 0..K+1 (row 0 and K+1 stay zero)
constexpr int kCols = kMaxSplineOrder + 1;   // orders 1..5

int ClampOrder(const SplineData &sd, int k) {
    // The table holds orders up to 5 and the knot sequence t_1..t_{K+k} must fit in 23 slots.
    int cap = kMaxKnots - sd.n_splines;
    if (cap > kMaxSplineOrder) cap = kMaxSplineOrder;
    return ClampInt(k, 1, cap < 1 ? 1 : cap);
}

}  // namespace

void Spline_Prepare(SplineData &sd, const ModelSettings &s, const ModelParams &p) {
    sd.order = ClampInt(s.spline_order, 1, kMaxSplineOrder);
    sd.n_splines = ClampInt(s.n_splines, 0, kMaxSplines);
    if (sd.n_splines + sd.order > kMaxKnots) sd.n_splines = kMaxKnots - sd.order;
    // Order j has n_knots + j basis functions on n_knots + 2j knots.
    sd.n_knots = ClampInt(s.n_knots, 0, kMaxKnots - 2 * sd.order);
    if (sd.n_knots + sd.order > kMaxSplines) sd.n_knots = kMaxSplines - sd.order;
    if (sd.n_knots < 0) sd.n_knots = 0;
    sd.min_year = s.min_year;
    sd.knots_distance = s.knots_distance;
    for (int m = 0; m <= kMaxKnots; ++m) sd.knots[m] = s.knots[m];
    for (int j = 0; j <= kMaxSplineOrder; ++j)
        for (int m = 0; m <= kMaxKnots; ++m) sd.knots_by_order[j][m] = s.knots_by_order[j][m];
    for (int i = 0; i <= kMaxSplines; ++i) sd.theta[i] = p.theta[i].value;
    sd.sorted_to = 1;
    while (sd.sorted_to < kMaxKnots && sd.knots[sd.sorted_to + 1] >= sd.knots[sd.sorted_to]) ++sd.sorted_to;
    for (int j = 2; j <= kMaxSplineOrder; ++j)
        for (int i = 1; i <= kMaxSplines && i + j <= kMaxKnots; ++i) {
            sd.den1[j][i] = sd.knots[i + j - 1] - sd.knots[i];
            sd.den2[j][i] = sd.knots[i + j] - sd.knots[i + 1];
        }
    const int K = sd.n_splines, k = sd.order;
    for (int m = 0; m <= kMaxKnots; ++m) {
        bool ok = m >= 1 && m <= K && m - k + 1 >= 1;
        for (int j = 2; ok && j <= k; ++j)
            for (int r = 0; ok && r < j; ++r) {
                const int i = m - j + 1 + r;
                if (r >= 1 && !(sd.den1[j][i] != 0.0)) ok = false;
                if (r <= j - 2 && !(sd.den2[j][i] != 0.0)) ok = false;
            }
        sd.interior[m] = ok;
    }
}

void Spline_FixEnds(const ModelSettings &s, int n_fixed_start, double *theta) {
    if (s.spline_type != 2) return;
    const int K = ClampInt(s.n_splines, 0, kMaxSplines);
    if (s.max_inc_corr == 1 && K >= 3) theta[K] = 2.0 * theta[K - 1] - theta[K - 2];
    const int F = ClampInt(n_fixed_start, 0, kMaxSplines);
    for (int i = 1; i <= F; ++i) theta[i] = 0.0;
}

// Locates the knot interval of t for the recursions below: with non-decreasing knots
// t_1..t_{K+k}, the basis functions of order j that can be non-zero at t are i = m-j+1..m,
// where t_m <= t < t_{m+1}.  Returns 0 when t lies outside [t_1, t_{K+k}).
int KnotInterval(const double *kn, int last, double t) {
    if (!(kn[1] <= t) || !(t < kn[last])) return 0;
    int m = 1;
    while (m + 1 < last && kn[m + 1] <= t) ++m;
    return m;
}

// Ramsay's M-splines: M_i^1 = 1/(t_{i+1} - t_i) on [t_i, t_{i+1}), then
// M_i^j = j [(t - t_i) M_i^{j-1} + (t_{i+j} - t) M_{i+1}^{j-1}] / ((j - 1)(t_{i+j} - t_i)).
// Only the cells that can be non-zero are formed, each with the full recursion formula, so
// the value equals that of the whole K x k table.  One column is kept and updated in place
// with ascending i (cell i of order j needs cells i and i+1 of order j-1); entry r holds
// basis i = m - k + r.
double Spline_EvalM(const SplineData &sd, int k, double t) {
    const int K = sd.n_splines;
    k = ClampOrder(sd, k);
    const double *kn = sd.knots;
    const int m = KnotInterval(kn, K + k, t);
    if (m == 0) return 0.0;
    const int base = m - k;
    double M[kMaxSplineOrder + 2] = {};
    if (m <= K && kn[m + 1] != kn[m]) M[m - base] = 1.0 / (kn[m + 1] - kn[m]);
    const int hi = m < K ? m : K;
    for (int j = 2; j <= k; ++j) {
        const int lo = m - j + 1 < 1 ? 1 : m - j + 1;
        for (int i = lo; i <= hi; ++i) {
            double *c = M + (i - base);
            if (kn[i] <= t && t < kn[i + j] && kn[i + j] != kn[i])
                c[0] = j * ((t - kn[i]) * c[0] + (kn[i + j] - t) * c[1]) / ((j - 1) * (kn[i + j] - kn[i]));
            else
                c[0] = 0.0;
        }
    }
    double sum = 0.0;
    for (int i = (m - k + 1 < 1 ? 1 : m - k + 1); i <= hi; ++i) sum += sd.theta[i] * M[i - base];
    return sum;
}

namespace {

// The recursion below for knots that do not decrease (every knot sequence the set-up
// makes): the knot interval by bisection, and every cell of the local window satisfies
// t_i <= t < t_{i+j} (t_i <= t_m <= t < t_{m+1} <= t_{i+j}), so that test is left out; the
// knot differences come from the table.  Each cell is formed with the same operations in
// the same order as by the general form, so the values are the same.
// The window for order k known at compile time, in the cells' relative numbering: basis
// i = m - j + 1 + r of order j sits in B[r + k - j + 1]; its first term exists for r >= 1,
// its second for r <= j - 2 (the bases outside the window are exact zeros).
template <int k>
double SortedEvalBk(const SplineData &sd, int m, double t) {
    const int K = sd.n_splines;
    const double *kn = sd.knots;
    double B[k + 2] = {};
    if (m <= K) B[k] = 1.0;
    for (int j = 2; j <= k; ++j) {
        const double *d1 = sd.den1[j];
        const double *d2 = sd.den2[j];
        for (int r = 0; r < j; ++r) {
            const int i = m - j + 1 + r;
            if (i < 1 || i > K) continue;
            double *c = B + (r + k - j + 1);
            double b = 0.0;
            if (r >= 1 && d1[i] != 0.0) b += (t - kn[i]) / d1[i] * c[0];
            if (r <= j - 2 && d2[i] != 0.0) b += (kn[i + j] - t) / d2[i] * c[1];
            c[0] = b;
        }
    }
    double sum = 0.0;
    for (int r = 1; r <= k; ++r) {
        const int i = m - k + r;
        if (i >= 1 && i <= K) sum += sd.theta[i] * B[r];
    }
    return sum;
}

// The interior case of the cubic B-spline, the model's usual curve: the window lies inside
// 1..K and no knot difference in it is zero, so every test of the recursion above is
// decided here, and the recursion is written out cell by cell with the same operations in
// the same order (the same number).  Every quotient depends on t and the knots alone; they
// are all formed first, so that the divisions, most of the cost of an evaluation, run one
// after another in the divider instead of each waiting for the cell before it.
double SortedEvalCubicInterior(const SplineData &sd, int m, double t) {
    const double *kn = sd.knots;
    const double *a2 = sd.den1[2], *b2 = sd.den2[2];
    const double *a3 = sd.den1[3], *b3 = sd.den2[3];
    const double *a4 = sd.den1[4], *b4 = sd.den2[4];
    // Order 2: bases m-1 (its second term) and m (its first).
    const double q2_0 = (kn[m + 1] - t) / b2[m - 1];
    const double p2_1 = (t - kn[m]) / a2[m];
    // Order 3: bases m-2 .. m.
    const double q3_0 = (kn[m + 1] - t) / b3[m - 2];
    const double p3_1 = (t - kn[m - 1]) / a3[m - 1];
    const double q3_1 = (kn[m + 2] - t) / b3[m - 1];
    const double p3_2 = (t - kn[m]) / a3[m];
    // Order 4: bases m-3 .. m.
    const double q4_0 = (kn[m + 1] - t) / b4[m - 3];
    const double p4_1 = (t - kn[m - 2]) / a4[m - 2];
    const double q4_1 = (kn[m + 2] - t) / b4[m - 2];
    const double p4_2 = (t - kn[m - 1]) / a4[m - 1];
    const double q4_2 = (kn[m + 3] - t) / b4[m - 1];
    const double p4_3 = (t - kn[m]) / a4[m];
    // The cells B[1..4] as the recursion leaves them, B[4] = 1 at order 1.
    const double B4_1 = 1.0;
    const double B3_2 = 0.0 + q2_0 * B4_1;
    const double B4_2 = 0.0 + p2_1 * B4_1;
    const double B2_3 = 0.0 + q3_0 * B3_2;
    const double B3_3 = (0.0 + p3_1 * B3_2) + q3_1 * B4_2;
    const double B4_3 = 0.0 + p3_2 * B4_2;
    const double B1 = 0.0 + q4_0 * B2_3;
    const double B2 = (0.0 + p4_1 * B2_3) + q4_1 * B3_3;
    const double B3 = (0.0 + p4_2 * B3_3) + q4_2 * B4_3;
    const double B4 = 0.0 + p4_3 * B4_3;
    const double *th = sd.theta + (m - 4);
    double sum = 0.0;
    sum += th[1] * B1;
    sum += th[2] * B2;
    sum += th[3] * B3;
    sum += th[4] * B4;
    return sum;
}

// hint: the knot interval of an earlier call (null: none); the solution's times mostly move
// forward by less than a knot interval, so a scan from there is shorter than a bisection.
double SortedEvalB(const SplineData &sd, int k, double t, int *hint) {
    const int K = sd.n_splines;
    const double *kn = sd.knots;
    const int last = K + k;
    if (!(kn[1] <= t) || !(t < kn[last])) return 0.0;
    // m: the largest index below last with t_m <= t.
    int m;
    if (hint) {
        m = ClampInt(*hint, 1, last - 1);
        while (m + 1 < last && kn[m + 1] <= t) ++m;
        while (m > 1 && !(kn[m] <= t)) --m;
        *hint = m;
    } else {
        m = static_cast<int>(std::upper_bound(kn + 2, kn + last, t) - kn) - 1;
    }
    if (k == 4 && sd.order == 4 && sd.interior[m]) return SortedEvalCubicInterior(sd, m, t);
    switch (k) {
        case 1: return SortedEvalBk<1>(sd, m, t);
        case 2: return SortedEvalBk<2>(sd, m, t);
        case 3: return SortedEvalBk<3>(sd, m, t);
        case 4: return SortedEvalBk<4>(sd, m, t);
        default: return SortedEvalBk<5>(sd, m, t);
    }
}

// Cox-de Boor B-splines; a term whose knot difference is zero is left out.  Same local,
// in-place column as for the M-splines.  hint as for SortedEvalB.
double EvalB(const SplineData &sd, int k, double t, int *hint) {
    const int K = sd.n_splines;
    k = ClampOrder(sd, k);
    const double *kn = sd.knots;
    if (K + k <= sd.sorted_to) return SortedEvalB(sd, k, t, hint);
    const int m = KnotInterval(kn, K + k, t);
    if (m == 0) return 0.0;
    const int base = m - k;
    double B[kMaxSplineOrder + 2] = {};
    if (m <= K) B[m - base] = 1.0;
    const int hi = m < K ? m : K;
    for (int j = 2; j <= k; ++j) {
        const int lo = m - j + 1 < 1 ? 1 : m - j + 1;
        for (int i = lo; i <= hi; ++i) {
            double *c = B + (i - base);
            double b = 0.0;
            if (kn[i] <= t && t < kn[i + j]) {
                const double den1 = kn[i + j - 1] - kn[i];
                const double den2 = kn[i + j] - kn[i + 1];
                // A term whose lower-order basis lies outside i = m-j+2..m is an exact zero
                // and adding it would not change b; it is skipped to save the division.
                if (den1 != 0.0 && i >= m - j + 2) b += (t - kn[i]) / den1 * c[0];
                if (den2 != 0.0 && i + 1 <= m) b += (kn[i + j] - t) / den2 * c[1];
            }
            c[0] = b;
        }
    }
    double sum = 0.0;
    for (int i = (m - k + 1 < 1 ? 1 : m - k + 1); i <= hi; ++i) sum += sd.theta[i] * B[i - base];
    return sum;
}

}  // namespace

double Spline_EvalB(const SplineData &sd, int k, double t) { return EvalB(sd, k, t, nullptr); }

double Spline_EvalB(const SplineData &sd, int k, double t, int &hint) {
    return EvalB(sd, k, t, &hint);
}

// Value, first and second derivative of the M-spline basis built order by order on the
// knot sequence of each order; basis i of order j combines bases i-1 and i of order j-1.
double Spline_EvalMCurvature(const SplineData &sd, double t) {
    const int k = sd.order;
    const int nk = sd.n_knots;
    double M[kRows][kCols] = {}, M1[kRows][kCols] = {}, M2[kRows][kCols] = {};
    const double *tau1 = sd.knots_by_order[1];
    for (int i = 1; i <= nk + 1; ++i)
        if (tau1[i] <= t && t < tau1[i + 1]) M[i][1] = 1.0 / (tau1[i + 1] - tau1[i]);
    for (int j = 2; j <= k; ++j) {
        const double *tau = sd.knots_by_order[j];
        for (int i = 1; i <= nk + j; ++i) {
            if (!(tau[i] <= t && t < tau[i + j])) continue;
            const double w = j / ((j - 1) * (tau[i + j] - tau[i]));
            const double a = t - tau[i];
            const double b = tau[i + j] - t;
            M[i][j] = w * (b * M[i][j - 1] + a * M[i - 1][j - 1]);
            M1[i][j] = w * (b * M1[i][j - 1] - M[i][j - 1] + a * M1[i - 1][j - 1] + M[i - 1][j - 1]);
            M2[i][j] = w * (b * M2[i][j - 1] - 2.0 * M1[i][j - 1] + a * M2[i - 1][j - 1] +
                            2.0 * M1[i - 1][j - 1]);
        }
    }
    double sum = 0.0;
    for (int i = 1; i <= sd.n_splines; ++i) sum += sd.theta[i] * M2[i][k];
    return sum;
}

// Uniform cubic B-spline on knots spaced knots_distance apart starting three spacings
// before min_year: at u = (t - min_year) / distance the four active bases are e+1..e+4.
double Spline_EvalUniformCubic(const SplineData &sd, double t) {
    const double u = (t - sd.min_year) / sd.knots_distance;
    // Far outside the coefficient range (or not a number, e.g. zero spacing) no basis is
    // active; the bound also keeps the truncation to an integer well defined.
    if (!(u > -8.0 && u < 64.0)) return 0.0;
    const double ed = static_cast<double>(static_cast<long long>(u));  // towards zero
    const double d = u - ed;
    const double B0 = (1.0 - d) * (1.0 - d) * (1.0 - d) / 6.0;
    // Halving by multiplication: x * 0.5 and x / 2.0 are the same number for every x.
    const double B1 = 2.0 / 3.0 - d * d * (2.0 - d) * 0.5;
    const double B2 = 2.0 / 3.0 - (1.0 + d) * (1.0 - d) * (1.0 - d) * 0.5;
    const double B3 = d * d * d / 6.0;
    // Coefficients beyond the model's K (or before the first) do not belong to the curve.
    auto th = [&](double idx) {
        return (idx >= 1.0 && idx <= sd.n_splines) ? sd.theta[static_cast<int>(idx)] : 0.0;
    };
    return th(ed + 1) * B0 + th(ed + 2) * B1 + th(ed + 3) * B2 + th(ed + 4) * B3;
}

double Spline_GetM(const FitContext &ctx, int k, double t) {
    SplineData sd;
    Spline_Prepare(sd, *ctx.settings, *ctx.params);
    return Spline_EvalM(sd, k, t);
}

double Spline_GetB(const FitContext &ctx, int k, double t) {
    SplineData sd;
    Spline_Prepare(sd, *ctx.settings, *ctx.params);
    return Spline_EvalB(sd, k, t);
}

double Spline_GetMCurvature(const FitContext &ctx, double t) {
    SplineData sd;
    Spline_Prepare(sd, *ctx.settings, *ctx.params);
    return Spline_EvalMCurvature(sd, t);
}

}  // namespace tarn
