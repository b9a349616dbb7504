// The gradient strategy: Levenberg-Marquardt on the deviance residuals (see gradient.h).
//
// Why each piece is as it is:
//  - Residuals, not the deviance itself: the Gauss-Newton matrix J'J of the residuals is
//    the expected information of the counts, positive semi-definite and a good model of the
//    curvature near the optimum, where a quasi-Newton method would first have to learn it.
//  - Marquardt's scaling (the damping adds lambda times the diagonal of J'J): rates of order
//    0.1 and weights of order 100 to 1000 get steps on their own scales, with no tuning per
//    example.  Nielsen's update of lambda (shrunk after a step that went as predicted, doubled
//    in a growing series after a refused one).
//  - Refused steps as the bounds: the model needs possible counts, positive incidence, first
//    rates below 2 a year; the objective prices every such point as invalid (1e10), so a
//    trial step that reaches one is refused, the damping rises and the next step is shorter.
//    A rate proposal below zero is not invalid but priced quadratically (the rules of possible
//    counts), and that price is one more residual, so its slope leads the fit back.
//  - Convergence: an accepted step that gains at most 1e-6 (the objective's noise between
//    nearby points with the default solver is about that), or no lower point found by a step
//    of any length (the floor of the basin within the solution's own noise).
#include "fit/gradient.h"

#include <cmath>
#include <cstdlib>

#include "base/arrays.h"
#include "base/log.h"
#include "base/numeric.h"
#include "config/fit_strategy.h"
#include "fit/fit_run.h"
#include "fit/likelihood.h"
#include "model/equations.h"

namespace tarn {
namespace {

// The derivative of a signed deviance residual rho = sign(y - mu) sqrt(d) with respect to
// the expected count: d'(mu) / (2 rho), with d'(mu) = 2 (mu - y) / mu (Poisson) or
// 2 r (mu - y) / (mu (r + mu)) (negative binomial).  Where y = mu the quotient tends to
// -1 / sqrt(variance).
double ResidualSlope(double y, double mu, double r, int fit_dist, double rho) {
    const double var = fit_dist == 1 ? mu : mu * (r + mu) / r;
    if (std::fabs(rho) < 1e-7) return -1.0 / std::sqrt(var);
    const double dd = fit_dist == 1 ? 2.0 * (mu - y) / mu : 2.0 * r * (mu - y) / (mu * (r + mu));
    return dd / (2.0 * rho);
}

double Weight(const ModelParams &p, int k) { return k >= 1 && k <= kMaxSplines ? p.theta[k].value : 0.0; }

}  // namespace

int Fit_Residuals(const FitContext &ctx, const CountSensitivities *sens, double *r, double *J) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    const ModelResults &res = *ctx.results;
    const int m = p.n_beta + p.n_theta_free;
    const bool jac = sens && J && sens->m >= m;
    int count = 0;
    // Appends one residual; its row of derivatives is cleared for the caller to fill.
    auto add = [&](double value) -> double * {
        if (count >= kMaxResiduals) return nullptr;
        r[count] = value;
        double *row = jac ? J + static_cast<std::size_t>(count) * m : nullptr;
        if (row)
            for (int j = 0; j < m; ++j) row[j] = 0.0;
        ++count;
        return row;
    };

    FitCell cells[kMaxYears * (kStageCols + 1)];
    const int n_cells = Fit_Cells(ctx, cells, kMaxYears * (kStageCols + 1));
    for (int c = 0; c < n_cells && c < kMaxYears * (kStageCols + 1); ++c) {
        const FitCell &cell = cells[c];
        const double d = Fit_UnitDeviance(cell.y, cell.mu, s.fit_dist, cell.r);
        const double rho = (cell.y >= cell.mu ? 1.0 : -1.0) * std::sqrt(d > 0.0 ? d : 0.0);
        double *row = add(rho);
        if (!row) continue;
        const int q = cell.series == kCellHiv ? kSensHivObs
                      : cell.series == kCellAids ? kSensAids
                                                 : cell.column;
        if (cell.slot > sens->years) continue;
        const double slope = ResidualSlope(cell.y, cell.mu, cell.r, s.fit_dist, rho);
        const double *dmu = sens->row(cell.slot, q);
        for (int j = 0; j < m; ++j) row[j] = slope * dmu[j];
    }

