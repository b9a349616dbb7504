// Everything the report shows, gathered from the files of one finished run: the main fit,
// its parameters and statistics, the bootstrap limits, the London method, the message log,
// and optionally the known truth of a simulated data set.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adjust_files.h"
#include "run_log.h"
#include "table.h"

namespace tarn_report {

// Lower and upper limits of one quantity by year (NaN where a year has none).
struct Band {
    std::vector<double> lo, hi;   // aligned with RunFiles::years
    std::string source;           // the file the limits come from
    std::string note;             // what they are: "95 % bootstrap interval"
};

// A pooled result (`tarn pool`): the fits of M completed data sets as one.
struct PoolFiles {
    int sets = 0;                        // M
    std::vector<std::string> folders;    // the results folders pooled (pooled-folders.txt)
    std::optional<Table> variance;       // Result_pool.csv: per year the within and between
                                         // variance and the fraction of missing information
};

struct RunFiles {
    std::filesystem::path dir;
    std::optional<Table> main;          // Result_main.csv
    std::optional<Table> params;        // Param_BS.csv (row 0: the main fit)
    std::optional<Table> lm[2];         // Result_LM_1.csv, Result_LM_2.csv
    std::optional<RunLog> log;          // tarn.log
    std::optional<Table> truth;         // --truth
    std::string truth_name;
    std::vector<double> years;          // the years of Result_main.csv
    std::map<std::string, Band> bands;  // by quantity (column name of Result_main.csv)
    int bootstrap_runs = 0;             // runs behind the limits (0: no bootstrap limits)
    std::string band_note;              // what the limits are, for captions
    std::string fit_name = "main fit";  // what the estimates are, for captions
    std::optional<AdjustFiles> adjust;  // the adjustments the data were prepared with
    std::optional<PoolFiles> pool;      // set for a pooled result

    // Notes for the reader of the report: files that are absent or could not be used and
    // what that leaves out.  Problems are malformed files; notes are expected absences.
    std::vector<std::string> problems, notes;

    // Column of the main results by year (empty when absent).
    std::vector<double> Main(const std::string &column) const;
    // The truth's column aligned with years (NaN where the truth has no such year; empty
    // when there is no truth or no such column).
    std::vector<double> Truth(const std::string &column) const;
    const Band *BandOf(const std::string &quantity) const;
    // The runs behind the limits, for captions: "40 bootstrap runs" (of a pooled result:
    // "400 bootstrap runs of 20 data sets, pooled").
    std::string RunsText() const;
};

// Reads the run in dir (and the truth file when truth is not empty).  Returns false with
// error set when there is nothing to report: no readable Result_main.csv nor London file, or
// a truth file that cannot be used.  Optional files that are missing or malformed become
// notes and problems of the result instead.
bool RunFiles_Load(const std::filesystem::path &dir, const std::filesystem::path &truth,
                   RunFiles &out, std::string &error);

}  // namespace tarn_report
