// The reporting delay in a preparation ([adjust] reporting_delay): while the rows are read,
// each population's cases are kept as a table of (month of diagnosis, month of notification)
// cells; once the extraction date is known, each population's delay distribution is
// estimated from its own cases (run/adjust/delay.h) and the counts of its diagnoses (HIV,
// HIV/AIDS, by CD4 category, the London bands) are inflated year by year by the inverse of
// the probability of having been notified by the extraction.  AIDS diagnoses, deaths and
// emigrations are reported by other routes and are left as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "delay.h"
#include "rules.h"

namespace tarn_linelist {

// A date's month counted from year 0 (year * 12 + month - 1), or -1 when the date has no
// month (missing, or a year alone).
int Delay_MonthOf(const CaseDate &d);

class DelayStep {
public:
    explicit DelayStep(const tarn_host::AdjustSettings &s) : settings_(s) {}
    bool Enabled() const { return settings_.reporting_delay; }

    // A row counted as a diagnosis, in the total (index 0) and in population `stratum`.
    void Add(const CaseRecord &rec, const CaseCounts &cc, int stratum);

    // Estimates each population's delay and inflates its diagnoses; false with a message
    // naming the population when an estimate cannot be made.
    bool Apply(std::vector<Population> &pops, const CaseDate &extraction, std::string &error);

    // reporting-delay.csv in a population's folder: per year of diagnosis the notified and the
    // adjusted diagnoses with the factor and its limits, then the delay distribution.
    bool Write(const std::filesystem::path &dir, size_t population, std::string &error) const;

    // One line per population for the summary: the last year's factor and its limits.
    std::string Line(const std::vector<Population> &pops) const;

    double WithoutDate() const { return without_date_; }

    // Population p's estimate (null before Apply or when the step is off).
    const tarn_host::DelayFit *Fit(size_t population) const {
        return population < fits_.size() && !fits_[population].years.empty() ? &fits_[population] : nullptr;
    }
    int MonthsPerUnit() const { return settings_.delay_months_per_unit; }

    // The factor Apply gave population p's diagnoses of `year` (1 when there is none).
    double Factor(size_t population, int year) const;

    // Completed data set m (0-based) of population p: `notified` (the population's counts
    // before Apply) with its diagnoses inflated by the factors of the data set's own draw of
    // the delay's coefficients (run/adjust/delay_draw.h, seeded by `seed`); `factors` gets
    // them by year (index year - kFirstYear, 1 where the delays do not reach).  False with a
    // message naming the population.
    bool InflateDrawn(Population &notified, size_t p, int m, std::uint64_t seed, std::vector<double> &factors,
                      std::string &error) const;

private:
    tarn_host::AdjustSettings settings_;
    // [population] -> (diagnosis month, notification month) -> cases
    std::vector<std::map<std::pair<int, int>, double>> cells_;
    std::vector<tarn_host::DelayFit> fits_;   // per population, after Apply
    tarn_host::DelayOptions options_;         // of the estimates, after Apply
    double without_date_ = 0;                 // diagnoses without a notification month (total)
    double inconsistent_ = 0;                 // notified before the diagnosis or after the extraction
};

}  // namespace tarn_linelist
