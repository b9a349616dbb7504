/*
 * Estimates how many cases of recent diagnosis periods are still to be notified, and scales the
 * observed counts up for them. Cases are counted by stratum, period and delay; the counts become
 * rows of a logistic regression, whose hazards give the probability F that a case of a period has
 * been notified by the extraction. Observed over F is the adjusted count, summed into calendar
 * years with limits from the coefficients' covariance. One struct holds the coefficient layout, so
 * that design, prediction and gradient agree on it. The yearly totals can be recomputed later for
 * other coefficients, from a finished fit and the same options.
 */
#include "delay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binomial.h"
#include "normal_quantile.h"

namespace tarn_host {

namespace {

// Rounds down where C++ division rounds towards zero, so that months below 0 fall in the right
// period: FloorDiv(-1, 3) is 0 - 1 = -1, not 0.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Each branch takes exp of a number that is not positive, so a large |e| cannot turn the result
// into infinity over infinity.
double Expit(double e) { return e >= 0 ? 1.0 / (1.0 + std::exp(-e)) : std::exp(e) / (1.0 + std::exp(e)); }

// What the coefficients say about one stratum, laid out once: the design of the hazards
// (which alpha a delay has, the trend value of a period).
struct HazardModel {
    int last_period = 0;              // T
    int first_period = 0;             // t0
    int longest = 0;                  // Dmax
    int units_per_year = 4;
    bool trend = false;
    bool trend_by_delay = false;      // the trend's slope changes linearly with the delay
    std::vector<int> alpha_of_delay;  // -1: a delay never seen, hazard 0
    int parameters = 0;

    // Years relative to the extraction's period: 0 there and negative before, -1 for four quarters
    // back. The alphas are therefore the log-odds of the hazards at the extraction's period.
    double TrendValue(int t) const { return static_cast<double>(t - last_period) / units_per_year; }
    double DelayShare(int d) const { return static_cast<double>(d) / longest; }
    // Coefficients are ordered alphas first, then the trend, then its change with the delay. The
    // number of alphas is thus also the index of the trend's coefficient.
    int Alphas() const { return parameters - (trend ? 1 : 0) - (trend_by_delay ? 1 : 0); }

    // The trend's columns of the design for period t and delay d (added to the gradient
    // with the factor `scale`).
    void AddTrend(int t, int d, double scale, Eigen::VectorXd &row) const {
        if (!trend) return;
        const int a = Alphas();
        row[a] += scale * TrendValue(t);
        if (trend_by_delay) row[a + 1] += scale * TrendValue(t) * DelayShare(d);
    }

    // Only for a delay that has an alpha: the -1 of an unseen delay would index before the first
    // coefficient, so callers test for it first.
    double Eta(const Eigen::VectorXd &c, int t, int d) const {
        double eta = c[alpha_of_delay[d]];
        if (trend) {
            const int a = Alphas();
            eta += c[a] * TrendValue(t);
            if (trend_by_delay) eta += c[a + 1] * TrendValue(t) * DelayShare(d);
        }
        return eta;
    }

