// A run's files are written into a fresh work folder on the output folder's file system and
// put into the output folder only when the run succeeded, by renames alone: the results of a
// completed earlier run in the output folder therefore survive any failure of the new run (a
// full disk, a stopped library, Ctrl-C, SIGTERM or SIGHUP, a commit that fails half-way).
// One run at a time writes into an output folder: each holds an advisory lock on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_host {

struct Staging {
    std::filesystem::path out;   // the output folder the user named
    std::filesystem::path work;  // where this run writes: <parent>/.<name>.tarn-run-<pid>, or
                                 // <out>/.tarn-run-<pid> when the parent is another file
                                 // system or not writable (with "-2", "-3", ... after the
                                 // number when a folder of that name exists)
};

// The names of the files a run of the library (and the program) may leave in the output
// folder: the results, the series' resume file and record, and the log.
const std::vector<std::string> &Staging_ResultNames();

// The longest work folder path that Staging_Begin may use for out (to check path lengths
// first; the folder inside out has a path of the same length).
std::filesystem::path Staging_WorkFolder(const std::filesystem::path &out);

// Takes the advisory lock of the output folder (which must exist) for the rest of the
// process; again for the same folder, does nothing.  False with a message in error when
// another run holds it.  On a file system without locks the run goes on without one.
bool Staging_LockOutput(const std::filesystem::path &out, std::string &error);

// Creates the output folder if missing, locks it and creates a new, empty work folder for
// the run (never one that exists: it may be another run's, even one with the same process
// number in another PID namespace).  On failure returns false with a message in error;
// nothing in out has been changed.
bool Staging_Begin(const std::filesystem::path &out, Staging &st, std::string &error);

// A continued series starts from the files of an earlier run: copies every file of `from`
// (the output folder, or the work folder of a run that was killed) into the work folder, the
// log only with with_log, so that the originals stay intact until the continued files
// replace them.  Subfolders and symbolic links are not taken.  On failure removes the work
// folder and returns false with a message in error.
bool Staging_CarryOver(const Staging &st, const std::filesystem::path &from, bool with_log,
                       std::string &error);

// Puts the work folder's files into the output folder, each replacing its earlier version,
// and removes the files of Staging_ResultNames that this run did not write (they belong to
// an earlier run or series and no longer describe the folder), what a failed run left in
// incomplete-run/, and the work folders of runs into out that were killed.  Their names are
// appended to removed.  All or nothing: on failure every earlier file is back in place, this
// run's files are in the work folder, and the result is false with a message in error.
bool Staging_Commit(const Staging &st, std::vector<std::string> &removed, std::string &error);

// After a failed or cancelled run: keeps what it wrote in out/incomplete-run (replacing an
// earlier such folder) and returns that folder, or the work folder when it could not be
// moved there.  The files of the output folder itself are not touched.
std::filesystem::path Staging_Abandon(const Staging &st);

// The work folders that runs into out left (beside and inside it), but `except`, in name
// order.  With the output folder's lock held, none of them belongs to a live run.
std::vector<std::filesystem::path> Staging_Leftovers(const std::filesystem::path &out,
                                                     const std::filesystem::path &except = {});

// The output folder whose work folder `dir` is, by its name; empty when it is not named as
// one.
std::filesystem::path Staging_OutputOf(const std::filesystem::path &dir);

// Creates a new folder: base, or base-2, base-3, ... when that exists (another run may have
// created it a moment ago).  False with a message in error when none can be created.
bool Staging_NewFolder(const std::filesystem::path &base, std::filesystem::path &made,
                       std::string &error);

}  // namespace tarn_host
