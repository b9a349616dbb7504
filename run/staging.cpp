#include "staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

constexpr const char *kIncomplete = "incomplete-run";
constexpr const char *kWorkMark = ".tarn-run-";
// While a commit runs, the earlier files it replaces or removes are kept here (a subfolder
// of the work folder), so that a failed step can put them back.
constexpr const char *kEarlier = ".earlier";
// Work folder names tried after the one with the bare process number.
constexpr int kMaxNameTries = 99;

// The lock of this process's output folder, held until the process ends.
int g_lock_fd = -1;

std::string ErrnoText() { return std::strerror(errno); }

bool Lstat(const fs::path &p, struct stat &s) { return ::lstat(p.c_str(), &s) == 0; }

bool Exists(const fs::path &p) {
    struct stat s;
    return Lstat(p, s);
}

bool IsRealFolder(const fs::path &p) {
    struct stat s;
    return Lstat(p, s) && S_ISDIR(s.st_mode);
}

bool SameFileSystem(const fs::path &a, const fs::path &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Data written by the library must be on the disk before the rename makes it the result: a
// crash right after the rename must not leave a renamed but empty file.
bool SyncPath(const fs::path &p, int flags) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;   // some file systems cannot sync
    ::close(fd);
    return ok;
}

std::string BesidePrefix(const fs::path &out) {
    std::string prefix = out.filename().string();
    prefix.insert(0, 1, '.');
    return prefix + kWorkMark;
}

// What follows the mark in a work folder's name: the process number, maybe "-k".
bool IsWorkSuffix(const std::string &s) {
    const std::size_t dash = s.find('-');
    auto digits = [](const std::string &d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    return dash == std::string::npos ? digits(s) : digits(s.substr(0, dash)) && digits(s.substr(dash + 1));
}

std::string WorkName(const std::string &prefix, int k) {
    std::string name = prefix + std::to_string(::getpid());
    if (k > 1) name += "-" + std::to_string(k);
    return name;
}

// Creates dir/<prefix><pid>, or with "-2", "-3", ... when that exists: mkdir creates a name
// only when nothing has it, so a folder of another run is never taken over.
bool MakeWorkFolder(const fs::path &dir, const std::string &prefix, fs::path &made, int &err) {
    for (int k = 1; k <= kMaxNameTries; ++k) {
        const fs::path p = dir / WorkName(prefix, k);
        if (::mkdir(p.c_str(), 0755) == 0) {
            made = p;
            return true;
        }
        if (errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    err = EEXIST;
    return false;
}

// One file of a commit: this run's, or an earlier one the commit removes.
struct Change {
    std::string name;
    bool is_new = false;      // this run's file, moved in (otherwise removed)
    bool had_old = false;     // the output folder held a file of that name
    bool old_aside = false;   // that file was moved into the backup, not linked there
    bool done = false;        // moved in, or removed
};

// After a failed step: this run's files back into the work folder, every earlier file back
// into the output folder.
void UndoCommit(const Staging &st, const fs::path &backup, const std::vector<Change> &changes) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const fs::path target = st.out / it->name;
        if (it->is_new && it->done) ::rename(target.c_str(), (st.work / it->name).c_str());
        if (it->had_old && (it->done || it->old_aside))
            ::rename((backup / it->name).c_str(), target.c_str());
    }
}

// Keeps the earlier file under the backup's name: a second hard link when the file system
// has them, so that the output folder shows the earlier file until the new one replaces it.
bool KeepEarlier(const fs::path &from, const fs::path &to, Change &c) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    c.old_aside = true;
    return true;
}

// Removes the work folders of killed runs into the output folder: with its lock held, no live
// run uses them, and this run's complete files supersede what they hold.  Without the lock
// (a file system that has none) a work folder may be a live run's, and all stay.
void RemoveLeftovers(const Staging &st, std::vector<std::string> &removed) {
    if (g_lock_fd < 0) return;
    for (const fs::path &left : Staging_Leftovers(st.out, st.work)) {
        std::error_code ec;
        if (fs::remove_all(left, ec) > 0 && !ec) removed.push_back(left.string() + "/");
    }
}

}  // namespace

