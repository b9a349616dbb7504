// The London method: point estimates and missing-CD4 weights against hand computations,
// the bootstrap against a draw-by-draw re-derivation and against the delta method, the
// results file, and the inputs the method cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/run_state.h"
#include "london/london.h"
#include "base/arrays.h"
#include "tarn.h"
#include "base/rand_seeded.h"
#include "base/select.h"
#include "../common/fit_context.h"
#include "../common/log_capture.h"

namespace {

using tarn::Obs;
using tarn::Params;
using tarn::Results;
using tarn::Settings;

std::vector<std::string> &g_messages = tarn::test::Captured();

bool Logged(const std::string &part) {
    for (const auto &m : g_messages)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
    return out;
}

std::string Fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lf", v);
    return buf;
}

// The rate weight as the host setter leaves it.
void SetW(double w) {
    tarn::ParamSpec &d = tarn::lm_rate_w(Params());
    d.val_main = d.range_min = d.range_max = d.value = w;
}

// Default band rates (bands 1..8).
const double kRate[9] = {0, 2.015, 0.721, 0.436, 0.22, 0.108, 0.045, 0.038, 0.024};

class LondonTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeModelRun();
        g_messages.clear();
        registerProgressProvider(tarn::test::CaptureMessage);
        char tmpl[] = "/tmp/tarn_lm_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::snprintf(Settings().output_results_path, sizeof Settings().output_results_path,
                      "%s", dir_.c_str());
        SetYears(2000, 3);
        Settings().fit_lm_min_year = 1900;
        Settings().fit_lm_max_year = 2100;
        Settings().lm_n_bootstrap = 1;
        Settings().lm_type = 1;
        FillStandardTables();
    }
    void TearDown() override {
        unRegisterProgressProvider();
        tarn::Arrays_SetAllocator(nullptr);
        FinalizeModelRun();
        std::filesystem::remove_all(dir_);
    }

    static void SetYears(int min_year, int n_years) {
        Settings().min_year = min_year;
        Settings().n_years = n_years;
        for (int k = 1; k <= 50; ++k) Results().year[k] = min_year + k - 1;
    }
    // One year row of both tables: column 0, bands 1..8, column 9.
    static void SetRow(int k, double (*table)[11], double col0, const double (&bands)[8],
                       double col9) {
        table[k][0] = col0;
        for (int b = 1; b <= 8; ++b) table[k][b] = bands[b - 1];
        table[k][9] = col9;
    }
    // Row 1: all bands, with unknown CD4 (column 0) and other diagnoses (column 9); the
    // second table holds twice the band counts and its own column 0.  Row 2: only
    // diagnoses without CD4.  Row 3: no diagnoses without CD4, empty middle bands.
    static void FillStandardTables() {
        SetRow(1, Obs().lm_cd4, 45, {10, 20, 30, 40, 50, 60, 70, 80}, 15);
        SetRow(1, Obs().lm_cd4_all, 30, {20, 40, 60, 80, 100, 120, 140, 160}, 10);
        SetRow(2, Obs().lm_cd4, 25, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
        SetRow(2, Obs().lm_cd4_all, 25, {0, 0, 0, 0, 0, 0, 0, 0}, 0);
        SetRow(3, Obs().lm_cd4, 0, {8, 0, 0, 0, 0, 0, 0, 6}, 3);
        SetRow(3, Obs().lm_cd4_all, 0, {8, 0, 0, 0, 0, 0, 0, 6}, 3);
    }
    std::string FilePath(int type) const {
        return dir_ + "/Result_LM_" + std::to_string(type) + ".csv";
    }

    std::string dir_;
};

