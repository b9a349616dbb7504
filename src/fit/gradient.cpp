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
//  - Bounds kept by the step, not by refusals: the node sums of the rates under the rules of
//    possible counts, the M-spline weights (>= 0) and the first rates (<= 2 a year) are
//    linear bounds of the entries, held by the step itself (fit/bounded_step.h), so the
//    fit moves along a boundary instead of bouncing off it.  What the model still cannot
//    represent (negative incidence or counts) the objective prices as invalid (1e10): a
//    trial step that reaches it is refused, the damping rises and the next step is shorter.
//  - Kinks: a node sum held on its floor with the model pushing across is crossed after the
//    fit of its piece has converged, and the crossing kept only when the fit from there
//    gains (on the realistic examples the best fits under the rules have an early rate
//    proposal just below zero, its deficit priced, that the piece above cannot reach).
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
#include "fit/bounded_step.h"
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
    void *block = nullptr;
    CountSensitivities sens;
    FitBounds bounds;
    BoundedStepWork bounded;
    bool Alloc(int count) {
        n = count;
        const std::size_t nn = static_cast<std::size_t>(n) * n;
        const int capacity = Fit_BoundsCapacity(n);
        const std::size_t doubles = kMaxResiduals + static_cast<std::size_t>(kMaxResiduals) * n +
                                    2 * nn + 4 * static_cast<std::size_t>(n + 1) +
                                    static_cast<std::size_t>(capacity) * (n + 1);
        block = std::calloc(doubles, sizeof(double));
        if (!block || !Model_AllocSensitivities(sens, n) || !bounded.Alloc(n, capacity))
            return false;
        double *d = static_cast<double *>(block);
        r = d;
        J = r + kMaxResiduals;
        A = J + static_cast<std::size_t>(kMaxResiduals) * n;
        L = A + nn;
        g = L + nn;
        step = g + n + 1;
        trial = step + n + 1;
        diag = trial + n + 1;
        bounds.n = n;
        bounds.capacity = capacity;
        bounds.b = diag + n + 1;
        bounds.a = bounds.b + capacity;
        return true;
    }
    ~LmWork() {
        std::free(block);
        Model_FreeSensitivities(sens);
    }
};

// The Cholesky factor of A + lambda D (D the diagonal of A floored at a small share of the
// largest) into L; false when the damped matrix is not positive definite.
bool DampedFactor(LmWork &w, double lambda) {
    const int n = w.n;
    double *L = w.L;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double v = w.A[i * n + j];
            if (i == j) v += lambda * w.diag[i];
            for (int k = 0; k < j; ++k) v -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                if (!(v > 0.0)) return false;
                L[i * n + i] = std::sqrt(v);
            } else {
                L[i * n + j] = v / L[j * n + j];
            }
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

// A node sum within this distance of its floor is on its kink.
constexpr double kOnKink = 1e-10;
// How far a step that ends on a kink, or a crossing, puts the node from it: enough that the
// model's own test of the sum (equations.cpp, sums in another order) sees the intended side.
constexpr double kKinkOffset = 1e-12;

// The sides of the node bounds at p: a sum below its floor is on the resting side.
void ChooseSides(LmWork &w, const double *p) {
    for (int i = 0; i < w.bounds.nodes; ++i)
        if (w.bounds.Margin(i, p) < -kOnKink) w.bounds.Flip(i);
}

// Levenberg-Marquardt on the pieces of the current sides from p (the model in p's state,
// linearised in w; f its objective), until converged, failed or out of iterations; out
// carries the history on.  Steps that reach a boundary stop on it.
void FitPieces(FitContext &ctx, LmWork &w, double *p, double &f, double &lambda, double tol,
               FitOutcome &out) {
    ModelResults &res = *ctx.results;
    const int n = w.n;
    const bool verbose = ctx.settings->verbose >= 1;
    const int limit = kGradient.max_iterations < kMaxIterHistory ? kGradient.max_iterations
                                                                 : kMaxIterHistory;
    double nu = 2.0;
    out.converged = false;
    while (out.iterations < limit) {
        if (Log_Cancelled()) break;
        bool accepted = false, shortened = false;
        double f_trial = f;
        for (int refused = 0; refused < kGradient.max_refusals; ++refused) {
            if (!DampedFactor(w, lambda)) {
                lambda *= nu;
                nu *= 2.0;
                continue;
            }
            int blocking = -1;
            const double alpha =
                Fit_BoundedStep(w.bounds, w.bounded, w.L, w.g, p, w.step, &blocking);
            for (int j = 1; j <= n; ++j) w.trial[j] = p[j] + alpha * w.step[j - 1];
            shortened = blocking >= 0;
            if (shortened && blocking < w.bounds.nodes)
                w.bounds.MoveTo(blocking, kKinkOffset, w.trial);
            for (int j = 1; j <= n; ++j) w.step[j - 1] = w.trial[j] - p[j];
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
            // No step of any length lowers the objective: the floor of the piece.
            if (verbose)
                Log_Print("... no lower point after %d trial steps: the floor of the piece\n",
                          kGradient.max_refusals);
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
        // The model holds the state of the accepted trial point, p now.
        if (!Linearise(ctx, w)) break;
        // A step cut short at a boundary gains little by construction; the next one, with
        // the boundary held, is the step to judge.
        if (out.last_gain <= tol && !shortened) {
            out.converged = true;
            break;
        }
    }
    if (!out.converged && out.iterations >= limit && !Log_Cancelled())
        Log_Print("... gradient fit stopped after %d steps, the last gaining %lf\n",
                  out.iterations, out.last_gain);
}

// Node bounds held on their kink at p with the model pushing across (a positive multiplier
// of the step at the damping lambda) are turned to their other side and p is moved just
// across them.  Returns how many; the model must be linearised at p.
int CrossKinks(LmWork &w, double *p, double lambda) {
    if (!DampedFactor(w, lambda)) return 0;
    Fit_BoundedStep(w.bounds, w.bounded, w.L, w.g, p, w.step, nullptr);
    int crossed = 0;
    for (int t = 0; t < w.bounded.held; ++t) {
        const int i = w.bounded.set[t];
        if (i >= w.bounds.nodes || !(w.bounded.mu[t] > 0.0)) continue;
        w.bounds.Flip(i);
        w.bounds.MoveTo(i, kKinkOffset, p);
        ++crossed;
    }
    return crossed;
}

}  // namespace

