// Linear bounds of a gradient fit and the bounded damped step (see bounded_step.h).
//
// The step with the working set W held is the equality-constrained minimiser of the
// quadratic model: s = s0 + Z mu with s0 = -H^-1 g, Z = H^-1 A_W' and (A_W Z) mu = d - A_W s0,
// d the distance a violated bound still has to go (0 for one on its boundary).  A bound on
// its boundary with a negative multiplier is one the model pulls inward: it leaves the set
// and the step is solved again.  A bound whose row depends on those already in the set adds
// nothing (a zero pivot of A_W Z) and leaves it too.  The systems are small (the set holds at
// most the rate nodes and entries on a boundary), so each is factorised afresh.
#include "fit/bounded_step.h"

#include <cmath>
#include <cstdlib>

#include "base/numeric.h"
#include "config/fit_strategy.h"
#include "fit/likelihood.h"

namespace tarn {
namespace {

// A bound within this margin (rates per year, weights) counts as on its boundary.
constexpr double kOnBoundary = 1e-10;
// A pivot of the working set's matrix below this share of its diagonal marks a row that
// depends on the others.
constexpr double kDependentPivot = 1e-10;

// x = H^-1 x in place, H = L L' (L == nullptr: the identity).
void CholeskySolve(const double *L, int n, double *x) {
    if (!L) return;
    for (int i = 0; i < n; ++i) {
        double v = x[i];
        for (int k = 0; k < i; ++k) v -= L[i * n + k] * x[k];
        x[i] = v / L[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double v = x[i];
        for (int k = i + 1; k < n; ++k) v -= L[k * n + i] * x[k];
        x[i] = v / L[i * n + i];
    }
}

double Dot(const double *a, const double *b, int n) {
    double v = 0.0;
    for (int j = 0; j < n; ++j) v += a[j] * b[j];
    return v;
}

// Appends the bound a.p >= b unless no entry moves it or it repeats one already there.
void AddBound(FitBounds &bounds, const double *a, double b) {
    const int n = bounds.n;
    bool moves = false;
    for (int j = 0; j < n; ++j) moves = moves || a[j] != 0.0;
    if (!moves || bounds.count >= bounds.capacity) return;
    for (int i = 0; i < bounds.count; ++i) {
        const double *r = bounds.row(i);
        bool same = bounds.b[i] == b;
        for (int j = 0; same && j < n; ++j) same = r[j] == a[j];
        if (same) return;
    }
    double *r = bounds.a + static_cast<long>(bounds.count) * n;
    for (int j = 0; j < n; ++j) r[j] = a[j];
    bounds.b[bounds.count++] = b;
}

}  // namespace

double FitBounds::Margin(int i, const double *p) const { return Dot(row(i), p + 1, n) - b[i]; }

void FitBounds::Flip(int i) {
    double *r = a + static_cast<long>(i) * n;
    for (int j = 0; j < n; ++j) r[j] = -r[j];
    b[i] = -b[i];
}

void FitBounds::MoveTo(int i, double margin, double *p) const {
    const double *r = row(i);
    const double norm = Dot(r, r, n);
    if (!(norm > 0.0)) return;
    const double t = (margin - Margin(i, p)) / norm;
    for (int j = 0; j < n; ++j) p[j + 1] += t * r[j];
}

int Fit_BoundsCapacity(int n) { return 2 * kMaxStages * kMaxIntervals + 2 * n; }

void Fit_BuildBounds(const FitContext &ctx, FitBounds &bounds) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    const int n = bounds.n;
    bounds.count = 0;
    double row[kMaxEntries] = {};
    if (n < 1 || n > kMaxEntries) return;

