// What the report takes from a run's message log (tarn.log): the settings listing the
// library prints before it fits, how the main fit ended, and the warnings.
#pragma once

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn_report {

using Window = std::pair<double, double>;   // years [first, last]; first > last: not fitted

struct RunLog {
    // The library's settings listing ("model min fit pos     1980.000000"), label and value,
    // in its order; the last listing of the log when there are several.
    std::vector<std::pair<std::string, std::string>> settings;
    // The fit windows read from that listing (absent when the listing lacks them).
    std::optional<Window> win_hiv, win_cd4, win_hiv_aids, win_aids;
    // How the main fit ended (messages before the first bootstrap or re-estimation run).
    enum class Fit { kUnknown, kConverged, kNotConverged } main_fit = Fit::kUnknown;
    int failed_fits = 0;      // "fit did NOT converge" during the main fit
    int knots = -1;           // internal knots in the end (-1: not found)
    bool cancelled = false;
    // Bootstrap settings the host gave ("Setting CI lower bound percentile: 0.025000",
    // "Setting random seed: 12345"), NaN / empty when the log has none.
    double ci_lower = std::numeric_limits<double>::quiet_NaN(), ci_upper = ci_lower;
    std::string seed;
    // How the bootstrap drew its samples, from the library's line after the main fit
    // ("bootstrap scheme 2 (a yearly multiplier shared by the stages, chosen from the data),
    // drawn with r = ..."): the text from "scheme", empty when the log has none.
    std::string bs_scheme;
    // The folder the library read the counts from ("Setting model input data path: ..."), as
    // logged; empty when the log has none.
    std::string input_dir;
    // Distinct "### WARNING ###" lines in order of first appearance, with how often each came.
    std::vector<std::pair<std::string, int>> warnings;
};

// Reads the log.  Returns false (error set) only when the file cannot be read.
bool RunLog_Read(const std::filesystem::path &file, RunLog &out, std::string &error);

// The value of a settings entry, or "" when the listing has none of that label.
std::string RunLog_Setting(const RunLog &log, const std::string &label);

}  // namespace tarn_report
