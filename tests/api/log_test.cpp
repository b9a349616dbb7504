// The message channel: exact echo, truncation, and the three answers of the cancellation query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "../common/log_capture.h"

namespace {

// Tests Log_Print, which formats a message, writes it to stdout and passes it to the progress
// callback with the current progress, depending on the cancellation answer. The functions are
// called directly here, without dlopen. Log_State() is shared by the whole process, so the fixture
// resets the cancelled flag and the progress both before and after a test.
std::vector<std::pair<int, std::string>> &g_got = tarn::test::CapturedWithProgress();
int g_answer = 0;
int32_t Answer() { return g_answer; }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_got.clear();
        g_answer = 0;
        registerProgressProvider(tarn::test::CaptureMessage);
        registerCancellationPending(Answer);
        tarn::Log_State().run_cancelled = 0;
        tarn::Log_State().run_progress = 0;
    }
    void TearDown() override {
        unRegisterProgressProvider();
        unRegisterCancellationPending();
        tarn::Log_State().run_cancelled = 0;
        tarn::Log_State().run_progress = 0;
    }
};

// The path holds %d and %s itself. Were the finished text used as a format again on its way to
// either output, these would be expanded.
TEST_F(LogTest, PercentSignsPassUnchangedToStdoutAndHost) {
    testing::internal::CaptureStdout();
    tarn::Log_Print("Setting model input data path: %s\n", "C:/data/100%d%s");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Setting model input data path: C:/data/100%d%s\n");
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].second, out);
}

// Of 1000 characters 259 remain, and stdout and the host get the same cut text.
TEST_F(LogTest, LongMessagesAreTruncatedTo259Characters) {
    std::string longtext(1000, 'x');
    testing::internal::CaptureStdout();
    tarn::Log_Print("%s", longtext.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(259, 'x'));
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].second, std::string(259, 'x'));
}

// The steps build on each other: the list is not cleared in between, so the counts are running
// totals.
TEST_F(LogTest, CancellationAnswers) {
    tarn::Log_State().run_progress = 7;
    g_answer = 2;  // neither: nothing forwarded, nothing cancelled
    tarn::Log_Print("a\n");
    EXPECT_TRUE(g_got.empty());
    EXPECT_FALSE(tarn::Log_Cancelled());

    // The notice takes the place of "b", and "c" adds nothing, so the count stays at 1.
    g_answer = 1;  // one notice, then silence
    tarn::Log_Print("b\n");
    tarn::Log_Print("c\n");
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0], (std::pair<int, std::string>{7, "Run cancellation pending\n"}));
    EXPECT_TRUE(tarn::Log_Cancelled());

    // "d" is the second entry: "b" and "c" are dropped, not delivered later.
    g_answer = 0;  // messages flow again, the flag stays until the next run resets it
    tarn::Log_Print("d\n");
    ASSERT_EQ(g_got.size(), 2u);
    EXPECT_EQ(g_got[1], (std::pair<int, std::string>{7, "d\n"}));
    EXPECT_TRUE(tarn::Log_Cancelled());
}

TEST_F(LogTest, WithoutCallbacksMessagesStillReachStdout) {
    unRegisterProgressProvider();
    unRegisterCancellationPending();
    testing::internal::CaptureStdout();
    tarn::Log_Print("%d items\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 items\n");
    // No callback, answer 1: the flag is set even though nobody can be told.
    registerCancellationPending(Answer);
    g_answer = 1;
    testing::internal::CaptureStdout();
    tarn::Log_Print("x");
    // Captured only to keep the "x" out of the test output; the text is not checked.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(tarn::Log_Cancelled());
}

}  // namespace
