// Negative binomial dispersions by root finding on the score.
//
// The dispersions are estimated after the Poisson fit, holding its expected counts fixed:
// the score of the negative binomial log-likelihood in r,
//     psi(r + y) - psi(r) + (mu - y) / (r + mu) + ln(r / (r + mu)),
// summed over the fitted cells, is zero at the estimate.  One dispersion is shared by the
// AIDS counts, another by all diagnosis counts (HIV/AIDS, HIV and by CD4 category).
#include <cmath>

#include "base/log.h"
#include "config/fit_context.h"
#include "fit/dispersion.h"

namespace tarn {
namespace {

double CellScore(double y, double mu, double r) {
    return Fit_Digamma(r + y) - Fit_Digamma(r) + (mu - y) / (r + mu) + std::log(r / (r + mu));
}

bool InWindow(double year, double lo, double hi) { return lo <= year && year <= hi; }

}  // namespace

double Fit_Digamma(double x) {
    double acc = 0.0;
    while (x <= 5.0) {
        acc -= 1.0 / x;
        x += 1.0;
    }
    const double m = 1.0 / (x * x);
    const double series =
        m * (-1.0 / 12 +
             m * (1.0 / 120 +
                  m * (-1.0 / 252 +
                       m * (1.0 / 240 +
                            m * (-1.0 / 132 +
                                 m * (691.0 / 32760 + m * (-1.0 / 12 + m * 3617.0 / 8160)))))));
    return std::log(x) + acc - 0.5 / x + series;
}

double Fit_DispersionScore(const FitContext &ctx, int type) {
    if (Log_Cancelled()) return 0.0;
    const ModelSettings &s = *ctx.settings;
    const ModelParams &mp = *ctx.params;
    const ModelResults &res = *ctx.results;
    const ObsData &obs = *ctx.obs;
    const int n_stages = mp.n_stages;
    const int n_cd4 = mp.n_cd4 < 4 ? mp.n_cd4 : 4;
    const int last = s.n_eval_years - 1 < kMaxYears ? s.n_eval_years - 1 : kMaxYears;

    double sum = 0.0;
    for (int i = 1; i <= last; ++i) {
        const double year = res.year[i];
        if (type == 0) {
            const double mu = res.N_AIDS_M[i];
            if (mu > 0.0 && InWindow(year, s.fit_aids_min_year, s.fit_aids_max_year))
                sum += CellScore(obs.aids[i], mu, mp.r_AIDS.value);
            continue;
        }
        if (n_stages >= 1 && n_stages < kStageCols) {
            const double mu = res.N_CD4_Obs_M[i][n_stages];
            if (mu > 0.0 && InWindow(year, s.fit_hivaids_min_year, s.fit_hivaids_max_year))
                sum += CellScore(obs.cd4[i][n_stages], mu, mp.r_AIDSPos.value);
        }
        {
            // Total diagnoses count only in years where the split by CD4 is not fitted.
            const double mu = res.N_HIV_Obs_M[i];
            if (mu > 0.0 && InWindow(year, s.fit_pos_min_year, s.fit_pos_max_year) &&
                (year < s.fit_cd4_min_year || year > s.fit_cd4_max_year))
                sum += CellScore(obs.hiv[i], mu, mp.r_Pos.value);
        }
        for (int k = 1; k <= n_cd4; ++k) {
            const double mu = res.N_CD4_Obs_M[i][k];
            if (mu > 0.0 && InWindow(year, s.fit_cd4_min_year, s.fit_cd4_max_year))
                sum += CellScore(obs.cd4[i][k], mu, mp.r_PosCD4.value);
        }
    }
    return sum;
}

double Fit_DispersionScoreAids(double x, void *ctx) {
    const FitContext &c = *static_cast<const FitContext *>(ctx);
    c.params->r_AIDS.value = x;
    return Fit_DispersionScore(c, 0);
}

double Fit_DispersionScoreRest(double x, void *ctx) {
    const FitContext &c = *static_cast<const FitContext *>(ctx);
    ModelParams &mp = *c.params;
    mp.r_AIDSPos.value = x;
    mp.r_Pos.value = x;
    mp.r_PosCD4.value = x;
    return Fit_DispersionScore(c, 1);
}

// Brent's root finder: inverse quadratic interpolation (a secant step when only two points
// are distinct), safeguarded by bisection, keeping the root bracketed between b and w.
double Min_RootBrent(double (*f)(double x, void *data), void *data, double x1, double x2,
                     double tol) {
    constexpr int kMaxIter = 100;
    constexpr double kEps = 3.0e-8;   // relative accuracy: tol1 = 6e-8 |b| + tol / 2
    double a = x1, b = x2, w = x2;
    double fa = f(a, data), fb = f(b, data);
    double fw = fb;
    double d = 0.0, e = 0.0;

    if ((fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0))
        Log_Print("Root must be bracketed in zbrent\n");

    for (int iter = 1; iter <= kMaxIter; ++iter) {
        if ((fb > 0.0 && fw > 0.0) || (fb < 0.0 && fw < 0.0)) {
            w = a;
            fw = fa;
            e = d = b - a;
        }
        if (std::fabs(fw) < std::fabs(fb)) {
            a = b;
            b = w;
            w = a;
            fa = fb;
            fb = fw;
            fw = fa;
        }
        const double tol1 = 2.0 * kEps * std::fabs(b) + 0.5 * tol;
        const double xm = 0.5 * (w - b);
        if (std::fabs(xm) <= tol1 || fb == 0.0) return b;

        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p, q;
            if (a == w) {
                p = 2.0 * xm * s;
                q = 1.0 - s;
            } else {
                const double qa = fa / fw;
                const double r = fb / fw;
                p = s * (2.0 * xm * qa * (qa - r) - (b - a) * (r - 1.0));
                q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
            }
            if (p > 0.0) q = -q;
            p = std::fabs(p);
            const double min1 = 3.0 * xm * q - std::fabs(tol1 * q);
            const double min2 = std::fabs(e * q);
            if (2.0 * p < (min1 < min2 ? min1 : min2)) {
                e = d;
                d = p / q;
            } else {
                d = xm;
                e = d;
            }
        } else {
            d = xm;
            e = d;
        }
        a = b;
        fa = fb;
        b += (std::fabs(d) > tol1) ? d : (xm >= 0.0 ? std::fabs(tol1) : -std::fabs(tol1));
        fb = f(b, data);
    }
    Log_Print("Maximum number of iterations exceeded in zbrent\n");
    return 0.0;
}

}  // namespace tarn
