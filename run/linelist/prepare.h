// `tarn prepare`: a line list in, one folder of count files per population out, with every
// row accounted for.  The whole preparation is written into a work folder beside the output
// folder and moved in only when it succeeded, as a run's results are (staging.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "execute.h"

namespace tarn_linelist {

struct PrepareRequest {
    std::string linelist;                        // the CSV file
    const tarn_host::LoadedConfig *config = nullptr;  // null: every [linelist] default
    std::filesystem::path out_dir;
    std::string by;                              // "transmission,sex" or ""
    bool strict = false;                         // any exclusion is fatal
    bool quiet = false;                          // no summary lines
};

struct PrepareResult {
    int exit_code = 0;
    int populations = 0;
    std::int64_t rows_read = 0, rows_used = 0, rows_excluded = 0;
    char separator = ',';
    int first_year = 0, last_year = 0;
    std::filesystem::path output_dir, summary_csv;   // empty when nothing was written
    std::string failure;                         // one line; empty on success
};

// Prepares; returns the exit code (0, 2 configuration or arguments, 3 the line list, 4 the
// folders could not be written).  Every problem is also said on stream 2.
int Prepare_Run(const PrepareRequest &req, PrepareResult &result);

// The files a preparation writes beside the population folders.
inline constexpr const char *kSummaryCsv = "prepare-summary.csv";
inline constexpr const char *kExcludedCsv = "prepare-excluded.csv";
inline constexpr const char *kReportHtml = "prepare-report.html";

}  // namespace tarn_linelist
