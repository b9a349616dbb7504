// The path of a file in a folder, as every reader and writer of the library builds it.
#pragma once

#include <cstddef>

namespace tarn {

inline constexpr std::size_t kPathBufferSize = 260;

// Fills buffer (kPathBufferSize chars) with dir + "/" + file_name (just file_name, in the
// working directory, when dir is empty), creating the folder (one level) when it is missing.
// When the folder cannot be created, logs "Output results directory cannot be created.\n"
// and leaves only the folder's text; when the joined path would not fit, logs a warning and
// leaves the buffer empty.  Either way the caller's open then fails and reports.  Returns
// true when the path is complete.
bool Path_Make(const char *dir, char *buffer, const char *file_name);

}  // namespace tarn
