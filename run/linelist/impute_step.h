// The imputation of missing CD4 counts in a preparation ([adjust] impute_cd4): while the rows
// are read, each population's diagnoses are kept as a table of covariate patterns (year of
// diagnosis, the chosen grouping columns, AIDS at diagnosis) with their CD4 categories; then
// each population's proportional-odds model is fitted to its cases with a count (with or
// without AIDS at diagnosis) and M completed data sets are drawn (run/adjust/impute.h).  The
// diagnoses without AIDS at diagnosis and without a count get a category in each; those with
// AIDS at diagnosis are counted in HIVAIDS.csv, not by category, and need none.  Each
// completed data set is written as a folder imputation-01 .. imputation-M inside the
// population's folder, with the population's files but for the CD4 categories.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "impute.h"
#include "rules.h"

namespace tarn_linelist {

class ImputeStep {
public:
    explicit ImputeStep(const tarn_host::AdjustSettings &s);
    bool Enabled() const { return settings_.imputations > 0; }

    void Add(const CaseRecord &rec, const CaseCounts &cc, int stratum);

    // Fits and draws for every population; false with a message naming the population.
    bool Apply(const std::vector<Population> &pops, std::string &error);

    // Population p's completed data set m (0-based): `base` (the population's counts,
    // inflated by the data set's own delay factors when there are any) plus the imputed
    // categories, each year's times `factor(year)`.
    template <class Factor>
    Population Completed(const Population &base, size_t p, int m, Factor factor) const {
        Population out = base;
        const auto &table = tables_[p];
        const auto &draws = results_[p].draws[m];
        for (size_t i = 0; i < table.years.size(); ++i) {
            const int year = static_cast<int>(table.years[i]);
            if (year < kFirstYear || year > kLastYear) continue;
            YearTally &t = out.years[year - kFirstYear];
            for (int k = 0; k < 4; ++k)
                if (draws[4 * i + k] > 0) t.cd4[k + 1] += draws[4 * i + k] * factor(year);
        }
        return out;
    }

    int Imputations() const { return settings_.imputations; }

    // Per year of population p, the diagnoses without AIDS at diagnosis with and without a
    // count, the observed distribution and the imputed one (the mean over the data sets).
    struct YearRow {
        int year = 0;
        double with = 0, without = 0, observed[4] = {}, imputed[4] = {};
    };
    std::vector<YearRow> Years(size_t p) const;

    // cd4-imputation.csv in population p's folder: the rows of Years(p) as shares.
    bool Write(const std::filesystem::path &dir, size_t p, std::string &error) const;

private:
    tarn_host::AdjustSettings settings_;
    std::vector<int> columns_;                          // the grouping columns used
    std::vector<tarn_host::CategoryTable> tables_;      // per population
    std::vector<std::unordered_map<std::string, size_t>> index_;
    std::vector<tarn_host::ImputeResult> results_;
    std::string key_;
};

}  // namespace tarn_linelist
