// The library's half of a merge (tarnMergeSeries): from the rows and run records of a whole
// series laid out in a folder, the two summary files come out byte for byte as the series
// itself wrote them, the run state is left alone, and a folder that does not hold a whole
// series is refused with a warning and nothing written.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/fit_context.h"
#include "../common/log_capture.h"
#include "boot_fixture.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/resume_file.h"
#include "uncertainty/bootstrap.h"

namespace tarn {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

constexpr int kRuns = 6;
// Fractions whose ranks among 6 runs (2 and 5) are neither end, so a rank or selection that
// is off by one shows.
constexpr double kLower = 0.2, kUpper = 0.8;

// A series of kRuns runs written by the series' own per-run writer (Boot_WriteRun, with the
// run records of the resume file), each run with results of its own: counts of every year
// scaled by a factor that orders the runs differently in every year, with ties, and with
// diagnoses with AIDS of 0 in some runs and -0 in one (equal values that print differently,
// so which of them a selection returns shows in the file).  The rows and run records are then
// laid out in a folder of their own, as a merge lays them out.
class MergeSeriesTest : public test::BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        ModelSettings &s = Settings();
        s.do_bs = 1;
        s.n_bootstrap = kRuns;
        s.ci_lower_perc = kLower;
        s.ci_upper_perc = kUpper;
        const std::int32_t seed = 5;
        ASSERT_TRUE(Resume_Begin(tarn::test::HostFit(), Resume_MainFitFromState(tarn::test::HostFit(), Results()), seed,
                                 Resume_CaptureGenerators(seed)));
        const auto first = std::make_unique<ModelResults>(Results());
        BootCiTable ci;
        BootCi_Clear(ci, Years());
        for (int i = 1; i <= kRuns; ++i) {
            ModelResults &r = Results();
            r = *first;
            for (int k = 1; k <= Years(); ++k) {
                const double f = 1.0 + 0.1 * ((i * 5 + k * 3) % 4);   // ties: 4 factors, 6 runs
                const double n = 50.0 + 7.0 * k;
                r.N_HIV_Obs_M[k] = n * f;
                r.N_Inf_M[k] = n * (2.0 - f);
                r.Cum_Inf_M[k] = 10.0 * n * f;
                for (int j = 1; j <= 4; ++j) r.N_CD4_Obs_M[k][j] = n / j * (j % 2 ? f : 2.0 - f);
                r.N_AIDS_M[k] = i == 2 ? -0.0 : (i + k) % 3 == 0 ? 0.0 : n / 5.0 * f;
            }
            Resume_WriteRunStart(tarn::test::HostFit(), i, Resume_CaptureGenerators(seed));
            Boot_WriteRun(test::HostRun(), i, ci, Resume_CaptureGenerators(seed));
        }
        merge_ = test::MakeTempDir("tarn_merge");
        ASSERT_FALSE(merge_.empty());
        for (const char *f : {"Result_BS.csv", "Resume_BS.txt"})
            WriteWholeFile(In(f), ReadWholeFile(Path(f)));
    }
    void TearDown() override {
        test::RemoveDir(merge_);
        BootFixture::TearDown();
    }
    std::string In(const char *file) const { return merge_ + "/" + file; }
    std::string merge_;
};

