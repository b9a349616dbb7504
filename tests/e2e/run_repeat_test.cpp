// Runs one after the other in one process: a set seed gives the same files whatever ran
// before, the progress number of a run starts at 0, and a run starts from the host's
// settings, not from what an earlier run changed.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../common/log_capture.h"
#include "../common/scenario_json.h"
#include "../common/series_files.h"
#include "../common/temp_dir.h"
#include "base/rand_seeded.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::ReadBytes;
using test::RemoveDir;

const char *const kFiles[] = {"Result_main.csv", "Result_BS.csv", "Result_CI.csv",
                              "Result_main_ConfIntervals.csv", "Param_BS.csv"};

// Every results file of a folder, the parameter file without its processor seconds.
std::string Files(const std::string &dir) {
    std::string all;
    for (const char *f : kFiles) {
        const std::string bytes = ReadBytes(dir + "/" + f);
        all += std::string(f) + ":\n" +
               (std::strcmp(f, "Param_BS.csv") == 0 ? test::WithoutRuntime(bytes) : bytes);
    }
    return all;
}

// One run of the small example into out with the given seed, in a fresh run state.
void RunSmall(const std::string &out, int seed, const std::function<void()> &set) {
    test::ConfigureExample("small", out);
    tarnSetRandomSeed(seed);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(2);
    set();
    ProcessModelRun();
    FinalizeModelRun();
}

// The same configuration with seed 1, run twice in one process into the same folder with a
// run of another seed in between, writes the same files: the negative binomial bootstrap's
// samples (seeded family and streams) and the random starts restart from the seed.
TEST(RunRepeat, SetSeedGivesTheSameFilesWhateverRanBefore) {
    const std::string out = MakeTempDir("tarn_repeat");
    ASSERT_FALSE(out.empty());
    auto set = [] {
        tarnSetModelFitDist(2);
        tarnSetStartRandom(1);
    };
    testing::internal::CaptureStdout();
    RunSmall(out, 1, set);
    const std::string first = Files(out);
    RunSmall(out, 5, [&] {
        set();
        tarnSetModelNoBootstrap(3);
    });
    const std::string between = Files(out);
    RunSmall(out, 1, set);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, Files(out));
    EXPECT_NE(first, between);
    RemoveDir(out);
}

// The London method's draws with a set seed do not depend on what the seeded family drew
// before in the process: here a normal deviate drawn just before (the polar method leaves
// the second of its pair waiting) stands for any earlier user of the family.
TEST(RunRepeat, LondonDrawsRestartFromTheSeed) {
    const std::string in = MakeTempDir("tarn_repeat_lm_in");
    ASSERT_FALSE(in.empty());
    for (int band = 0; band < 10; ++band) {
        const std::string path = in + "/HIV_CD4_LM_1_" + std::to_string(band) + ".csv";
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("year,count\n", f);
        for (int y = 1980; y <= 1992; ++y) std::fprintf(f, "%d,%d\n", y, 5 + band + (y - 1980));
        std::fclose(f);
    }
    auto run = [&](const std::string &out) {
        InitializeModelRun();
        tarnSetMinYear(1980);
        tarnSetMaxYear(1992);
        tarnSetFitLMMinYear(1980);
        tarnSetFitLMMaxYear(1992);
        tarnSetModelInputDataPath(in.c_str());
        tarnSetModelOutputResultsPath(out.c_str());
        tarnSetModelDoIncidenceMethod(0);
        tarnSetModelDoLondonMethod(1);
        tarnSetModelDoLondonType1Method(1);
        tarnSetModelDoLondonType2Method(0);
        tarnSetLMNoBootstrap(1001);
        tarnSetRandomSeed(1);
        ProcessModelRun();
        FinalizeModelRun();
        return ReadBytes(out + "/Result_LM_1.csv");
    };
    const std::string first = MakeTempDir("tarn_repeat_lm_a");
    const std::string again = MakeTempDir("tarn_repeat_lm_b");
    ASSERT_FALSE(first.empty() || again.empty());
    testing::internal::CaptureStdout();
    const std::string a = run(first);
    std::int32_t scratch = -99;
    Rand_Normal(scratch);
    const std::string b = run(again);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    RemoveDir(in);
    RemoveDir(first);
    RemoveDir(again);
}

// The bootstrap numbers its messages with the run; after the bootstrap, and from the start
// of the next run, the number is 0 again.
TEST(RunRepeat, ProgressRestartsAtZero) {
    const std::string out = MakeTempDir("tarn_repeat_progress");
    ASSERT_FALSE(out.empty());
    testing::internal::CaptureStdout();
    test::ConfigureExample("small", out);
    tarnSetRandomSeed(3);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(2);
    test::LogCapture log;
    ProcessModelRun();
    const std::vector<std::pair<int, std::string>> first = test::CapturedWithProgress();
    test::ClearCaptured();
    tarnSetModelNoBootstrap(1);  // between the runs
    ProcessModelRun();
    const std::vector<std::pair<int, std::string>> second = test::CapturedWithProgress();
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();
    RemoveDir(out);

    // In the first run: 0, then the bootstrap's 1 and 2, then 0 to its end.
    ASSERT_FALSE(first.empty());
    std::size_t i = 0;
    while (i < first.size() && first[i].first == 0) ++i;
    ASSERT_LT(i, first.size());
    EXPECT_EQ(first[i].first, 1);
    while (i < first.size() && first[i].first != 0) ++i;
    ASSERT_LT(i, first.size()) << "nothing after the bootstrap";
    for (; i < first.size(); ++i) EXPECT_EQ(first[i].first, 0) << first[i].second;
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().first, 0) << second.front().second;
}

// A run whose fits fail removes knots down to none; the next run in the same process starts
// from the configured knots again, and writes what a run in a fresh state writes.
TEST(RunRepeat, NextRunStartsFromTheConfiguredKnots) {
    const std::string out = MakeTempDir("tarn_repeat_knots");
    const std::string fresh = MakeTempDir("tarn_repeat_knots_fresh");
    ASSERT_FALSE(out.empty() || fresh.empty());
    testing::internal::CaptureStdout();
    test::ConfigureExample("small", fresh);
    tarnSetRandomSeed(2);
    ProcessModelRun();
    FinalizeModelRun();

    test::ConfigureExample("small", out);
    tarnSetRandomSeed(2);
    tarnSetNIterMax(1);  // no fit converges: every knot is removed
    ProcessModelRun();
    TarnRunStatus failed;
    tarnGetRunStatus(&failed);
    tarnSetNIterMax(30);  // the configured value again; the knots are not touched
    ProcessModelRun();
    TarnRunStatus second;
    tarnGetRunStatus(&second);
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(failed.main_fit, 2);
    EXPECT_EQ(failed.knots, 0);
    EXPECT_EQ(second.main_fit, 1);
    EXPECT_EQ(second.failed_fits, 0);
    EXPECT_EQ(second.knots, 4);
    EXPECT_EQ(ReadBytes(out + "/Result_main.csv"), ReadBytes(fresh + "/Result_main.csv"));
    EXPECT_EQ(test::WithoutRuntime(ReadBytes(out + "/Param_BS.csv")),
              test::WithoutRuntime(ReadBytes(fresh + "/Param_BS.csv")));
    RemoveDir(out);
    RemoveDir(fresh);
}

}  // namespace
}  // namespace tarn::e2e
