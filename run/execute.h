// A configuration as a front end holds it, and the run and the check made from it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "progress.h"
#include "tarn_run.h"

namespace tarn_host {

// A configuration read from a file, a text or the bundled example, with what went wrong.
struct LoadedConfig {
    // kUnreadable: a file that could not be read (missing, a folder): its errors say so.
    enum class State { kEmpty, kLoaded, kExampleMissing, kUnreadable };
    State state = State::kEmpty;
    bool example = false;
    std::string file;                     // the file as named (empty: a text or the example)
    std::string loaded_text;              // the text as read
    std::string text;                     // with the keys set in it: what identifies the
                                          // configuration in a shard's manifest
    std::string source;                   // its name in messages ("" when nothing was read)
    std::filesystem::path base_dir;       // relative paths resolve against it
    std::vector<ConfigSetting> set;       // keys set by the front end, in the order set
    RunConfig config;
    // The problems of the last check of the whole configuration (reading a file or a text,
    // Load_Validate); the configuration cannot be run while there are any.
    std::vector<std::string> errors;
    std::vector<std::string> refused;     // values a front end tried to set and could not
    std::string input_arg, output_arg;    // folders set by the front end (replace the keys)
};

void Load_File(LoadedConfig &l, const std::string &file);
void Load_Text(LoadedConfig &l, const std::string &text, const std::string &source,
               const std::filesystem::path &base_dir);
void Load_Example(LoadedConfig &l);
// One key set from a TOML value text, checked alone (TOML, type, range) as the same line of
// a file would be; on an empty configuration it starts one (relative paths from the current
// folder).  The checks between keys wait for Load_Validate, so keys that only fit together
// can be set one after the other.  False (the configuration as it was) with the reason.
bool Load_Set(LoadedConfig &l, const std::string &section, const std::string &key,
              const std::string &value, std::string &reason);
// Checks the whole configuration, keys against each other; its problems become l.errors.
// True when there are none.
bool Load_Validate(LoadedConfig &l);
void Load_SetFolders(LoadedConfig &l, const char *input_dir, const char *output_dir);
// The value in force as TOML text; "" when the library's default stays.
std::string Load_Value(const LoadedConfig &l, int key);
std::string Load_ConfigText(const LoadedConfig &l);

// What a run is asked to do beside its configuration.
struct RunOptions {
    std::string resume;       // output folder of an interrupted bootstrap series
    bool quiet = false, verbose = false;
    bool main_only = false;
    std::string runs, shard_dir;
    bool no_report = false;
    bool strict = false;            // every warning of the data check is fatal
    bool accept_warnings = false;   // run on values the library reads otherwise than shown
    int threads = -1;               // -1: the configuration's
    ProgressHooks hooks;
};

// What became of a run.
struct RunResult {
    TarnRunStatus status{};
    bool committed = false;
    std::filesystem::path output_dir, kept_dir;
    std::string failure;
};

// `tarn run`: returns the exit code.  l may be null with options.resume.
int Run_Execute(const LoadedConfig *l, const RunOptions &o, RunResult &result);
// `tarn check`: returns the exit code.
int Run_Check(const LoadedConfig &l, bool strict, TarnRunCheck &out);

std::string Run_Generator();

}  // namespace tarn_host
