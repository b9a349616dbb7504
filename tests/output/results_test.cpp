// Layout of the results table and the parameter file: column counts and names, rows as
// wide as the header, derived columns in the right places, replace-then-append by run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "fit/likelihood.h"
#include "../common/log_capture.h"
#include "../common/small_model.h"
#include "output/params.h"
#include "output/results.h"
#include "tarn.h"
#include "../common/fit_context.h"

namespace tarn {
namespace {

// Runs the two output writers on a small solved model and reads their CSV files back as text,
// checking column counts, header names, row values and when a file is restarted or extended. The
// fixture solves the model and points the output at a directory that does not exist yet; each test
// then calls a writer with a run number and splits the lines it finds. The expected parameter
// header is built separately, so a changed column order shows up as a mismatch.
std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// getline yields no field after a final comma, so one is added by hand: "a,b," gives three fields,
// the last one empty. Without it a row ending in an empty value would count one column short. An
// empty line gives no fields.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarn_output_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // A directory one level below the temporary one: the writers create it.
        out_ = dir_ + "/out";
        test::SetUpSmallSolvedModel(out_);
    }
    void TearDown() override {
        FinalizeModelRun();
        // rmdir removes only empty directories, so the files go first, then the inner directory,
        // then the outer one. Names a test did not write are simply not found.
        for (const char *f : {"Result_main.csv", "Result_BS.csv", "Param_BS.csv"})
            std::remove((out_ + "/" + f).c_str());
        rmdir(out_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, out_;
};

TEST_F(OutputTest, ResultsTableHas111ColumnsInEveryRow) {
    Output_WriteResults(tarn::test::HostFit(), 0, 0);
    const auto lines = ReadLines(out_ + "/Result_main.csv");
    // Stops here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(lines.size(), 1u + 12u);   // header and years 1980..1991
    const auto header = Split(lines[0]);
    ASSERT_EQ(header.size(), 111u);
    EXPECT_EQ(header[0], "run");
    EXPECT_EQ(header[6], "N_CD4_1_M");
    EXPECT_EQ(header[22], "N_HIVAIDS_M");
    EXPECT_EQ(header[41], "delta1");
    EXPECT_EQ(header[67], "N_Und");
    EXPECT_EQ(header[80], "N_Und_T_1");
    EXPECT_EQ(header[83], "N_Und_CD4_1_T_1");
    EXPECT_EQ(header[110], "LL_HIVAIDS");

    std::map<std::string, int> col;
    // Maps each name to its position, so the checks below follow the header rather than fixed
    // indexes.
    for (std::size_t i = 0; i < header.size(); ++i) col[header[i]] = static_cast<int>(i);
    for (std::size_t r = 1; r < lines.size(); ++r) {
        const auto f = Split(lines[r]);
        ASSERT_EQ(f.size(), 111u) << "row " << r;
        EXPECT_EQ(f[0], "0");
        // Row 1 is 1980 and row 12 is 1991.
        EXPECT_EQ(std::stod(f[1]), 1979.0 + r);
        // at() throws on a name the header lacks, so a renamed column fails the test instead of
        // reading column 0.
        auto v = [&](const char *name) { return std::stod(f[col.at(name)]); };
        // Derived columns sit where their names say.
        EXPECT_NEAR(v("N_Und"), v("Cum_Inf_M") - v("Cum_HIV_M") - v("Cum_Und_Dead_M"), 1e-5);
        EXPECT_NEAR(v("N_Und_500"), v("N_Und_CD4_1_M") + v("N_Und_PrimInf"), 1e-5);
        EXPECT_NEAR(v("N_Und_350"),
                    v("N_Und_HIVAIDS_M") + v("N_Und_CD4_4_M") + v("N_Und_CD4_3_M"), 1e-5);
        // The tolerance grows with the total: for 1000 undiagnosed the three parts may differ from
        // it by about 1.
        EXPECT_NEAR(v("N_Und_T_1") + v("N_Und_T_2") + v("N_Und_T_3"), v("N_Und"),
                    1e-3 * (1.0 + v("N_Und")));
        EXPECT_LE(v("t_diag_p25"), v("t_diag_p50"));
        EXPECT_LE(v("t_diag_p50"), v("t_diag_p75"));
    }
}

TEST_F(OutputTest, BootstrapRunOneReplacesAndLaterRunsAppend) {
    Output_WriteResults(tarn::test::HostFit(), 1, 2);
    Output_WriteResults(tarn::test::HostFit(), 2, 2);
    auto lines = ReadLines(out_ + "/Result_BS.csv");
    ASSERT_EQ(lines.size(), 1u + 2u * 12u);
    EXPECT_EQ(Split(lines[0])[0], "run");
    EXPECT_EQ(Split(lines[12])[0], "1");
    EXPECT_EQ(Split(lines[13])[0], "2");
    Output_WriteResults(tarn::test::HostFit(), 1, 2);   // a new series starts the file again
    EXPECT_EQ(ReadLines(out_ + "/Result_BS.csv").size(), 13u);
}

// Without betas there are 56 names: 31 before the beta block (4 + 6 + 6 + 1 + 6 + 8) and 25 after
// it. Each beta adds one between them.
std::string ExpectedParamHeader(int beta_count) {
    std::string h = "run,runtime,mu,alphaP";
    for (int k = 1; k <= 6; ++k) h += ",q_" + std::to_string(k);
    for (int k = 1; k <= 6; ++k) h += ",f_" + std::to_string(k);
    h += ",d4_fac";
    for (int j = 1; j <= 6; ++j) h += ",t_" + std::to_string(j);
    for (int i = 1; i <= 8; ++i) h += ",theta_" + std::to_string(i);
    for (int b = 1; b <= beta_count; ++b) h += ",beta_" + std::to_string(b);
    h += ",r_AIDS,r_AIDSPos,r_Pos,r_PosCD4,N_LL_HIV";
    for (int k = 1; k <= 4; ++k) h += ",N_LL_CD4_" + std::to_string(k);
    h += ",N_LL_HIVAIDS,N_LL_AIDS,LL_HIV";
    for (int k = 1; k <= 4; ++k) h += ",LL_CD4_" + std::to_string(k);
    h += ",LL_HIVAIDS,LL_AIDS,LL_Smooth_1,LL_Smooth_2,LL_Poisson,LL_Total,X2_Total,X2_Pearson,"
         "X2_Pearson_n";
    return h;
}

TEST_F(OutputTest, ParameterFileHas56PlusBetaColumns) {
    // Default counts: six time intervals, eight weights, four CD4 categories.
    Params().n_intervals = 6;
    const int b = Params().n_beta;
    ASSERT_EQ(b, 5);
    Output_WriteParams(tarn::test::HostFit(), 0, 2);
    // Any run number other than 0 used here appends, even when it does not follow the previous
    // one.
    Output_WriteParams(tarn::test::HostFit(), 3, 2);
    auto lines = ReadLines(out_ + "/Param_BS.csv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ExpectedParamHeader(b));
    EXPECT_EQ(Split(lines[0]).size(), 56u + b);
    const auto run0 = Split(lines[1]);
    ASSERT_EQ(run0.size(), 56u + b);
    EXPECT_EQ(run0[0], "0");
    EXPECT_EQ(Split(lines[2])[0], "3");
    // The expected value goes through to_string as well, so both sides carry the same rounding to
    // six decimals.
    EXPECT_EQ(std::stod(run0[3]), std::stod(std::to_string(Params().alphaP.value)));
    EXPECT_EQ(run0[31], "0.200000");   // beta_1 (its start value) after 31 columns
    // Run 0 starts the file again.
    Output_WriteParams(tarn::test::HostFit(), 0, 2);
    EXPECT_EQ(ReadLines(out_ + "/Param_BS.csv").size(), 2u);

    // With no betas, r_AIDS directly follows theta_8, and the data row must shrink along with the
    // header.
    Params().n_beta = 0;   // no beta column at all
    Output_WriteParams(tarn::test::HostFit(), 0, 2);
    lines = ReadLines(out_ + "/Param_BS.csv");
    EXPECT_EQ(lines[0], ExpectedParamHeader(0));
    EXPECT_EQ(Split(lines[1]).size(), 56u);
}

TEST_F(OutputTest, UnopenableFileIsReported) {
    // The output "directory" is a regular file: neither writer can open its file, and the
    // file itself is left as it was (not opened in place of the missing directory).
    const std::string file = dir_ + "/plain";
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the writers run.
        std::ofstream(file) << "keep me\n";
    }
    std::snprintf(Settings().output_results_path, sizeof Settings().output_results_path, "%s",
                  file.c_str());
    test::LogCapture log;
    Output_WriteParams(tarn::test::HostFit(), 0, 2);
    Output_WriteResults(tarn::test::HostFit(), 0, 0);
    Output_WriteParams(tarn::test::HostFit(), 2, 2);
    Output_WriteResults(tarn::test::HostFit(), 2, 2);
    const auto kept = ReadLines(file);
    // Removed before the checks, because TearDown can only delete an empty directory.
    std::remove(file.c_str());
    EXPECT_EQ(kept, std::vector<std::string>{"keep me"});
    // One message for each of the four calls. The open failures below differ by run: run 0 opens
    // for writing, run 2 for appending, so each text appears once.
    EXPECT_EQ(log.Count("Output results directory cannot be created.\n"), 4);
    EXPECT_EQ(log.Count("Cannot open parameters file for writing."), 1);
    EXPECT_EQ(log.Count("Cannot open results file for writing."), 1);
    EXPECT_EQ(log.Count("Cannot open parameters file for appending."), 1);
    EXPECT_EQ(log.Count("Cannot open results file for appending."), 1);
}

}  // namespace
}  // namespace tarn
