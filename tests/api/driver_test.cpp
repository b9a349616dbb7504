// What the host receives from ProcessModelRun after the configuration: the London method
// switched on without a data type, and the incidence method resuming a re-estimation series
// (no main fit) on the small example, with the messages in the order the run produces them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/scenario_json.h"
#include "../common/series_files.h"
#include "../common/temp_dir.h"
#include "tarn.h"
#include "../common/log_capture.h"

namespace {

std::vector<std::string> &g_got = tarn::test::Captured();

const std::string kStar = std::string(70, '*') + "\n";

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerProgressProvider(tarn::test::CaptureMessage);
        InitializeModelRun();
        g_got.clear();
    }
    void TearDown() override {
        FinalizeModelRun();
        unRegisterProgressProvider();
        g_got.clear();
    }
    // The messages after the configuration step.
    static std::vector<std::string> AfterConfiguration() {
        for (std::size_t i = 0; i < g_got.size(); ++i)
            if (g_got[i] == "Parameter theta set.\n")
                return std::vector<std::string>(g_got.begin() + static_cast<long>(i) + 1, g_got.end());
        ADD_FAILURE() << "no configuration step";
        return {};
    }
};

TEST_F(DriverTest, LondonWithoutDataTypeLogsOnlyItsHeading) {
    tarnSetModelDoLondonMethod(1);  // max year left unset: no data type reads any year
    testing::internal::CaptureStdout();
    ProcessModelRun();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(AfterConfiguration(), std::vector<std::string>{"Running London method model.\n"});
}

// lhs_runs = n_runs skips the main fit and re-estimates the last run only.
TEST_F(DriverTest, ResumedReestimationRunsItsStepsInOrder) {
    const std::string dir = std::string(TARN_TESTDATA_DIR) + "/small";
    for (const auto &call : tarn::test::ReadHostCalls(dir + "/scenario.json"))
        ASSERT_TRUE(tarn::test::ApplyHostCall(call)) << call.name;
    char out_dir[] = "/tmp/tarn-driver-test-XXXXXX";
    ASSERT_NE(mkdtemp(out_dir), nullptr);
    tarnSetModelInputDataPath(dir.c_str());
    tarnSetModelOutputResultsPath(out_dir);
    tarnSetModelDoLHS(1);
    tarnSetModelNoRunLHS(250);
    tarnSetNIterMax(1);
    g_got.clear();
    testing::internal::CaptureStdout();
    ProcessModelRun();
    testing::internal::GetCapturedStdout();
    std::system(("rm -rf '" + std::string(out_dir) + "'").c_str());

    const std::vector<std::string> got = AfterConfiguration();
    // Expected texts in order; a trailing '*' matches any message with that prefix.
    const std::vector<std::string> want = {
        "Incidence method population data imported.\n",
        kStar,
        "*                                                                    *\n",
        "*   Incidence Method                                                 *\n",
        "*                                                                    *\n",
        kStar,
        "number equations 21\n",
        "Incidence model initialized.\n",
        "\n",
        kStar,
        "   estimating parameters, run 250\n",
        kStar,
        "### run 250 ###\n",
        "LL HIV/AIDS   *",
        "LL AIDS       *",
        "LL HIV        *",
        "LL HIV CD4 1  *",
        "LL HIV CD4 2  *",
        "LL HIV CD4 3  *",
        "LL HIV CD4 4  *",
        "LL smooth 1   *",
        "LL smooth 2   *",
        "theta[1] = 0.000000\n",
        "theta[2] = *", "theta[3] = *", "theta[4] = *", "theta[5] = *", "theta[6] = *",
        "theta[7] = *",
        "theta[8] = *",
    };
    auto matches = [](const std::string &m, const std::string &w) {
        if (!w.empty() && w.back() == '*' && w != kStar) return m.rfind(w.substr(0, w.size() - 1), 0) == 0;
        return m == w;
    };
    std::size_t at = 0;
    for (const std::string &w : want) {
        while (at < got.size() && !matches(got[at], w)) ++at;
        ASSERT_LT(at, got.size()) << "missing or out of order: " << w;
        ++at;
    }
    EXPECT_EQ(at, got.size()) << "nothing after the spline weights";
    // From the import message to the run heading nothing comes in between.
    std::size_t first = 0;
    while (first < got.size() && got[first] != want[0]) ++first;
    ASSERT_LE(first + 12, got.size());
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(first),
                                       got.begin() + static_cast<long>(first) + 12),
              std::vector<std::string>(want.begin(), want.begin() + 12));
    for (const std::string &m : got) EXPECT_EQ(m.find("Running London"), std::string::npos);
}

// --- The bootstrap's main fit -------------------------------------------------------------

const char *const kSeriesFiles[] = {"Result_main.csv", "Result_BS.csv", "Param_BS.csv",
                                    "Result_main_ConfIntervals.csv", "Result_CI.csv",
                                    "Resume_BS.txt"};

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string Snapshot(const std::string &dir) {
    std::string all;
    for (const char *f : kSeriesFiles)
        all += std::string(f) + (Exists(dir + "/" + f) ? ":\n" + tarn::test::ReadBytes(dir + "/" + f) : " missing\n");
    return all;
}

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::stringstream in(tarn::test::ReadBytes(path));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

