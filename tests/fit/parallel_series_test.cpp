// Runs of a series fitted on several threads, through the exported interface in this
// process: every callback of the host is called on the thread that called ProcessModelRun,
// and the host gets the messages and progress numbers of the same series on one thread.
// The suite's thread-sanitizer build runs these tests (they are named ConcurrentFits.*).
#include <algorithm>
#include <atomic>
#include <sstream>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarn.h"
#include "uncertainty/streams.h"
#include "../common/scenario_json.h"
#include "../common/series_files.h"
#include "../common/temp_dir.h"

namespace tarn {
namespace {

// Under the thread sanitizer the threaded halves alone (the races are what it looks for; the
// comparisons with one thread run in the other builds).
#if defined(__SANITIZE_THREAD__)
constexpr bool kCompare = false;
#else
constexpr bool kCompare = true;
#endif

struct Stream {
    std::vector<std::string> messages;   // "[progress] text"
    int foreign_thread_calls = 0;        // callbacks on another thread than the caller's
    std::thread::id caller;
};
Stream *g_stream = nullptr;

void TARN_CALL OnMessage(int32_t progress, const char *text) {
    if (std::this_thread::get_id() != g_stream->caller) ++g_stream->foreign_thread_calls;
    char tag[24];
    std::snprintf(tag, sizeof tag, "[%d] ", progress);
    g_stream->messages.push_back(std::string(tag).append(text));
}

// Cancels once the host has seen the heading of this bootstrap run (0: never).
int g_cancel_at_run = 0;
int32_t TARN_CALL OnCancelQuery() {
    if (std::this_thread::get_id() != g_stream->caller) ++g_stream->foreign_thread_calls;
    if (g_cancel_at_run == 0) return 0;
    char heading[64];
    std::snprintf(heading, sizeof heading, "[%d]    estimating parameters, bootstrap", g_cancel_at_run);
    for (const std::string &m : g_stream->messages)
        if (m.rfind(heading, 0) == 0) return 1;
    return 0;
}

// The run state set up for the small example writing into out (three outer iterations, the
// fewest with which its main fit converges, keep the run short under the thread
// sanitizer), with standard output captured.
void SetUpSmall(const std::string &out, int threads) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(test::ConfigureExample("small", out), "");
    tarnSetNIterMax(3);
    tarnSetThreads(threads);
}

// ProcessModelRun with the host's callbacks recording into s.
void ProcessRecorded(Stream &s) {
    s.caller = std::this_thread::get_id();
    g_stream = &s;
    registerProgressProvider(OnMessage);
    registerCancellationPending(OnCancelQuery);
    ProcessModelRun();
    unRegisterProgressProvider();
    unRegisterCancellationPending();
    g_stream = nullptr;
}

// The main fit, then the last re-estimation runs; the stream of the second call.
Stream Reestimate(int threads, int runs) {
    const std::string out = test::MakeTempDir("tarn_par_series");
    Stream s;
    SetUpSmall(out, threads);
    ProcessModelRun();
    tarnSetModelDoLHS(1);
    tarnSetModelNoRunLHS(250 - runs + 1);
    ProcessRecorded(s);
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();
    test::RemoveDir(out);
    return s;
}

struct Bootstrap {
    Stream stream;
    std::string results, log;   // Result_BS.csv, what went to standard output
};

// A Poisson bootstrap of the small example with a set seed, the stream generator started
// afresh, as in a new process.
Bootstrap RunBootstrap(int threads, int runs, int cancel_at_run = 0) {
    const std::string out = test::MakeTempDir("tarn_par_boot");
    Bootstrap b;
    INITIALIZE();
    SetUpSmall(out, threads);
    tarnSetModelFitDist(1);
    tarnSetRandomSeed(424242);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(runs);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    g_cancel_at_run = cancel_at_run;
    ProcessRecorded(b.stream);
    g_cancel_at_run = 0;
    FinalizeModelRun();
    b.log = testing::internal::GetCapturedStdout();
    b.results = test::ReadBytes(out + "/Result_BS.csv");
    test::RemoveDir(out);
    return b;
}

TEST(ConcurrentFits, ThreadedBootstrapCallsTheHostOnItsThreadWithTheSerialMessages) {
    const Bootstrap threaded = RunBootstrap(3, 4);
    EXPECT_EQ(threaded.stream.foreign_thread_calls, 0);
    ASSERT_FALSE(threaded.results.empty());
    if (!kCompare) return;
    const Bootstrap serial = RunBootstrap(1, 4);
    EXPECT_EQ(threaded.results, serial.results);
    EXPECT_EQ(threaded.stream.messages, serial.stream.messages);
    // Standard output from the run on (the settings before it name the scratch folder).
    auto run_part = [](const std::string &log) { return log.substr(log.find("Processing model")); };
    EXPECT_EQ(run_part(threaded.log), run_part(serial.log));
}

TEST(ConcurrentFits, ACancelledThreadedBootstrapKeepsTheRunsBeforeTheCancelledOne) {
    // The host cancels while run 2's messages come in: run 1 is written, nothing after it.
    const Bootstrap b = RunBootstrap(3, 6, 2);
    EXPECT_EQ(b.stream.foreign_thread_calls, 0);
    std::istringstream rows(b.results);
    std::string line;
    std::getline(rows, line);   // header
    int other = 0, first = 0;
    while (std::getline(rows, line)) (line.rfind("1,", 0) == 0 ? first : other)++;
    EXPECT_GT(first, 0);
    EXPECT_EQ(other, 0) << "rows of runs after the cancelled one";
    EXPECT_NE(b.log.find("bootstrap cancelled during run 2: runs 1 to 1 are written"),
              std::string::npos);
    EXPECT_NE(std::find(b.stream.messages.begin(), b.stream.messages.end(),
                        "[2] Run cancellation pending\n"),
              b.stream.messages.end());
}

struct MainFit {
    Stream stream;
    std::string results, params;   // Result_main.csv, Param_BS.csv without its runtime column
};

// The main fit of the small example under a strategy of several starts.
MainFit RunMainFit(int strategy, int solver, int threads) {
    const std::string out = test::MakeTempDir("tarn_par_main");
    MainFit m;
    SetUpSmall(out, threads);
    tarnSetFitStrategy(strategy);
    tarnSetSolver(solver);
    ProcessRecorded(m.stream);
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();
    m.results = test::ReadBytes(out + "/Result_main.csv");
    m.params = test::WithoutRuntime(test::ReadBytes(out + "/Param_BS.csv"));
    test::RemoveDir(out);
    return m;
}

TEST(ConcurrentFits, MainFitStartsOnSeveralThreadsGiveTheFitOfOneAfterTheOther) {
    struct Case {
        const char *name;
        int strategy, solver;
    };
    for (const Case &c : {Case{"robust", 1, 1}, Case{"gradient", 2, 2}}) {
        SCOPED_TRACE(c.name);
        const MainFit threaded = RunMainFit(c.strategy, c.solver, 8);
        EXPECT_EQ(threaded.stream.foreign_thread_calls, 0);
        ASSERT_FALSE(threaded.results.empty());
        // The grid fits have several starts to share out.
        EXPECT_NE(std::find_if(threaded.stream.messages.begin(), threaded.stream.messages.end(),
                               [](const std::string &m) { return m.find("... start 3 of") != std::string::npos; }),
                  threaded.stream.messages.end());
        if (!kCompare) continue;
        const MainFit serial = RunMainFit(c.strategy, c.solver, 1);
        EXPECT_EQ(threaded.results, serial.results);
        EXPECT_EQ(threaded.params, serial.params);
        EXPECT_EQ(threaded.stream.messages, serial.stream.messages);
    }
}

TEST(ConcurrentFits, ThreadedReestimationCallsTheHostOnItsThreadWithTheSerialMessages) {
    const Stream threaded = Reestimate(3, 3);
    EXPECT_EQ(threaded.foreign_thread_calls, 0);
    if (kCompare) {
        const Stream serial = Reestimate(1, 3);
        ASSERT_FALSE(serial.messages.empty());
        EXPECT_EQ(threaded.messages, serial.messages);
    }
    // Each run's heading, in run order.
    std::vector<std::string> headings;
    for (const std::string &m : threaded.messages)
        if (m.find("estimating parameters, run") != std::string::npos) headings.push_back(m);
    EXPECT_EQ(headings, (std::vector<std::string>{"[0]    estimating parameters, run 248\n",
                                                   "[0]    estimating parameters, run 249\n",
                                                   "[0]    estimating parameters, run 250\n"}));
}

}  // namespace
}  // namespace tarn
