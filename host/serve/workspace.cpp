/*
 * Keeps the server's file access inside one folder, by checking names first and then what really
 * lies at the path. Listings go through Entries, which drops names that Workspace_IsName refuses
 * and entries that are links; lookups of a single run or file apply the same two tests. Lookups
 * answer with an empty path or string on failure, so callers must test for that before using the
 * result. Reading and writing open files by descriptor with O_NOFOLLOW, which holds even if a link
 * appears after the lookup.
 */
#include "workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn_serve {
namespace {

// Spelled out as ASCII ranges so that the locale has no say. Slashes, spaces and the bytes of
// accented letters all fail.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Is p itself (not what a link points to) of the given kind?
bool IsReal(const fs::path &p, fs::file_type kind) {
    // symlink_status looks at the link itself; status would report the kind of its target and let
    // a link pass as a folder.
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    return !ec && s.type() == kind;
}

std::vector<std::string> Entries(const fs::path &dir, fs::file_type kind) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!IsReal(dir, fs::file_type::directory)) return out;
    // The error_code forms keep a folder that vanishes or cannot be read from throwing: the loop
    // ends and what was found so far is returned.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (Workspace_IsName(name) && IsReal(it->path(), kind)) out.push_back(name);
    }
    // Directory order is unspecified, so sorting gives the pages a stable list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

bool Workspace_IsName(const std::string &name) {
    // The empty test must precede name[0]. Refusing a leading dot also keeps the ".part" files of
    // Workspace_Write out of the listings.
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), IsNameChar);
}

std::string Workspace_SafeFileName(const std::string &given) {
    std::string base = given;
    // Both separators count, since a browser on Windows may send a path with backslashes. "up\..my
    // file.csv" is cut to "..my file.csv", becomes "..my_file.csv" and ends as "my_file.csv".
    const std::size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    for (char &c : base)
        if (!IsNameChar(c)) c = '_';
    const std::size_t first = base.find_first_not_of('.');
    base = first == std::string::npos ? "" : base.substr(first);
    if (base.size() > kMaxNameLength) base.resize(kMaxNameLength);
    return Workspace_IsName(base) ? base : "";
}

fs::path Workspace_RunFolder(const fs::path &root, const std::string &name) {
    // The data folder shares the root with the runs, so its name is refused even if a
    // configuration lies in it.
    if (!Workspace_IsName(name) || name == kDataFolder) return {};
    const fs::path dir = root / name;
    if (!IsReal(dir, fs::file_type::directory)) return {};
    if (!IsReal(dir / kConfigFile, fs::file_type::regular)) return {};
    return dir;
}

std::vector<std::string> Workspace_Runs(const fs::path &root) {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const std::string &name : Entries(root, fs::file_type::directory)) {
        if (Workspace_RunFolder(root, name).empty()) continue;
        std::error_code ec;
        // The age of a run is that of its configuration file, so rewriting the configuration moves
        // it to the top. If the time cannot be read, last_write_time gives the smallest value and
        // the run sorts last.
        found.emplace_back(fs::last_write_time(root / name / kConfigFile, ec), name);
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> out;
    for (auto &f : found) out.push_back(f.second);
    return out;
}

std::vector<std::string> Workspace_DataFolders(const fs::path &root) {
    std::vector<std::string> out;
    for (const std::string &d : Entries(root / kDataFolder, fs::file_type::directory)) {
        const std::vector<std::string> inner = Entries(root / kDataFolder / d, fs::file_type::directory);
        // A folder with subfolders is listed only through them: "cases" holding "total" and
        // "sex-F" gives "cases/sex-F" and "cases/total", but not "cases".
        if (inner.empty()) out.push_back(d);
        for (const std::string &i : inner) out.push_back(d + "/" + i);
    }
    return out;
}

std::vector<std::string> Workspace_Files(const fs::path &dir) {
    return Entries(dir, fs::file_type::regular);
}

fs::path Workspace_FileIn(const fs::path &dir, const std::string &name) {
    if (!Workspace_IsName(name)) return {};
    const fs::path p = dir / name;
    return IsReal(p, fs::file_type::regular) ? p : fs::path();
}

bool Workspace_Read(const fs::path &file, std::string &text, std::size_t max_bytes) {
    text.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The checks are made on the open descriptor, so they concern the very file that is read,
    // whatever happens to its name meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        // The size is checked again while reading, because a file still being written can grow
        // past the limit after fstat. On failure text may hold a part, so use it only when true is
        // returned.
        if (text.size() > max_bytes) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return n == 0;
}

bool Workspace_Write(const fs::path &file, const std::string &text, std::string &error) {
    // A fresh file beside the target, then a rename over it: a link at the target's name is
    // replaced, and a reader never sees half a file.
    std::string part = ".";
    // For tarn.toml this gives .tarn.toml.part. Being in the same folder, it is on the same file
    // system, which rename needs to replace the target in one step.
    part += file.filename().string();
    part += ".part";
    const fs::path tmp = file.parent_path() / part;
    ::unlink(tmp.c_str());
    // O_EXCL insists on creating the file, which is why a part left by an interrupted write is
    // unlinked first.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = file.filename().string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so done counts what was taken and the next call
        // starts there.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = file.filename().string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write, so the old file is replaced only after it succeeds.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        error = file.filename().string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Workspace_NewRun(const fs::path &root, const std::string &name, fs::path &dir,
                      std::string &error) {
    if (!Workspace_IsName(name) || name == kDataFolder) {
        error = "a run's name is 1 to 64 letters, digits, '.', '_' or '-', not starting with a "
                "dot, and not \"data\"";
        return false;
    }
    dir = root / name;
    // mkdir is itself the test for a taken name: of two requests for the same one, only one can
    // succeed. dir is already set when it fails, so the return value decides whether the folder is
    // the caller's.
    if (::mkdir(dir.c_str(), 0755) != 0) {
        error = errno == EEXIST ? "there is already a run called " + name
                                : "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tarn_serve