    // Rate proposals below their floor: sqrt(weight) times the distance, the proposal's
    // running sum of increments moving with every entry the cells take (Model_RateDeficit).
    if (Fit_PossibleCountsOnly(ctx)) {
        const int n = ClampInt(p.n_stages, 2, kMaxStages);
        const int nI = ClampInt(p.n_intervals, 0, kMaxIntervals);
        const double d4 = p.d4_fac.value;
        const double w = std::sqrt(kRateDeficitWeight);
        for (int k = 1; k <= n - 1; ++k) {
            const double floor = (k == n - 1 && d4 < 0.0) ? -d4 : 0.0;
            double sum = 0.0;
            for (int i = 1; i <= nI; ++i) {
                sum += p.delta_m[k][i].value;
                if (!(sum < floor)) continue;
                double *row = add(w * (floor - sum));
                if (!row) continue;
                for (int l = 1; l <= i; ++l) {
                    const int j = p.delta_p[k][l];
                    if (j >= 1 && j <= m) row[j - 1] -= w;
                }
            }
        }
    }

    // Smoothness terms, with the weights' derivatives through the fixed ends.
    double dtheta[kMaxSplines + 1][kMaxSplines + 1] = {};  // [k][j - n_beta], free weights only
    const int nb = p.n_beta;
    const int nt = ClampInt(p.n_theta_free, 0, kMaxSplines);
    if (jac && (p.param_smooth_1 > 0.0 || p.param_smooth_2 > 0.0))
        for (int t = 1; t <= nt; ++t) {
            double col[kMaxSplines + 1];
            Model_WeightDerivatives(ctx, nb + t, col);
            for (int k = 0; k <= kMaxSplines; ++k) dtheta[k][t] = col[k];
        }
    auto dweight = [&](int k, int t) { return k >= 1 && k <= kMaxSplines ? dtheta[k][t] : 0.0; };
    if (p.param_smooth_2 > 0.0 && s.spline_type == 2) {
        const double w = std::sqrt(p.param_smooth_2);
        const int z = p.n_theta_fixed_start;
        for (int k = z - 1; k <= z + 1; ++k) {
            double *row = add(w * (Weight(p, k + 1) - 2.0 * Weight(p, k) + Weight(p, k - 1)));
            if (row)
                for (int t = 1; t <= nt; ++t)
                    row[nb + t - 1] = w * (dweight(k + 1, t) - 2.0 * dweight(k, t) + dweight(k - 1, t));
        }
    }
    if (p.param_smooth_2 > 0.0 && s.spline_type == 1 && s.n_years >= 0 && s.n_years < kYearSlots) {
        const double rough = res.roughness[s.n_years];
        const double rho = std::sqrt(p.param_smooth_2 * (rough > 0.0 ? rough : 0.0));
        double *row = add(rho);
        if (row && rho > 0.0 && s.n_years <= sens->years) {
            const double *dr = sens->row(s.n_years, kSensRoughness);
            for (int j = 0; j < m; ++j) row[j] = p.param_smooth_2 * dr[j] / (2.0 * rho);
        }
    }
    if (p.param_smooth_1 > 0.0 && s.spline_type == 2 && s.n_splines >= 4) {
        const int last = s.n_splines - 1 < kMaxSplines - 1 ? s.n_splines - 1 : kMaxSplines - 1;
        for (int k = 3; k <= last; ++k) {
            const double a = Weight(p, k + 1) - 2.0 * Weight(p, k) + Weight(p, k - 1);
            const double b = Weight(p, k + 1);
            const double term = std::fabs(a) / std::fabs(b);
            const double rho = std::sqrt(p.param_smooth_1 * term);
            double *row = add(rho);
            if (!row || !(rho > 0.0) || !std::isfinite(rho)) continue;
            for (int t = 1; t <= nt; ++t) {
                const double da = dweight(k + 1, t) - 2.0 * dweight(k, t) + dweight(k - 1, t);
                const double db = dweight(k + 1, t);
                const double dterm = (a >= 0.0 ? da : -da) / std::fabs(b) -
                                     std::fabs(a) * (b >= 0.0 ? db : -db) / (b * b);
                row[nb + t - 1] = p.param_smooth_1 * dterm / (2.0 * rho);
            }
        }
    }
    return count;
}

