// The incidence method end to end on the example data sets, driven through the exported
// interface as a host would, and checked against the data sets' known truth.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/scenario_json.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::CsvTable;
using test::ReadCsvTable;

void RemoveOutputs(const std::string &dir) {
    for (const char *f : {"Result_main.csv", "Param_BS.csv", "Result_BS.csv"})
        std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

void Configure(const std::string &example, const std::string &out_dir) {
    ASSERT_EQ(test::ConfigureExample(example, out_dir), "");
}

std::string ReadText(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, got);
        std::fclose(f);
    }
    return text;
}

// The text of a results file without the column `skip` (a run-dependent column such as the
// fit's processor time); the rest byte for byte.
std::string WithoutColumn(const std::string &text, const std::string &skip) {
    std::string out;
    int col = -1;
    std::size_t start = 0;
    for (int line = 0; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string row = text.substr(start, end - start);
        std::size_t f0 = 0;
        int i = 0;
        std::string kept;
        for (;; ++i) {
            std::size_t f1 = row.find(',', f0);
            const std::string field = row.substr(f0, f1 == std::string::npos ? std::string::npos : f1 - f0);
            if (line == 0 && field == skip) col = i;
            if (i != col) kept += (kept.empty() && i == 0 ? "" : ",") + field;
            if (f1 == std::string::npos) break;
            f0 = f1 + 1;
        }
        out += kept + "\n";
        start = end + 1;
    }
    return out;
}

// The default solver's files are those it wrote before it was made faster
// (tests/testdata/golden): byte for byte, the fit's processor time aside.
void ExpectGoldenFiles(const std::string &example, const std::string &out_dir) {
    const std::string golden = std::string(TARN_TESTDATA_DIR) + "/golden/" + example;
    for (const char *name : {"Result_main.csv", "Param_BS.csv"}) {
        const std::string want = ReadText(golden + "/" + name), got = ReadText(out_dir + "/" + name);
        ASSERT_FALSE(want.empty()) << golden << "/" << name;
        EXPECT_TRUE(WithoutColumn(got, "runtime") == WithoutColumn(want, "runtime"))
            << example << ": " << name << " differs from the golden copy";
    }
}

// A main fit of the example with the given solver into a new folder; returns the folder
// (empty when none could be made).
std::string RunMainFit(const std::string &example, int solver, int strategy = 0) {
    const std::string out = MakeTempDir(("tarn_e2e_" + example + "_solver" + std::to_string(solver) +
                                         "_strategy" + std::to_string(strategy)).c_str());
    if (out.empty()) return out;
    Configure(example, out);
    tarnSetSolver(solver);
    tarnSetFitStrategy(strategy);
    ProcessModelRun();
    FinalizeModelRun();
    return out;
}

struct FitFigures {
    double deviance_per_dof = 0;
    double inc_mean = 0, inc_max = 0;   // relative errors of the incidence
    double und_mean = 0, und_max = 0;   // and of the undiagnosed
    int years = 0;
};

