// Pooling the fits of completed data sets: the mean of the main fits and the limits from the
// bootstrap runs of all data sets, on small results folders written by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/temp_dir.h"
#include "pool.h"

namespace tarn_host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as written, so the comparisons are byte for byte. A file that
// cannot be opened reads as an empty string, so a missing output shows up as a mismatch with the
// expected text.
std::string Read(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test builds its input folders and its output folder under `dir_`, which TearDown removes
// with everything in it.
class Pool : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tarn::test::MakeTempDir("tarn_pool"); }
    void TearDown() override { tarn::test::RemoveDir(dir_); }

    // A results folder: main fit N_Inf_M = inf per year (2000, 2001), N_Und = 1; bootstrap
    // runs 1..runs whose N_Inf_M in 2000 is first, first + 1, ... and in 2001 twice that.
    fs::path Folder(const std::string &name, double inf2000, double inf2001, int runs, double first) {
        const fs::path d = fs::path(dir_) / name;
        fs::create_directories(d);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before anything reads it.
        std::ofstream(d / "Result_main.csv") << "run,year,N_Inf_M,N_Und\n0,2000.000000," << inf2000
                                             << ",1.000000\n0,2001.000000," << inf2001 << ",1.000000\n";
        std::ostringstream bs;
        bs << "run,year,N_Inf_M,N_Und\n";
        // With runs = 20 and first = 21, run 1 holds 21 for 2000 and 42 for 2001, and run 20 holds
        // 40 and 80.
        for (int r = 1; r <= runs; ++r)
            bs << r << ",2000.000000," << first + r - 1 << ",0\n" << r << ",2001.000000," << 2 * (first + r - 1) << ",0\n";
        std::ofstream(d / "Result_BS.csv") << bs.str();
        // Only a header, with no limits of the folder's own: the limits a test expects have to
        // come from the bootstrap runs.
        std::ofstream(d / "Result_CI.csv") << "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n";
        return d;
    }
    std::string dir_;
};

// The second folder's runs start at 21 so that the pooled values for 2000 are 1 to 40 without gaps
// or ties, and each rank equals its value. The 40 in the run column of the limits is the 20 + 20
// pooled runs.
TEST_F(Pool, MeanOfTheMainFitsAndLimitsOfThePooledRuns) {
    const fs::path a = Folder("a", 10, 20, 20, 1), b = Folder("b", 14, 22, 20, 21), out = fs::path(dir_) / "out";
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(Adjust_PoolResults({a, b}, out, error)) << error;
    // Means of the two main fits: (10 + 14) / 2 = 12 and (20 + 22) / 2 = 21.
    EXPECT_EQ(Read(out / "Result_main.csv"),
              "run,year,N_Inf_M,N_Und\n0,2000.000000,12.000000,1.000000\n0,2001.000000,21.000000,1.000000\n");
    // 40 pooled values 1..40: ranks floor(0.025 * 40) + 1 = 2 and floor(0.975 * 40) + 1 = 40.
    EXPECT_EQ(Read(out / "Result_CI.csv"),
              "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n40,2000.000000,2.000000,40.000000\n40,2001.000000,4.000000,80.000000\n");
}

// N_Und has no spread within or between the data sets, so its fraction would be 0 / 0; the
// expected table holds 0.000000 there.
TEST_F(Pool, ThePooledRunsAndTheVarianceByYear) {
    const fs::path a = Folder("a", 10, 20, 20, 1), b = Folder("b", 14, 22, 20, 21), out = fs::path(dir_) / "out";
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(Adjust_PoolResults({a, b}, out, error)) << error;
    // The runs of a, then b's renumbered 21 .. 40.
    const std::string runs = Read(out / "Result_BS.csv");
    // The nested finds step over three newlines, which cuts out the header and the two rows of run
    // 1.
    EXPECT_EQ(runs.substr(0, runs.find('\n', runs.find('\n', runs.find('\n') + 1) + 1) + 1),
              "run,year,N_Inf_M,N_Und\n1,2000.000000,1.000000,0.000000\n1,2001.000000,2.000000,0.000000\n");
    // The leading newline ties the match to the start of a row, so 21 is the run number and not a
    // value further along. The second folder's run 1 becomes 1 + 20 = 21.
    EXPECT_NE(runs.find("\n21,2000.000000,21.000000,0.000000\n21,2001.000000,42.000000,0.000000\n"), std::string::npos);
    EXPECT_NE(runs.find("\n40,2001.000000,80.000000,0.000000\n"), std::string::npos);
    EXPECT_EQ(runs.find("\n41,"), std::string::npos);
    // 2000: each data set's runs 20 consecutive values, variance 20 * 21 / 12 = 35 = W; the
    // main fits 10 and 14, B = 8; (1 + 1/2) B / (W + (1 + 1/2) B) = 12 / 47.  2001: W = 4 * 35,
    // B = 2, 3 / 143.  The undiagnosed vary in neither: 0.
    EXPECT_EQ(Read(out / "Result_pool.csv"),
              "sets,year,N_Inf_M_within,N_Inf_M_between,N_Inf_M_fmi,N_Und_within,N_Und_between,N_Und_fmi\n"
              "2,2000.000000,35.000000,8.000000,0.255319,0.000000,0.000000,0.000000\n"
              "2,2001.000000,140.000000,2.000000,0.020979,0.000000,0.000000,0.000000\n");
    // Absolute paths, one per line, in the order the folders were passed.
    EXPECT_EQ(Read(out / "pooled-folders.txt"), fs::absolute(a).string() + "\n" + fs::absolute(b).string() + "\n");
}

TEST_F(Pool, RefusesResultsThatDoNotMatch) {
    const fs::path a = Folder("a", 10, 20, 5, 1), b = Folder("b", 14, 22, 5, 21), out = fs::path(dir_) / "out";
    fs::create_directories(out);
    // Both begin as complete folders and are then spoilt in one respect each, so that a refusal
    // has a single cause.
    const fs::path other_years = Folder("c", 1, 2, 5, 1), no_boot = Folder("d", 1, 2, 5, 1);
    // Opening the file again truncates it, so these rows replace the main fit: 2002 stands where
    // the first folder has 2001.
    std::ofstream(other_years / "Result_main.csv") << "run,year,N_Inf_M,N_Und\n0,2000.000000,1,1\n0,2002.000000,2,1\n";
    fs::remove(no_boot / "Result_BS.csv");
    const fs::path bad_cell = Folder("e", 1, 2, 5, 1);
    std::ofstream(bad_cell / "Result_main.csv") << "run,year,N_Inf_M,N_Und\n0,2000.000000,x,1\n0,2001.000000,2,1\n";
    struct Case {
        std::vector<fs::path> folders;
        const char *message;
    };
    // Each spoilt folder comes second, after the good `a`. The messages are matched as substrings,
    // so the full error may say more, such as which folder it concerns.
    const Case table[] = {
        {{a}, "two completed data sets or more"},
        {{a, other_years}, "years are not those of"},
        {{a, no_boot}, "cannot read"},
        {{a, bad_cell}, "column N_Inf_M: \"x\" is not a number"},
    };
    for (const Case &c : table) {
        std::string error;
        EXPECT_FALSE(Adjust_PoolResults(c.folders, out, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The unspoilt pair still pools into the same output folder after the refusals, which shows
    // that `a` was not what caused them.
    std::string error;
    EXPECT_TRUE(Adjust_PoolResults({a, b}, out, error)) << error;
}

}  // namespace
}  // namespace tarn_host
