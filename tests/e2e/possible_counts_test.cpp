// Fits that use possible counts only.  On the data set negative_rates (a Poisson draw from
// the realistic example's truth) the best fit reached without a constraint gives CD4 stage 4 a
// negative diagnosis rate in the early years, where no CD4 counts are reported: deviance
// 87.42 with expected stage-4 diagnoses down to -23.8.  The robust strategy's fit keeps every
// rate and every expected count non-negative, at a small cost in deviance.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/log_capture.h"
#include "../common/scenario_json.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

TEST(PossibleCounts, RobustFitHasNoNegativeRateOrExpectedCount) {
    const std::string out = test::MakeTempDir("tarn_e2e_possible");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(test::ConfigureExample("negative_rates", out), "");
    tarnSetFitStrategy(1);
    tarnSetSolver(1);   // the fast solver: the same basin, a tenth of the time
    test::LogCapture log;
    ProcessModelRun();
    FinalizeModelRun();

    const test::CsvTable res = test::ReadCsvTable(out + "/Result_main.csv");
    ASSERT_EQ(res.rows.size(), 36u);
    for (std::size_t r = 0; r < res.rows.size(); ++r) {
        for (int k = 1; k <= 4; ++k) {
            const std::string s = std::to_string(k);
            EXPECT_GE(res.Number(r, "delta" + s), 0.0) << "year row " << r;
            EXPECT_GE(res.Number(r, "N_CD4_" + s + "_Obs_M_NoW"), 0.0) << "year row " << r;
        }
        EXPECT_GE(res.Number(r, "N_HIVAIDS_M"), 0.0);
    }
    EXPECT_EQ(log.CountPrefix("### WARNING ###: the diagnosis rate"), 0);
    // The price of possible counts here: measured 88.33, against 87.42 with a negative rate.
    const test::CsvTable par = test::ReadCsvTable(out + "/Param_BS.csv");
    ASSERT_EQ(par.rows.size(), 1u);
    EXPECT_LT(par.Number(0, "LL_Poisson"), 87.42 + 1.5);
    test::RemoveDir(out);
}

// The last years of this data set are barely determined (their infections are mostly not yet
// diagnosed): after the bootstrap the library warns, naming the years whose 95 % interval of
// new infections is wider than the estimate itself, and only those.
TEST(PossibleCounts, BootstrapWarnsWhenTheLastYearsAreBarelyDetermined) {
    const std::string out = test::MakeTempDir("tarn_e2e_last_years");
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(test::ConfigureExample("negative_rates", out), "");
    tarnSetFitStrategy(1);
    tarnSetSolver(1);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(20);
    tarnSetRandomSeed(3);
    tarnSetThreads(0);
    test::LogCapture log;
    ProcessModelRun();
    FinalizeModelRun();

    const test::CsvTable main = test::ReadCsvTable(out + "/Result_main.csv");
    const test::CsvTable ci = test::ReadCsvTable(out + "/Result_CI.csv");
    ASSERT_EQ(ci.rows.size(), main.rows.size());
    std::vector<int> wide;
    for (std::size_t r = main.rows.size() - 5; r < main.rows.size(); ++r)
        if (ci.Number(r, "N_Inf_M_ucl") - ci.Number(r, "N_Inf_M_lcl") > main.Number(r, "N_Inf_M"))
            wide.push_back(static_cast<int>(main.Number(r, "year")));
    ASSERT_FALSE(wide.empty()) << "the data set no longer shows the case";
    std::string years;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const bool joined = i > 0 && wide[i] == wide[i - 1] + 1;
        const bool continues = i + 1 < wide.size() && wide[i + 1] == wide[i] + 1;
        if (joined && continues) continue;
        years += joined ? "-" : (i > 0 ? ", " : "");
        years += std::to_string(wide[i]);
    }
    EXPECT_EQ(log.Count("### WARNING ###: the data barely determine the incidence of the last "
                        "years: in " + years + " its 95 % interval is wider than the estimate "
                        "itself\n"), 1) << years;
    test::RemoveDir(out);
}

}  // namespace
}  // namespace tarn::e2e
