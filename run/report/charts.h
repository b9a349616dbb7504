// The charts of a run's report, built from its files: what each one shows, with which
// series, limits and (in comparison mode) true curves.
#pragma once

#include <string>
#include <vector>

#include "run_files.h"
#include "svg.h"

namespace tarn_report {

// Every chart the files allow, in report order.  A chart whose columns are missing is left
// out and a note says so (appended to notes).
std::vector<Figure> Charts_Build(const RunFiles &run, std::vector<std::string> &notes);

// The chart of a pooled result: per year, the share of the pooled estimates' variance that
// the differences between the data sets make (empty for a single run).
std::vector<Figure> Charts_Pool(const RunFiles &run);

// The charts of the adjustments the run's data were prepared with (empty without any).
std::vector<Figure> Charts_Adjust(const RunFiles &run);

// The file stems of every chart the report can draw (to clear stale files of an earlier
// report from the folder).
const std::vector<std::string> &Charts_AllIds();

}  // namespace tarn_report
