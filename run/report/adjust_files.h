// The adjustments a run's data were prepared with, read back for its report: `tarn prepare`
// writes reporting-delay.csv and cd4-imputation.csv beside the count files of each population
// it adjusts.  A run's data folder is the one its log names; a completed data set of the
// imputation (a folder imputation-NN inside the population's folder) has the files in the
// folder above it, and its counts are those adjustments' result too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adjust_charts.h"

namespace tarn_report {

struct AdjustFiles {
    std::filesystem::path folder;              // where the files are
    std::optional<DelayChartData> delay;       // reporting-delay.csv
    std::optional<std::vector<Cd4Row>> cd4;    // cd4-imputation.csv
};

// The files for the data folder data_dir (as logged; a relative one is taken from the current
// folder), or nullopt when there are none.  A file that is there but cannot be read is left
// out with a line in problems.
std::optional<AdjustFiles> AdjustFiles_Find(const std::string &data_dir, std::vector<std::string> &problems);

// Readers of the two files (false with error naming the file, line and column).
bool AdjustFiles_ReadDelay(const std::filesystem::path &file, DelayChartData &out, std::string &error);
bool AdjustFiles_ReadCd4(const std::filesystem::path &file, std::vector<Cd4Row> &out, std::string &error);

}  // namespace tarn_report
