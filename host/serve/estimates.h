// The yearly estimates a run's main fit wrote (Result_main.csv), for the list of runs and
// the comparison of two runs: new infections and the undiagnosed by year.
#pragma once

#include <filesystem>
#include <vector>

namespace tarn_serve {

struct YearEstimate {
    int year = 0;
    double infections = 0, undiagnosed = 0;
};

// The rows of a results folder's main fit; empty when it has none or cannot be read.
std::vector<YearEstimate> Estimates_Read(const std::filesystem::path &results);

}  // namespace tarn_serve
