// No writer of the library follows a symbolic link placed in the output folder under the
// name of its file: each fails as it fails when the file cannot be opened ("Cannot open
// ..."), and the file the link points to (outside the folder) is neither written, truncated
// nor created.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../common/fit_context.h"
#include "../common/log_capture.h"
#include "../common/series_files.h"
#include "../common/small_model.h"
#include "../common/temp_dir.h"
#include "london/london.h"
#include "output/params.h"
#include "output/paths.h"
#include "output/results.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/conf_intervals.h"
#include "uncertainty/resume_file.h"

namespace {

using tarn::test::HostFit;
using tarn::test::ReadBytes;

bool IsLink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
void Write(const std::string &path, const std::string &text) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

class NoFollowTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tarn::test::MakeTempDir("tarn_nofollow");
        ASSERT_FALSE(root_.empty());
        out_ = root_ + "/out";
        ASSERT_EQ(mkdir(out_.c_str(), 0777), 0);
        tarn::test::SetUpSmallSolvedModel(out_);
    }
    void TearDown() override {
        FinalizeModelRun();
        tarn::test::RemoveDir(root_);
    }
    std::string root_, out_;
};

struct Case {
    const char *file;                    // the writer's file in the output folder
    std::function<bool()> write;         // false when the writer says it failed by its result
    const char *message;                 // what the writer logs; nullptr: its result tells
    const char *before = "outside\n";    // the file the link points to
};

TEST_F(NoFollowTest, NoWriterFollowsALinkOutOfTheOutputFolder) {
    auto done = [](std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    };
    const Case cases[] = {
        {"Result_main.csv", done([] { tarn::Output_WriteResults(HostFit(), 0, 0); }),
         "Cannot open results file for writing."},
        {"Result_BS.csv", done([] { tarn::Output_WriteResults(HostFit(), 1, 2); }),
         "Cannot open results file for writing."},
        {"Result_BS.csv", done([] { tarn::Output_WriteResults(HostFit(), 2, 2); }),
         "Cannot open results file for appending."},
        {"Param_BS.csv", done([] { tarn::Output_WriteParams(HostFit(), 0, 2); }),
         "Cannot open parameters file for writing."},
        {"Param_BS.csv", done([] { tarn::Output_WriteParams(HostFit(), 1, 2); }),
         "Cannot open parameters file for appending."},
        {"Result_main_ConfIntervals.csv", done([] { tarn::Ci_WriteFile(tarn::test::HostRun(), 1); }),
         "Cannot open results file for writing."},
        {"Result_main_ConfIntervals.csv", done([] { tarn::Ci_WriteFile(tarn::test::HostRun(), 2); }),
         "Cannot open confidence bounds file for appending."},
        {"Result_CI.csv", done([] { tarn::Boot_WriteCI(tarn::test::HostFit(), 1); }), "Cannot open Results_CI file for writing."},
        {"Resume_BS.txt",
         [] {
             return tarn::Resume_Begin(tarn::test::HostFit(), tarn::Resume_MainFitFromState(tarn::test::HostFit(), tarn::Results()), -5,
                                       tarn::Resume_CaptureGenerators(-5));
         },
         "Cannot open resume file for writing."},
        {"Resume_BS.txt",
         done([] { tarn::Resume_WriteRunStart(tarn::test::HostFit(), 1, tarn::Resume_CaptureGenerators(-5)); }),
         "Cannot open resume file for appending."},
        {"Result_BS.csv", [] { return tarn::Resume_TruncateRuns(tarn::test::HostFit(), "Result_BS.csv", 2) >= 0; }, nullptr,
         "run,x\n1,a\n2,b\n"},
        {"Result_LM_1.csv",
         done([] {
             tarn::Settings().lm_type = 1;
             tarn::Lm_WriteResults(tarn::test::HostFit());
         }),
         "Cannot open file Result_LM_1.csv for writing."},
        {"Result_test.csv",
         [] {
             return TestJoin() == 0;
         },
         nullptr},
    };
    // Result_CI.csv is computed from the rows of run 1.
    tarn::Output_WriteResults(HostFit(), 1, 2);
    const std::string rows = ReadBytes(out_ + "/Result_BS.csv");
    setenv("TARN_TEST_DIR", out_.c_str(), 1);

    for (const Case &c : cases) {
        for (const bool target_exists : {true, false}) {
            if (!target_exists && c.message == nullptr && std::string(c.file) == "Result_BS.csv")
                continue;   // the truncation reads the file first
            SCOPED_TRACE(std::string(c.file) + (target_exists ? ", to a file" : ", to no file"));
            const std::string link = out_ + "/" + c.file;
            const std::string target = root_ + "/outside.txt";
            std::remove(target.c_str());
            if (target_exists) Write(target, c.before);
            std::remove(link.c_str());
            Write(out_ + "/Result_BS.csv", rows);
            if (std::string(c.file) == "Result_BS.csv") std::remove(link.c_str());
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

            tarn::test::LogCapture log;
            const bool ok = c.write();
            if (c.message) EXPECT_EQ(log.Count(c.message), 1) << c.message;
            else EXPECT_FALSE(ok) << "the writer reports success";
            EXPECT_TRUE(IsLink(link)) << "the link was replaced";
            if (target_exists)
                EXPECT_EQ(ReadBytes(target), c.before) << "the file outside the folder was written";
            else
                EXPECT_FALSE(Exists(target)) << "a file was created outside the folder";
            std::remove(link.c_str());
        }
    }
    unsetenv("TARN_TEST_DIR");
}

// The writers' bytes are those of the standard open: a file written, appended to and
// rewritten through the no-follow open reads back as written, with fopen's permissions.
TEST_F(NoFollowTest, TheNoFollowOpenWritesWhatFopenWrites) {
    const std::string a = out_ + "/a.csv", b = out_ + "/b.csv";
    for (const char *mode : {"w", "a", "a", "wb", "ab"}) {
        std::FILE *f = tarn::Output_OpenForWriting(a.c_str(), mode);
        std::FILE *g = std::fopen(b.c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        ASSERT_NE(g, nullptr) << mode;
        for (std::FILE *h : {f, g}) std::fprintf(h, "run,%s\n1,%lf\n", mode, 0.1);
        std::fclose(f);
        std::fclose(g);
        EXPECT_EQ(ReadBytes(a), ReadBytes(b)) << mode;
    }
    struct stat sa, sb;
    ASSERT_EQ(stat(a.c_str(), &sa), 0);
    ASSERT_EQ(stat(b.c_str(), &sb), 0);
    EXPECT_EQ(sa.st_mode, sb.st_mode);
    EXPECT_EQ(tarn::Output_OpenForWriting(a.c_str(), "r"), nullptr) << "a writer's open only";
}

}  // namespace