// Row 1 by hand: S200 = sum_{b<=5} x_b / m_b, S350 = sum_{b<=8} x_b / m_b with the default
// rates; the first table's weight is 420 / (420 - 45) = 1.12, the second's 760 / 730, and
// its estimates are rescaled by w_ALL * 360 / 720 (or 150 / 300) to the first table.
TEST_F(LondonTest, PointEstimatesAndWeightsMatchHandComputation) {
    struct Case {
        int type;
        double w_setting;
        double divisor;   // the effective rate weight
    } cases[] = {{1, 2.0, 1.0}, {1, 3.7, 1.0}, {2, 2.0, 2.0}, {2, 0.5, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " w " + std::to_string(c.w_setting));
        Settings().lm_type = c.type;
        SetW(c.w_setting);
        tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -17);
        const auto &r = Results();
        const auto &o = Obs();
        const double tol = 1e-12;

        EXPECT_NEAR(r.w_missing[1], 1.12, tol);
        EXPECT_NEAR(r.w_ALL_missing[1], 1.0410958904109588, tol);
        EXPECT_DOUBLE_EQ(o.lm_obs[1][1], 150);
        EXPECT_DOUBLE_EQ(o.lm_obs[1][0], 360);
        EXPECT_DOUBLE_EQ(o.lm_obs_all[1][1], 300);
        EXPECT_DOUBLE_EQ(o.lm_obs_all[1][0], 720);
        EXPECT_NEAR(r.lm_est[1][1], 835.845376158504 / c.divisor, 1e-9);
        EXPECT_NEAR(r.lm_est[1][0], 8125.669937562013 / c.divisor, 1e-9);
        EXPECT_NEAR(r.lm_est_all[1][1], 776.9599876228754 / c.divisor, 1e-9);
        EXPECT_NEAR(r.lm_est_all[1][0], 7553.215695385432 / c.divisor, 1e-9);

        // Only diagnoses without CD4: no band to spread them over.
        EXPECT_EQ(r.w_missing[2], 1.0);
        EXPECT_EQ(r.w_ALL_missing[2], 1.0);
        for (int g = 0; g <= 1; ++g) {
            EXPECT_EQ(r.lm_est[2][g], 0.0);
            EXPECT_EQ(r.lm_lcl[2][g], 0.0);
            EXPECT_EQ(r.lm_ucl[2][g], 0.0);
            EXPECT_EQ(r.lm_est_all[2][g], 0.0);
        }

        // No diagnoses without CD4: weights exactly 1; empty bands add nothing.
        EXPECT_EQ(r.w_missing[3], 1.0);
        EXPECT_EQ(r.w_ALL_missing[3], 1.0);
        EXPECT_NEAR(r.lm_est[3][1], (8 / 2.015) / c.divisor, 1e-12);
        EXPECT_NEAR(r.lm_est[3][0], (8 / 2.015 + 6 / 0.024) / c.divisor, 1e-10);

        // The setting is unchanged by the run, also for type 1 where 1 was used.
        EXPECT_EQ(tarn::lm_rate_w(Params()).value, c.w_setting);
    }
}

TEST_F(LondonTest, LogsBannerTotalsAndClosing) {
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -17);
    ASSERT_GE(g_messages.size(), 7u);
    const char *star = "**********************************************************************\n";
    const std::vector<std::string> banner = {
        "\n", star,
        "*                                                                    *\n",
        "*   London Method                                                    *\n",
        "*                                                                    *\n", star};
    EXPECT_EQ(std::vector<std::string>(g_messages.begin(), g_messages.begin() + 6), banner);
    EXPECT_TRUE(Logged(" lm_total 1  = 420.000000 ; 760.000000\n"));
    EXPECT_TRUE(Logged(" lm_total 2  = 25.000000 ; 25.000000\n"));
    EXPECT_EQ(g_messages.back(), "--> done...\n");
}

