// Paths of the output files: the output directory joined with a file name.
#pragma once

#include <cstdio>

#include "base/file_path.h"

namespace tarn {

// Path_Make in the output_results_path of s: the folder created (one level) when it is
// missing, and the same messages and result.
struct ModelSettings;
bool Output_MakePath(const ModelSettings &s, char *buffer, const char *file_name);

// Opens the file at path for writing as std::fopen(path, mode) does (mode "w", "wb", "a" or
// "ab"; the bytes written are the same), except that a final symbolic link is not followed:
// when path names a symlink the open fails (errno ELOOP) and nothing is created, truncated
// or written, so no output file reaches outside its folder through a link placed there.
// The descriptor is closed on exec.  Every writer of the library opens its files here.
std::FILE *Output_OpenForWriting(const char *path, const char *mode);

// Opens the output table file_name of a series: replaced (with its header to be written by
// the caller) when replace is true, else appended to.  On failure logs "Cannot open <what>
// file for writing." or "... for appending." and returns nullptr; nothing is opened when
// the path is incomplete, so a regular file named like the directory is never replaced, nor
// when file_name is a symbolic link (Output_OpenForWriting).
std::FILE *Output_OpenTable(const ModelSettings &s, const char *file_name, bool replace,
                            const char *what);

}  // namespace tarn
