#include "output/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "config/records.h"

namespace tarn {

namespace {
bool DirectoryExists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool Output_MakePath(const ModelSettings &s, char *buffer, const char *file_name) {
    const char *dir = s.output_results_path;
    // The file names are joined with "/": the directory text followed directly by a
    // backslash name would put the files beside the directory on this platform.  An empty
    // setting means the working directory, not the root of the file system.
    int n = dir[0] == '\0' ? std::snprintf(buffer, kPathBufferSize, "%s", file_name)
                           : std::snprintf(buffer, kPathBufferSize, "%s/%s", dir, file_name);
    if (n < 0 || static_cast<std::size_t>(n) >= kPathBufferSize) {
        Log_Print("### WARNING ###: output path too long (more than %d characters): %s/%s\n",
                  static_cast<int>(kPathBufferSize) - 1, dir, file_name);
        buffer[0] = '\0';
        return false;
    }
    if (dir[0] != '\0' && !DirectoryExists(dir)) {
        if (::mkdir(dir, 0777) != 0 && !(errno == EEXIST && DirectoryExists(dir))) {
            Log_Print("Output results directory cannot be created.\n");
            std::snprintf(buffer, kPathBufferSize, "%s", dir);
            return false;
        }
    }
    return true;
}

std::FILE *Output_OpenForWriting(const char *path, const char *mode) {
    if (!path || !mode) return nullptr;
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (mode[0] == 'w') {
        flags |= O_TRUNC;
    } else if (mode[0] == 'a') {
        flags |= O_APPEND;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    // The permissions fopen gives a new file (0666 less the umask).
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

std::FILE *Output_OpenTable(const ModelSettings &s, const char *file_name, bool replace,
                            const char *what) {
    char path[kPathBufferSize];
    const bool have_path = Output_MakePath(s, path, file_name);
    std::FILE *f = have_path ? Output_OpenForWriting(path, replace ? "w" : "a") : nullptr;
    if (!f) {
        Log_Print("Cannot open %s file for %s.", what, replace ? "writing" : "appending");
        Log_NoteWriteFailure();
    }
    return f;
}

}  // namespace tarn