// The limits re-derived draw by draw from the generator: for each band and draw one normal
// rate, then the first table's Poisson count, then the second's; the 200 limits are taken
// after band 5 from the sums as they stand, and bands 6..8 add to the sums in the order the
// selections left them.  Type 2 with w = 2 so that the rate scaling enters as well.  The
// limits are the floor(0.025 N) + 1-th and floor(0.975 N) + 1-th smallest sums; N = 41 is
// the smallest count whose lower rank is not the minimum.
TEST_F(LondonTest, BootstrapFollowsDrawOrderAndRearrangedSums) {
    struct Ranks {
        long n, lo, hi;
    } ranks[] = {{1, 1, 1}, {9, 1, 9}, {41, 2, 40}};
    for (const Ranks &rk : ranks) {
        const long n = rk.n, lo = rk.lo, hi = rk.hi;
        SCOPED_TRACE("N = " + std::to_string(n));
        Settings().lm_type = 2;
        Settings().lm_n_bootstrap = static_cast<int>(n);
        const std::int32_t start = -4242;
        tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), start);

        const double w = 2.0;
        std::int32_t seed = start;
        for (int k = 1; k <= 3; ++k) {
            std::vector<double> v2(n + 1, 0.0), v4(n + 1, 0.0);
            double lim[2][4] = {};   // [group][lcl, ucl, lcl_all, ucl_all]
            for (int b = 1; b <= 8; ++b) {
                const double x = Obs().lm_cd4[k][b], y = Obs().lm_cd4_all[k][b];
                const double s = Params().lm_rate[b + 1].sd;
                for (long j = 1; j <= n; ++j) {
                    const double z = tarn::Rand_Normal(seed);
                    const double rate = std::sqrt(w) * s * z + w * kRate[b];
                    v2[j] += tarn::Rand_Poisson(x, seed) / rate;
                    v4[j] += tarn::Rand_Poisson(y, seed) / rate;
                }
                if (b == 5 || b == 8) {
                    const int g = (b == 5) ? 1 : 0;
                    lim[g][0] = tarn::Stat_Select(lo, n, v2.data());
                    lim[g][1] = tarn::Stat_Select(hi, n, v2.data());
                    lim[g][2] = tarn::Stat_Select(lo, n, v4.data());
                    lim[g][3] = tarn::Stat_Select(hi, n, v4.data());
                }
            }
            const auto &r = Results();
            for (int g = 0; g <= 1; ++g) {
                SCOPED_TRACE("row " + std::to_string(k) + " group " + std::to_string(g));
                const double f = (r.w_ALL_missing[k] * Obs().lm_obs[k][g]) /
                                 (Obs().lm_obs_all[k][g] + 1e-20);
                EXPECT_DOUBLE_EQ(r.lm_lcl[k][g], r.w_missing[k] * lim[g][0]);
                EXPECT_DOUBLE_EQ(r.lm_ucl[k][g], r.w_missing[k] * lim[g][1]);
                EXPECT_DOUBLE_EQ(r.lm_lcl_all[k][g], f * lim[g][2]);
                EXPECT_DOUBLE_EQ(r.lm_ucl_all[k][g], f * lim[g][3]);
                if (n == 1) {
                    EXPECT_EQ(r.lm_lcl[k][g], r.lm_ucl[k][g]);
                    EXPECT_EQ(r.lm_lcl_all[k][g], r.lm_ucl_all[k][g]);
                }
            }
        }
    }
}

