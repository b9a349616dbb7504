// What the host receives from ProcessModelRun after the configuration: the London method
// switched on without a data type, and the incidence method resuming a re-estimation series
// (no main fit) on the small example, with the messages in the order the run produces them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/scenario_json.h"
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

}  // namespace
