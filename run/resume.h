// Continuing an interrupted bootstrap series: `tarn run --resume DIR`.
//
// Every `tarn run` with the bootstrap leaves "tarn-series.txt" in its output folder, naming
// the configuration it ran and recording what the series started from: the settings as the
// library received them and a digest of each input file.  The library's "Resume_BS.txt"
// there records each finished bootstrap run.  From the two the program knows what to run and
// from which run on, so the user does not work out the first run of the continued series,
// and it refuses to continue a series whose settings or data have changed since its start:
// the runs it keeps were fitted to those, and the next ones would be fitted to others.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config.h"

namespace tarn_host {

inline constexpr const char *kRunNoteFile = "tarn-series.txt";

// Named values: a setting by its key, or an input file by its name.
using NamedValues = std::vector<std::pair<std::string, std::string>>;

// What a folder's series started from.
struct SeriesNote {
    std::filesystem::path config_file;   // the configuration (empty with example)
    bool example = false;                // the bundled example
    std::string settings_hash;           // digest of `settings`; empty in a note of an older
                                         // version, which records nothing to check
    NamedValues settings;                // as the library received them (Resume_Settings)
    NamedValues data;                    // per input file: its digest, or "missing"
};

// The settings of a configuration as the library receives them, by key, in a fixed order.
// Left out is what does not change the fits of a series: the folders (the data are checked
// by content), the thread count, the run count (raising it extends the series) and the
// first runs (they say where a continuation starts).
NamedValues Resume_Settings(const RunConfig &c);

// Every input file the library reads for the configuration, with a digest of its bytes, or
// "missing".
NamedValues Resume_DataDigests(const RunConfig &c);

// The record of a series that starts now with c, read from config_file (empty: the example).
SeriesNote Resume_NewNote(const RunConfig &c, const std::filesystem::path &config_file);

// Writes the note into a folder.  Returns false when it cannot be written.
bool Resume_WriteRunNote(const std::filesystem::path &out_dir, const SeriesNote &note);

// The folder's note.  False (with the reason in why) when there is none, or it names no
// configuration.
bool Resume_ReadRunNote(const std::filesystem::path &out_dir, SeriesNote &note, std::string &why);

// What differs between the start of the series and the configuration and data as they are
// now: one line per setting or file, empty when nothing does (or the note records nothing to
// compare with: settings_hash empty).
std::vector<std::string> Resume_Changes(const SeriesNote &note, const RunConfig &c);

// The last bootstrap run the folder holds completely: the last "done" record of
// "Resume_BS.txt", or without that file the last run line of "Param_BS.csv" (the last file
// a run writes).  0 when none; -1 when the folder holds no main fit ("Param_BS.csv" line 0).
int Resume_LastFinishedRun(const std::filesystem::path &out_dir);

// What identifies the main fit a folder holds: its results and the main-fit line of its
// parameter file, byte for byte.  Folders of one series share it (a continued series copies
// them).  Empty when the folder holds no main fit.
std::string Resume_MainFitKey(const std::filesystem::path &dir);

}  // namespace tarn_host