// Width of the 95 % limits against the delta method.  For one band the bootstrap value is
// X / R with X ~ Poisson(x) and R ~ Normal(w m, w s^2), so
//   Var ~= x / (w m)^2 + x^2 w s^2 / (w m)^4,
// summed over the bands, and the width is 2 * 1.959964 * sqrt(Var).  With 400 diagnoses per
// band and s = 0.1 m the percentile width exceeds the delta-method width by about 1.6 % (the
// skew of a reciprocal normal; a separate simulation with 100000 draws gave 1.016 for both
// groups), and the Monte Carlo error of a width from 20000 draws is about 0.7 %; a 5 %
// tolerance leaves room for both.  A rate spread scaled by w instead of sqrt(w) would make
// the width 34 % too large.
TEST_F(LondonTest, LimitsBracketEstimateWithDeltaMethodWidth) {
    SetYears(2000, 1);
    const double x = 400;
    SetRow(1, Obs().lm_cd4, 0, {x, x, x, x, x, x, x, x}, 0);
    SetRow(1, Obs().lm_cd4_all, 0, {x, x, x, x, x, x, x, x}, 0);
    for (int b = 1; b <= 8; ++b) Params().lm_rate[b + 1].sd = 0.1 * kRate[b];
    Settings().lm_type = 2;
    Settings().lm_n_bootstrap = 20000;
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -987654);

    const double w = 2.0;
    for (int g = 0; g <= 1; ++g) {
        const int bands = (g == 0) ? 8 : 5;
        double var = 0, est = 0;
        for (int b = 1; b <= bands; ++b) {
            const double wm = w * kRate[b], s = 0.1 * kRate[b];
            var += x / (wm * wm) + x * x * w * s * s / (wm * wm * wm * wm);
            est += x / wm;
        }
        const double delta_width = 2 * 1.959964 * std::sqrt(var);
        const auto &r = Results();
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_NEAR(r.lm_est[1][g], est, 1e-9 * est);
        EXPECT_LT(r.lm_lcl[1][g], est);
        EXPECT_GT(r.lm_ucl[1][g], est);
        EXPECT_LT(r.lm_lcl_all[1][g], est);
        EXPECT_GT(r.lm_ucl_all[1][g], est);
        EXPECT_NEAR((r.lm_ucl[1][g] - r.lm_lcl[1][g]) / delta_width, 1.0, 0.05);
        EXPECT_NEAR((r.lm_ucl_all[1][g] - r.lm_lcl_all[1][g]) / delta_width, 1.0, 0.05);
        // The two tables are drawn independently.
        EXPECT_NE(r.lm_lcl[1][g], r.lm_lcl_all[1][g]);
    }
}

TEST_F(LondonTest, ResultsFileHasHeaderAndOneRowPerYearInWindow) {
    const std::string header =
        "year,w_missing,N_200_D,N_200_M,N_200_M_lcl,N_200_M_ucl,N_350_D,N_350_M,N_350_M_lcl,"
        "N_350_M_ucl,w_ALL_missing,N_200_ALL_D,N_200_ALL_M,N_200_ALL_M_lcl,N_200_ALL_M_ucl,"
        "N_350_ALL_D,N_350_ALL_M,N_350_ALL_M_lcl,N_350_ALL_M_ucl";

    // The standard fixture, all years in the window: every column in its place.
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
    const std::string text = ReadFile(FilePath(1));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], header);
    const auto &r = Results();
    const auto &o = Obs();
    for (int k = 1; k <= 3; ++k) {
        const std::vector<std::string> expected = {
            Fmt(r.year[k]), Fmt(r.w_missing[k]),
            Fmt(o.lm_obs[k][1]), Fmt(r.lm_est[k][1]), Fmt(r.lm_lcl[k][1]), Fmt(r.lm_ucl[k][1]),
            Fmt(o.lm_obs[k][0]), Fmt(r.lm_est[k][0]), Fmt(r.lm_lcl[k][0]), Fmt(r.lm_ucl[k][0]),
            Fmt(r.w_ALL_missing[k]),
            Fmt(o.lm_obs_all[k][1]), Fmt(r.lm_est_all[k][1]), Fmt(r.lm_lcl_all[k][1]),
            Fmt(r.lm_ucl_all[k][1]),
            Fmt(o.lm_obs_all[k][0]), Fmt(r.lm_est_all[k][0]), Fmt(r.lm_lcl_all[k][0]),
            Fmt(r.lm_ucl_all[k][0])};
        EXPECT_EQ(Fields(lines[k]), expected) << "row " << k;
    }
    EXPECT_EQ(Fields(lines[1])[0], "2000.000000");
    EXPECT_EQ(Fields(lines[1])[1], "1.120000");
    EXPECT_EQ(Fields(lines[1])[3], "835.845376");

    // Windows: 1990..1995 inclusive in a longer series, and the window left at 0.
    struct Case {
        double lo, hi;
        std::vector<std::string> years;
    } cases[] = {
        {1990, 1995, {"1990.000000", "1991.000000", "1992.000000", "1993.000000",
                      "1994.000000", "1995.000000"}},
        {0, 0, {}},
    };
    for (const Case &c : cases) {
        SetYears(1985, 15);
        Settings().fit_lm_min_year = c.lo;
        Settings().fit_lm_max_year = c.hi;
        tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
        lines = Lines(ReadFile(FilePath(1)));
        ASSERT_EQ(lines.size(), c.years.size() + 1) << "window " << c.lo << ".." << c.hi;
        EXPECT_EQ(lines[0], header);
        for (size_t i = 0; i < c.years.size(); ++i) {
            auto f = Fields(lines[i + 1]);
            EXPECT_EQ(f.size(), 19u);
            EXPECT_EQ(f[0], c.years[i]);
        }
    }
}

