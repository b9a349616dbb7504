// The compartment model of the incidence method: diagnosis rates by stage and calendar time,
// the right-hand side of the full model (infection, progression, diagnosis, death and the
// accumulators) and of a cohort followed without new infections.
//
// State of the full model (n = n_stages, 3n + 6 components, one-based):
//   1 P, 1+k U_k, n+1+k D_k, 2n+1+k C_k (k = 1..n), 3n+2 A, 3n+3 X_D, 3n+4 X_U, 3n+5 I,
//   3n+6 R.
// State of the cohort model (2n + 1 components): 1 P, 1+k U_k, n+1+k C_k.
//
// The right-hand sides follow the integrator's (t, y, dydt, ctx) form.  ctx points to a
// ModelContext holding what stays fixed during one solution (rates, breakpoints, spline
// snapshot, incidence window); the solution code fills it once with Model_PrepareContext
// from the records of its fit context.  A null ctx makes the right-hand side read the run
// state's records directly (slow, for callers outside the integration loop).
#pragma once

#include "config/fit_context.h"
#include "config/records.h"
#include "model/splines.h"

namespace tarn {

inline constexpr int kRateSlots = kMaxStages + 2;  // rate vector delta[1..n_stages_all <= 7]

struct ModelContext {
    int step_limit_hits = 0;   // integrations of this solution that reached the step limit
    int n;                 // n_stages, clamped to 2..6
    int n_all;             // n_stages_all (entry set to 0 by the rate lookup)
    int exclude_primary;
    double alphaP, mu, d4, aids_rate;
    double q[kMaxStages + 1];
    double f[kMaxStages + 1];

    // Diagnosis-rate intervals: breakpoints T_0..T_{n_intervals+1}, increments d[k][j] and
    // their running sums sum_before[k][i] = d[k][1] + ... + d[k][i-1], added left to right.
    int n_intervals;
    double T[kMaxTc + 1];
    double d[kMaxStages + 1][kMaxIntervals + 1];
    double sum_before[kMaxStages + 1][kMaxIntervals + 2];

    // Incidence.
    int spline_type;
    int spline_order;
    double min_year, max_year;            // as reals
    double min_year_real, max_year_real;  // incidence window
    bool curvature_on;                    // param_smooth_2 > 0
    SplineData spline;

    // Cohort follow-up: rates at rate_eval_time, fixed for the whole integration, and the
    // warnings their lookup gave (repeated at every evaluation, as a fresh lookup would).
    double rate_eval_time;
    double cohort_delta[kRateSlots];
    int cohort_warn_interval;   // interval index when < 1, else 1
    bool cohort_warn_aids;

    // Set by the full model's right-hand side when the incidence curve is negative at some
    // evaluation; the solution turns it into LL_penalty.
    bool negative_incidence;

    // What the full model's right-hand side computed at its last two times that depends on
    // time alone (rates, the incidence curve's factor, its curvature).  The integrator
    // evaluates the end of each step twice, as the last stage of the step and as the start
    // of the next one, with another stage in between; the second time reuses the first's
    // values, which are the same numbers.  Reset by Model_PrepareContext.
    struct TimeTerms {
        double t;
        double delta[kRateSlots];
        int interval;        // interval index of the rate lookup (warned about when < 1)
        bool aids;           // the AIDS-stage rate differs from the AIDS diagnosis rate
        bool has_lambda, has_kappa;
        double lambda, kappa;
    };
    mutable TimeTerms time_terms[2];
    mutable int time_terms_next;
    // The knot interval of the incidence curve's last evaluation, where the next one starts
    // looking.  Reset by Model_PrepareContext.
    int spline_hint;
};

// Snapshot of everything the right-hand sides read, from the records of fit (including the
// rates at the settings' rate_eval_time for the cohort model).  The spline weights are taken
// as they stand: the fit applies the fixed ends of the B-spline curve when it puts a
// parameter vector into the records (Fit_ApplyParams).  No record is written.
void Model_PrepareContext(ModelContext &ctx, const FitContext &fit);
// Recomputes the cohort rates of ctx at time t (and keeps t as its rate_eval_time).
void Model_SetCohortRateTime(ModelContext &ctx, double t);
// How far the robust strategy's rate proposals lie below zero: the sum over CD4 stages and
// breakpoints of (floor - running sum of the increments)^2 where the sum is below its floor
// (0, or -d4_fac for the lowest CD4 stage), from the increments in delta_m.  0 when every
// proposed rate is possible.
double Model_RateDeficit(const ModelParams &p);

// Fills delta[1..n_stages_all] with the diagnosis rates at calendar time t (entry
// n_stages_all = 0).  Times at or after the last breakpoint get the rates reached at that
// breakpoint (the last interval completed, held constant).  delta needs kRateSlots entries.
void Model_GetDelta(const FitContext &fit, double *delta, double t);
void Model_GetDelta(const ModelContext &ctx, double *delta, double t);

// The rate lookup of the right-hand side without its warnings: delta as Model_GetDelta fills
// it, interval receives the interval index (< 1 before the first breakpoint).
void Model_LookupDelta(const ModelContext &ctx, double *delta, double t, int &interval);

// The two warnings of the rate lookup: a time before the first breakpoint (interval i < 1)
// and an AIDS-stage rate that differs from the AIDS diagnosis rate.
void Model_WarnInterval(int i, double t);
void Model_WarnAids();

// Right-hand side of the full model (3n + 6 equations); ctx is the ModelContext of the
// solution (Model_PrepareContext), never null.  Flags negative_incidence in ctx when the
// incidence curve is negative at t.
void Model_Derivs(double t, const double *y, double *dydt, void *ctx);
// Right-hand side of the cohort follow-up (2n + 1 equations); rates from rate_eval_time of
// ctx (a prepared ModelContext, never null).
void Model_CohortDerivs(double t, const double *y, double *dydt, void *ctx);

// odeint of the full model (3n + 6 equations) and of the cohort follow-up (2n + 1) with the
// right-hand side inlined into the integrator's stages: the same steps and numbers as odeint
// with Model_Derivs / Model_CohortDerivs.  Returns false when x2 was not reached within the
// step limit (y unchanged, nothing logged: the caller reports it).
bool Model_IntegrateFull(ModelContext &ctx, double *y, double x1, double x2, double eps, double h1);
bool Model_IntegrateCohort(ModelContext &ctx, double *y, double x1, double x2, double eps, double h1);

}  // namespace tarn
