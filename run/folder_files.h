// Files the program writes into an output, shard or work folder, and the two promises it keeps
// about them:
//
//   * nothing is written through a symlink: a name in the folder that is a symlink (to a file
//     elsewhere, say) is replaced by the new file, the file it pointed to is left alone;
//   * a set of files reaches the folder complete or not at all: each is written in full under
//     a temporary name of its own beside its final name, flushed to the disk, and only then
//     are they renamed into place.  When anything fails (a full disk, a folder in the way)
//     every earlier file is left as it was, byte for byte, and no temporary file stays behind.
//
// Renames within one folder are atomic, so a reader sees either the earlier file or the new
// one.  To undo the renames already made when a later one fails, each earlier file keeps a
// second name (a hard link, which takes no room for data) until the whole set is in place.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn_host {

// A name in dir for a temporary file that goes with `name`: hidden, and unique to this process
// and call ("." NAME ".tmp-PID-N"); the caller still creates it exclusively, since another
// process (one in another PID namespace shares the PID) may pick the same.
inline std::filesystem::path Files_TemporaryName(const std::filesystem::path &dir, const std::string &name) {
    static std::atomic<unsigned long> counter{0};
    const unsigned long n = counter.fetch_add(1) ^
        (static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count()) & 0xfff000UL);
    return dir / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
}

// Creates a new file for writing in dir under a temporary name that goes with `name`.  It is
// created exclusively and so is never a symlink's target.  Returns the descriptor (close on
// exec) and sets path, or -1 with errno set.
inline int Files_CreateTemporary(const std::filesystem::path &dir, const std::string &name,
                                 std::filesystem::path &path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = Files_TemporaryName(dir, name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes all of bytes and flushes them to the disk (a full disk can show only then).
inline bool Files_WriteAll(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Opens dir/name as a new, empty file for writing (close on exec): a fresh file is renamed
// over the name, so a symlink there is replaced, not followed.  -1 with error set.
inline int Files_OpenFresh(const std::filesystem::path &dir, const std::string &name, std::string &error) {
    std::filesystem::path tmp;
    const int fd = Files_CreateTemporary(dir, name, tmp);
    if (fd < 0) {
        error = "cannot write " + (dir / name).string() + ": " + std::strerror(errno);
        return -1;
    }
    if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) {
        error = "cannot write " + (dir / name).string() + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

// Files that reach one folder together or not at all (see the top of this file).
class FileSet {
public:
    explicit FileSet(std::filesystem::path dir) : dir_(std::move(dir)) {}
    FileSet(const FileSet &) = delete;
    FileSet &operator=(const FileSet &) = delete;
    ~FileSet() { Discard(); }

    // Writes the content of dir/name under a temporary name.  False with error set (and the
    // set discarded) when it cannot be written in full.
    bool Add(const std::string &name, const std::string &bytes, std::string &error) {
        Entry e;
        e.name = name;
        const int fd = Files_CreateTemporary(dir_, name, e.temporary);
        if (fd < 0) return Fail(name, errno, error);
        const bool ok = Files_WriteAll(fd, bytes);
        const int saved = errno;
        if (::close(fd) != 0 && ok) return Fail(name, errno, error, &e);
        if (!ok) return Fail(name, saved, error, &e);
        entries_.push_back(std::move(e));
        return true;
    }

    // Puts every file in place.  False with error set when one cannot be: then every name
    // holds what it held before (or is absent again) and no temporary file is left.
    bool Commit(std::string &error) {
        // A second name for each earlier file, to put it back should a later rename fail.
        for (Entry &e : entries_) {
            const std::filesystem::path target = dir_ / e.name;
            struct stat st {};
            if (::lstat(target.c_str(), &st) != 0) {
                if (errno != ENOENT) return Fail(e.name, errno, error);
                continue;
            }
            if (S_ISDIR(st.st_mode)) return Fail(e.name, EISDIR, error);
            e.had_earlier = true;
            bool linked = false;
            for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
                e.earlier = Files_TemporaryName(dir_, e.name);
                if (::link(target.c_str(), e.earlier.c_str()) == 0) linked = true;
                else if (errno != EEXIST) break;
            }
            if (linked) continue;
            // A file system without hard links: the earlier file is renamed aside instead,
            // just before the new one takes its name.
            if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
                return Fail(e.name, errno, error);
            e.aside = true;
            e.earlier.clear();
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry &e = entries_[i];
            const std::filesystem::path target = dir_ / e.name;
            if (e.aside) {
                std::error_code ec;
                do e.earlier = Files_TemporaryName(dir_, e.name);
                while (std::filesystem::symlink_status(e.earlier, ec).type() != std::filesystem::file_type::not_found);
                if (::rename(target.c_str(), e.earlier.c_str()) != 0) {
                    const int saved = errno;
                    e.earlier.clear();
                    return RollBack(i, e.name, saved, error);
                }
            }
            if (::rename(e.temporary.c_str(), target.c_str()) != 0) return RollBack(i + e.aside, e.name, errno, error);
            e.temporary.clear();
            e.placed = true;
        }
        for (Entry &e : entries_)
            if (!e.earlier.empty()) ::unlink(e.earlier.c_str());
        entries_.clear();
        SyncFolder();
        return true;
    }

    // Removes every temporary file (what Commit has not put in place).
    void Discard() {
        for (Entry &e : entries_) {
            if (!e.temporary.empty()) ::unlink(e.temporary.c_str());
            if (!e.earlier.empty() && !e.aside) ::unlink(e.earlier.c_str());
        }
        entries_.clear();
    }

private:
    struct Entry {
        std::string name;
        std::filesystem::path temporary, earlier;
        bool had_earlier = false, aside = false, placed = false;
    };

    bool Fail(const std::string &name, int err, std::string &error, Entry *pending = nullptr) {
        error = "cannot write " + (dir_ / name).string() + ": " + std::strerror(err);
        if (pending && !pending->temporary.empty()) ::unlink(pending->temporary.c_str());
        Discard();
        return false;
    }

    // Undoes entries [0, count): each name gets its earlier file back, or is removed again.
    bool RollBack(std::size_t count, const std::string &name, int err, std::string &error) {
        error = "cannot write " + (dir_ / name).string() + ": " + std::strerror(err);
        for (std::size_t j = count; j-- > 0;) {
            Entry &e = entries_[j];
            const std::filesystem::path target = dir_ / e.name;
            if (e.had_earlier) {
                if (::rename(e.earlier.c_str(), target.c_str()) != 0)
                    error += "; the earlier " + e.name + " could not be put back and is kept as " + e.earlier.string();
            } else if (e.placed) {
                ::unlink(target.c_str());
            }
            e.earlier.clear();   // put back, or the only copy left: not to be removed
        }
        Discard();   // the temporaries, and the second names of the files not reached
        return false;
    }

    void SyncFolder() {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::filesystem::path dir_;
    std::vector<Entry> entries_;
};

}  // namespace tarn_host