TEST_F(MergeSeriesTest, WritesTheSummariesOfTheWholeSeriesAsTheSeriesDid) {
    const std::string ci = ReadWholeFile(Path("Result_CI.csv"));
    const std::string conf = ReadWholeFile(Path("Result_main_ConfIntervals.csv"));
    ASSERT_FALSE(ci.empty());
    ASSERT_FALSE(conf.empty());
    // Equal values that print differently reach the files.
    EXPECT_NE(ci.find("-0.000000"), std::string::npos);
    EXPECT_NE(conf.find("-0.000000"), std::string::npos);
    // The runs differ, so the limits are a real selection: the last row's limits of the
    // diagnoses (its third and fourth fields) are apart.
    const std::string last = conf.substr(conf.rfind('\n', conf.size() - 2) + 1);
    double lb = 0, ub = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "%*d,%*f,%lf,%lf", &lb, &ub), 2) << last;
    EXPECT_LT(lb, ub) << last;

    // While the host's run state is live: it is left exactly as it was.
    auto settings = std::make_unique<ModelSettings>(Settings());
    auto results = std::make_unique<ModelResults>(Results());
    auto store = std::make_unique<RunStore>(Store());
    test::LogCapture log;
    ASSERT_EQ(tarnMergeSeries(merge_.c_str(), kLower, kUpper), 0);
    EXPECT_TRUE(test::Captured().empty());
    EXPECT_EQ(ReadWholeFile(In("Result_CI.csv")), ci);
    EXPECT_EQ(ReadWholeFile(In("Result_main_ConfIntervals.csv")), conf);
    EXPECT_EQ(std::memcmp(settings.get(), &Settings(), sizeof(ModelSettings)), 0);
    EXPECT_EQ(std::memcmp(results.get(), &Results(), sizeof(ModelResults)), 0);
    EXPECT_EQ(std::memcmp(store.get(), &Store(), sizeof(RunStore)), 0);

    // Without a run state (after FinalizeModelRun): the same files.
    FinalizeModelRun();
    for (const char *f : {"Result_CI.csv", "Result_main_ConfIntervals.csv"}) std::remove(In(f).c_str());
    ASSERT_EQ(tarnMergeSeries(merge_.c_str(), kLower, kUpper), 0);
    EXPECT_EQ(ReadWholeFile(In("Result_CI.csv")), ci);
    EXPECT_EQ(ReadWholeFile(In("Result_main_ConfIntervals.csv")), conf);
}

// Text with the line that starts with `prefix` left out.
std::string WithoutLine(const std::string &text, const std::string &prefix) {
    const std::size_t at = text.rfind("\n" + prefix);
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(0, at + 1) + (end == std::string::npos ? "" : text.substr(end + 1));
}

struct Refusal {
    const char *name;
    const char *dir;            // nullptr: the folder of the series; "-": a null pointer
    double lower, upper;
    std::string (*resume)(const std::string &);    // the resume file the folder holds
    std::string (*results)(const std::string &);   // its Result_BS.csv
};

std::string Same(const std::string &t) { return t; }
std::string Gone(const std::string &) { return ""; }

TEST_F(MergeSeriesTest, RefusesAFolderWithoutAWholeSeriesAndWritesNothing) {
    const Refusal cases[] = {
        {"no folder named", "-", kLower, kUpper, Same, Same},
        {"a folder that does not exist", "/nonexistent/tarn-merge", kLower, kUpper, Same, Same},
        {"lower fraction 1", nullptr, 1.0, kUpper, Same, Same},
        {"upper fraction negative", nullptr, kLower, -0.1, Same, Same},
        {"fraction not a number", nullptr, std::nan(""), kUpper, Same, Same},
        {"no resume file", nullptr, kLower, kUpper, Gone, Same},
        {"not a resume file", nullptr, kLower, kUpper,
         [](const std::string &) { return std::string("run 1\n"); }, Same},
        {"the last run unfinished", nullptr, kLower, kUpper,
         [](const std::string &t) { return WithoutLine(t, "done 6 "); }, Same},
        {"no run recorded", nullptr, kLower, kUpper,
         [](const std::string &t) { return t.substr(0, t.find("\nrun 1 ") + 1); }, Same},
        {"a results row missing", nullptr, kLower, kUpper, Same,
         [](const std::string &t) { return WithoutLine(t, "6,"); }},
        {"no results file", nullptr, kLower, kUpper, Same, Gone},
    };
    const std::string resume = ReadWholeFile(In("Resume_BS.txt"));
    const std::string results = ReadWholeFile(In("Result_BS.csv"));
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *f : {"Result_CI.csv", "Result_main_ConfIntervals.csv", "Resume_BS.txt",
                              "Result_BS.csv"})
            std::remove(In(f).c_str());
        if (!c.resume(resume).empty()) WriteWholeFile(In("Resume_BS.txt"), c.resume(resume));
        if (!c.results(results).empty()) WriteWholeFile(In("Result_BS.csv"), c.results(results));
        const std::string dir = c.dir ? c.dir : merge_;
        test::LogCapture log;
        EXPECT_EQ(tarnMergeSeries(dir == "-" ? nullptr : dir.c_str(), c.lower, c.upper), -1);
        EXPECT_EQ(log.CountPrefix("### WARNING ###"), 1);
        EXPECT_EQ(ReadWholeFile(In("Result_CI.csv")), "");
        EXPECT_EQ(ReadWholeFile(In("Result_main_ConfIntervals.csv")), "");
    }
}

}  // namespace
}  // namespace tarn
