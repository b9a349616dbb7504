// The objective of the incidence-method fit: deviances of the four data components, the
// smoothness terms and the penalties; goodness-of-fit statistics.
//
// The parameter vector p[1..n], n = n_beta + n_theta_free, holds first the diagnosis-rate
// parameters, then the estimated spline weights.  Only the last model year slot is never
// fitted: every sum runs over the year slots 1..n_eval_years - 1.
//
// Everything here works on the records of the fit context it is given.
#pragma once

#include "config/fit_context.h"
#include "fit/minimisers.h"

namespace tarn {

// Price of a squared rate proposal below zero (rates per year) under the rules of possible
// counts: 0.1 below costs 10 deviance units, enough to lead a minimiser back, small beside the
// invalid-region penalty.
inline constexpr double kRateDeficitWeight = 1000.0;
// The first kCheckedRates entries of the parameter vector may not exceed kMaxFirstRates.
inline constexpr double kMaxFirstRates = 2.0;
inline constexpr int kCheckedRates = 3;

// One fitted cell of the data: the year slot, the series (kCell...), the column of the
// by-stage arrays (CD4 category or the HIV/AIDS column; 0 for the totals), the observed and
// the expected count and the dispersion of its series.
inline constexpr int kCellHiv = 1, kCellCd4 = 2, kCellHivAids = 3, kCellAids = 4;
struct FitCell {
    int slot, series, column;
    double y, mu, r;
};
// The cells the deviances sum over at the current model outputs (the same windows and
// positivity rule), at most capacity of them stored; returns how many there are.
int Fit_Cells(const FitContext &ctx, FitCell *cells, int capacity);

// Puts p into the diagnosis-rate parameters and spline weights (Fit_ApplyParams), solves the
// model and returns the objective (deviances + weighted smoothness terms + 1e10 per violated
// constraint or year that could not be integrated); leaves the totals, per-year
// contributions and LL_Total in the context's ModelResults.
double Fit_LLTotal(FitContext &ctx, double *p);

// Fit_LLTotal in the minimisers' form: ctx is the FitContext.
double Fit_Objective(double *p, void *ctx);
// The objective of a fit on a worker thread.  Once the host has cancelled, the fit will not
// be kept: every further evaluation returns 0 without solving the model, so the line
// searches, simplex moves and direction-set sweeps end within a few cheap steps instead of
// finishing a fit nobody will read.
double Fit_CancellableObjective(double *p, void *ctx);
// The objective a fit on ctx minimises (ctx.objective, else Fit_Objective), and its value
// at p with ctx as its data.
MinObjective Fit_ObjectiveOf(const FitContext &ctx);
double Fit_Evaluate(FitContext &ctx, double *p);

// One data component from the current model outputs (no model solution): writes the per-year
// contribution of each fitted cell and returns the component total, penalties included.
double Fit_LLHiv(FitContext &ctx);
double Fit_LLCd4(FitContext &ctx, int k);
double Fit_LLHivAids(FitContext &ctx);
double Fit_LLAids(FitContext &ctx);

// Raw smoothness penalties of the current spline weights (no weight applied).
double Fit_SmoothRel(const FitContext &ctx);
double Fit_SmoothSq(const FitContext &ctx);

// The one packing of the parameter vector: p[1..n_beta] = beta values, p[n_beta + j] =
// theta_est[j] values (counts limited to the records' capacities), and its inverse.
void Fit_PackParams(const ModelParams &par, double *p);
void Fit_UnpackParams(ModelParams &par, const double *p);
// The model's view of p: the diagnosis-rate cells numbered by delta_p take their entry,
// the free spline weights theta[k] theirs in coefficient order, then the fixed ends of the
// B-spline curve are applied (Spline_FixEnds).
void Fit_ApplyParams(const ModelSettings &s, ModelParams &par, const double *p);

// Fitted-cell counts, Pearson statistic and the Poisson and negative binomial deviances over
// all fitted cells, from the current model outputs.
void Fit_GoodnessOfFit(FitContext &ctx);

// Re-evaluates the objective at the current estimates and logs its components.
void Fit_PrintLL(FitContext &ctx);

// Deviance of one observed count y against an expected count mu > 0: Poisson when
// fit_dist = 1, negative binomial with dispersion r otherwise.
double Fit_UnitDeviance(double y, double mu, int fit_dist, double r);

}  // namespace tarn
