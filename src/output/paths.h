// Paths of the output files: the output directory joined with a file name.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tarn {

inline constexpr std::size_t kPathBufferSize = 260;

// Fills buffer (kPathBufferSize chars) with the output_results_path of s + "/" + file_name (just
// file_name, in the working directory, when the setting is empty), creating the directory
// (one level) when it is missing.  When the directory cannot be created, logs
// "Output results directory cannot be created.\n" and leaves only the directory text; when
// the joined path would not fit, logs a warning and leaves the buffer empty.  Either way
// the caller's open then fails and reports.  Returns true when the path is complete.
struct ModelSettings;
bool Output_MakePath(const ModelSettings &s, char *buffer, const char *file_name);

// Opens the output table file_name of a series: replaced (with its header to be written by
// the caller) when replace is true, else appended to.  On failure logs "Cannot open <what>
// file for writing." or "... for appending." and returns nullptr; nothing is opened when
// the path is incomplete, so a regular file named like the directory is never replaced.
std::FILE *Output_OpenTable(const ModelSettings &s, const char *file_name, bool replace,
                            const char *what);

}  // namespace tarn