int CountPrefix(const std::string &prefix) {
    int n = 0;
    for (const std::string &m : g_got) n += m.rfind(prefix, 0) == 0;
    return n;
}

// One run of the small example into out.
void RunExample(const std::string &out, const std::function<void()> &set) {
    tarn::test::ConfigureExample("small", out);
    registerProgressProvider(tarn::test::CaptureMessage);
    tarnSetRandomSeed(20261223);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    set();
    g_got.clear();
    testing::internal::CaptureStdout();
    ProcessModelRun();
    testing::internal::GetCapturedStdout();
    FinalizeModelRun();
}

void Bootstrap(int first, int runs) {
    tarnSetModelDoBS(1);
    tarnSetModelNoRunBS(first);
    tarnSetModelNoBootstrap(runs);
}

// A bootstrap has a main fit to draw from, or is not made: not when the run continues the
// re-estimation with the bootstrap's first run at 0 (no fit is made and none is read), not
// after a main fit that ended without results, not from an output folder without a main
// fit, and not continued at run 2 in a folder without run 1 (which crashed).  Each says so,
// and the folder stays as it was.
TEST_F(DriverTest, NoBootstrapWithoutAMainFit) {
    FinalizeModelRun();
    const struct {
        const char *name;
        std::function<void()> set;
        const char *warning;
    } cases[] = {
        {"re-estimation continued, bootstrap from run 0",
         [] {
             Bootstrap(0, 2);
             tarnSetModelNoRunLHS(5);
         },
         "### WARNING ###: the bootstrap needs the main fit, and this run neither fits it (the "
         "re-estimation is continued at run 5) nor reads it (the bootstrap's first run is 0); no "
         "bootstrap run is made\n"},
        {"a main fit without results (one iteration per fit converges with no knot count)",
         [] {
             Bootstrap(0, 2);
             tarnSetNIterMax(1);
         },
         "### WARNING ###: the main fit ended without results; no bootstrap run is made\n"},
        {"bootstrap from run 1 of a folder without a main fit", [] { Bootstrap(1, 2); },
         "### WARNING ###: the bootstrap starts at run 1 from the main fit in the output folder, "
         "which holds none (no Resume_BS.txt of this configuration, no line 0 in Param_BS.csv); "
         "no bootstrap run is made\n"},
        {"bootstrap continued at run 2 of a fresh folder", [] { Bootstrap(2, 3); },
         "### WARNING ###: the bootstrap series cannot continue at run 2: Result_BS.csv is missing\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = tarn::test::MakeTempDir("tarn_driver_boot");
        ASSERT_FALSE(out.empty());
        RunExample(out, c.set);
        int n = 0;
        for (const std::string &m : g_got) n += m == c.warning;
        EXPECT_EQ(n, 1) << c.warning;
        EXPECT_EQ(CountPrefix("   estimating parameters, bootstrap"), 0) << "a bootstrap run was made";
        for (const char *f : kSeriesFiles) EXPECT_FALSE(Exists(out + "/" + f)) << f << " was written";
        tarn::test::RemoveDir(out);
    }
    InitializeModelRun();
}

// A main fit made in a series' folder replaces the main fit that the series' resume file
// records: without the bootstrap the record is removed (Param_BS.csv then holds the new
// main fit's line 0 only, and a continuation is refused), with a bootstrap of no runs it is
// rewritten for the new fit.
TEST_F(DriverTest, AMainFitInASeriesFolderReplacesTheSeriesRecord) {
    FinalizeModelRun();
    const std::string out = tarn::test::MakeTempDir("tarn_driver_series");
    ASSERT_FALSE(out.empty());
    const std::string resume = out + "/Resume_BS.txt";
    auto recorded_runs = [&resume] {
        int n = 0;
        for (const std::string &l : ReadLines(resume)) n += l.rfind("done ", 0) == 0;
        return n;
    };

    // With a bootstrap of no runs (what `tarn run --main-only` asks for).
    RunExample(out, [] { Bootstrap(0, 2); });
    ASSERT_EQ(recorded_runs(), 2);
    RunExample(out, [] { Bootstrap(0, 0); });
    ASSERT_TRUE(Exists(resume));
    EXPECT_EQ(recorded_runs(), 0) << "the record still holds the runs of the earlier main fit";

    // Without the bootstrap.
    RunExample(out, [] { Bootstrap(0, 2); });
    ASSERT_EQ(recorded_runs(), 2);
    RunExample(out, [] {});
    EXPECT_FALSE(Exists(resume)) << "the record of the earlier series is still there";
    EXPECT_EQ(CountPrefix("Resume_BS.txt of an earlier bootstrap series was removed"), 1);
    EXPECT_EQ(ReadLines(out + "/Param_BS.csv").size(), 2u);

    // The earlier series cannot be continued from what is left.
    const std::string before = Snapshot(out);
    RunExample(out, [] { Bootstrap(3, 3); });
    EXPECT_EQ(CountPrefix("### WARNING ###: the bootstrap series cannot continue at run 3: "
                          "Param_BS.csv holds no rows of runs 1-2"), 1);
    EXPECT_EQ(CountPrefix("   estimating parameters, bootstrap"), 0);
    EXPECT_TRUE(Snapshot(out) == before) << "the files were changed";
    tarn::test::RemoveDir(out);
    InitializeModelRun();
}

}  // namespace
