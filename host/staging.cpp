#include "staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

constexpr const char *kIncomplete = "incomplete-run";

// Data written by the library must be on the disk before the rename makes it the result: a
// crash right after the rename must not leave a renamed but empty file.
bool SyncFile(const fs::path &p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;   // some file systems cannot sync
    ::close(fd);
    return ok;
}

// Moves one file into place.  Within one file system a rename replaces the old file in one
// step; across file systems (an output folder that is a mount point) the file is copied
// beside its final name first and then renamed, so the old file is never half replaced.
bool MoveInto(const fs::path &from, const fs::path &to, std::string &error) {
    std::error_code ec;
    if (!SyncFile(from)) {
        error = "cannot write " + from.string() + " to the disk: " + std::strerror(errno);
        return false;
    }
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) {
        error = "cannot move " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec && !SyncFile(part)) ec = std::error_code(errno, std::generic_category());
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    fs::remove(from, ec);
    return true;
}

}  // namespace

const std::vector<std::string> &Staging_ResultNames() {
    static const std::vector<std::string> names = {
        "Result_main.csv", "Param_BS.csv",    "Result_BS.csv",   "Result_CI.csv",
        "Result_main_ConfIntervals.csv",      "Result_LM_1.csv", "Result_LM_2.csv",
        "tarn.log",
    };
    return names;
}

fs::path Staging_WorkFolder(const fs::path &out) {
    return out.parent_path() /
           ("." + out.filename().string() + ".tarn-run-" + std::to_string(::getpid()));
}

bool Staging_Begin(const fs::path &out, bool resume, Staging &st, std::string &error) {
    std::error_code ec;
    st.out = out;
    st.work = Staging_WorkFolder(out);
    if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
        error = "the output folder " + out.string() + " is a file, not a folder";
        return false;
    }
    fs::create_directories(out, ec);
    if (ec) {
        error = "cannot create the output folder " + out.string() + ": " + ec.message();
        return false;
    }
    fs::remove_all(st.work, ec);   // left by an earlier process with the same number
    if (!fs::create_directory(st.work, ec) || ec) {
        // A folder whose parent the user may not write to: the work folder goes inside it
        // (a path of the same length), hidden, and is still moved from within one file system.
        const fs::path inside = out / (".tarn-run-" + std::to_string(::getpid()));
        std::error_code ec2;
        fs::remove_all(inside, ec2);
        if (!fs::create_directory(inside, ec2) || ec2) {
            error = "cannot create the folder " + st.work.string() + " for this run's files: " +
                    (ec ? ec.message() : std::string("it exists"));
            return false;
        }
        st.work = inside;
        ec.clear();
    }
    if (resume) {
        // Every file the continued series may read or append to (results, parameters, a
        // shard's manifest or a resume file), not only the tables of a plain run.
        for (const fs::directory_entry &e : fs::directory_iterator(out, ec)) {
            const std::string name = e.path().filename().string();
            if (name == "tarn.log" || !e.is_regular_file(ec)) continue;
            fs::copy_file(out / name, st.work / name, ec);
            if (ec) {
                error = "cannot copy " + (out / name).string() + " to continue it: " + ec.message();
                fs::remove_all(st.work, ec);
                return false;
            }
        }
    }
    return true;
}

bool Staging_Commit(const Staging &st, std::vector<std::string> &removed, std::string &error) {
    std::error_code ec;
    std::vector<std::string> written;
    for (const fs::directory_entry &e : fs::directory_iterator(st.work, ec))
        if (e.is_regular_file(ec)) written.push_back(e.path().filename().string());
    if (ec) {
        error = "cannot list " + st.work.string() + ": " + ec.message();
        return false;
    }
    // The log last: while it is the earlier run's, the folder still reads as that run.
    std::sort(written.begin(), written.end(), [](const std::string &a, const std::string &b) {
        return (a == "tarn.log") < (b == "tarn.log") || ((a == "tarn.log") == (b == "tarn.log") && a < b);
    });
    for (const std::string &name : written)
        if (!MoveInto(st.work / name, st.out / name, error)) return false;
    for (const std::string &name : Staging_ResultNames()) {
        if (std::find(written.begin(), written.end(), name) != written.end()) continue;
        if (fs::remove(st.out / name, ec)) removed.push_back(name);
    }
    // What an earlier failed run left is superseded by this complete one.
    if (fs::remove_all(st.out / kIncomplete, ec) > 0) removed.push_back(std::string(kIncomplete) + "/");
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

}  // namespace tarn_host
