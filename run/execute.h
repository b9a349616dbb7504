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
    enum class State { kEmpty, kLoaded, kExampleMissing };
    State state = State::kEmpty;
    bool example = false;
    std::string file;                     // the file as named (empty: a text or the example)
    std::string text;                     // its text: what identifies it in a shard's manifest
    std::string source;                   // its name in messages
    std::filesystem::path base_dir;       // relative paths resolve against it
    RunConfig config;
    std::vector<std::string> errors;      // the configuration cannot be run while there are any
    std::vector<std::string> refused;     // values a front end tried to set and could not
    std::string input_arg, output_arg;    // folders set by the front end (replace the keys)
};

void Load_File(LoadedConfig &l, const std::string &file);
void Load_Text(LoadedConfig &l, const std::string &text, const std::string &source,
               const std::filesystem::path &base_dir);
void Load_Example(LoadedConfig &l);
// One key set from a TOML value text, checked with the rest of the configuration as the
// same line of a file would be.  False (the configuration as it was) with the reason.
bool Load_Set(LoadedConfig &l, const std::string &section, const std::string &key,
              const std::string &value, std::string &reason);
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
