// The workspace: the one folder the server reads and writes.  Each run has a folder of its
// own in it:
//
//   WORKSPACE/NAME/tarn.toml      the configuration, written from the form
//   WORKSPACE/NAME/data/          the uploaded count files (when the data were uploaded)
//   WORKSPACE/NAME/results/       the run's output folder
//   WORKSPACE/NAME/console.txt    what the run printed
//   WORKSPACE/NAME/outcome.json   how the run ended (the program's --outcome-json)
//
// Data folders to choose from sit in WORKSPACE/data/NAME/.  Every name that arrives in a
// request passes through Workspace_IsName before it becomes part of a path, and every file
// is opened without following a symbolic link, so no request reaches outside the workspace.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_serve {

namespace fs = std::filesystem;

inline constexpr const char *kConfigFile = "tarn.toml";
inline constexpr const char *kDataFolder = "data";
inline constexpr const char *kResultsFolder = "results";
inline constexpr const char *kConsoleFile = "console.txt";
inline constexpr const char *kOutcomeFile = "outcome.json";

// Bounds on what an upload may bring.
inline constexpr std::size_t kMaxUploadFileBytes = 4u << 20;   // one count file or line list
inline constexpr std::size_t kMaxUploadFiles = 64;
inline constexpr std::size_t kMaxLineListBytes = 15u << 20;
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;     // a whole form post
inline constexpr std::size_t kMaxNameLength = 64;

// A plain name: 1..64 of A-Z a-z 0-9 . _ -, not starting with a dot (so neither "..",
// nor a hidden work folder, nor a path).
bool Workspace_IsName(const std::string &name);

// The name an uploaded file is stored under: its last path component with every other
// character turned into '_' and leading dots dropped, cut to 64 characters; "" when
// nothing is left.
std::string Workspace_SafeFileName(const std::string &given);

// The run folder NAME when it is a real folder (not a link) directly in the workspace
// holding a configuration; empty otherwise.
fs::path Workspace_RunFolder(const fs::path &root, const std::string &name);

// The runs, newest first.
std::vector<std::string> Workspace_Runs(const fs::path &root);

// The data folders in WORKSPACE/data/: each folder there ("mine"), or, for a folder of
// prepared populations, each of its folders ("cases/total", "cases/sex-F").
std::vector<std::string> Workspace_DataFolders(const fs::path &root);

// The regular files (not links) directly in a folder, sorted by name.
std::vector<std::string> Workspace_Files(const fs::path &dir);

// A regular file NAME directly in dir (name checked, no link followed); empty otherwise.
fs::path Workspace_FileIn(const fs::path &dir, const std::string &name);

// Reads a whole file of at most max_bytes; false when it cannot be read or is larger.
bool Workspace_Read(const fs::path &file, std::string &text, std::size_t max_bytes);

// Writes a file that is created afresh (a link in its place is replaced, never followed).
bool Workspace_Write(const fs::path &file, const std::string &text, std::string &error);

// Creates the folder NAME in the workspace; false (with the reason) when the name is not a
// plain name, is taken, or the folder cannot be made.
bool Workspace_NewRun(const fs::path &root, const std::string &name, fs::path &dir,
                      std::string &error);

}  // namespace tarn_serve
