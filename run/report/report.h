// `tarn report`: the report of a finished run, written into its folder as report.html with
// each chart beside it as report-NAME.svg.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_report {

struct ReportOutcome {
    std::filesystem::path html;                   // the report written
    std::vector<std::filesystem::path> charts;    // the chart files written
    std::vector<std::string> problems, notes;     // as shown at the top of the report
};

// The time of writing as the pages show it: "2026-12-25 19:40 UTC".
std::string Report_NowUtc();

// Reads the run in dir (and the truth file unless empty), writes the report.  Every file
// is written under a temporary name and renamed into place when complete, report.html
// last, so a failure never leaves a half-written report; chart files of an earlier report
// that this one does not draw are removed.  Returns false with error set (naming the file
// and what is wrong) when nothing could be reported or a file could not be written; an
// existing report.html is then left as it was.
bool Report_Write(const std::filesystem::path &dir, const std::filesystem::path &truth,
                  const std::string &generator, ReportOutcome &out, std::string &error);

}  // namespace tarn_report
