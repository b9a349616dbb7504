// The reporting delay: how long after diagnosis a case is notified, estimated from the
// notified cases themselves, and the probability that a case diagnosed in a period had been
// notified by the extraction date.
//
// The data are right-truncated: a case diagnosed in period t is in the line list only if its
// delay d is at most T - t (T the extraction's period).  Within a period the observed delays
// follow the delay distribution conditioned on d <= T - t.  Its likelihood factorises in
// reverse time (Kalbfleisch and Lawless 1991; Lawless 1994) into binomial terms for the
// reverse-time hazards g(d) = P(D = d | D <= d): for each d >= 1 and each period t with
// t + d <= T, the n(t, d) cases with delay d out of the R(t, d) = n(t, 0) + ... + n(t, d)
// with delay at most d.  Then F(a) = P(D <= a) = (1 - g(a+1)) ... (1 - g(Dmax)), F(Dmax) = 1.
//
// The hazards are modelled on the logit scale, one level per delay and, with a trend, a
// linear term in the diagnosis period whose slope changes linearly with the delay:
// logit g(d, t) = alpha(d) + (beta + gamma d / Dmax) (t - T) / u, u the periods per year.
// (When delays lengthen, the long delays' hazards rise faster than the short ones': a slope
// common to all delays, fitted mostly on the short ones, leaves the recent periods'
// probabilities of notification too high.)  Without the trend the maximum-likelihood estimate
// is the closed form g(d) = N(d) / R(d), the sums over the periods that can show delay d.
// Variances come from the inverse information by the delta method.
//
// The estimate can be confined to the diagnoses of the last years (`window_years`): a trend
// that is linear over decades cannot follow delays whose hazards change fast at first and
// slowly later (or the reverse), and its slope, averaged over the whole history, is then wrong
// exactly where it is extrapolated, in the last periods, which show only the short delays.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

namespace tarn_host {

// Notified cases with the same months of diagnosis and notification (one case, or a cell of
// a table of them).  Months are counted from year 0: year * 12 + (month - 1).
struct DelayCase {
    int diagnosis_month = 0;
    int notification_month = 0;
    int stratum = 0;     // 0 .. strata - 1; each stratum has its own delay distribution
    double count = 1;    // cases (> 0)
};

struct DelayOptions {
    int extraction_month = 0;  // the month of the data extraction (the last month observed)
    int months_per_unit = 3;   // 3: delays and periods in quarters; 1: in months
    int longest_delay = 8;     // in units; longer delays are taken not to occur (F(longest) = 1)
    bool trend = false;        // a linear trend in calendar time on the logit of the hazards
    // The estimate from the diagnoses of the last this many years only (0: of every year),
    // widened to the longest delay and a year more so that a year of periods shows every delay.
    // Earlier cases are counted; they are old enough to be notified, and do not inform it.
    int window_years = 0;
    int strata = 1;
    double level = 0.95;       // of the limits
};

// Per diagnosis period of one stratum.
struct DelayPeriod {
    int first_month = 0;      // of the period
    double observed = 0;      // cases notified by the extraction
    double notified = 1;      // estimated P(notified by the extraction date)
    double log_sd = 0;        // standard deviation of log(notified), delta method
    double adjusted = 0;      // observed / notified
};

// Per calendar year of diagnosis of one stratum: the sum of its periods.
struct DelayYear {
    int year = 0;
    double observed = 0, adjusted = 0;
    double factor = 1, factor_lower = 1, factor_upper = 1;  // adjusted / observed, with limits
};

struct DelayFit {
    int stratum = 0;
    double cases = 0;          // cases of the stratum
    double beyond_longest = 0; // of them, with a delay longer than the longest (not in the estimate)
    std::vector<double> distribution;  // P(D = d), d = 0 .. longest, at the extraction's period
    std::vector<double> hazard;        // g(d) at the extraction's period (g(0) = 1)
    Eigen::VectorXd coefficients;      // alpha(d) of the delays seen (see `delay_of_alpha`), then
                                       // beta and gamma with the trend (gamma with two delays seen)
    Eigen::MatrixXd covariance;
    std::vector<int> delay_of_alpha;   // which delay each alpha belongs to
    std::vector<DelayPeriod> periods;  // every period from the first diagnosis to the extraction
    std::vector<DelayYear> years;
};

// One fit per stratum.  False, with a message naming the stratum, when the delays cannot be
// estimated (a delay after the extraction or before the diagnosis, no case at all in a
// stratum, or a distribution that puts every case at one delay).
bool Adjust_EstimateDelay(const std::vector<DelayCase> &cases, const DelayOptions &options,
                          std::vector<DelayFit> &fits, std::string &error);

// The periods' probabilities of notification and the years' adjusted counts of `fit` at
// other coefficients (a draw from their sampling distribution, for the multiple data sets):
// fills `adjusted_by_year` in the order of fit.years.
void Adjust_DelayAdjustedYears(const DelayFit &fit, const DelayOptions &options,
                               const Eigen::VectorXd &coefficients,
                               std::vector<double> &adjusted_by_year);

}  // namespace tarn_host
