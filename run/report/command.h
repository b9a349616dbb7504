// The report as the tarn program offers it: the `tarn report` command, and the report a
// finished `tarn run` writes unless told not to.
#pragma once

#include <filesystem>
#include <string>

namespace tarn_report {

// tarn report DIR [--truth FILE]: writes the report, prints where it is and any notes;
// returns the exit code (0 written, 3 the folder's results cannot be read, 4 a file could
// not be written).
int Report_Command(const std::filesystem::path &dir, const std::filesystem::path &truth,
                   const std::string &generator);

// After a run: writes the report of out_dir.  A failure does not undo the run; it is
// reported on standard error, the report of an earlier run in the folder (which would
// describe results that were replaced) is removed, and the function returns false.
bool Report_AfterRun(const std::filesystem::path &out_dir, const std::string &generator);

// Removes the report of an earlier run from out_dir (report.html and its chart files), for a
// run that replaced the folder's results without writing a report of its own; returns
// whether report.html was there.
bool Report_RemoveEarlier(const std::filesystem::path &out_dir);

}  // namespace tarn_report
