// Shards: one bootstrap series split into ranges of runs that run on different machines
// (or at different times), and put back together into the files a single run would have
// written.
//
//   tarn run CONFIG --main-only                      the main fit, once, in the output folder
//   tarn run CONFIG --runs 11-25 --shard-dir DIR     bootstrap runs 11..25 only, into DIR
//   tarn merge DIR1 DIR2 ...                         the series' four files, as one run writes them
//
// Each shard folder holds a manifest, "tarn-shard.toml", that says which configuration and
// which main fit it comes from (as hashes of their contents), which runs it was asked for
// and how far it got.  The merge refuses shards that do not make up exactly one series.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config.h"

namespace tarn_host {

inline constexpr const char *kShardManifest = "tarn-shard.toml";

struct RunRange {
    int first = 0, last = 0;
};

// "11-25" or "7" (one run).  False, with a message, for anything else or first > last.
bool Shard_ParseRange(const std::string &text, RunRange &range, std::string &error);

struct ShardManifest {
    int format = 1;
    std::string configuration;          // the configuration file it was run with
    std::string configuration_hash;     // of the configuration's text
    std::string main_fit_folder;        // where the main fit was taken from
    std::string main_fit_hash;          // of the main fit's files
    int series_runs = 0;                // runs of the whole series ([bootstrap] runs)
    double ci_lower = 0, ci_upper = 0;  // percentile fractions of the per-run limits
    RunRange runs;                      // the runs this shard computes
    int finished_through = 0;           // last run whose rows are complete (0: none)
    bool complete = false;
};

bool Shard_WriteManifest(const std::filesystem::path &dir, const ShardManifest &m);
bool Shard_ReadManifest(const std::filesystem::path &dir, ShardManifest &m, std::string &error);

// 64-bit FNV-1a of a text, as 16 hexadecimal digits.
std::string Shard_Hash(const std::string &bytes);

// The identity of the configuration: its text (the built-in one for --example).
std::string Shard_ConfigHash(const std::string &config_text);

// The identity of the main fit a folder holds: its results, the main-fit line of the
// parameter file and the library's resume file (empty when the folder holds no finished
// main fit; `why` then says what is missing).
std::string Shard_MainFitHash(const std::filesystem::path &main_dir, std::string &why);

// Before a shard runs: checks the main fit in main_dir, clears shard_dir of an earlier
// shard's files, copies the main fit into it and writes the manifest (not yet complete).
// Messages for the user go to `errors`.
bool Shard_Prepare(const RunConfig &c, const std::string &config_text, const RunRange &range,
                   const std::filesystem::path &main_dir, const std::filesystem::path &shard_dir,
                   std::vector<std::string> &errors);

// After the shard's run: records how far it got (from its results file) in the manifest.
// True when every run of the range was finished.
bool Shard_Finish(const std::filesystem::path &shard_dir);

// tarn merge: checks that the shards make up one whole series and writes its files into
// out_dir (empty: the main fit's folder recorded in the shards).  Returns an exit code.
int Shard_Merge(const std::vector<std::string> &dirs, const std::string &out_dir);

}  // namespace tarn_host
