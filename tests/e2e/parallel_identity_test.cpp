// A series fitted on several threads writes exactly the files of the same series on one
// thread, and the host receives exactly the same messages with the same progress numbers:
// bootstrap runs (both distributions, Poisson with a set seed) on the small and the
// realistic example, and the per-run re-estimation.
//
// Every series runs in a child process of its own (fork), so each starts from a freshly
// loaded library: the random generators' process-wide state is what a new process has.
//
// The whole matrix (small example 40 runs, realistic 12 runs, 1, 2, 4 and 8 threads) runs
// with TARN_SLOW_TESTS=1 in an optimised build; otherwise short series on the small example
// with 1 and 3 (the gradient strategy 8) threads.  Under the sanitizers only the gradient
// strategy's series: the threaded bootstrap of either distribution and the threaded
// re-estimation run under them in ConcurrentFits.* and Shards.MergedShardsAreTheSeriesOfOneRun.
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
#include "../common/series_files.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::ReadBytes;
using test::RemoveDir;
using test::WithoutRuntime;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool FullMatrix() { return !kSanitized && std::getenv("TARN_SLOW_TESTS") != nullptr; }

struct Series {
    std::string example;   // folder under tests/testdata
    int fit_dist = 1;
    int runs = 6;
    bool reestimation = false;   // the per-run re-estimation instead of the bootstrap
    int strategy = 0;            // tarnSetFitStrategy: the refits of the gradient strategy too
};

// The messages the host receives, each with its progress number.
std::FILE *g_stream = nullptr;
void TARN_CALL OnMessage(int32_t progress, const char *text) {
    std::fprintf(g_stream, "[%d] %s", progress, text);
}

// One series through the exported interface, in this (child) process.
void RunSeries(const std::string &out, const Series &s, int threads) {
    test::ConfigureExample(s.example, out);
    tarnSetModelFitDist(s.fit_dist);
    tarnSetFitStrategy(s.strategy);
    tarnSetRandomSeed(20261223);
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
        const std::string x = ReadBytes(a + "/" + f), y = ReadBytes(b + "/" + f);
        EXPECT_FALSE(x.empty()) << what << ": " << f;
        EXPECT_TRUE(x == y) << what << ": " << f << " differs (" << x.size() << " vs " << y.size()
                            << " bytes)";
    }
    if (bootstrap) {
        EXPECT_EQ(WithoutRuntime(ReadBytes(a + "/Param_BS.csv")),
                  WithoutRuntime(ReadBytes(b + "/Param_BS.csv")))
            << what << ": Param_BS.csv differs";
    }
}

struct Case {
    const char *name;
    Series series;
    std::vector<int> threads;   // compared against 1 thread
};

std::vector<Case> Cases() {
    if (kSanitized) return {{"SmallGradient", {"small", 2, 8, false, 2}, {8}}};
    if (!FullMatrix())
        return {{"SmallPoisson", {"small", 1, 6}, {3}},
                {"SmallNegativeBinomial", {"small", 2, 6}, {3}},
                {"SmallReestimation", {"small", 1, 3, true}, {3}},
                {"SmallGradient", {"small", 2, 8, false, 2}, {8}}};
    return {{"SmallPoisson", {"small", 1, 40}, {2, 4, 8}},
            {"SmallNegativeBinomial", {"small", 2, 40}, {2, 4, 8}},
            {"RealisticPoisson", {"realistic", 1, 12}, {2, 4, 8}},
            {"RealisticNegativeBinomial", {"realistic", 2, 12}, {2, 4, 8}},
            {"SmallReestimation", {"small", 1, 8, true}, {2, 4, 8}},
            {"SmallGradient", {"small", 2, 40, false, 2}, {8}},
            {"RealisticGradient", {"realistic", 2, 12, false, 2}, {8}}};
}

TEST(ParallelSeries, AnyThreadCountWritesTheFilesAndMessagesOfOneThread) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string serial = MakeTempDir("tarn_par_serial");
        ASSERT_FALSE(serial.empty());
        ASSERT_TRUE(RunInChild(serial, c.series, 1));
        for (int t : c.threads) {
            const std::string dir = MakeTempDir("tarn_par_threads");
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
