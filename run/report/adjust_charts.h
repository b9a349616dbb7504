// The charts of the adjustments a preparation makes to the data (the reporting delay and the
// imputation of missing CD4 counts), drawn from plain rows: the preparation's page draws them
// from its estimates, the run report from the files the preparation wrote beside the counts.
#pragma once

#include <string>
#include <vector>

#include "svg.h"

namespace tarn_report {

// One year of diagnoses and its inflation for the reporting delay.
struct DelayRow {
    int year = 0;
    double notified = 0, adjusted = 0;        // diagnoses notified by the extraction, and inflated
    double factor = 1, lower = 1, upper = 1;  // the inflation factor with its 95 % limits
};

struct DelayChartData {
    std::vector<DelayRow> years;
    std::vector<double> distribution;         // probability of a delay of 0, 1, ... units
    std::string delay_label;                  // the x axis: "Delay (quarters)"
};

// One year's CD4 counts at diagnosis among the diagnoses without AIDS at diagnosis.
struct Cd4Row {
    int year = 0;
    double with = 0, without = 0;             // diagnoses with and without a count
    double observed[4] = {}, imputed[4] = {}; // share of each category (0 to 1; NaN: none)
};

// The notified and adjusted diagnoses with the adjustment's limits, and the delay
// distribution.  The figures' ids are "delay" and "delay-distribution", each followed by
// id_suffix; title_suffix follows their titles (": total").
std::vector<Figure> AdjustCharts_Delay(const DelayChartData &d, const std::string &id_suffix,
                                       const std::string &title_suffix);

// The share without a count per year, and per category its share among the observed and
// among the imputed ("cd4-missing", "cd4-imputed").
std::vector<Figure> AdjustCharts_Cd4(const std::vector<Cd4Row> &rows, const std::string &id_suffix,
                                     const std::string &title_suffix);

// The ids of these figures without a suffix.
const std::vector<std::string> &AdjustCharts_Ids();

}  // namespace tarn_report
