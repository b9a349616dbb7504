#include "base/file_path.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"

namespace tarn {

namespace {
bool DirectoryExists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool Path_Make(const char *dir, char *buffer, const char *file_name) {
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

}  // namespace tarn
