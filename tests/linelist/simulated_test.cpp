// A line list drawn person by person from the model (tests/common/linelist_sim.h) for a
// population twenty times the "small" example's: the yearly counts prepared from it must
// agree with the model's expected counts at the true parameters (the example's truth.csv)
// within Monte-Carlo error.  Each count is Poisson, so z = (prepared - expected) / sqrt(expected).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "../common/csv_table.h"
#include "../common/linelist_sim.h"
#include "prepare.h"
#include "../common/temp_dir.h"

namespace {

using namespace tarn::test;

TEST(SimulatedLineList, PreparedCountsAgreeWithTheModelsExpectedCounts) {
    const std::string example = std::string(TARN_TESTDATA_DIR) + "/small/";
    const std::string dir = MakeTempDir("tarn_linelist_sim");
    ASSERT_FALSE(dir.empty());
    SimGroup g;
    g.transmission = "MSM";
    g.scenario = Sim_LoadScenario(example + "scenario.json");
    g.scale = 20;
    SimOptions o;
    o.seed = 20261225;
    Simulator sim(o);
    std::FILE *f = std::fopen((dir + "/ll.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(Simulator::Header(), f);
    sim.Run(g, [&](const SimCase &c) { Simulator::WriteRow(f, c); });
    std::fclose(f);

    // Extracted at the end of the model period: 2016 is the first year not covered.
    tarn_host::LoadedConfig config;
    tarn_host::Load_Text(config, "[linelist]\nextraction_date = \"2015-12-31\"\n", "<test>", dir);
    ASSERT_TRUE(config.errors.empty() || config.errors.front().find("last_year") != std::string::npos);
    tarn_linelist::PrepareRequest req;
    req.config = &config;
    req.linelist = dir + "/ll.csv";
    req.out_dir = dir + "/out";
    req.quiet = true;
    tarn_linelist::PrepareResult r;
    ASSERT_EQ(tarn_linelist::Prepare_Run(req, r), 0) << r.failure;
    EXPECT_EQ(r.rows_excluded, 0);
    EXPECT_EQ(r.first_year, 1980);
    EXPECT_EQ(r.last_year, 2016);

    const CsvTable truth = ReadCsvTable(example + "truth.csv");
    ASSERT_FALSE(truth.rows.empty());
    struct Series {
        const char *file, *column;
        bool cd4;   // expected counts scale with the probability of a CD4 count
    };
    const Series series[] = {{"HIV.csv", "N_HIV_M", false},        {"HIV_CD4_1.csv", "N_CD4_1_M", true},
                             {"HIV_CD4_2.csv", "N_CD4_2_M", true}, {"HIV_CD4_3.csv", "N_CD4_3_M", true},
                             {"HIV_CD4_4.csv", "N_CD4_4_M", true}, {"HIVAIDS.csv", "N_HIVAIDS_M", false},
                             {"AIDS.csv", "N_AIDS_M", false},      {"Dead.csv", "N_Diag_Dead_M", false}};
    std::printf("%-14s %5s %9s %8s %8s\n", "file", "years", "mean z", "max |z|", "chi2/df");
    for (const Series &s : series) {
        const CsvTable got = ReadCsvTable(req.out_dir.string() + "/total/" + s.file);
        ASSERT_EQ(got.rows.size(), 37u) << s.file;
        double sum = 0, sum2 = 0, worst = 0;
        int n = 0;
        for (std::size_t i = 0; i < truth.rows.size(); ++i) {
            const int year = static_cast<int>(truth.Number(i, "year"));
            double expected = g.scale * truth.Number(i, s.column);
            if (s.cd4) expected *= Sim_ProbabilityCd4(g.scenario, year);
            if (expected < 10) continue;   // too few for the normal approximation
            const double z = (got.Number(static_cast<std::size_t>(year - 1980), "count") - expected) / std::sqrt(expected);
            sum += z;
            sum2 += z * z;
            worst = std::max(worst, std::fabs(z));
            ++n;
        }
        ASSERT_GT(n, 15) << s.file;
        std::printf("%-14s %5d %9.2f %8.2f %8.2f\n", s.file, n, sum / n, worst, sum2 / n);
        // About 20 to 36 independent cells per series: a max |z| of 4.5 or a mean square of 2
        // is far beyond chance (p < 0.001), while a wrong rule (a category boundary, the
        // year of an event, the AIDS window) moves whole series by many standard errors.
        EXPECT_LT(worst, 4.5) << s.file;
        EXPECT_LT(sum2 / n, 2.0) << s.file;
        EXPECT_LT(std::fabs(sum / n) * std::sqrt(n), 4.0) << s.file << ": the counts are off on average";
    }
    RemoveDir(dir);
}

}  // namespace
