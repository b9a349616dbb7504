// A run's files are written into a fresh folder beside the output folder and moved into the
// output folder only when the run succeeded.  The results of a completed earlier run in the
// output folder therefore survive any failure of the new run: a full disk, a stopped
// library, Ctrl-C, SIGTERM or SIGHUP.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_host {

struct Staging {
    std::filesystem::path out;   // the output folder the user named
    std::filesystem::path work;  // where this run writes: <parent>/.<name>.tarn-run-<pid>,
                                 // or <out>/.tarn-run-<pid> when the parent is not writable
};

// The names of the files a run of the library (and the program's log) may leave.
const std::vector<std::string> &Staging_ResultNames();

// The work folder that Staging_Begin uses for out when it can (to check path lengths first;
// the fallback inside out has a path of the same length).
std::filesystem::path Staging_WorkFolder(const std::filesystem::path &out);

// Creates the output folder if missing and a new, empty work folder beside it.  A resumed
// series (resume = true) continues the files of the earlier run: every file of out but the
// log is copied into the work folder first, so the originals stay intact until the
// continued files replace them.
// On failure returns false with a message in error; nothing in out has been changed.
bool Staging_Begin(const std::filesystem::path &out, bool resume, Staging &st,
                   std::string &error);

// Moves every file of the work folder into the output folder, each replacing its earlier
// version, then removes the result files of an earlier run that this run did not write
// (their names are appended to removed: they would be taken for this run's) and the work
// folder.  False with a message in error when a file could not be moved; files not yet
// moved are then still in the work folder.
bool Staging_Commit(const Staging &st, std::vector<std::string> &removed, std::string &error);

// After a failed or cancelled run: keeps what it wrote in out/incomplete-run (replacing an
// earlier such folder) and returns that folder, or the work folder when it could not be
// moved there.  The files of the output folder itself are not touched.
std::filesystem::path Staging_Abandon(const Staging &st);

}  // namespace tarn_host
