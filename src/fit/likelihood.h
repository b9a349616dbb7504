// The objective of the incidence-method fit: deviances of the four data components, the
// smoothness terms and the penalties; goodness-of-fit statistics.
//
// The parameter vector p[1..n], n = n_beta + n_theta_free, holds first the diagnosis-rate
// parameters, then the estimated spline weights.  Only the last model year slot is never
// fitted: every sum runs over the year slots 1..n_eval_years - 1.
#pragma once

namespace tarn {

// Puts p into the diagnosis-rate parameters and spline weights, solves the model and returns
// the objective (deviances + weighted smoothness terms + 1e10 per violated constraint);
// leaves the totals, per-year contributions and LL_Total in ModelResults.
double Fit_LLTotal(double *p);

// One data component from the current model outputs (no model solution): writes the per-year
// contribution of each fitted cell and returns the component total, penalties included.
double Fit_LLHiv();
double Fit_LLCd4(int k);
double Fit_LLHivAids();
double Fit_LLAids();

// Raw smoothness penalties of the current spline weights (no weight applied).
double Fit_SmoothRel();
double Fit_SmoothSq();

// p[1..n_beta] = beta values, p[n_beta + j] = theta_est[j] values.
void Fit_GetParamVector(double *p);

// Fitted-cell counts, Pearson statistic and the Poisson and negative binomial deviances over
// all fitted cells, from the current model outputs.
void Fit_GoodnessOfFit();

// Re-evaluates the objective at the current estimates and logs its components.
void Fit_PrintLL();

// Deviance of one observed count y against an expected count mu > 0: Poisson when
// fit_dist = 1, negative binomial with dispersion r otherwise.
double Fit_UnitDeviance(double y, double mu, int fit_dist, double r);

}  // namespace tarn
