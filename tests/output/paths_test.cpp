// Joining the output directory with a file name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "output/paths.h"
#include "tarn.h"
#include "../common/log_capture.h"
#include "../common/fit_context.h"

namespace {

// Checks how an output directory and a file name are joined into a caller's buffer, and what is
// left in that buffer when joining fails. The fixture starts a model run on a fresh temporary
// directory and routes progress messages into one shared list, which the test reads after each
// case. The cases share that list and the settings, so their order matters.
std::vector<std::string> &g_msgs = tarn::test::Captured();

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_msgs.clear();
        registerProgressProvider(tarn::test::CaptureMessage);
        InitializeModelRun();
        char tmpl[] = "/tmp/tarn-paths-XXXXXX";
        root = mkdtemp(tmpl);
        // Drops whatever initialization reported, so the test can count from zero.
        g_msgs.clear();
    }
    void TearDown() override {
        FinalizeModelRun();
        unRegisterProgressProvider();
        std::string cmd = "rm -rf '" + root + "'";
        (void)std::system(cmd.c_str());
    }
    void SetDir(const std::string &d) {
        // Keeps at most 254 characters plus the terminator; a longer directory is cut.
        std::snprintf(tarn::Settings().output_results_path, 255, "%s", d.c_str());
    }
    std::string root;
};

TEST_F(PathsTest, JoinsCreatesAndRefuses) {
    char buf[tarn::kPathBufferSize];

    SetDir(root + "/out");  // missing: created, one level
    EXPECT_TRUE(tarn::Output_MakePath(tarn::Settings(), buf, "Result_main.csv"));
    EXPECT_EQ(std::string(buf), root + "/out/Result_main.csv");
    struct stat st;
    EXPECT_EQ(stat((root + "/out").c_str(), &st), 0);
    EXPECT_TRUE(g_msgs.empty());

    SetDir("");  // the working directory, never the file-system root
    EXPECT_TRUE(tarn::Output_MakePath(tarn::Settings(), buf, "Result_main.csv"));
    EXPECT_STREQ(buf, "Result_main.csv");

    SetDir(root + "/a/b");  // two missing levels cannot be created
    EXPECT_FALSE(tarn::Output_MakePath(tarn::Settings(), buf, "Param_BS.csv"));
    // On this failure the buffer holds the directory alone, without the file name.
    EXPECT_EQ(std::string(buf), root + "/a/b");
    ASSERT_EQ(g_msgs.size(), 1u);
    EXPECT_EQ(g_msgs[0], "Output results directory cannot be created.\n");

    g_msgs.clear();
    // The directory is cut to 254 characters; the separator and the 29-character name would make
    // 284.
    SetDir(root + "/" + std::string(240, 'x'));  // joined path longer than the buffer
    EXPECT_FALSE(tarn::Output_MakePath(tarn::Settings(), buf, "Result_main_ConfIntervals.csv"));
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(g_msgs.size(), 1u);
    EXPECT_NE(g_msgs[0].find("### WARNING ###: output path too long"), std::string::npos);
}

}  // namespace