TEST_F(LondonTest, EachDataTypeKeepsItsOwnFile) {
    Settings().lm_type = 1;
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
    const std::string first = ReadFile(FilePath(1));
    Settings().lm_type = 2;
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
    EXPECT_EQ(ReadFile(FilePath(1)), first);
    const auto lines = Lines(ReadFile(FilePath(2)));
    ASSERT_EQ(lines.size(), 4u);
    // Type 2 with the default weight 2 halves the point estimates of type 1.
    EXPECT_EQ(Fields(lines[1])[3], Fmt(835.845376158504 / 2));
    EXPECT_EQ(Fields(Lines(first)[1])[3], Fmt(835.845376158504));
}

// The draws log nothing, yet a cancellation must be seen within them: with two million draws
// per band the method asks the host every 65536 draws, stops at the first positive answer
// and writes no results file from part of its draws.
int g_polls_after_request = 0;
int32_t CancelAfterBanner() {
    if (!Logged("London Method")) return 0;
    ++g_polls_after_request;
    return 1;
}

TEST_F(LondonTest, CancellationIsSeenDuringTheDraws) {
    Settings().lm_n_bootstrap = 2000000;
    g_polls_after_request = 0;
    registerCancellationPending(CancelAfterBanner);
    testing::internal::CaptureStdout();   // while cancelled, messages reach standard output only
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
    const std::string echoed = testing::internal::GetCapturedStdout();
    unRegisterCancellationPending();
    const bool cancelled = tarn::Log_Cancelled();
    tarn::Log_State().run_cancelled = 0;
    EXPECT_TRUE(cancelled);
    // The banner's last line, the first poll in the draws; then the closing messages only.
    EXPECT_LE(g_polls_after_request, 4);
    EXPECT_NE(echoed.find("London method cancelled: no results file written for data type 1"),
              std::string::npos) << echoed;
    EXPECT_FALSE(std::filesystem::exists(FilePath(1)));
}

TEST_F(LondonTest, UnwritableOutputIsReportedAndTheRunFinishes) {
    // The output "directory" is a regular file: the path cannot be opened.
    const std::string blocker = dir_ + "/not_a_dir";
    std::ofstream(blocker) << "x";
    std::snprintf(Settings().output_results_path, sizeof Settings().output_results_path, "%s",
                  blocker.c_str());
    SetW(2.5);
    tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -5);
    EXPECT_TRUE(Logged("Cannot open file Result_LM_1.csv for writing."));
    EXPECT_EQ(g_messages.back(), "--> done...\n");
    EXPECT_EQ(tarn::lm_rate_w(Params()).value, 2.5);
    EXPECT_NEAR(Results().lm_est[1][1], 835.845376158504, 1e-9);
}

void *NoMemory(unsigned long) { return nullptr; }

