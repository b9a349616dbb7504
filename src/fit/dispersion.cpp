// Negative binomial dispersions by root finding on the score.
//
// The dispersions are estimated after the Poisson fit, holding its expected counts fixed:
// the score of the negative binomial log-likelihood in r,
//     psi(r + y) - psi(r) + (mu - y) / (r + mu) + ln(r / (r + mu)),
// summed over the fitted cells, is zero at the estimate.  One dispersion is shared by the
// AIDS counts, another by all diagnosis counts (HIV/AIDS, HIV and by CD4 category).
#include <cmath>

#include "base/log.h"
#include "base/rand_seeded.h"
#include "config/fit_context.h"
#include "config/fit_strategy.h"
#include "fit/dispersion.h"

namespace tarn {
namespace {

double CellScore(double y, double mu, double r) {
    return Fit_Digamma(r + y) - Fit_Digamma(r) + (mu - y) / (r + mu) + std::log(r / (r + mu));
}

bool InWindow(double year, double lo, double hi) { return lo <= year && year <= hi; }

int LastScoredSlot(const ModelSettings &s) {
    return s.n_eval_years - 1 < kMaxYears ? s.n_eval_years - 1 : kMaxYears;
}

// Visits the fitted diagnosis cells of year slot i in the likelihood's order (HIV/AIDS, the
// total outside the CD4 window, the CD4 categories), as visit(observed, expected, r) with
// the cell's dispersion; only cells with a positive expected count.
template <class Visit>
void ForDiagnosisCells(const FitContext &ctx, int i, Visit &&visit) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &mp = *ctx.params;
    const ModelResults &res = *ctx.results;
    const ObsData &obs = *ctx.obs;
    const int n_stages = mp.n_stages;
    const int n_cd4 = mp.n_cd4 < 4 ? mp.n_cd4 : 4;
    const double year = res.year[i];
    if (n_stages >= 1 && n_stages < kStageCols) {
        const double mu = res.N_CD4_Obs_M[i][n_stages];
        if (mu > 0.0 && InWindow(year, s.fit_hivaids_min_year, s.fit_hivaids_max_year))
            visit(obs.cd4[i][n_stages], mu, mp.r_AIDSPos.value);
    }
    {
        // Total diagnoses count only in years where the split by CD4 is not fitted.
        const double mu = res.N_HIV_Obs_M[i];
        if (mu > 0.0 && InWindow(year, s.fit_pos_min_year, s.fit_pos_max_year) &&
            (year < s.fit_cd4_min_year || year > s.fit_cd4_max_year))
            visit(obs.hiv[i], mu, mp.r_Pos.value);
    }
    for (int k = 1; k <= n_cd4; ++k) {
        const double mu = res.N_CD4_Obs_M[i][k];
        if (mu > 0.0 && InWindow(year, s.fit_cd4_min_year, s.fit_cd4_max_year))
            visit(obs.cd4[i][k], mu, mp.r_PosCD4.value);
    }
}

// ln of the negative binomial probability of y with mean mu and size r, without the
// -ln y! that every model of the same counts shares.
double NegBinLogLik(double y, double mu, double r) {
    return Math_LogGamma(r + y) - Math_LogGamma(r) + r * std::log(r / (r + mu)) +
           y * std::log(mu / (r + mu));
}

// A year's fitted diagnosis cells pooled: observed and expected totals.
struct YearTotal {
    double observed = 0.0, expected = 0.0;
    int cells = 0;
};

YearTotal YearDiagnoses(const FitContext &ctx, int i) {
    YearTotal t;
    ForDiagnosisCells(ctx, i, [&](double y, double mu, double) {
        t.observed += y;
        t.expected += mu;
        ++t.cells;
    });
    return t;
}

double SharedScore(double r, void *data) {
    const FitContext &ctx = *static_cast<const FitContext *>(data);
    double sum = 0.0;
    for (int i = 1, last = LastScoredSlot(*ctx.settings); i <= last; ++i) {
        const YearTotal t = YearDiagnoses(ctx, i);
        if (t.cells > 0) sum += CellScore(t.observed, t.expected, r);
    }
    return sum;
}

constexpr double kSharedMin = 1.0, kSharedMax = 100000.0;  // the range of the other dispersions
// The original scheme is chosen only when its log-likelihood is higher by more than this.
// Both models have one dispersion.  In years where only the total is fitted (before CD4
// counts are reported) their likelihoods are the same, but the dispersion there is that of
// the year's total, which only the shared scheme draws with; on data without
// overdispersion both tend to the same Poisson draws.
constexpr double kSchemeMargin = 1.0;

struct PearsonData {
    const FitContext *ctx;
    bool pooled;     // the yearly totals (shared scheme) or every cell (independent counts)
    double target;   // their degrees of freedom
};

// Units with an expected count below this are left out of the moment estimate: their Pearson
// terms say almost nothing about the dispersion (the Poisson part of the variance dominates)
// but a single count of 1 where 0.02 is expected adds 50 to the statistic, which the other
// terms can only meet with a dispersion at the bottom of the range (the usual rule of at
// least 5 expected for a Pearson statistic).
constexpr double kMinPearsonMean = 5.0;

bool InMoment(double mu) { return mu >= kMinPearsonMean; }

double PearsonTerm(double y, double mu, double r) {
    const double e = y - mu;
    return e * e / (mu + mu * mu / r);
}

// Pearson statistic under the variance mu + mu^2 / r, less its degrees of freedom:
// increasing in r.
double PearsonExcess(double r, void *data) {
    const PearsonData &d = *static_cast<const PearsonData *>(data);
    double x2 = 0.0;
    for (int i = 1, last = LastScoredSlot(*d.ctx->settings); i <= last; ++i) {
        if (d.pooled) {
            const YearTotal t = YearDiagnoses(*d.ctx, i);
            if (t.cells > 0 && InMoment(t.expected)) x2 += PearsonTerm(t.observed, t.expected, r);
        } else {
            ForDiagnosisCells(*d.ctx, i, [&](double y, double mu, double) {
                if (InMoment(mu)) x2 += PearsonTerm(y, mu, r);
            });
        }
    }
    return x2 - d.target;
}

}  // namespace

