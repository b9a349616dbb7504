// A series fitted on several threads writes exactly the files of the same series on one
// thread, and the host receives exactly the same messages with the same progress numbers:
// the per-run re-estimation on the small example.
//
// Every series runs in a child process of its own (fork), so each starts from a freshly
// loaded library: the random generators' process-wide state is what a new process has.
//
// The whole matrix (8 runs on 1, 2, 4 and 8 threads) runs with TARN_SLOW_TESTS=1 in an
// optimised build; otherwise, and under the sanitizers, 3 runs on 1 and 3 threads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/scenario_json.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::ApplyHostCall;
using test::HostCall;
using test::ReadHostCalls;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool FullMatrix() { return !kSanitized && std::getenv("TARN_SLOW_TESTS") != nullptr; }

std::string MakeTempDir(const std::string &stem) {
    std::string tmpl = "/tmp/" + stem + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

void RemoveDir(const std::string &dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Param_BS.csv without its runtime column (whole seconds of each fit).
std::string WithoutRuntime(const std::string &text) {
    std::stringstream in(text), out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(',');
        const std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        out << (b == std::string::npos ? line : line.substr(0, a) + line.substr(b)) << "\n";
    }
    return out.str();
}

struct Series {
    std::string example;   // folder under tests/testdata
    int fit_dist = 1;
    int runs = 6;
    bool reestimation = false;   // the per-run re-estimation instead of the bootstrap
};

// The messages the host receives, each with its progress number.
std::FILE *g_stream = nullptr;
void TARN_CALL OnMessage(int32_t progress, const char *text) {
    std::fprintf(g_stream, "[%d] %s", progress, text);
}

// One series through the exported interface, in this (child) process.
void RunSeries(const std::string &out, const Series &s, int threads) {
    const std::string data = std::string(TARN_TESTDATA_DIR) + "/" + s.example;
    InitializeModelRun();
    for (const HostCall &c : ReadHostCalls(data + "/scenario.json")) ApplyHostCall(c);
    tarnSetModelInputDataPath(data.c_str());
    tarnSetModelOutputResultsPath(out.c_str());
    tarnSetModelFitDist(s.fit_dist);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    if (!s.reestimation) {
        tarnSetModelDoBS(1);
        tarnSetModelNoBootstrap(s.runs);
    }
    tarnSetThreads(threads);
    // From here on the messages are the same whatever the thread count.
    std::fflush(stdout);
    if (!std::freopen((out + "/stdout.txt").c_str(), "w", stdout)) _exit(3);
    g_stream = std::fopen((out + "/messages.txt").c_str(), "w");
    registerProgressProvider(OnMessage);
    ProcessModelRun();
    if (s.reestimation) {
        // The last runs of the re-estimation (it has 250), continuing from the main fit that
        // the first call left in the state.
        tarnSetModelDoLHS(1);
        tarnSetModelNoRunLHS(250 - s.runs + 1);
        ProcessModelRun();
    }
    unRegisterProgressProvider();
    std::fclose(g_stream);
    FinalizeModelRun();
}

bool RunInChild(const std::string &out, const Series &s, int threads) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
        RunSeries(out, s, threads);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ExpectSameSeries(const std::string &a, const std::string &b, const std::string &what,
                      bool bootstrap) {
    std::vector<const char *> files = {"messages.txt", "stdout.txt"};
    if (bootstrap)
        files.insert(files.end(), {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Result_CI.csv"});
    for (const char *f : files) {
        const std::string x = ReadFile(a + "/" + f), y = ReadFile(b + "/" + f);
        EXPECT_FALSE(x.empty()) << what << ": " << f;
        EXPECT_TRUE(x == y) << what << ": " << f << " differs (" << x.size() << " vs " << y.size()
                            << " bytes)";
    }
    if (bootstrap)
        EXPECT_EQ(WithoutRuntime(ReadFile(a + "/Param_BS.csv")),
                  WithoutRuntime(ReadFile(b + "/Param_BS.csv")))
            << what << ": Param_BS.csv differs";
}

struct Case {
    const char *name;
    Series series;
    std::vector<int> threads;   // compared against 1 thread
};

std::vector<Case> Cases() {
    if (!FullMatrix()) return {{"SmallReestimation", {"small", 1, 3, true}, {3}}};
    return {{"SmallReestimation", {"small", 1, 8, true}, {2, 4, 8}}};
}

TEST(ParallelSeries, AnyThreadCountWritesTheFilesAndMessagesOfOneThread) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string serial = MakeTempDir(std::string("tarn_par_1_") + c.name);
        ASSERT_FALSE(serial.empty());
        ASSERT_TRUE(RunInChild(serial, c.series, 1));
        for (int t : c.threads) {
            const std::string dir = MakeTempDir("tarn_par_" + std::to_string(t) + "_" + c.name);
            ASSERT_TRUE(RunInChild(dir, c.series, t));
            ExpectSameSeries(serial, dir, std::string(c.name) + " on " + std::to_string(t) + " threads",
                             !c.series.reestimation);
            if (!::testing::Test::HasFailure()) RemoveDir(dir);
        }
        if (!::testing::Test::HasFailure()) RemoveDir(serial);
    }
}

}  // namespace
}  // namespace tarn::e2e
