// "Result_CI.csv": its header, the limits after 1 and after 40 runs recomputed independently
// from "Result_BS.csv", and the in-memory table giving the same file as the whole re-read
// after every run.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/log_capture.h"
#include "../common/fit_context.h"
#include "boot_fixture.h"
#include "output/results.h"
#include "uncertainty/boot_ci.h"

namespace tarn {
namespace {

using test::BootFixture;

class BootCiTest : public BootFixture {
protected:
    // Result_BS.csv with the real header and `runs` runs of rows of random numbers; returns
    // the byte offset of each run's first row (offsets[i] for run i).
    // special: some cells hold values that do not order like numbers ("nan", "-nan") or equal
    // zero but are written otherwise ("-0.000000").  zeros: some columns hold only zeros of
    // both signs, so that limits fall on a zero whose sign the selection decides.
    std::vector<long> WriteResults(int runs, bool special = false, bool zeros = false) {
        Output_WriteResults(test::HostFit(), 1, 2);   // the header (and rows of run 1, replaced below)
        const std::string header = test::FileLines(Path("Result_BS.csv"))[0];
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-50.0, 5000.0);
        std::string text = header + "\n";
        std::vector<long> offsets(runs + 1, 0);
        char cell[64];
        for (int i = 1; i <= runs; ++i) {
            offsets[i] = static_cast<long>(text.size());
            for (int k = 1; k <= Years(); ++k) {
                std::snprintf(cell, sizeof cell, "%d,%lf", i, 1979.0 + k);
                text += cell;
                for (int c = 2; c < 111; ++c) {
                    // Some equal values, as counts of a small year give.
                    const double x = (c % 7 == 0) ? static_cast<double>(static_cast<int>(u(gen)) % 3)
                                                  : u(gen);
                    std::snprintf(cell, sizeof cell, ",%lf", x);
                    if (zeros && c % 3 == 0)
                        std::snprintf(cell, sizeof cell, "%s", (i * 7 + k * 3 + c) % 5 < 2 ? ",-0.000000" : ",0.000000");
                    else if (special && c % 5 == 0 && (i + k) % 4 == 0)
                        std::snprintf(cell, sizeof cell, "%s", (i % 3 == 0) ? ",nan" : (i % 3 == 1) ? ",-nan" : ",-0.000000");
                    else if (special && c % 7 == 0 && i % 2 == 0)
                        std::snprintf(cell, sizeof cell, "%s", ",-0.000000");
                    text += cell;
                }
                text += "\n";
            }
        }
        test::WriteWholeFile(Path("Result_BS.csv"), text);
        return offsets;
    }
};

TEST_F(BootCiTest, LimitsAfterOneAndFortyRunsMatchAnIndependentSort) {
    WriteResults(40);
    const test::CsvTable bs = test::ReadCsvTable(Path("Result_BS.csv"));
    for (int n : {1, 40}) {
        Boot_WriteCI(tarn::test::HostFit(), n);
        const test::CsvTable ci = test::ReadCsvTable(Path("Result_CI.csv"));
        ASSERT_EQ(ci.header.size(), 2u + 2u * kBootCiVars);
        EXPECT_EQ(ci.header[0], "run");
        EXPECT_EQ(ci.header[2], "N_HIV_Obs_M_lcl");
        EXPECT_EQ(ci.header[3], "N_HIV_Obs_M_ucl");
        EXPECT_EQ(ci.header[4], "N_CD4_1_Obs_M_lcl");
        EXPECT_EQ(ci.header[51], "N_Und_350_ucl");
        ASSERT_EQ(ci.rows.size(), static_cast<std::size_t>(Years()));
        const std::size_t lo = n == 1 ? 0 : 1, hi = n == 1 ? 0 : 39;   // ranks 1/1 and 2/40
        for (int k = 1; k <= Years(); ++k) {
            EXPECT_EQ(ci.rows[k - 1][0], std::to_string(n));   // runs summarised, not a run
            EXPECT_EQ(ci.rows[k - 1][1], std::to_string(1979 + k) + ".000000");
            for (int q = 0; q < kBootCiVars; ++q) {
                std::vector<double> v;
                for (int r = 1; r <= n; ++r)
                    v.push_back(bs.Number((r - 1) * Years() + (k - 1), kBootCiNames[q]));
                std::sort(v.begin(), v.end());
                EXPECT_EQ(ci.Number(k - 1, std::string(kBootCiNames[q]) + "_lcl"), v[lo]);
                EXPECT_EQ(ci.Number(k - 1, std::string(kBootCiNames[q]) + "_ucl"), v[hi]);
            }
        }
    }
}

TEST_F(BootCiTest, InMemoryTableWritesTheSameFileAsTheWholeReRead) {
  for (const int variant : {0, 1, 2}) {
    const bool special = variant == 1;
    SCOPED_TRACE(variant == 1 ? "with NaN and negative zeros" : variant == 2 ? "zeros of both signs" : "numbers");
    const int runs = 45;
    const std::vector<long> offsets = WriteResults(runs, special, variant == 2);
    BootCiTable t;
    BootCi_Clear(t, Years());
    for (int i = 1; i <= runs; ++i) {
        ASSERT_TRUE(BootCi_AppendRun(tarn::test::HostFit(), t, i, offsets[i])) << i;
        BootCi_Write(tarn::test::HostFit(), t);
        const std::string kept = test::ReadWholeFile(Path("Result_CI.csv"));
        Boot_WriteCI(tarn::test::HostFit(), i);
        ASSERT_EQ(kept, test::ReadWholeFile(Path("Result_CI.csv"))) << "after run " << i;
    }
    // Loading a series' first runs (as a resume does) gives the same table too.
    BootCiTable loaded;
    ASSERT_TRUE(BootCi_LoadFile(tarn::test::HostFit(), loaded, runs));
    ASSERT_EQ(loaded.lists.size(), t.lists.size());
    if (variant == 0) {
        EXPECT_EQ(loaded.values, t.values);
        for (std::size_t l = 0; l < t.lists.size(); ++l) {
            EXPECT_EQ(loaded.lists[l].x, t.lists[l].x) << "list " << l;
            for (int h = 0; h < 2; ++h)
                EXPECT_EQ(RankHeaps_Value(loaded.lists[l].rank[h], loaded.lists[l].heap[h].data(),
                                          loaded.lists[l].x.data()),
                          RankHeaps_Value(t.lists[l].rank[h], t.lists[l].heap[h].data(),
                                          t.lists[l].x.data()))
                    << "list " << l;
        }
    }
    // A run out of turn is refused, and so is a file that holds fewer runs.
    EXPECT_FALSE(BootCi_AppendRun(tarn::test::HostFit(), t, runs + 2, 0));
    EXPECT_FALSE(BootCi_LoadFile(tarn::test::HostFit(), loaded, runs + 1));
  }
}

TEST_F(BootCiTest, MissingResultsFileLeavesTheTableAsItWas) {
    test::WriteWholeFile(Path("Result_CI.csv"), "earlier\n");
    test::LogCapture log;
    Boot_WriteCI(tarn::test::HostFit(), 3);
    EXPECT_EQ(log.Count("Cannot open Result_BS file for reading."), 1);
    EXPECT_EQ(test::ReadWholeFile(Path("Result_CI.csv")), "earlier\n");
}

}  // namespace
}  // namespace tarn