// Compares the main results with the truth over the fitted years 1980..2015.
FitFigures Compare(const std::string &example, const std::string &out_dir) {
    FitFigures fig;
    const CsvTable res = ReadCsvTable(out_dir + "/Result_main.csv");
    const CsvTable truth =
        ReadCsvTable(std::string(TARN_TESTDATA_DIR) + "/" + example + "/truth.csv");
    const CsvTable par = ReadCsvTable(out_dir + "/Param_BS.csv");
    EXPECT_EQ(par.rows.size(), 1u);
    if (par.rows.empty() || res.rows.empty()) return fig;

    double n_ll =
        par.Number(0, "N_LL_HIV") + par.Number(0, "N_LL_HIVAIDS") + par.Number(0, "N_LL_AIDS");
    for (int k = 1; k <= 4; ++k) n_ll += par.Number(0, "N_LL_CD4_" + std::to_string(k));
    int n_beta = 0, n_theta = 0;
    for (const auto &h : par.header) {
        if (h.rfind("beta_", 0) == 0) ++n_beta;
    }
    for (int i = 1; par.Col("theta_" + std::to_string(i)) >= 0; ++i)
        if (par.Number(0, "theta_" + std::to_string(i)) != 0.0) ++n_theta;
    fig.deviance_per_dof = par.Number(0, "LL_Poisson") / (n_ll - n_beta - n_theta);

    for (std::size_t r = 0; r < res.rows.size() && r < truth.rows.size(); ++r) {
        EXPECT_EQ(res.Number(r, "year"), truth.Number(r, "year"));
        if (res.Number(r, "year") > 2015) continue;
        const double inc = std::fabs(res.Number(r, "N_Inf_M") / truth.Number(r, "N_Inf_M") - 1.0);
        const double und = std::fabs(res.Number(r, "N_Und") / truth.Number(r, "N_Und") - 1.0);
        fig.inc_mean += inc;
        fig.und_mean += und;
        fig.inc_max = std::max(fig.inc_max, inc);
        fig.und_max = std::max(fig.und_max, und);
        ++fig.years;
    }
    if (fig.years > 0) {
        fig.inc_mean /= fig.years;
        fig.und_mean /= fig.years;
    }
    std::printf("[figures] %s: deviance/dof %.3f over %d years: incidence rel. error mean %.3f "
                "max %.3f; undiagnosed mean %.3f max %.3f\n",
                example.c_str(), fig.deviance_per_dof, fig.years, fig.inc_mean, fig.inc_max,
                fig.und_mean, fig.und_max);
    return fig;
}

TEST(SmallExample, MainFitRecoversTheTruth) {
    const std::string out = MakeTempDir("tarn_e2e_small");
    ASSERT_FALSE(out.empty());
    Configure("small", out);
    ProcessModelRun();
    FinalizeModelRun();

    const CsvTable res = ReadCsvTable(out + "/Result_main.csv");
    ASSERT_EQ(res.header.size(), 111u);
    ASSERT_EQ(res.rows.size(), 36u);   // 1980..2015
    for (const auto &row : res.rows) ASSERT_EQ(row.size(), 111u);

    const FitFigures fig = Compare("small", out);
    // The fitted deviance is at most that of the data at the true parameters (scenario
    // truth_fit: 141.74).
    const CsvTable par = ReadCsvTable(out + "/Param_BS.csv");
    ASSERT_EQ(par.rows.size(), 1u);
    EXPECT_LT(par.Number(0, "LL_Poisson"), 141.75);
    // With 132 fitted Poisson cells and 15 parameters the deviance per degree of freedom
    // of a correct model has mean about 1 and standard deviation sqrt(2 / 117) = 0.13.
    EXPECT_GT(fig.deviance_per_dof, 0.6);
    EXPECT_LT(fig.deviance_per_dof, 1.5);
    // Yearly diagnoses of a few hundred carry 5-10 % Poisson noise, and the incidence of a
    // year is pinned down by the diagnoses of the following years, so single years may be
    // off by more than that, the last years most (few of their infections are diagnosed yet).
    EXPECT_LT(fig.inc_mean, 0.10);
    EXPECT_LT(fig.inc_max, 0.35);
    EXPECT_LT(fig.und_mean, 0.10);
    EXPECT_LT(fig.und_max, 0.30);
    ExpectGoldenFiles("small", out);
    RemoveOutputs(out);
}

