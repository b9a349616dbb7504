// Paths of the output files: the output directory joined with a file name.
#pragma once

#include <cstddef>

namespace tarn {

inline constexpr std::size_t kPathBufferSize = 260;

// Fills buffer (kPathBufferSize chars) with output_results_path + "/" + file_name (just
// file_name, in the working directory, when the setting is empty), creating the directory
// (one level) when it is missing.  When the directory cannot be created, logs
// "Output results directory cannot be created.\n" and leaves only the directory text; when
// the joined path would not fit, logs a warning and leaves the buffer empty.  Either way
// the caller's open then fails and reports.  Returns true when the path is complete.
bool Output_MakePath(char *buffer, const char *file_name);

}  // namespace tarn
