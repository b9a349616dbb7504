// One population's finished run as `tarn combine` reads it: the main fit's yearly results,
// the yearly results of every bootstrap run, and the seed its series was drawn with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "table.h"

namespace tarn_host {

struct PopulationRun {
    std::filesystem::path dir;
    tarn_report::Table main;                          // Result_main.csv
    std::vector<tarn_report::Table> runs;             // Result_BS.csv, one table per run 1..n
    std::string seed;                                 // "seed" line of Resume_BS.txt; "" none
};

// Reads dir's files.  False with the reason: a folder without Result_main.csv, a file that
// cannot be read, a Result_BS.csv whose runs are not 1..n in order with the main fit's years.
bool Combine_ReadRun(const std::filesystem::path &dir, PopulationRun &out, std::string &error);

}  // namespace tarn_host