const std::vector<std::string> &Staging_ResultNames() {
    static const std::vector<std::string> names = {
        "Result_main.csv", "Param_BS.csv",    "Result_BS.csv",   "Result_CI.csv",
        "Result_main_ConfIntervals.csv",      "Result_LM_1.csv", "Result_LM_2.csv",
        "Resume_BS.txt",   "tarn-series.txt", "tarn.log",
    };
    return names;
}

fs::path Staging_WorkFolder(const fs::path &out) {
    return out.parent_path() / WorkName(BesidePrefix(out), kMaxNameTries);
}

bool Staging_LockOutput(const fs::path &out, std::string &error) {
    struct stat want, held;
    if (g_lock_fd >= 0 && ::fstat(g_lock_fd, &held) == 0 && ::stat(out.c_str(), &want) == 0 &&
        held.st_dev == want.st_dev && held.st_ino == want.st_ino)
        return true;
    // The lock is on the folder itself, so that every path to it (a symbolic link, a
    // relative name) meets the same lock, and it ends with the process however that ends.
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the output folder " + out.string() + ": " + ErrnoText();
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            error = "another tarn run is writing into " + out.string() +
                    "; wait until it has finished, or give this run another output folder";
            return false;
        }
        return true;   // no locks on this file system (some network file systems)
    }
    if (g_lock_fd >= 0) ::close(g_lock_fd);
    g_lock_fd = fd;
    return true;
}

bool Staging_Begin(const fs::path &out, Staging &st, std::string &error) {
    std::error_code ec;
    st.out = out;
    st.work.clear();
    if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
        error = "the output folder " + out.string() + " is a file, not a folder";
        return false;
    }
    fs::create_directories(out, ec);
    if (ec) {
        error = "cannot create the output folder " + out.string() + ": " + ec.message();
        return false;
    }
    if (!Staging_LockOutput(out, error)) return false;
    // On the output folder's file system, so that the commit is renames only, which need no
    // room on the disk: beside the output folder, or inside it, hidden, when the output
    // folder is a file system of its own (a mount point) or its parent is not writable.
    int err = 0;
    if (SameFileSystem(out.parent_path(), out) &&
        MakeWorkFolder(out.parent_path(), BesidePrefix(out), st.work, err))
        return true;
    if (MakeWorkFolder(out, kWorkMark, st.work, err)) return true;
    error = "cannot create a folder for this run's files in " + out.string() + ": " +
            std::strerror(err);
    return false;
}

