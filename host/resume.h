// Continuing an interrupted bootstrap series: `tarn run --resume DIR`.
//
// Every `tarn run` with the bootstrap leaves "tarn-series.txt" in its output folder, naming
// the configuration it ran; the library's "Resume_BS.txt" there records each finished bootstrap run.  From the
// two the program knows what to run and from which run on, so the user does not work out
// the first run of the continued series.
#pragma once

#include <filesystem>
#include <string>

namespace tarn_host {

inline constexpr const char *kRunNoteFile = "tarn-series.txt";

// Records the configuration of a run in its output folder (config_file empty: the bundled
// example).  Returns false when the note cannot be written.
bool Resume_WriteRunNote(const std::filesystem::path &out_dir,
                         const std::filesystem::path &config_file);

// The configuration named in the folder's note: the file, or empty with example = true.
// False (with the reason in why) when there is no note.
bool Resume_ReadRunNote(const std::filesystem::path &out_dir, std::filesystem::path &config_file,
                        bool &example, std::string &why);

// The last bootstrap run the folder holds completely: the last "done" record of
// "Resume_BS.txt", or without that file the last run line of "Param_BS.csv" (the last file
// a run writes).  0 when none; -1 when the folder holds no main fit ("Param_BS.csv" line 0).
int Resume_LastFinishedRun(const std::filesystem::path &out_dir);

}  // namespace tarn_host
