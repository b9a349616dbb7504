// Yearly solution of the incidence model and the outputs derived from it.
#include "model/solve.h"

#include <cmath>

#include "base/log.h"
#include "base/numeric.h"
#include "config/fit_context.h"
#include "model/equations.h"
#include "model/fast_solve.h"
#include "model/implicit_solve.h"
#include "model/ode.h"

namespace tarn {

namespace {

constexpr int kMaxModelYears = kMaxYears - 1;  // the end of year y is year[y + 1], y + 1 <= 50
constexpr int kStateSlots = kOdeMaxEquations + 1;
constexpr double kAvgTimeGuard = 1e-20;        // keeps D_Avg_Time finite without diagnoses
constexpr int kDurationYears = 15;             // years after infection in t_diag_pct
constexpr double kCohortSize = 100.0;          // t_diag_pct cohort: shares in percent
constexpr double kQuartileCohort = 1000.0;
constexpr double kQuartileStep = 0.001;        // resolution of the quartile scan (years)
// The diagnosed share of a cohort rises monotonically towards its limit, so the scan ends
// by itself; the cap only guards against pathological rates (1000 years of follow-up).
constexpr long kQuartileMaxSteps = 1000000;

int ModelYears(const ModelSettings &s) { return ClampInt(s.n_years, 0, kMaxModelYears); }

// odeint from `from` + 1e-6 to `to` - 1e-6 with the model's right-hand side inlined (the
// same steps and numbers as odeint with Model_Derivs / Model_CohortDerivs); false when the
// step limit was reached, counted for the solution's one report.
bool IntegrateFull(double *y, double from, double to, ModelContext &ctx) {
    const bool ok = Model_IntegrateFull(ctx, y, from + kSolveOffset, to - kSolveOffset,
                                        kSolveEps, kSolveFirstStep);
    if (!ok) ++ctx.step_limit_hits;
    return ok;
}
bool IntegrateCohort(double *y, double from, double to, ModelContext &ctx) {
    const bool ok = Model_IntegrateCohort(ctx, y, from + kSolveOffset, to - kSolveOffset,
                                          kSolveEps, kSolveFirstStep);
    if (!ok) ++ctx.step_limit_hits;
    return ok;
}

// A negative incidence curve seen by the right-hand side is priced in the likelihood.
void NotePenalty(const ModelContext &mc, ModelResults &r) {
    if (mc.negative_incidence) r.LL_penalty = kPenalty;
}

// The full model over one interval by the solver of the settings: the default adaptive
// integration, or the fast or the implicit solver prepared once for the whole solution.
struct FullModelSolver {
    int kind;
    FastModel fm;
    ImplicitModel im;
    FullModelSolver(ModelContext &ctx, int solver)
        : kind(solver == kSolverFast || solver == kSolverImplicit ? solver : kSolverDefault) {
        if (kind == kSolverFast) Fast_Prepare(fm, ctx);
        if (kind == kSolverImplicit) Implicit_Prepare(im, fm, ctx);
    }
    bool operator()(double *y, double from, double to, ModelContext &ctx) {
        if (kind == kSolverFast) return Fast_Integrate(fm, y, from + kSolveOffset, to - kSolveOffset);
        if (kind == kSolverImplicit) return Implicit_Integrate(im, y, from + kSolveOffset, to - kSolveOffset);
        return IntegrateFull(y, from, to, ctx);
    }
};

// The cohort follow-up over consecutive intervals of one length with the rates of
// ctx.cohort_delta: the default integration, or for the fast and the implicit solver one
// product with the transition matrix over the integrated part of the interval (length - 2
// offsets).
struct CohortSolver {
    bool fast;
    double M[kCohortStride * kCohortStride];
    CohortSolver(const ModelContext &ctx, int solver, double length)
        : fast(solver == kSolverFast || solver == kSolverImplicit) {
        if (fast) Fast_CohortTransition(ctx, length - 2.0 * kSolveOffset, M);
    }
    bool operator()(double *y, double from, double to, ModelContext &ctx) {
        if (!fast) return IntegrateCohort(y, from, to, ctx);
        Fast_ApplyTransition(M, 2 * ctx.n + 1, y);
        return true;
    }
};

// One message per solution (a whole series of years or cohorts) that hit the step limit.
struct StepLimitReport {
    const ModelContext &ctx;
    ~StepLimitReport() {
        if (ctx.step_limit_hits > 0) Log_Print("%s", kOdeStepLimitMessage);
    }
};

// Cohort start: 'size' people in primary infection, or straight into the stages in the
// shares f_k when there is no primary-infection compartment.
void CohortStart(const ModelContext &ctx, double *y, double size) {
    const int n = ctx.n;
    for (int i = 1; i <= 2 * n + 1; ++i) y[i] = 0.0;
    if (ctx.exclude_primary == 1)
        for (int k = 1; k <= n; ++k) y[1 + k] = size * ctx.f[k];
    else
        y[1] = size;
}

double SumDiagnosed(const double *y, int n) {
    double s = y[n + 2];
    for (int k = 2; k <= n; ++k) s += y[n + 1 + k];
    return s;
}

}  // namespace

void Model_StoreState(FitContext &ctx, int slot, const double *y) {
    if (slot < 0 || slot >= kYearSlots) return;
    ModelResults &r = *ctx.results;
    const int n = ClampInt(ctx.params->n_stages, 2, kMaxStages);
    r.N_Und_PrimInf[slot] = y[1];
    for (int k = 1; k <= n; ++k) {
        r.N_Und_CD4_M[slot][k] = y[1 + k];
        r.n_diag_alive[slot][k] = y[n + 1 + k];
        r.cum_diag_cd4[slot][k] = y[2 * n + 1 + k];
    }
    r.cum_aids_m[slot] = y[3 * n + 2];
    r.Cum_Diag_Dead_M[slot] = y[3 * n + 3];
    r.Cum_Und_Dead_M[slot] = y[3 * n + 4];
    r.Cum_Inf_M[slot] = y[3 * n + 5];
    r.roughness[slot] = y[3 * n + 6];
}

bool Model_Solve(FitContext &fit) {
    const ModelSettings &s = *fit.settings;
    ModelResults &r = *fit.results;
    ++fit.model_solutions;

    // The weights of the curve are those of the records; a fit has applied the fixed ends of
    // the B-spline curve to them (Fit_ApplyParams).
    ModelContext ctx;
    Model_PrepareContext(ctx, fit);
    StepLimitReport report{ctx};
    const int n = ctx.n;
    double y[kStateSlots] = {};

    for (int t = 0; t < kYearSlots; ++t) {
        r.Cum_Inf_M[t] = r.roughness[t] = r.Cum_HIV_M[t] = r.N_HIV_M[t] = 0.0;
        r.n_hiv_obs_sum[t] = r.cum_aids_m[t] = r.N_AIDS_M[t] = 0.0;
        r.Cum_Diag_Dead_M[t] = r.Cum_Und_Dead_M[t] = 0.0;
        for (int k = 1; k <= n; ++k) {
            r.N_Und_CD4_M[t][k] = r.n_diag_alive[t][k] = r.cum_diag_cd4[t][k] = 0.0;
            r.N_CD4_M[t][k] = r.N_CD4_Obs_M_NoW[t][k] = 0.0;
        }
    }
    Model_StoreState(fit, 0, y);

    // A year the integrator cannot complete has no state to carry on from: the solution
    // stops there (reported once, by the integrator), the states of that year and the later
    // ones stay cleared, and the caller prices the solution.
    const int Y = ModelYears(s);
    FullModelSolver integrate(ctx, s.solver);
    bool solved = true;
    for (int yr = 1; yr <= Y; ++yr) {
        if (!integrate(y, r.year[yr], r.year[yr + 1], ctx)) {
            solved = false;
            break;
        }
        Model_StoreState(fit, yr, y);
    }
    NotePenalty(ctx, r);

    Model_DeriveCounts(fit);
    return solved;
}

void Model_DeriveCounts(FitContext &fit) {
    const ModelParams &p = *fit.params;
    ModelResults &r = *fit.results;
    const int n = ClampInt(p.n_stages, 2, kMaxStages);
    const int Y = ModelYears(*fit.settings);
    const int n_cd4 = ClampInt(p.n_cd4, 0, n);
    const ObsData &obs = *fit.obs;
    for (int yr = 1; yr <= Y; ++yr) {
        r.N_HIV_M[yr] = r.n_hiv_obs_sum[yr] = 0.0;  // sums over the stages below
        double cum = r.cum_diag_cd4[yr][1];
        for (int k = 2; k <= n; ++k) cum += r.cum_diag_cd4[yr][k];
        r.Cum_HIV_M[yr] = cum;
        for (int k = 1; k <= n; ++k) {
            const double d = r.cum_diag_cd4[yr][k] - r.cum_diag_cd4[yr - 1][k];
            r.N_CD4_M[yr][k] = d;
            r.N_CD4_Obs_M_NoW[yr][k] = r.stage_survival[yr][k] * d;
            r.N_HIV_M[yr] += d;
            r.n_hiv_obs_sum[yr] += r.stage_survival[yr][k] * d;
        }
        r.N_HIV_Obs_M[yr] = r.n_hiv_obs_sum[yr];
        // Only diagnoses with a recorded CD4 count are observed by category; the HIV/AIDS
        // column counts all.
        for (int k = 1; k <= n_cd4; ++k) r.N_CD4_Obs_M[yr][k] = r.N_CD4_Obs_M_NoW[yr][k] * obs.p_cd4[yr];
        r.N_CD4_Obs_M[yr][n] = r.N_CD4_Obs_M_NoW[yr][n];
        r.N_AIDS_M[yr] = r.cum_aids_m[yr] - r.cum_aids_m[yr - 1];
        r.N_Inf_M[yr] = r.Cum_Inf_M[yr] - r.Cum_Inf_M[yr - 1];
        r.N_Und_Dead_M[yr] = r.Cum_Und_Dead_M[yr] - r.Cum_Und_Dead_M[yr - 1];
        r.N_Diag_Dead_M[yr] = r.Cum_Diag_Dead_M[yr] - r.Cum_Diag_Dead_M[yr - 1];
    }
}

void Model_SolveCohorts(FitContext &fit) {
    const ModelSettings &s = *fit.settings;
    ModelResults &r = *fit.results;
    ModelContext ctx;
    Model_PrepareContext(ctx, fit);
    StepLimitReport report{ctx};
    const int n = ctx.n;
    const int n_eq = 3 * n + 6;
    const int Y = ModelYears(s);
    const double min_year = s.min_year;
    double y[kStateSlots];
    FullModelSolver integrate(ctx, s.solver);

    for (int a = 1; a <= Y; ++a) {
        for (int i = 1; i <= n_eq; ++i) y[i] = 0.0;
        // Only the people infected during year a enter this cohort: the incidence window of
        // the snapshot is that year.
        ctx.min_year_real = min_year + a - 1;
        ctx.max_year_real = ctx.min_year_real + 1;
        // From a year the integrator could not complete (reported once) the cohort is not
        // followed further: nobody of it counts as undiagnosed and no diagnosis is added,
        // rather than repeating the state of the year before.
        bool followed = true;
        for (int j = a; j <= Y; ++j) {
            if (followed) followed = integrate(y, min_year + j - 1, min_year + j, ctx);
            r.cohort_prim[a][j] = followed ? y[1] : 0.0;
            for (int k = 1; k <= n; ++k) {
                r.cohort_und[a][j][k] = followed ? y[1 + k] : 0.0;
                r.cohort_new_diag[a][j][k] = y[2 * n + 1 + k];  // cumulative, unchanged after a failure
            }
        }
        for (int j = Y; j >= a + 1; --j)
            for (int k = 1; k <= n; ++k) r.cohort_new_diag[a][j][k] -= r.cohort_new_diag[a][j - 1][k];
    }

    for (int j = 1; j <= Y; ++j) r.N_Und_1[j] = r.N_Und_2[j] = 0.0;
    for (int a = 1; a <= Y; ++a)
        for (int j = a; j <= Y; ++j) {
            double v = r.cohort_prim[a][j];
            for (int k = 1; k <= n; ++k) v += r.cohort_und[a][j][k];
            if (r.year[a] >= s.fit_min_year)
                r.N_Und_2[j] += v;
            else
                r.N_Und_1[j] += v;
        }

    for (int j = 1; j <= Y; ++j) {
        for (int g = 1; g <= 3; ++g) {
            r.N_Und_PrimInf_T[g][j] = r.N_Und_T[g][j] = 0.0;
            for (int k = 1; k <= n; ++k) r.N_Und_CD4_T[g][j][k] = 0.0;
        }
        r.D_Avg_Time[j] = 0.0;
    }

    for (int j = 1; j <= Y; ++j) {
        // Group 1: infected during year j; their diagnoses count half a year on average.
        r.N_Und_PrimInf_T[1][j] = r.cohort_prim[j][j];
        double und = r.cohort_prim[j][j];
        double sum_t = 0.0;
        for (int k = 1; k <= n; ++k) {
            r.N_Und_CD4_T[1][j][k] = r.cohort_und[j][j][k];
            und += r.cohort_und[j][j][k];
            sum_t += 0.5 * r.cohort_new_diag[j][j][k];
        }
        r.N_Und_T[1][j] = und;
        // Groups 2 (1-4 years since infection) and 3 (5 or more).
        for (int a = j - 1; a >= 1; --a) {
            const int t = j - a;
            const int g = t <= 4 ? 2 : 3;
            r.N_Und_PrimInf_T[g][j] += r.cohort_prim[a][j];
            double v = r.cohort_prim[a][j];
            for (int k = 1; k <= n; ++k) {
                r.N_Und_CD4_T[g][j][k] += r.cohort_und[a][j][k];
                v += r.cohort_und[a][j][k];
                sum_t += (t + 0.5) * r.cohort_new_diag[a][j][k];
            }
            r.N_Und_T[g][j] += v;
        }
        r.D_Avg_Time[j] = sum_t / (r.N_HIV_M[j] + kAvgTimeGuard);
    }
    NotePenalty(ctx, r);
}

// Mean time to diagnosis: time in primary infection, then for each entry stage i and each
// stage e of diagnosis the probability of reaching e undiagnosed and being diagnosed there,
// times the expected sojourn in stages i..e (people who die undiagnosed add nothing).
double Model_GetTimeToDiag(const ModelParams &p, const double *delta) {
    const int n = ClampInt(p.n_stages, 2, kMaxStages);
    const double B = p.exclude_primary == 1 ? 0.0 : 1.0 / p.alphaP.value;
    double total = 0.0;
    for (int i = 1; i <= n; ++i) {
        double by_stage = 0.0;
        for (int e = i; e <= n; ++e) {
            double reach = 1.0;
            for (int k = i; k <= e - 1; ++k) reach *= p.q[k].value / (delta[k] + p.q[k].value);
            const double diag = delta[e] / (delta[e] + p.q[e].value);
            double sojourn = 0.0;
            for (int k = i; k <= e; ++k) sojourn += 1.0 / (delta[k] + p.q[k].value);
            by_stage += reach * diag * sojourn;
        }
        total += p.f[i].value * by_stage;
    }
    return B + total;
}

void Model_GetDiagByDuration(FitContext &fit) {
    const ModelSettings &s = *fit.settings;
    ModelResults &r = *fit.results;
    ModelContext ctx;
    Model_PrepareContext(ctx, fit);
    StepLimitReport report{ctx};
    const int n = ctx.n;
    const int Y = ModelYears(s);
    double y[kStateSlots];
    for (int yr = 1; yr <= Y; ++yr) {
        Model_SetCohortRateTime(ctx, s.min_year + yr - 1);
        CohortStart(ctx, y, kCohortSize);
        // After a year that could not be integrated (reported once) no further diagnosis is
        // counted for this cohort.
        CohortSolver follow(ctx, s.solver, 1.0);
        bool followed = true;
        for (int m = 1; m <= kDurationYears; ++m) {
            if (followed) followed = follow(y, m - 1, m, ctx);
            r.t_diag_pct[m][yr] = SumDiagnosed(y, n);
        }
        for (int m = kDurationYears; m >= 2; --m) r.t_diag_pct[m][yr] -= r.t_diag_pct[m - 1][yr];
    }
}

void Model_GetDiagQuartiles(const FitContext &fit, double &p50, double &p25, double &p75,
                            double t) {
    ModelContext ctx;
    Model_PrepareContext(ctx, fit);
    StepLimitReport report{ctx};
    Model_SetCohortRateTime(ctx, t);
    const int n = ctx.n;
    double y[kStateSlots];
    CohortStart(ctx, y, kQuartileCohort);
    CohortSolver follow(ctx, fit.settings->solver, kQuartileStep);
    double best25 = 100.0, best50 = 100.0, best75 = 100.0;
    p25 = p50 = p75 = 0.0;
    for (long step = 0; step < kQuartileMaxSteps; ++step) {
        const double start = kQuartileStep * step;
        const double end = start + kQuartileStep;
        // A step that cannot be integrated (reported once) ends the scan with what it found.
        if (!follow(y, start, end, ctx)) break;
        const double F = SumDiagnosed(y, n) / kQuartileCohort;
        const double mid = (start + end) / 2.0;
        if (std::fabs(F - 0.25) < best25) {
            best25 = std::fabs(F - 0.25);
            p25 = mid;
        }
        if (std::fabs(F - 0.5) < best50) {
            best50 = std::fabs(F - 0.5);
            p50 = mid;
        }
        if (std::fabs(F - 0.75) < best75) {
            best75 = std::fabs(F - 0.75);
            p75 = mid;
        } else {
            break;
        }
    }
}

}  // namespace tarn