bool Staging_CarryOver(const Staging &st, const fs::path &from, bool with_log, std::string &error) {
    std::error_code ec;
    // Every file the continued series may read or append to (results, parameters, a shard's
    // manifest, the resume file and the series record), not only the tables of a plain run.
    for (const fs::directory_entry &e : fs::directory_iterator(from, ec)) {
        const std::string name = e.path().filename().string();
        if ((name == "tarn.log" && !with_log) || e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
        fs::copy_file(e.path(), st.work / name, ec);
        if (ec) {
            error = "cannot copy " + e.path().string() + " to continue it: " + ec.message();
            break;
        }
    }
    if (ec && error.empty()) error = "cannot read " + from.string() + ": " + ec.message();
    if (!ec) return true;
    fs::remove_all(st.work, ec);
    return false;
}

bool Staging_Commit(const Staging &st, std::vector<std::string> &removed, std::string &error) {
    std::error_code ec;
    std::vector<std::string> written;
    for (const fs::directory_entry &e : fs::directory_iterator(st.work, ec))
        if (!e.is_symlink(ec) && e.is_regular_file(ec)) written.push_back(e.path().filename().string());
    if (ec) {
        error = "cannot list " + st.work.string() + ": " + ec.message();
        return false;
    }
    if (!SameFileSystem(st.work, st.out)) {
        error = st.work.string() + " is not on the file system of " + st.out.string();
        return false;
    }
    // The log last: while it is the earlier run's, the folder still reads as that run.
    std::sort(written.begin(), written.end(), [](const std::string &a, const std::string &b) {
        return (a == "tarn.log") < (b == "tarn.log") || ((a == "tarn.log") == (b == "tarn.log") && a < b);
    });
    std::vector<Change> changes;
    for (const std::string &name : written) changes.push_back({name, true, Exists(st.out / name)});
    for (const std::string &name : Staging_ResultNames())
        if (std::find(written.begin(), written.end(), name) == written.end() && Exists(st.out / name))
            changes.push_back({name, false, true});
    for (const Change &c : changes) {
        if (c.had_old && IsRealFolder(st.out / c.name)) {
            error = (st.out / c.name).string() + " is a folder, where the run puts a file";
            return false;
        }
        if (c.is_new && !SyncPath(st.work / c.name, 0)) {
            error = "cannot write " + (st.work / c.name).string() + " to the disk: " + ErrnoText();
            return false;
        }
    }

    const fs::path backup = st.work / kEarlier;
    if (::mkdir(backup.c_str(), 0700) != 0) {
        error = "cannot create " + backup.string() + ": " + ErrnoText();
        return false;
    }
    auto fail = [&](const std::string &why) {
        UndoCommit(st, backup, changes);
        std::error_code ignored;
        fs::remove_all(backup, ignored);
        error = why;
        return false;
    };
    for (Change &c : changes)
        if (c.had_old && !KeepEarlier(st.out / c.name, backup / c.name, c))
            return fail("cannot keep " + (st.out / c.name).string() + " until the new files are in place: " +
                        ErrnoText());
    for (Change &c : changes) {
        const fs::path target = st.out / c.name;
        if (c.is_new) {
            if (::rename((st.work / c.name).c_str(), target.c_str()) != 0)
                return fail("cannot move " + (st.work / c.name).string() + " to " + target.string() + ": " +
                            ErrnoText());
        } else if (!c.old_aside && ::unlink(target.c_str()) != 0) {
            return fail("cannot remove " + target.string() + ": " + ErrnoText());
        }
        c.done = true;
    }
    SyncPath(st.out, O_DIRECTORY);   // the renames on the disk; they are made either way

    for (const Change &c : changes)
        if (!c.is_new) removed.push_back(c.name);
    // What an earlier failed run left is superseded by this complete one.
    if (fs::remove_all(st.out / kIncomplete, ec) > 0) removed.push_back(std::string(kIncomplete) + "/");
    RemoveLeftovers(st, removed);
    fs::remove_all(st.work, ec);
    return true;
}

fs::path Staging_Abandon(const Staging &st) {
    std::error_code ec;
    const fs::path kept = st.out / kIncomplete;
    fs::remove_all(kept, ec);
    fs::rename(st.work, kept, ec);
    return ec ? st.work : kept;
}

std::vector<fs::path> Staging_Leftovers(const fs::path &out, const fs::path &except) {
    std::vector<fs::path> found;
    auto scan = [&](const fs::path &dir, const std::string &prefix) {
        std::error_code ec;
        for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && IsWorkSuffix(name.substr(prefix.size())) &&
                IsRealFolder(e.path()) && e.path() != except)
                found.push_back(e.path());
        }
    };
    scan(out.parent_path(), BesidePrefix(out));
    scan(out, kWorkMark);
    std::sort(found.begin(), found.end());
    return found;
}

fs::path Staging_OutputOf(const fs::path &dir) {
    const std::string name = dir.filename().string();
    const std::size_t mark = std::strlen(kWorkMark);
    if (name.rfind(kWorkMark, 0) == 0) return IsWorkSuffix(name.substr(mark)) ? dir.parent_path() : fs::path();
    const std::size_t at = name.rfind(kWorkMark);
    if (name[0] != '.' || at == std::string::npos || at < 2 || !IsWorkSuffix(name.substr(at + mark)))
        return {};
    return dir.parent_path() / name.substr(1, at - 1);
}

bool Staging_NewFolder(const fs::path &base, fs::path &made, std::string &error) {
    for (int i = 1; i <= 1000; ++i) {
        const fs::path p = i == 1 ? base : fs::path(base.string() + "-" + std::to_string(i));
        if (::mkdir(p.c_str(), 0755) == 0) {
            made = p;
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create the folder " + p.string() + ": " + ErrnoText();
            return false;
        }
    }
    error = "cannot create a new folder " + base.string() + "-N: all names are taken";
    return false;
}

}  // namespace tarn_host
