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

// The digamma function: recurrence up past 5, then the asymptotic series.
double Fit_Digamma(double x);

// Root of f(x, data) between x1 and x2 to the tolerance tol (Brent's method); 0.0 after 100
// iterations without convergence.
double Min_RootBrent(double (*f)(double x, void *data), void *data, double x1, double x2,
                     double tol);

}  // namespace tarn