namespace {

// Work storage of one minimisation, one block.
struct LmWork {
    int n = 0;
    double *r = nullptr, *J = nullptr;          // residuals, their Jacobian (rows of n)
    double *A = nullptr, *L = nullptr;          // J'J and the factor of the damped matrix
    double *g = nullptr, *step = nullptr, *trial = nullptr, *diag = nullptr;
    double *lower = nullptr, *upper = nullptr;  // bounds of the entries, [0..n-1]
    bool *active = nullptr;                     // entries held at a bound in this step
    bool *active_block = nullptr;
    void *block = nullptr;
    CountSensitivities sens;
    bool Alloc(int count) {
        n = count;
        const std::size_t nn = static_cast<std::size_t>(n) * n;
        const std::size_t doubles = kMaxResiduals + static_cast<std::size_t>(kMaxResiduals) * n +
                                    2 * nn + 6 * static_cast<std::size_t>(n + 1);
        block = std::calloc(doubles, sizeof(double));
        if (!block || !Model_AllocSensitivities(sens, n)) return false;
        double *d = static_cast<double *>(block);
        r = d;
        J = r + kMaxResiduals;
        A = J + static_cast<std::size_t>(kMaxResiduals) * n;
        L = A + nn;
        g = L + nn;
        step = g + n + 1;
        trial = step + n + 1;
        diag = trial + n + 1;
        lower = diag + n + 1;
        upper = lower + n + 1;
        active = static_cast<bool *>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(bool)));
        active_block = active;
        return active != nullptr;
    }
    ~LmWork() {
        std::free(block);
        std::free(active_block);
        Model_FreeSensitivities(sens);
    }
};

// Solves (A + lambda D) x = -g by Cholesky (A symmetric n x n, D its diagonal floored at a
// small share of the largest); false when the damped matrix is not positive definite.
bool DampedStep(LmWork &w, double lambda) {
    const int n = w.n;
    double *L = w.L;
    // An entry held at its bound takes no step: its row and column become those of the
    // identity, its gradient 0.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double v = (w.active[i] || w.active[j]) ? (i == j ? 1.0 : 0.0) : w.A[i * n + j];
            if (i == j && !w.active[i]) v += lambda * w.diag[i];
            for (int k = 0; k < j; ++k) v -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                if (!(v > 0.0)) return false;
                L[i * n + i] = std::sqrt(v);
            } else {
                L[i * n + j] = v / L[j * n + j];
            }
        }
    double *x = w.step;
    for (int i = 0; i < n; ++i) {
        double v = w.active[i] ? 0.0 : -w.g[i];
        for (int k = 0; k < i; ++k) v -= L[i * n + k] * x[k];
        x[i] = v / L[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double v = x[i];
        for (int k = i + 1; k < n; ++k) v -= L[k * n + i] * x[k];
        x[i] = v / L[i * n + i];
    }
    return true;
}

// The Gauss-Newton matrix and gradient at the point the model holds; false when the
// sensitivities could not be integrated.
bool Linearise(FitContext &ctx, LmWork &w) {
    if (!Model_SolveSensitivities(ctx, w.sens)) return false;
    const int n = w.n;
    const int count = Fit_Residuals(ctx, &w.sens, w.r, w.J);
    const int rows = count < kMaxResiduals ? count : kMaxResiduals;
    for (int i = 0; i < n; ++i) {
        w.g[i] = 0.0;
        for (int j = 0; j <= i; ++j) w.A[i * n + j] = 0.0;
    }
    for (int c = 0; c < rows; ++c) {
        const double *row = w.J + static_cast<std::size_t>(c) * n;
        for (int i = 0; i < n; ++i) {
            if (row[i] == 0.0) continue;
            w.g[i] += row[i] * w.r[c];
            for (int j = 0; j <= i; ++j) w.A[i * n + j] += row[i] * row[j];
        }
    }
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) w.A[j * n + i] = w.A[i * n + j];
        if (w.A[i * n + i] > largest) largest = w.A[i * n + i];
    }
    // An entry that moves no residual (a weight the fixed ends overwrite) keeps a tiny
    // damping of its own, so the matrix stays definite and its step stays 0.
    const double floor = largest > 0.0 ? 1e-12 * largest : 1e-12;
    for (int i = 0; i < n; ++i) w.diag[i] = w.A[i * n + i] > floor ? w.A[i * n + i] : floor;
    return true;
}

}  // namespace

