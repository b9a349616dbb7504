// The few lines a user reads first after a run, taken from the results files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "progress.h"

namespace tarn_host {

// A comma-separated results file: its header and rows of numbers.
struct CsvTable {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    int Column(const std::string &name) const;   // -1 when absent
};
bool Csv_Read(const std::filesystem::path &file, CsvTable &out);

// Writes the summary of the run in out_dir to `to`: fit convergence, deviance per degree
// of freedom, incidence and undiagnosed for the last `years` years, and the files written.
// Returns false when the main results file is missing.
bool Summary_Print(int to, const std::filesystem::path &out_dir, const RunOutcome &o,
                   int years = 5);

// The library's warnings of the run (the first few distinct ones and their number); nothing
// when there were none.
void Summary_Warnings(int to, const RunOutcome &o);

// "Result_main.csv (12 KB), Param_BS.csv ..." for what the folder holds.
std::string Summary_FileList(const std::filesystem::path &out_dir);

}  // namespace tarn_host
