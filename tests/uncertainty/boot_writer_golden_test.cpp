// The files a bootstrap series writes, byte for byte against those the writer wrote before its
// interval table kept sorted lists (tests/testdata/golden/boot_writer: a digest of
// "Result_CI.csv" after every run, of every per-run file at the end, and "Result_CI.csv"
// after the last run in full).  A 40-run series on the small solved model, each run's fit
// stood in for by a solution at parameters moved by a fixed pattern; some runs repeat an
// earlier run's parameters, so that equal values meet in the lists, and the last runs reach
// the rank where the lower limit leaves the smallest value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "fit/likelihood.h"
#include "uncertainty/bootstrap.h"

namespace tarn {
namespace {

using test::BootFixture;

constexpr int kRuns = 40;
const char *const kFiles[] = {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Param_BS.csv",
                              "Result_CI.csv", "Resume_BS.txt"};

// FNV-1a, 64 bits: a digest that any change of a byte changes.
std::string Digest(const std::string &bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Run i's parameter vector: the fixture's, each entry moved by a few percent in a pattern
// that differs from run to run; runs 7, 19 and 33 repeat runs 3, 11 and 3.
std::vector<double> RunParams(const std::vector<double> &base, int run) {
    const int r = run == 7 ? 3 : run == 19 ? 11 : run == 33 ? 3 : run;
    std::vector<double> p = base;
    for (std::size_t j = 1; j < p.size(); ++j) {
        const int step = static_cast<int>((r * 37 + static_cast<int>(j) * 11) % 23) - 11;
        p[j] = base[j] * (1.0 + 0.004 * step);
    }
    return p;
}

class BootWriterGolden : public BootFixture {};

TEST_F(BootWriterGolden, FortyRunSeriesWritesTheFilesOfTheEarlierWriter) {
    Settings().ci_lower_perc = 0.025;
    Settings().ci_upper_perc = 0.975;
    FitContext &ctx = test::HostFit();
    const ModelParams &mp = Params();
    std::vector<double> base(mp.n_beta + mp.n_theta_free + 1);
    for (int j = 1; j <= mp.n_beta; ++j) base[j] = 0.1 * j;
    for (int j = 1; j <= mp.n_theta_free; ++j) base[mp.n_beta + j] = 100.0 * j;

    BootCiTable ci;
    BootCi_Clear(ci, Years());
    std::vector<std::string> got;
    for (int run = 1; run <= kRuns; ++run) {
        std::vector<double> p = RunParams(base, run);
        Fit_LLTotal(ctx, p.data());
        Boot_WriteRun(test::HostRun(), run, ci, Resume_CaptureGenerators(-12345 - run));
        got.push_back("Result_CI.csv after run " + std::to_string(run) + " " +
                      Digest(test::ReadWholeFile(Path("Result_CI.csv"))));
    }
    for (const char *f : kFiles) got.push_back(std::string(f) + " " + Digest(test::ReadWholeFile(Path(f))));

    const std::string dir = std::string(TARN_TESTDATA_DIR) + "/golden/boot_writer";
    if (const char *to = std::getenv("TARN_WRITE_BOOT_GOLDEN")) {
        // Regenerating the golden copies (with the writer they are to hold).
        std::string text;
        for (const std::string &line : got) text += line + "\n";
        test::WriteWholeFile(std::string(to) + "/digests.txt", text);
        test::WriteWholeFile(std::string(to) + "/Result_CI.csv", test::ReadWholeFile(Path("Result_CI.csv")));
        GTEST_SKIP() << "golden copies written to " << to;
    }
    const std::vector<std::string> want = test::FileLines(dir + "/digests.txt");
    ASSERT_EQ(want.size(), got.size()) << dir << "/digests.txt";
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
    EXPECT_EQ(test::ReadWholeFile(Path("Result_CI.csv")), test::ReadWholeFile(dir + "/Result_CI.csv"));
}

}  // namespace
}  // namespace tarn
