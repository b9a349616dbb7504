/* Fault injection for the tests of a run's commit, loaded into the tarn program with
 * LD_PRELOAD: rename() fails with EIO when it would move a file out of a tarn work folder
 * (a folder whose name holds "tarn-run-") onto the file name given in TARN_FAIL_RENAME.
 * Every other rename, the undoing of a failed commit among them, goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static const char *BaseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Whether the folder that holds `path` is a work folder. */
static int InWorkFolder(const char *path) {
    const char *end = strrchr(path, '/');
    if (!end) return 0;
    const char *start = end;
    while (start > path && start[-1] != '/') --start;
    return memmem(start, (size_t)(end - start), "tarn-run-", 9) != NULL;
}

__attribute__((visibility("default"))) int rename(const char *from, const char *to) {
    static int (*real_rename)(const char *, const char *);
    if (!real_rename) real_rename = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    const char *name = getenv("TARN_FAIL_RENAME");
    if (name && strcmp(BaseName(to), name) == 0 && InWorkFolder(from)) {
        errno = EIO;
        return -1;
    }
    return real_rename(from, to);
}