    // log F_t(T - t) and its gradient in the coefficients.
    double LogNotified(const Eigen::VectorXd &c, int t, Eigen::VectorXd &gradient) const {
        // Also sizes the vector, so the caller may pass an empty one.
        gradient.setZero(parameters);
        double log_f = 0;
        // F is the product of 1 - g(d) over the delays that period t is too recent to show. With T
        // = 10, t = 8 and a longest delay of 4 these are d = 3 and 4; a period at least the
        // longest delay old has none and gets F = 1.
        for (int d = last_period - t + 1; d <= longest; ++d) {
            if (d < 1 || alpha_of_delay[d] < 0) continue;
            const double g = Expit(Eta(c, t, d));
            log_f += std::log1p(-g);
            // d log(1 - g) / d eta = -g
            gradient[alpha_of_delay[d]] -= g;
            AddTrend(t, d, -g, gradient);
        }
        return log_f;
    }
};

// Periods are visited in time order, so those of one year are adjacent and a year is closed when
// the next begins. observed is indexed from the model's first period. A null covariance leaves out
// the standard deviations and limits.
void FillPeriodsAndYears(const HazardModel &model, const std::vector<double> &observed,
                         const Eigen::VectorXd &c, const Eigen::MatrixXd *covariance, double z,
                         int months_per_unit, std::vector<DelayPeriod> &periods,
                         std::vector<DelayYear> &years) {
    periods.clear();
    years.clear();
    Eigen::VectorXd grad, year_grad = Eigen::VectorXd::Zero(model.parameters);
    for (int t = model.first_period; t <= model.last_period; ++t) {
        DelayPeriod p;
        p.first_month = t * months_per_unit;
        p.observed = observed[t - model.first_period];
        const double log_f = model.LogNotified(c, t, grad);
        p.notified = std::exp(log_f);
        // With 10 cases observed and F = 0.8 the adjusted count is 12.5.
        p.adjusted = p.observed / p.notified;
        // Delta method: the variance of log F is gradient' * covariance * gradient. The max keeps
        // a tiny negative rounding result out of the square root.
        if (covariance) p.log_sd = std::sqrt(std::max(0.0, grad.dot(*covariance * grad)));
        const int year = FloorDiv(p.first_month, 12);
        if (years.empty() || years.back().year != year) {
            if (!years.empty() && covariance) {
                DelayYear &y = years.back();
                // The standard deviation of the year's adjusted count, divided by that count,
                // approximates the one on the log scale. The limits are therefore multiplicative,
                // and the lower one stops at 1 because an adjusted count cannot be below the
                // observed.
                const double sd_log = y.adjusted > 0 ? std::sqrt(std::max(0.0, year_grad.dot(*covariance * year_grad))) / y.adjusted : 0;
                y.factor_lower = std::max(1.0, y.factor * std::exp(-z * sd_log));
                y.factor_upper = y.factor * std::exp(z * sd_log);
            }
            year_grad.setZero();
            years.push_back(DelayYear{year, 0, 0, 1, 1, 1});
        }
        DelayYear &y = years.back();
        y.observed += p.observed;
        y.adjusted += p.adjusted;
        // A year without observed cases keeps the factor 1 instead of dividing by zero.
        y.factor = y.observed > 0 ? y.adjusted / y.observed : 1;
        // d adjusted / d c = -adjusted * d log F / d c
        year_grad -= p.adjusted * grad;
        periods.push_back(p);
    }
    // The last year has no successor to close it in the loop, so its limits are set here by the
    // same formulas.
    if (!years.empty() && covariance) {
        DelayYear &y = years.back();
        const double sd_log = y.adjusted > 0 ? std::sqrt(std::max(0.0, year_grad.dot(*covariance * year_grad))) / y.adjusted : 0;
        y.factor_lower = std::max(1.0, y.factor * std::exp(-z * sd_log));
        y.factor_upper = y.factor * std::exp(z * sd_log);
    }
}

// Rebuilds the hazard model of a fit from its own records.
HazardModel ModelOf(const DelayFit &fit, const DelayOptions &options) {
    HazardModel m;
    m.last_period = FloorDiv(options.extraction_month, options.months_per_unit);
    // first_month was stored as t * months_per_unit, so the division gives back t exactly. There
    // must be at least one period; the caller checks that.
    m.first_period = FloorDiv(fit.periods.front().first_month, options.months_per_unit);
    m.longest = options.longest_delay;
    m.units_per_year = 12 / options.months_per_unit;
    m.trend = options.trend;
    // Must stay the same rule as in Adjust_EstimateDelay, or Alphas() would point at the wrong
    // coefficient.
    m.trend_by_delay = options.trend && fit.delay_of_alpha.size() >= 2;
    m.alpha_of_delay.assign(m.longest + 1, -1);
    for (size_t k = 0; k < fit.delay_of_alpha.size(); ++k) m.alpha_of_delay[fit.delay_of_alpha[k]] = static_cast<int>(k);
    m.parameters = static_cast<int>(fit.coefficients.size());
    return m;
}

}  // namespace

// Checks the options, then handles each stratum on its own: check and count the cases, build the
// binomial rows, fit, derive hazards and yearly factors. On failure fits keeps the strata finished
// before it, so callers must go by the return value.
bool Adjust_EstimateDelay(const std::vector<DelayCase> &cases, const DelayOptions &options,
                          std::vector<DelayFit> &fits, std::string &error) {
    fits.clear();
    const int mpu = options.months_per_unit;
    if (mpu < 1 || 12 % mpu != 0) {
        error = "the delay's time unit must divide the year (1 month or 3 months)";
        return false;
    }
    if (options.longest_delay < 1 || options.longest_delay > 240) {
        error = "the longest delay must be between 1 and 240 time units";
        return false;
    }
    if (options.strata < 1) {
        error = "the delay estimate needs at least one stratum";
        return false;
    }
    // Written as a negation so that NaN is refused too.
    if (!(options.level > 0 && options.level < 1)) {
        error = "the level of the delay limits must lie between 0 and 1";
        return false;
    }
    const double z = NormalQuantile(0.5 + options.level / 2);
    if (options.window_years < 0 || options.window_years > 1000) {
        error = "the window of the delay estimate must be 0 (every year) or 1 to 1000 years";
        return false;
    }
    const int last = FloorDiv(options.extraction_month, mpu);
    const int longest = options.longest_delay;
    // How many periods back from the extraction's inform the estimate (0: every period).
    const int window = options.window_years == 0 ? 0 : std::max(options.window_years * (12 / mpu), longest + 12 / mpu);

    for (int s = 0; s < options.strata; ++s) {
        // Messages name the stratum when there are several.
        const std::string where = options.strata > 1 ? "stratum " + std::to_string(s + 1) + ": " : "";
        DelayFit fit;
        fit.stratum = s;
        int first = last;
        // Each pass checks the stratum number of every case, so an invalid one is found in the
        // first pass whatever its stratum.
        for (const DelayCase &c : cases) {
            if (c.stratum < 0 || c.stratum >= options.strata) {
                error = "a case of the delay estimate has no valid stratum";
                return false;
            }
            if (c.stratum != s) continue;
            if (c.notification_month < c.diagnosis_month) {
                error = where + "a case is notified before its diagnosis";
                return false;
            }
            if (c.notification_month > options.extraction_month) {
                error = where + "a case is notified after the extraction date";
                return false;
            }
            // The negated comparison also catches NaN. Positive counts let a total of 0 below mean
            // that the stratum has no case.
            if (!(c.count > 0) || !std::isfinite(c.count)) {
                error = where + "a count of cases is not a positive number";
                return false;
            }
            first = std::min(first, FloorDiv(c.diagnosis_month, mpu));
            fit.cases += c.count;
        }
        if (fit.cases == 0) {
            error = where + "no case to estimate the delay from";
            return false;
        }
        // n(t, d) for the delays up to the longest, and every notified case by period.
        const int periods = last - first + 1;
        // n is a flat table with one row per period and longest + 1 columns, for delays 0 to
        // longest.
        std::vector<double> n(static_cast<size_t>(periods) * (longest + 1), 0.0), observed(periods, 0.0);
        for (const DelayCase &c : cases) {
            if (c.stratum != s) continue;
            const int t = FloorDiv(c.diagnosis_month, mpu);
            // The delay is a difference of periods, not of months: with quarters, months 2 and 3
            // are one unit apart, months 0 and 2 none.
            const int d = FloorDiv(c.notification_month, mpu) - t;
            // Cases beyond the longest delay count as observed but stay out of n, so they enter
            // the adjusted totals and not the hazards.
            observed[t - first] += c.count;
            if (d > longest) {
                fit.beyond_longest += c.count;
                continue;
            }
            n[static_cast<size_t>(t - first) * (longest + 1) + d] += c.count;
        }
        auto count = [&](int t, int d) { return n[static_cast<size_t>(t - first) * (longest + 1) + d]; };

        HazardModel model;
        model.last_period = last;
        model.first_period = first;
        model.longest = longest;
        model.units_per_year = 12 / mpu;
        model.trend = options.trend;
        model.alpha_of_delay.assign(longest + 1, -1);
        // The binomial rows: delay d among the cases of period t with delay at most d, for
        // the periods old enough to show delay d.  A delay never seen gets no alpha: its
        // maximum-likelihood hazard is 0, on the boundary.
        std::vector<int> row_t, row_d;
        std::vector<double> row_y, row_n;
        for (int d = 1; d <= longest; ++d) {
            double seen = 0, at_risk = 0;
            const size_t start = row_t.size();
            // t + d <= last keeps the periods that have had time to show delay d. The window is at
            // least the longest delay plus a year, so it alone still leaves a year of periods for
            // that delay.
            for (int t = window > 0 ? std::max(first, last - window + 1) : first; t + d <= last; ++t) {
                double r = 0;
                // Cases with a longer delay are left out, which makes the hazard P(D = d | D <=
                // d). A period with 6, 3 and 1 cases at delays 0, 1 and 2 gives 3 of 9 for d = 1
                // and 1 of 10 for d = 2.
                for (int j = 0; j <= d; ++j) r += count(t, j);
                if (r <= 0) continue;
                row_t.push_back(t);
                row_d.push_back(d);
                row_y.push_back(count(t, d));
                row_n.push_back(r);
                seen += count(t, d);
                at_risk += r;
            }
            if (at_risk <= 0) {
                char msg[160];
                std::snprintf(msg, sizeof msg,
                              "no case diagnosed early enough to show a delay of %d units; shorten the longest delay",
                              d);
                error = where + msg;
                return false;
            }
            // The rows already added for this delay are taken back, since the design has no alpha
            // column for them.
            if (seen <= 0) {
                row_t.resize(start);
                row_d.resize(start);
                row_y.resize(start);
                row_n.resize(start);
                continue;
            }
            model.alpha_of_delay[d] = static_cast<int>(fit.delay_of_alpha.size());
            fit.delay_of_alpha.push_back(d);
        }
        const int alphas = static_cast<int>(fit.delay_of_alpha.size());
        // The slope's change with the delay needs two delays to be told from their levels.
        model.trend_by_delay = options.trend && alphas >= 2;
        model.parameters = alphas + (options.trend ? 1 : 0) + (model.trend_by_delay ? 1 : 0);
        if (model.parameters == 0) {
            // Every case notified in its period of diagnosis: nothing is missing.
            fit.coefficients.resize(0);
            fit.covariance.resize(0, 0);
        } else {
            const Eigen::Index rows = static_cast<Eigen::Index>(row_t.size());
            Eigen::MatrixXd x = Eigen::MatrixXd::Zero(rows, model.parameters);
            Eigen::VectorXd y(rows), trials(rows), row(model.parameters);
            for (Eigen::Index i = 0; i < rows; ++i) {
                row.setZero();
                // Each row has a 1 in the column of its own delay's alpha, which acts as that
                // delay's intercept.
                row[model.alpha_of_delay[row_d[i]]] = 1.0;
                model.AddTrend(row_t[i], row_d[i], 1.0, row);
                x.row(i) = row.transpose();
                y[i] = row_y[i];
                trials[i] = row_n[i];
            }
            BinomialFit b;
            if (!Adjust_FitBinomial(x, y, trials, b, error)) {
                error = where + error;
                return false;
            }
            fit.coefficients = b.coefficients;
            fit.covariance = b.covariance;
        }
        // The distribution at the extraction's period: P(D = d) = g(d) F(d).
        fit.hazard.assign(longest + 1, 0.0);
        fit.distribution.assign(longest + 1, 0.0);
        // A case with delay at most 0 has delay 0, so this hazard is 1 and the distribution sums
        // to 1.
        fit.hazard[0] = 1.0;
        for (int d = 1; d <= longest; ++d)
            if (model.alpha_of_delay[d] >= 0) fit.hazard[d] = Expit(model.Eta(fit.coefficients, last, d));
        double f = 1.0;  // F(d), from the longest delay down
        // Goes down because F(d) is the product of 1 - g over the longer delays. Hazards 1, 1/3
        // and 1/10 give 0.1 for d = 2, then 0.9 / 3 = 0.3, then 0.6.
        for (int d = longest; d >= 0; --d) {
            fit.distribution[d] = fit.hazard[d] * f;
            f *= 1.0 - fit.hazard[d];
        }
        FillPeriodsAndYears(model, observed, fit.coefficients, &fit.covariance, z, mpu, fit.periods, fit.years);
        fits.push_back(std::move(fit));
    }
    return true;
}

// Repeats only the last step of the estimate, with the caller's coefficients on the fit's observed
// counts, and returns one total per year in the order of fit.years. The options must be those of
// the fit, as the periods and coefficient layout are rebuilt from them. A fit without periods or a
// wrong number of coefficients gives an empty result.
void Adjust_DelayAdjustedYears(const DelayFit &fit, const DelayOptions &options,
                               const Eigen::VectorXd &coefficients,
                               std::vector<double> &adjusted_by_year) {
    adjusted_by_year.clear();
    if (fit.periods.empty() || coefficients.size() != fit.coefficients.size()) return;
    const HazardModel model = ModelOf(fit, options);
    std::vector<double> observed;
    for (const DelayPeriod &p : fit.periods) observed.push_back(p.observed);
    std::vector<DelayPeriod> periods;
    std::vector<DelayYear> years;
    // No covariance is passed, so no limits are computed and the z of 0 is not used.
    FillPeriodsAndYears(model, observed, coefficients, nullptr, 0, options.months_per_unit, periods, years);
    for (const DelayYear &y : years) adjusted_by_year.push_back(y.adjusted);
}

}  // namespace tarn_host