// The main fit with the fast solver against the default solver's fit.  The two objectives
// differ by about 1e-5 at the same parameters.  Under the standard strategy (against the
// golden copy) the fits still end at slightly different points because the simplex stops
// within its tolerance (relative 1e-5, about 1.3e-3 of deviance here) on a flat optimum: the
// fast fit stops after fewer outer iterations, about 1e-3 of deviance above the default's
// optimum, which moves the fitted incidence by up to a quarter of a percent in the least
// determined year (the last one).  The robust strategy's simplex runs to 1e-7, and both fits
// reach the optimum of their own objective: there the fitted incidence agrees to 0.1 %.
// The implicit solver's objective is as close to the default's as the fast solver's, and its
// fits are held to the same tolerances.
TEST(SmallExample, FastAndImplicitSolverFitsAgreeWithTheDefaultFit) {
    struct Case {
        int solver, strategy;
        double mean, worst, deviance;
    };
    for (const Case &c : {Case{1, 0, 1e-3, 3e-3, 2e-3}, Case{1, 1, 2e-4, 1e-3, 1e-4},
                          Case{2, 0, 1e-3, 3e-3, 2e-3}, Case{2, 1, 2e-4, 1e-3, 1e-4}}) {
        SCOPED_TRACE(std::string(c.solver == 1 ? "fast" : "implicit") + " solver, " +
                     (c.strategy == 0 ? "standard strategy" : "robust strategy"));
        const std::string out = RunMainFit("small", c.solver, c.strategy);
        const std::string ref = c.strategy == 0 ? std::string(TARN_TESTDATA_DIR) + "/golden/small"
                                                : RunMainFit("small", 0, c.strategy);
        ASSERT_FALSE(out.empty());
        ASSERT_FALSE(ref.empty());
        const CsvTable fast = ReadCsvTable(out + "/Result_main.csv"), def = ReadCsvTable(ref + "/Result_main.csv");
        ASSERT_EQ(fast.rows.size(), def.rows.size());
        double mean = 0.0, worst = 0.0;
        for (std::size_t r = 0; r < def.rows.size(); ++r) {
            const double d = std::fabs(fast.Number(r, "N_Inf_M") / def.Number(r, "N_Inf_M") - 1.0);
            mean += d / def.rows.size();
            worst = std::max(worst, d);
        }
        const CsvTable pf = ReadCsvTable(out + "/Param_BS.csv"), pd = ReadCsvTable(ref + "/Param_BS.csv");
        const double dev = pf.Number(0, "LL_Poisson") - pd.Number(0, "LL_Poisson");
        std::printf("[figures] small, %s strategy, %s solver against the default fit: incidence "
                    "mean %.5f, max %.5f relative; deviance %+.6f\n",
                    c.strategy == 0 ? "standard" : "robust", c.solver == 1 ? "fast" : "implicit",
                    mean, worst, dev);
        EXPECT_LT(mean, c.mean);
        EXPECT_LT(worst, c.worst);
        EXPECT_LT(std::fabs(dev), c.deviance);
        Compare("small", out);
        RemoveOutputs(out);
        if (c.strategy != 0) RemoveOutputs(ref);
    }
}

// The realistic example with the fast solver: its fit converges with the four internal knots
// (the default's fit does not, see below, and ends with three), and recovers the truth as
// well as the default's fit does.
TEST(RealisticExample, FastSolverFitRecoversTheTruth) {
    const std::string out = RunMainFit("realistic", 1);
    ASSERT_FALSE(out.empty());
    const FitFigures fig = Compare("realistic", out);
    const CsvTable par = ReadCsvTable(out + "/Param_BS.csv");
    ASSERT_EQ(par.rows.size(), 1u);
    EXPECT_LT(par.Number(0, "LL_Poisson"), 364.44);
    EXPECT_GT(par.Col("theta_8"), 0) << "the fit fell back to fewer knots";
    EXPECT_LT(fig.inc_mean, 0.15);
    EXPECT_LT(fig.inc_max, 0.50);
    EXPECT_LT(fig.und_mean, 0.15);
    EXPECT_LT(fig.und_max, 0.50);
    RemoveOutputs(out);
}