    // The node sums of every stage's rate, as the model forms them (Model_RateDeficit): the
    // cells numbered by delta_p move with their entry (as Fit_ApplyParams puts them), the
    // others keep their values.
    if (Fit_PossibleCountsOnly(ctx)) {
        const int stages = ClampInt(p.n_stages, 2, kMaxStages);
        const int nI = ClampInt(p.n_intervals, 0, kMaxIntervals);
        const double d4 = p.d4_fac.value;
        for (int k = 1; k <= stages - 1; ++k) {
            const double floor = (k == stages - 1 && d4 < 0.0) ? -d4 : 0.0;
            for (int j = 0; j < n; ++j) row[j] = 0.0;
            double fixed = 0.0;
            for (int i = 1; i <= nI; ++i) {
                const int idx = p.delta_p[k][i];
                if (idx >= 1 && idx <= n)
                    row[idx - 1] += 1.0;
                else
                    fixed += p.delta_m[k][i].value;
                AddBound(bounds, row, floor - fixed);
            }
        }
    }
    bounds.nodes = bounds.count;
    // Every stage's rate at most kMaxFitRate at each node, with the rules or without: the
    // sums the model forms (Model_RateDeficit's), and the AIDS stage's cells one by one.
    {
        const int stages = ClampInt(p.n_stages, 2, kMaxStages);
        const int nI = ClampInt(p.n_intervals, 0, kMaxIntervals);
        for (int k = 1; k <= stages; ++k) {
            const bool running = k < stages;
            for (int j = 0; j < n; ++j) row[j] = 0.0;
            double fixed = 0.0;
            for (int i = 1; i <= nI; ++i) {
                if (!running) {
                    for (int j = 0; j < n; ++j) row[j] = 0.0;
                    fixed = 0.0;
                }
                const int idx = p.delta_p[k][i];
                if (idx >= 1 && idx <= n)
                    row[idx - 1] -= 1.0;
                else
                    fixed += p.delta_m[k][i].value;
                AddBound(bounds, row, fixed - kMaxFitRate);
            }
        }
    }
    // The entries' own bounds: the first rates at most kMaxFirstRates a year, M-spline
    // weights (a curve that is a sum of non-negative basis functions) at least 0.
    for (int j = 1; j <= n; ++j) {
        for (int l = 0; l < n; ++l) row[l] = 0.0;
        if (j <= kCheckedRates) {
            row[j - 1] = -1.0;
            AddBound(bounds, row, -kMaxFirstRates);
        }
        if (s.spline_type == 1 && j > p.n_beta) {
            row[j - 1] = 1.0;
            AddBound(bounds, row, 0.0);
        }
    }
}

bool BoundedStepWork::Alloc(int entries, int bounds) {
    n = entries;
    capacity = bounds;
    const std::size_t cap = static_cast<std::size_t>(bounds);
    const std::size_t doubles = cap * n + cap * cap + 2 * cap + n + 1;
    block = std::calloc(doubles * sizeof(double) + 2 * cap * sizeof(int) + sizeof(int), 1);
    if (!block) return false;
    double *d = static_cast<double *>(block);
    z = d;
    m = z + cap * n;
    mu = m + cap * cap;
    rhs = mu + cap;
    free_step = rhs + cap;
    set = reinterpret_cast<int *>(free_step + n + 1);
    return true;
}

BoundedStepWork::~BoundedStepWork() { std::free(block); }

double Fit_BoundedStep(const FitBounds &bounds, BoundedStepWork &w, const double *L,
                       const double *g, const double *p, double *s, int *blocking) {
    const int n = bounds.n;
    int *in_set = w.set + bounds.capacity;  // flags of the bounds
    for (int j = 0; j < n; ++j) w.free_step[j] = g ? -g[j] : 0.0;
    CholeskySolve(L, n, w.free_step);

    int k = 0;
    for (int i = 0; i < bounds.count; ++i) {
        in_set[i] = bounds.Margin(i, p) <= kOnBoundary;
        if (in_set[i]) w.set[k++] = i;
    }
    // Each pass either ends or removes one bound from the set.
    for (int pass = 0; pass <= bounds.count; ++pass) {
        for (int t = 0; t < k; ++t) {
            double *zt = w.z + static_cast<std::size_t>(t) * n;
            const double *a = bounds.row(w.set[t]);
            for (int j = 0; j < n; ++j) zt[j] = a[j];
            CholeskySolve(L, n, zt);
            const double margin = bounds.Margin(w.set[t], p);
            w.rhs[t] = (margin < 0.0 ? -margin : 0.0) - Dot(a, w.free_step, n);
        }
        // Cholesky of A_W Z, row by row; a dependent row leaves the set.
        int dependent = -1;
        for (int t = 0; t < k && dependent < 0; ++t) {
            const double *zt = w.z + static_cast<std::size_t>(t) * n;
            for (int u = 0; u <= t; ++u) {
                double v = Dot(bounds.row(w.set[u]), zt, n);
                const double diag = v;
                for (int l = 0; l < u; ++l) v -= w.m[t * k + l] * w.m[u * k + l];
                if (u == t) {
                    if (!(v > kDependentPivot * diag)) {
                        dependent = t;
                        break;
                    }
                    w.m[t * k + t] = std::sqrt(v);
                } else {
                    w.m[t * k + u] = v / w.m[u * k + u];
                }
            }
        }
        int leave = dependent;
        if (leave < 0) {
            for (int t = 0; t < k; ++t) {
                double v = w.rhs[t];
                for (int l = 0; l < t; ++l) v -= w.m[t * k + l] * w.mu[l];
                w.mu[t] = v / w.m[t * k + t];
            }
            for (int t = k - 1; t >= 0; --t) {
                double v = w.mu[t];
                for (int l = t + 1; l < k; ++l) v -= w.m[l * k + t] * w.mu[l];
                w.mu[t] = v / w.m[t * k + t];
            }
            // The bound on its boundary that the model pulls inward hardest leaves; a violated
            // one stays until the step has brought it back.
            double most = 0.0;
            for (int t = 0; t < k; ++t)
                if (w.mu[t] < most && bounds.Margin(w.set[t], p) >= -kOnBoundary) {
                    most = w.mu[t];
                    leave = t;
                }
        }
        if (leave < 0) break;
        in_set[w.set[leave]] = 0;
        for (int t = leave; t + 1 < k; ++t) w.set[t] = w.set[t + 1];
        --k;
    }

    w.held = k;
    for (int j = 0; j < n; ++j) s[j] = w.free_step[j];
    for (int t = 0; t < k; ++t) {
        const double *zt = w.z + static_cast<std::size_t>(t) * n;
        for (int j = 0; j < n; ++j) s[j] += w.mu[t] * zt[j];
    }
    // The first bound outside the set that the step would cross.
    double alpha = 1.0;
    if (blocking) *blocking = -1;
    for (int i = 0; i < bounds.count; ++i) {
        if (in_set[i]) continue;
        const double rate = Dot(bounds.row(i), s, n);
        if (!(rate < 0.0)) continue;
        const double margin = bounds.Margin(i, p);
        const double share = margin > 0.0 ? margin / -rate : 0.0;
        if (share < alpha) {
            alpha = share;
            if (blocking) *blocking = i;
        }
    }
    return alpha;
}

}  // namespace tarn