// Work vectors up to 1 GB: a count past the limit cannot take the test's memory.
void *UpToOneGigabyte(unsigned long bytes) {
    return bytes > (1ul << 30) ? nullptr : std::calloc(bytes, 1);
}

// Inputs the method cannot use: each is reported, no division by zero or undefined value
// reaches the results, and the run completes.  Row 1 of the standard fixture, type 1.
TEST_F(LondonTest, UnusableInputsAreReportedAndLeftOut) {
    const double w1 = 1.12;
    const double s200_no_band3 = 746.2905144272356 - 30 / 0.436;
    struct Case {
        const char *name;
        std::function<void()> setup;
        double est200;       // expected N_200_M of row 1
        bool limits_zero;    // no bootstrap limits
        const char *message;
    } cases[] = {
        {"bootstrap count 0", [] { Settings().lm_n_bootstrap = 0; }, w1 * 746.2905144272356,
         true, "bootstrap count 0 is below 1"},
        {"negative bootstrap count", [] { Settings().lm_n_bootstrap = -3; },
         w1 * 746.2905144272356, true, "bootstrap count -3 is below 1"},
        {"bootstrap count above the limit",
         [] {
             Settings().lm_n_bootstrap = 2147483647;
             tarn::Arrays_SetAllocator(UpToOneGigabyte);
         },
         w1 * 746.2905144272356, true, "bootstrap count 2147483647 is above the limit of 10000000"},
        {"no memory for the work vectors", [] { tarn::Arrays_SetAllocator(NoMemory); },
         w1 * 746.2905144272356, true, "allocation failure in vector()"},
        {"band rate 0", [] { Params().lm_rate[4].value = 0; }, w1 * s200_no_band3, false,
         "band 3 has rate 0.000000"},
        {"rate weight 0 for type 2",
         [] {
             Settings().lm_type = 2;
             SetW(0.0);
         },
         0.0, false, "band 1 has rate 2.015000 (sd 0.411000) with weight 0.000000"},
        // The count is taken as 0 also in the total: weight 390 / 345.
        {"undefined count", [] { Obs().lm_cd4[1][3] = std::nan(""); },
         390.0 / 345.0 * s200_no_band3, false, "is used as 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InitializeModelRun();
        g_messages.clear();
        std::snprintf(Settings().output_results_path, sizeof Settings().output_results_path,
                      "%s", dir_.c_str());
        SetYears(2000, 3);
        Settings().fit_lm_min_year = 1900;
        Settings().fit_lm_max_year = 2100;
        Settings().lm_n_bootstrap = 200;
        FillStandardTables();
        c.setup();
        tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -31);
        tarn::Arrays_SetAllocator(nullptr);

        EXPECT_TRUE(Logged(c.message));
        EXPECT_EQ(g_messages.back(), "--> done...\n");
        const auto &r = Results();
        EXPECT_NEAR(r.lm_est[1][1], c.est200, 1e-9);
        for (int k = 1; k <= 3; ++k) {
            for (int g = 0; g <= 1; ++g) {
                const double v[] = {r.lm_est[k][g], r.lm_lcl[k][g], r.lm_ucl[k][g],
                                    r.lm_est_all[k][g], r.lm_lcl_all[k][g],
                                    r.lm_ucl_all[k][g]};
                for (double x : v) EXPECT_TRUE(std::isfinite(x));
                if (c.limits_zero) {
                    EXPECT_EQ(r.lm_lcl[k][g], 0.0);
                    EXPECT_EQ(r.lm_ucl_all[k][g], 0.0);
                }
            }
        }
        if (!c.limits_zero && c.est200 > 0) {
            EXPECT_LT(r.lm_lcl[1][1], c.est200);
            EXPECT_GT(r.lm_ucl[1][1], c.est200);
        }
        EXPECT_EQ(Lines(ReadFile(FilePath(Settings().lm_type))).size(), 4u);
    }
}

}  // namespace