// The host asks for cancellation 0.2 s into the main fit (as a user pressing a button
// would); the library sees the request at its next message.
bool g_fit_started = false;
std::chrono::steady_clock::time_point g_cancelled_at;
int g_polls_after_request = 0;
void TARN_CALL WatchProgress(int32_t, const char *message) {
    if (!g_fit_started && std::string(message).rfind("iteration  0 ...", 0) == 0) {
        g_fit_started = true;
        g_cancelled_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
}
int32_t TARN_CALL CancelWhenFitting() {
    if (!g_fit_started || std::chrono::steady_clock::now() < g_cancelled_at) return 0;
    ++g_polls_after_request;
    return 1;
}

TEST(SmallExample, CancellationDuringTheMainFitReturnsQuickly) {
    const std::string out = MakeTempDir("tarn_e2e_cancel");
    ASSERT_FALSE(out.empty());
    Configure("small", out);
    g_fit_started = false;
    g_polls_after_request = 0;
    registerProgressProvider(WatchProgress);
    registerCancellationPending(CancelWhenFitting);
    ProcessModelRun();
    const auto returned = std::chrono::steady_clock::now();
    unRegisterCancellationPending();
    unRegisterProgressProvider();
    FinalizeModelRun();

    ASSERT_GE(g_polls_after_request, 1) << "the fit ended before the request";
    std::printf("[figures] cancellation: ProcessModelRun returned %.3f s after the request\n",
                std::chrono::duration<double>(returned - g_cancelled_at).count());
    // A fit cut short is not a main fit: no result file replaces an earlier one.
    struct stat st;
    EXPECT_NE(stat((out + "/Result_main.csv").c_str(), &st), 0);
    EXPECT_NE(stat((out + "/Param_BS.csv").c_str(), &st), 0);
    RemoveOutputs(out);
}

// The larger example (14 rates, negative binomial) takes minutes: run it with
// TARN_SLOW_TESTS=1 (it is skipped otherwise).
TEST(SlowRealisticExample, MainFitRecoversTheTruth) {
    if (!std::getenv("TARN_SLOW_TESTS")) GTEST_SKIP() << "set TARN_SLOW_TESTS=1 to run";
    const std::string out = MakeTempDir("tarn_e2e_realistic");
    ASSERT_FALSE(out.empty());
    Configure("realistic", out);
    ProcessModelRun();
    FinalizeModelRun();
    const FitFigures fig = Compare("realistic", out);
    // With four internal knots the simplex restarts creep along a nearly flat ridge (the
    // stage-4 diagnosis rates of 1984-1996, seen only through total diagnoses) by a few
    // thousandths of deviance each and do not agree within 30 iterations, so the main fit
    // ends with three knots.  A working fit still ends below the deviance of the data at
    // the true parameters (364.44, scenario truth_fit).
    const CsvTable par = ReadCsvTable(out + "/Param_BS.csv");
    ASSERT_EQ(par.rows.size(), 1u);
    EXPECT_LT(par.Number(0, "LL_Poisson"), 364.44);
    // Negative binomial data with r = 40 have about twice the Poisson noise at these
    // counts, so the tolerances are twice those of the small example.
    EXPECT_LT(fig.inc_mean, 0.15);
    EXPECT_LT(fig.inc_max, 0.50);
    EXPECT_LT(fig.und_mean, 0.15);
    EXPECT_LT(fig.und_max, 0.50);
    // The data were drawn with dispersion 40; 112 diagnosis cells estimate it within a
    // factor of two.  (The 16 AIDS cells show no overdispersion, so their score keeps one
    // sign and that search ends at the top of its range.)
    EXPECT_GT(par.Number(0, "r_Pos"), 20.0);
    EXPECT_LT(par.Number(0, "r_Pos"), 80.0);
    EXPECT_EQ(par.Number(0, "r_Pos"), par.Number(0, "r_PosCD4"));
    ExpectGoldenFiles("realistic", out);
    RemoveOutputs(out);
}

}  // namespace
}  // namespace tarn::e2e
