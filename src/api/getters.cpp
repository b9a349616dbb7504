// The exported getters and the two functions a host uses to test its binding: passing a
// small array of reals, and writing a file through the library.
//
// Test-file directory.  TestJoin writes "Result_test.csv" into the directory named by the
// environment variable TARN_TEST_DIR when it is set and not empty (created, one level, if
// missing).  Otherwise it uses a private folder under the system temporary directory:
// ${TMPDIR:-/tmp}/tarn-test-<uid>, created with mode 0700 and used only when it is a real
// directory (not a link) owned by the calling user; on Windows %TEMP%\tarn-test.  The
// default never lies in the working directory or the output directory, so the test cannot
// overwrite a results file of the user's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "config/run_state.h"
#include "api/run_status.h"
#include "output/paths.h"
#include "tarn.h"

using namespace tarn;

namespace {

inline constexpr char kTestFileName[] = "Result_test.csv";
inline constexpr std::size_t kJoinBufferSize = 1024;

// Copies text into out (capacity out_size) with every occurrence of sep replaced by repl,
// scanning left to right from just after the previous match; what does not fit is cut.
void ReplaceSeparator(const char *text, const char *sep, const char *repl, char *out,
                      std::size_t out_size) {
    std::size_t used = 0;
    auto append = [&](const char *from, std::size_t n) {
        if (used + 1 >= out_size) return;
        if (n > out_size - 1 - used) n = out_size - 1 - used;
        std::memcpy(out + used, from, n);
        used += n;
    };
    const std::size_t sep_len = std::strlen(sep);
    const char *pos = text;
    if (sep_len > 0) {
        for (const char *hit = std::strstr(pos, sep); hit; hit = std::strstr(pos, sep)) {
            append(pos, static_cast<std::size_t>(hit - pos));
            append(repl, std::strlen(repl));
            pos = hit + sep_len;
        }
    }
    append(pos, std::strlen(pos));
    out[used] = '\0';
}

#if defined(_WIN32)
bool EnsureDirectory(const std::string &dir, bool /*private_dir*/) {
    return _mkdir(dir.c_str()) == 0 || errno == EEXIST;
}

std::string TestDirectory() {
    const char *env = std::getenv("TARN_TEST_DIR");
    if (env && env[0]) return EnsureDirectory(env, false) ? std::string(env) : std::string();
    const char *tmp = std::getenv("TEMP");
    if (!tmp || !tmp[0]) tmp = std::getenv("TMP");
    if (!tmp || !tmp[0]) return std::string();
    std::string dir = std::string(tmp) + "\\tarn-test";
    return EnsureDirectory(dir, true) ? dir : std::string();
}
#else
// The host's own directory may be anything it likes; the private default must be ours alone.
bool EnsureDirectory(const std::string &dir, bool private_dir) {
    if (::mkdir(dir.c_str(), private_dir ? 0700 : 0777) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (!private_dir) return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::string TestDirectory() {
    const char *env = std::getenv("TARN_TEST_DIR");
    if (env && env[0]) return EnsureDirectory(env, false) ? std::string(env) : std::string();
    const char *tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0]) ? tmp : "/tmp";
    std::string dir = base + "/tarn-test-" + std::to_string(static_cast<unsigned long>(::getuid()));
    return EnsureDirectory(dir, true) ? dir : std::string();
}
#endif

}  // namespace

extern "C" {

TARN_API const char *TARN_CALL GetLibraryVersion(void) { return "1.3.0"; }

TARN_API double TARN_CALL GetFitMinYear(void) {
    try {
        if (!State_Require("GetFitMinYear")) return 0.0;
        return Settings().fit_min_year;
    } catch (...) {
        return 0.0;
    }
}

TARN_API void TARN_CALL tarnGetRunStatus(TarnRunStatus *status) {
    if (!status) return;
    // Outside InitializeModelRun .. FinalizeModelRun there is no run to report.
    *status = State().any() ? Api_RunStatus() : TarnRunStatus{};
}

TARN_API void TARN_CALL GetArray(double *p, int32_t cols, int32_t rows) {
    if (!p || cols <= 0 || rows <= 0) return;
    for (long long i = 0; i < rows; ++i)
        for (long long j = 0; j < cols; ++j) p[i * cols + j] = static_cast<double>(i);
}

TARN_API void TARN_CALL GetArraySize(int32_t *a, int32_t *b) {
    if (a) *a = 2;
    if (b) *b = 2;
}

TARN_API int32_t TARN_CALL TestJoin(void) {
    try {
        const std::string dir = TestDirectory();
        if (dir.empty()) return -1;
#if defined(_WIN32)
        const std::string path = dir + "\\" + kTestFileName;
#else
        const std::string path = dir + "/" + kTestFileName;
#endif
        std::FILE *f = Output_OpenForWriting(path.c_str(), "w");
        if (!f) return -1;
        const char *line = "run,year\n";
        std::fputs(line, f);
        char joined[kJoinBufferSize];
        ReplaceSeparator(line, ",", ";", joined, sizeof joined);
        std::fputs(joined, f);
        return std::fclose(f);
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
