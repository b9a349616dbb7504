// Bootstrap series on the small example through the exported interface: a cancelled series
// keeps its files consistent up to the last finished run, and a 200-run series gives
// limits that hold the main fit (with the coverage of the true incidence and undiagnosed
// reported, not asserted).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/scenario_json.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::RemoveDir;
using test::CsvTable;
using test::ReadCsvTable;

void Configure(const std::string &out, int n_bootstrap) {
    test::ConfigureExample("small", out);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(n_bootstrap);
    tarnSetRandomSeed(19801995);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
}

// Cancels as soon as the fit of bootstrap run 2 has started.
bool g_in_run2 = false;
bool g_fitting = false;
void TARN_CALL WatchRun2(int32_t progress, const char *message) {
    if (progress == 2) g_in_run2 = true;
    if (g_in_run2 && std::string(message).rfind("iteration  1", 0) == 0) g_fitting = true;
}
int32_t TARN_CALL CancelInRun2() { return g_fitting ? 1 : 0; }

TEST(BootstrapSeries, CancelledRunIsNotWrittenAndTheSeriesStops) {
    const std::string out = MakeTempDir("tarn_boot_cancel");
    ASSERT_FALSE(out.empty());
    Configure(out, 5);
    g_in_run2 = g_fitting = false;
    registerProgressProvider(WatchRun2);
    registerCancellationPending(CancelInRun2);
    ProcessModelRun();
    unRegisterCancellationPending();
    unRegisterProgressProvider();
    FinalizeModelRun();
    ASSERT_TRUE(g_fitting) << "the series ended before run 2 was fitted";

    // Run 1 only, in every per-run file; the table summarises one run.
    const CsvTable bs = ReadCsvTable(out + "/Result_BS.csv");
    ASSERT_EQ(bs.rows.size(), 36u);
    EXPECT_EQ(bs.rows.back()[0], "1");
    const CsvTable ci = ReadCsvTable(out + "/Result_main_ConfIntervals.csv");
    ASSERT_EQ(ci.rows.size(), 36u);
    EXPECT_EQ(ci.rows.back()[0], "1");
    const CsvTable par = ReadCsvTable(out + "/Param_BS.csv");
    ASSERT_EQ(par.rows.size(), 2u);   // the main fit and run 1
    EXPECT_EQ(par.rows.back()[0], "1");
    const CsvTable table = ReadCsvTable(out + "/Result_CI.csv");
    ASSERT_EQ(table.rows.size(), 36u);
    EXPECT_EQ(table.rows.front()[0], "1");
    RemoveDir(out);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 200 refits take minutes even in an optimised build, more than the CI budget allows on a
// shared machine: run it with TARN_COVERAGE_TEST=1 (never in the sanitizer build).
TEST(SlowBootstrapSeries, TwoHundredRunsOnTheSmallExample) {
    if (!std::getenv("TARN_COVERAGE_TEST") || kSanitized)
        GTEST_SKIP() << "set TARN_COVERAGE_TEST=1 in an optimised build to run";
    const std::string out = MakeTempDir("tarn_boot_200");
    ASSERT_FALSE(out.empty());
    Configure(out, 200);
    ProcessModelRun();
    FinalizeModelRun();

    const CsvTable main = ReadCsvTable(out + "/Result_main.csv");
    const CsvTable truth = ReadCsvTable(std::string(TARN_TESTDATA_DIR) + "/small/truth.csv");
    const CsvTable ci = ReadCsvTable(out + "/Result_main_ConfIntervals.csv");
    ASSERT_EQ(ci.rows.size(), 200u * 36u);
    const std::size_t last = ci.rows.size() - 36;   // the block of run 200: limits over all runs

    int inc_covered = 0, und_covered = 0, main_inside = 0;
    std::printf("[figures] year  N_Inf truth [LB, UB] in  N_Und truth [LB, UB] in\n");
    for (std::size_t r = 0; r < 36; ++r) {
        const double year = ci.Number(last + r, "year");
        ASSERT_EQ(year, truth.Number(r, "year"));
        ASSERT_EQ(year, main.Number(r, "year"));
        const double inc = truth.Number(r, "N_Inf_M"), und = truth.Number(r, "N_Und");
        const double ilo = ci.Number(last + r, "N_Inf_M_LB"), ihi = ci.Number(last + r, "N_Inf_M_UB");
        const double ulo = ci.Number(last + r, "N_Und_LB"), uhi = ci.Number(last + r, "N_Und_UB");
        const bool inc_in = ilo <= inc && inc <= ihi, und_in = ulo <= und && und <= uhi;
        inc_covered += inc_in;
        und_covered += und_in;
        const double m_inc = main.Number(r, "N_Inf_M"), m_und = main.Number(r, "N_Und");
        main_inside += (ilo <= m_inc && m_inc <= ihi) && (ulo <= m_und && m_und <= uhi);
        std::printf("[figures] %.0f %8.1f [%8.1f, %8.1f] %s %8.1f [%8.1f, %8.1f] %s\n", year, inc,
                    ilo, ihi, inc_in ? "yes" : "no ", und, ulo, uhi, und_in ? "yes" : "no");
    }
    std::printf("[figures] 200 runs: true incidence inside the 95 %% limits in %d of 36 years, "
                "true undiagnosed in %d of 36; main fit inside both in %d\n",
                inc_covered, und_covered, main_inside);
    // A sanity check of the limits, not of their coverage: the main fit the samples were
    // drawn from lies inside them in most years.
    EXPECT_GE(main_inside, 30);
    RemoveDir(out);
}

}  // namespace
}  // namespace tarn::e2e
