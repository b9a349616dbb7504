/*
 * Turns an output file name into an open stdio stream: the name is joined to the results folder,
 * the path is opened as a descriptor, and the descriptor is wrapped in a stream. Output_OpenTable
 * runs this chain and logs a failure at either step, while Output_OpenForWriting itself just
 * returns null. The caller owns the stream it gets and must close it.
 */
#include "output/paths.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "config/records.h"

namespace tarn {

bool Output_MakePath(const ModelSettings &s, char *buffer, const char *file_name) {
    return Path_Make(s.output_results_path, buffer, file_name);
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
        // close may overwrite errno, so the error of fdopen is saved across it for the caller.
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