namespace {

// Fit_GradientMinimise converging at a gain of at most tol per step.
FitOutcome Minimise(FitContext &ctx, double *p, int n, double tol) {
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
    if (n < 1 || n > kMaxEntries || !(f < kPenalty)) return out;

    LmWork w;
    if (!w.Alloc(n)) {
        Log_Print("### WARNING ###: could not allocate the work space of the gradient fit\n");
        return out;
    }
    Fit_BuildBounds(ctx, w.bounds);
    ChooseSides(w, p);
    double lambda = kGradient.initial_damping;
    // The model holds the state of p (its evaluation was the last).
    if (!Linearise(ctx, w)) return out;
    FitPieces(ctx, w, p, f, lambda, tol, out);
    // On a kink the piece's floor need not be the objective's: the piece across may go
    // lower.  A crossing is kept only when the fit from there gains.
    for (int round = 0; round < kGradient.max_crossings && out.converged; ++round) {
        if (Log_Cancelled()) break;
        if (round == kGradient.max_crossings - 1)
            Log_Print("... gradient fit: the last of %d rounds of crossing kinks\n",
                      kGradient.max_crossings);
        double saved[kMaxEntries + 1];
        for (int j = 1; j <= n; ++j) saved[j] = p[j];
        const FitOutcome before = out;
        const double f_before = f;
        if (CrossKinks(w, p, lambda) == 0) break;
        f = Fit_Evaluate(ctx, p);
        if (!(f < kPenalty) || !Linearise(ctx, w)) {
            f = f_before;
            out = before;
            for (int j = 1; j <= n; ++j) p[j] = saved[j];
            break;
        }
        FitPieces(ctx, w, p, f, lambda, tol, out);
        if (!(f < f_before - tol)) {
            for (int j = 1; j <= n; ++j) p[j] = saved[j];
            f = f_before;
            for (int k = before.iterations + 1; k <= out.iterations; ++k) res.LL_iter[k] = 0.0;
            out = before;
            break;
        }
    }
    return out;
}

}  // namespace

FitOutcome Fit_GradientMinimise(FitContext &ctx, double *p, int n) {
    return Minimise(ctx, p, n, kGradient.gain_tol);
}

namespace {

// Every start is fitted to convergence (a gradient fit costs too little to be worth
// screening): first without the rules of possible counts (the rates as proposed, a smooth
// objective), then under them from that estimate.  The smooth objective reaches basins that
// a fit under the rules from the grid does not: on rising epidemics the best fits have a very
// high rate of the last CD4 stage in the first intervals, tens of units away from any grid
// point (rising_c: 267.25 from every grid point this way, 271.48 under the rules directly);
// where the rules bind, a proposal below zero then starts next to the kink it has to cross.
// The smooth phase only has to find the basin: like the robust strategy's screening it stops
// at a step gaining less than 0.1 (15 to 25 % fewer sensitivity solutions on the example
// sets, the same estimates).  Measured on the five example data sets, the fit under the
// rules from the grid was never lower (by more than 1e-6) than this.  The previous estimate (a refit after pruning) is
// already a fit under the rules and is fitted under them directly: through the smooth
// objective it can leave its basin (declining_b: 203.870 instead of 203.840).
FitOutcome GradientStartFit(FitContext &ctx, double *p, int n, bool) {
    if (!Settings_PossibleCountsOnly(*ctx.settings)) return Fit_GradientMinimise(ctx, p, n);
    // The outcome, its iteration count and the history in LL_iter are those of the fit
    // under the rules (the convergence counter of the main fit indexes that history).
    ctx.rates_as_proposed = true;
    Minimise(ctx, p, n, kGradient.smooth_gain_tol);
    ctx.rates_as_proposed = false;
    return Fit_GradientMinimise(ctx, p, n);
}

FitOutcome GradientWarmFit(FitContext &ctx, double *p, int n, bool) {
    return Fit_GradientMinimise(ctx, p, n);
}

}  // namespace

void Fit_GradientMainFit(FitContext &ctx, RobustState &state, MainFitStart start, int *counter) {
    Fit_MultiStartMainFit(ctx, state, start, counter,
                          {GradientStartFit, nullptr, GradientWarmFit, kGradient.starts, "iteration"});
}

}  // namespace tarn
