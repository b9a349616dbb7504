// Runs of a series fitted on several threads, through the exported interface in this
// process: every callback of the host is called on the thread that called ProcessModelRun,
// and the host gets the messages and progress numbers of the same series on one thread.
// The suite's thread-sanitizer build runs these tests (they are named ConcurrentFits.*).
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tarn.h"
#include "../common/scenario_json.h"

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

// The small example's main fit (two outer iterations keep it short under the thread
// sanitizer), then the last re-estimation runs; the stream of the second call.
Stream Reestimate(int threads, int runs) {
    const std::string data = std::string(TARN_TESTDATA_DIR) + "/small";
    char tmpl[] = "/tmp/tarn_par_series_XXXXXX";
    const std::string out = mkdtemp(tmpl) ? tmpl : "/tmp";
    Stream s;
    s.caller = std::this_thread::get_id();
    testing::internal::CaptureStdout();
    InitializeModelRun();
    for (const test::HostCall &c : test::ReadHostCalls(data + "/scenario.json"))
        EXPECT_TRUE(test::ApplyHostCall(c)) << c.name;
    tarnSetModelInputDataPath(data.c_str());
    tarnSetModelOutputResultsPath(out.c_str());
    tarnSetNIterMax(2);
    tarnSetThreads(threads);
    ProcessModelRun();
    tarnSetModelDoLHS(1);
    tarnSetModelNoRunLHS(250 - runs + 1);
    g_stream = &s;
    registerProgressProvider(OnMessage);
    registerCancellationPending(OnCancelQuery);
    ProcessModelRun();
    unRegisterProgressProvider();
    unRegisterCancellationPending();
    g_stream = nullptr;
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
    return s;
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