double Fit_SharedDispersion(const FitContext &ctx) {
    FitContext c = ctx;
    if (!(SharedScore(kSharedMax, &c) < 0.0)) return kSharedMax;   // no shared overdispersion seen
    if (!(SharedScore(kSharedMin, &c) > 0.0)) return kSharedMin;
    return Min_RootBrent(SharedScore, &c, kSharedMin, kSharedMax, 1e-05);
}

double Fit_DrawDispersion(const FitContext &ctx, int scheme, int fitted) {
    int units = 0;   // years with fitted diagnoses, or fitted cells, with 5 or more expected
    for (int i = 1, last = LastScoredSlot(*ctx.settings); i <= last; ++i) {
        if (scheme == 2) {
            const YearTotal t = YearDiagnoses(ctx, i);
            if (t.cells > 0 && InMoment(t.expected)) ++units;
        } else {
            ForDiagnosisCells(ctx, i, [&](double, double mu, double) { units += InMoment(mu) ? 1 : 0; });
        }
    }
    if (units < 2) return kSharedMax;
    const int p = fitted < units / 2 ? fitted : units / 2;
    PearsonData d{&ctx, scheme == 2, static_cast<double>(units - p)};
    if (!(PearsonExcess(kSharedMax, &d) > 0.0)) return kSharedMax;   // no more spread than Poisson
    if (!(PearsonExcess(kSharedMin, &d) < 0.0)) return kSharedMin;
    return Min_RootBrent(PearsonExcess, &d, kSharedMin, kSharedMax, 1e-05);
}

double Fit_DiagnosisLogLik(const FitContext &ctx, int scheme, double r) {
    double ll = 0.0;
    for (int i = 1, last = LastScoredSlot(*ctx.settings); i <= last; ++i) {
        if (scheme == 2) {
            // The negative multinomial: Poisson cells sharing one Gamma(r, 1/r) multiplier,
            // i.e. a negative binomial year total times the multinomial split of it.
            YearTotal t;
            double split = 0.0;
            ForDiagnosisCells(ctx, i, [&](double y, double mu, double) {
                t.observed += y;
                t.expected += mu;
                ++t.cells;
                split += y * std::log(mu);
            });
            if (t.cells == 0) continue;
            ll += Math_LogGamma(r + t.observed) - Math_LogGamma(r) +
                  r * std::log(r / (r + t.expected)) + split -
                  t.observed * std::log(r + t.expected);
        } else {
            ForDiagnosisCells(ctx, i, [&](double y, double mu, double) { ll += NegBinLogLik(y, mu, r); });
        }
    }
    return ll;
}

void Fit_ChooseBootstrapScheme(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    ModelParams &mp = *ctx.params;
    mp.bs_scheme_used = 1;
    mp.r_draw = 0.0;
    // The standard procedure keeps the original scheme and its dispersion unless the host
    // asks for the other scheme.
    if (!Settings_PossibleCountsOnly(s) && s.bs_scheme != 2) return;

    // The choice compares the two models at their maximum-likelihood dispersions.
    const double r_ml = Fit_SharedDispersion(ctx);
    const double ll_shared = Fit_DiagnosisLogLik(ctx, 2, r_ml);
    const double ll_independent = Fit_DiagnosisLogLik(ctx, 1, mp.r_Pos.value);
    if (s.bs_scheme == 1 || s.bs_scheme == 2) {
        mp.bs_scheme_used = s.bs_scheme;
    } else {
        mp.bs_scheme_used = ll_independent > ll_shared + kSchemeMargin ? 1 : 2;
    }
    // The samples are drawn with a dispersion corrected for the fit, which follows part of
    // the data's noise and leaves less spread in its residuals.  The yearly totals are shaped
    // by the spline weights and the diagnosis rates of each interval; every cell by all the
    // parameters.
    const int intervals = mp.n_intervals < 0 ? 0 : mp.n_intervals;
    mp.r_draw = mp.bs_scheme_used == 2
                    ? Fit_DrawDispersion(ctx, 2, mp.n_theta_free + intervals)
                    : Fit_DrawDispersion(ctx, 1, mp.n_beta + mp.n_theta_free);
    Log_Print("overdispersion shared by the stages of a year : r = %lf ; log-likelihood %lf "
              "shared, %lf independent (r_rest)\n",
              r_ml, ll_shared, ll_independent);
    Log_Print("bootstrap scheme %d (%s, %s), drawn with r = %lf (corrected for the fitted "
              "parameters)\n",
              mp.bs_scheme_used,
              mp.bs_scheme_used == 2 ? "a yearly multiplier shared by the stages"
                                     : "independent stage counts",
              s.bs_scheme == 0 ? "chosen from the data" : "as set", mp.r_draw);
}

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

    double sum = 0.0;
    for (int i = 1, last = LastScoredSlot(s); i <= last; ++i) {
        if (type == 0) {
            const double mu = res.N_AIDS_M[i];
            if (mu > 0.0 && InWindow(res.year[i], s.fit_aids_min_year, s.fit_aids_max_year))
                sum += CellScore(obs.aids[i], mu, mp.r_AIDS.value);
            continue;
        }
        ForDiagnosisCells(ctx, i, [&](double y, double mu, double r) { sum += CellScore(y, mu, r); });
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