namespace {

FitOutcome Minimise(FitContext &ctx, double *p, int n) {
    ModelResults &res = *ctx.results;
    for (int k = 0; k <= kMaxIterHistory; ++k) res.LL_iter[k] = 0.0;
    res.LL_penalty = 0.0;
    FitOutcome out;
    const bool verbose = ctx.settings->verbose >= 1;
    if (verbose) Log_Print("iteration %2d ...", 0);
    double f = Fit_Evaluate(ctx, p);
    res.LL_iter[0] = f;
    out.ll = f;
    if (verbose) Log_Print(" LL = %lf ...\n", f);
    if (n < 1 || !(f < kPenalty)) return out;

    LmWork w;
    if (!w.Alloc(n)) {
        Log_Print("### WARNING ###: could not allocate the work space of the gradient fit\n");
        return out;
    }
    const int limit = kGradient.max_iterations < kMaxIterHistory ? kGradient.max_iterations
                                                                 : kMaxIterHistory;
    // Bounds the model needs on the entries themselves: an M-spline curve is a sum of
    // non-negative basis functions, so its weights must stay >= 0 (below, the objective prices
    // the point as invalid); the first rates may not exceed 2 a year.  A trial step is
    // projected onto them, and an entry on a bound that the gradient pushes outward is held
    // there for the step, so the other entries still move.
    const ModelParams &mp = *ctx.params;
    for (int j = 0; j < n; ++j) {
        w.lower[j] = -HUGE_VAL;
        w.upper[j] = HUGE_VAL;
        if (j + 1 <= kCheckedRates) w.upper[j] = kMaxFirstRates;
        if (ctx.settings->spline_type == 1 && j + 1 > mp.n_beta) w.lower[j] = 0.0;
    }
    double lambda = kGradient.initial_damping, nu = 2.0;
    // The model holds the state of p (its evaluation was the last).
    if (!Linearise(ctx, w)) return out;
    while (out.iterations < limit) {
        if (Log_Cancelled()) break;
        bool accepted = false;
        double f_trial = f;
        for (int refused = 0; refused < kGradient.max_refusals; ++refused) {
            for (int j = 0; j < n; ++j)
                w.active[j] = (p[j + 1] <= w.lower[j] && w.g[j] > 0.0) ||
                              (p[j + 1] >= w.upper[j] && w.g[j] < 0.0);
            if (!DampedStep(w, lambda)) {
                lambda *= nu;
                nu *= 2.0;
                continue;
            }
            for (int j = 1; j <= n; ++j) {
                double v = p[j] + w.step[j - 1];
                if (v < w.lower[j - 1]) v = w.lower[j - 1];
                if (v > w.upper[j - 1]) v = w.upper[j - 1];
                w.trial[j] = v;
                w.step[j - 1] = v - p[j];  // the step taken, for the predicted gain
            }
            f_trial = Fit_Evaluate(ctx, w.trial);
            if (std::isfinite(f_trial) && f_trial < kPenalty && f_trial < f) {
                // Gain against the gain the linear model predicted: -(2 g's + s'As).
                double predicted = 0.0;
                for (int i = 0; i < n; ++i) {
                    double As = 0.0;
                    for (int j = 0; j < n; ++j) As += w.A[i * n + j] * w.step[j];
                    predicted -= w.step[i] * (2.0 * w.g[i] + As);
                }
                const double ratio = predicted > 0.0 ? (f - f_trial) / predicted : 0.0;
                const double t = 2.0 * ratio - 1.0;
                const double shrink = 1.0 - t * t * t;
                lambda *= shrink > 1.0 / 3.0 ? shrink : 1.0 / 3.0;
                nu = 2.0;
                accepted = true;
                break;
            }
            lambda *= nu;
            nu *= 2.0;
        }
        if (!accepted) {
            // No step of any length lowers the objective: the floor of the basin.
            out.converged = true;
            break;
        }
        const int it = ++out.iterations;
        out.last_gain = f - f_trial;
        f = f_trial;
        for (int j = 1; j <= n; ++j) p[j] = w.trial[j];
        res.LL_iter[it] = f;
        out.ll = f;
        if (verbose) Log_Print("iteration %2d ... LL = %lf ... gain %lf\n", it, f, out.last_gain);
        if (out.last_gain <= kGradient.gain_tol) {
            out.converged = true;
            break;
        }
        // The model holds the state of the accepted trial point, p now.
        if (!Linearise(ctx, w)) break;
    }
    return out;
}

}  // namespace

