// Negative binomial dispersions of the main fit, estimated by maximum likelihood on the
// expected counts of the Poisson fit: the roots of the score in the dispersion.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// Score (derivative of the log-likelihood in r) summed over the fitted cells of ctx: type 0
// the AIDS cells with r_AIDS, type 1 the HIV/AIDS, HIV and CD4 cells with their dispersions.
double Fit_DispersionScore(const FitContext &ctx, int type);
// In the root finder's form, data the FitContext.
double Fit_DispersionScoreAids(double x, void *ctx);   // sets r_AIDS = x
double Fit_DispersionScoreRest(double x, void *ctx);   // sets r_AIDSPos = r_Pos = r_PosCD4 = x

// The dispersion r_shared of one Gamma(r, 1/r) multiplier per year shared by the year's
// fitted diagnosis cells, by maximum likelihood on the expected counts in ctx: the year's
// cells are then negative multinomial, and r enters only through the yearly totals, which
// are negative binomial.  1e5 (the top of the range) when the totals show no overdispersion.
double Fit_SharedDispersion(const FitContext &ctx);
// The dispersion a bootstrap scheme draws with, corrected for the fit: the r at which the
// Pearson statistic under the variance mu + mu^2 / r equals its degrees of freedom, the
// units less `fitted` parameters (at most half the units).  The units are the yearly totals
// of the fitted diagnosis cells for scheme 2 and the cells themselves for scheme 1, those
// with at least 5 expected.  On data
// simulated with a known dispersion the maximum-likelihood values are biased upwards (too
// little spread: the fit follows part of the noise); these are not (docs/validation.md).
double Fit_DrawDispersion(const FitContext &ctx, int scheme, int fitted);
// Log-likelihood of the fitted diagnosis cells (less the ln y! terms shared by both) with
// dispersion r: scheme 1 every cell negative binomial on its own, scheme 2 the cells of a
// year sharing one gamma multiplier.
double Fit_DiagnosisLogLik(const FitContext &ctx, int scheme, double r);
// After the dispersions of the main fit: the bootstrap scheme in force (bs_scheme_used) and
// the dispersion it draws with (r_draw; 0 under the standard procedure's own scheme).  The setting bs_scheme 1 or 2 is followed; 0 keeps 1 under the standard
// procedure, and under the robust strategy takes the shared scheme unless the independent
// one's log-likelihood is higher by more than 1.  Logged.
void Fit_ChooseBootstrapScheme(FitContext &ctx);

// The digamma function: recurrence up past 5, then the asymptotic series.
double Fit_Digamma(double x);

// Root of f(x, data) between x1 and x2 to the tolerance tol (Brent's method); 0.0 after 100
// iterations without convergence.
double Min_RootBrent(double (*f)(double x, void *data), void *data, double x1, double x2,
                     double tol);

}  // namespace tarn