FitOutcome Fit_GradientMinimise(FitContext &ctx, double *p, int n) {
    if (!Fit_PossibleCountsOnly(ctx)) return Minimise(ctx, p, n);
    // Under the rules of possible counts a rate proposal below zero rests at zero: the
    // objective has a kink there, and Gauss-Newton steps that cross it lose the slope of the
    // deviance, so the fit creeps along the boundary by thousandths (measured: 3 deviance
    // units above the optimum after 100 steps on the realistic example).  The proposals are
    // fitted first on the smooth objective without the rules, then with them from that
    // estimate: where its rates are all possible the two objectives agree and the second
    // phase ends at once; elsewhere it starts next to the boundary it has to follow.
    ctx.rates_as_proposed = true;
    const FitOutcome first = Minimise(ctx, p, n);
    ctx.rates_as_proposed = false;
    if (!(first.ll < kPenalty)) return Minimise(ctx, p, n);
    FitOutcome out = Minimise(ctx, p, n);
    out.iterations += first.iterations;
    return out;
}

void Fit_GradientMainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter) {
    int dummy = 0;
    int &it = counter ? *counter : dummy;
    if (Log_Cancelled()) return;
    ModelParams &mp = *ctx.params;
    ModelResults &r = *ctx.results;
    const double started = Fit_ThreadProcessorSeconds();
    const int n = mp.n_beta + mp.n_theta_free;
    if (ctx.settings->verbose >= 1) Log_Print("number of estimated parameters : %d \n", n);
    if (n < 1) return;

    double *q = vector(n);
    double **points = matrix(kMainFitStarts, 1, n);
    double **history = matrix(kMainFitStarts, 0, kMaxIterHistory);
    if (!q || !points || !history) {
        free_vector(q);
        free_matrix(points, 1);
        free_matrix(history, 0);
        return;
    }
    FitOutcome outcome[kMainFitStarts + 1];
    const char *what[kMainFitStarts + 1] = {};
    const int count = Fit_GatherStarts(ctx, state, start, q, points, what);
    int best = 1;
    for (int i = 1; i <= count; ++i) {
        outcome[i] = Fit_GradientMinimise(ctx, points[i], n);
        ++state.starts_made;
        for (int k = 0; k <= kMaxIterHistory; ++k) history[i][k] = r.LL_iter[k];
        if (count > 1)
            Log_Print("... start %d of %d (%s): LL = %lf after %d iterations\n", i, count,
                      what[i], outcome[i].ll, outcome[i].iterations);
        if (i > 1 && Fit_Better(outcome[i], outcome[best])) best = i;
    }
    for (int k = 0; k <= kMaxIterHistory; ++k) r.LL_iter[k] = history[best][k];
    Fit_KeepMainFit(ctx, state, points[best], outcome[best], best, what[best], "iteration", it);

    free_vector(q);
    free_matrix(points, 1);
    free_matrix(history, 0);
    mp.runtime = static_cast<int>(Fit_ThreadProcessorSeconds() - started);
}

}  // namespace tarn
