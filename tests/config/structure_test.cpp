// The structure built at the start of a run: knots, first fitted year, diagnosis-rate
// parameters, free spline weights, group labels and the settings listing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "config/presets.h"
#include "config/structure.h"
#include "config_fixture.h"
#include "../common/fit_context.h"

namespace {

using config_test::ConfigTest;
using config_test::Forwarded;
using config_test::Messages;
using tarn::Params;
using tarn::Settings;

// Runs the parameter update without the listing unless asked for.
void Update(int verbose = 0) {
    Settings().verbose = verbose;
    // The update works on the shared Settings and Params in place, so a test writes its inputs
    // before this call and reads the derived values after it.
    tarn::Params_Update(tarn::test::HostFit());
}

// Types 0 and 2 repeat each end year four times around the internal knots, which gives n_knots + 8
// entries. Type 3 has the same count but spaces all of them evenly, with the last at 2020 although
// max_year is 2015.
TEST_F(ConfigTest, KnotSequences) {
    auto repeat = [](double v, int n) { return std::vector<double>(n, v); };
    auto cat = [](std::vector<double> a, const std::vector<double> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<double> even;  // 12 knots evenly spaced from 1980 to 2020
    for (int m = 0; m < 12; ++m) even.push_back(1980 + 40.0 * m / 11);
    const struct {
        const char *name;
        int min_year, max_year, type, n_knots;
        std::vector<double> knots;
        double distance;
    } cases[] = {
        {"default type, 1980-2015", 1980, 2015, 0, 4,
         cat(cat(repeat(1980, 4), {1987, 1994, 2001, 2008}), repeat(2015, 4)), 7.0},
        // The "small" example set: 36 years, four internal knots 7.2 years apart.
        {"type 2, 1980-2016", 1980, 2016, 2, 4,
         {1980, 1980, 1980, 1980, 1987.2, 1994.4, 2001.6, 2008.8, 2016, 2016, 2016, 2016}, 7.2},
        {"no internal knots", 1980, 2015, 0, 0, cat(repeat(1980, 4), repeat(2015, 4)), 35.0},
        {"type 3, 1980-2015", 1980, 2015, 3, 4, even, 40.0 / 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Settings().min_year = c.min_year;
        Settings().max_year = c.max_year;
        Settings().spline_type = c.type;
        Settings().n_knots = c.n_knots;
        Update();
        EXPECT_EQ(Settings().n_splines, c.n_knots + 4);
        EXPECT_EQ(Settings().n_knots_initial, c.n_knots);
        // For the types with repeated ends the distance is the year range over n_knots + 1: 35 / 5
        // = 7, 36 / 5 = 7.2, and 35 / 1 = 35 without internal knots.
        EXPECT_NEAR(Settings().knots_distance, c.distance, 1e-12);
        // This checks the expected list, not the result: a table row of the wrong length would
        // compare too few or too many knots.
        ASSERT_EQ(c.knots.size(), static_cast<size_t>(c.n_knots + 8));
        for (size_t m = 0; m < c.knots.size(); ++m)
            EXPECT_NEAR(Settings().knots[m + 1], c.knots[m], 1e-9) << "knot " << m + 1;
        // The order-5 vector has one more boundary knot at each end.
        EXPECT_NEAR(Settings().knots_by_order[5][1], c.min_year, 1e-9);
        // The knot vectors are read from index 1. Order 5 has n_knots + 10 entries, so with four
        // internal knots the last is at index 14. Type 3 ends five years past max_year, at 2020.
        EXPECT_NEAR(Settings().knots_by_order[5][c.n_knots + 10], c.type == 3 ? c.max_year + 5 : c.max_year, 1e-9);
    }
}

// The spline lines are forwarded; the plain knot list and the listing reach stdout only.
TEST_F(ConfigTest, KnotListAndSettingsListingGoToStandardOutputOnly) {
    Settings().max_year = 2015;
    tarnSetModelCountry("NL");
    tarnSetModelType(3);
    // Setting the country code and applying its preset are separate steps. The NL preset supplies
    // the label HETFI in slot 3, which the listing shows for model type 3.
    tarn::Settings_ApplyCountryPreset(tarn::test::HostFit(), Settings().country);
    // Dropping what was sent so far leaves only the messages of the update for the checks below.
    Messages().clear();
    testing::internal::CaptureStdout();
    Update(1);
    const std::string out = testing::internal::GetCapturedStdout();

    const char *listed[] = {
        "model country                NL\n",
        "model type                   3 / HETFI\n",
        "model min fit year           10000.000000\n",
        "model max no year            35 = 2015 - 1980 \n",
        "model eval year              36\n",
        "internal knots               4 : 1987.00 1994.00 2001.00 2008.00 \n",
        "knots distance               7.000000\n",
        "param overdispersion         10000000000.000000\n",
        "distribution                 Negative Binomial\n",
        "LHS variables                9\n",
        "model d_4 factor             0.000000\n",
        "model lm_type                AIDS\n\n",
        "time interval                1 : 1980.000000 to 1984.000000 \n",
        "time interval                6 : 2005.000000 to 2015.000000 \n",
        "model delta_5               " " 0  0  0  0  0  0 \n",
        "1980.00  1980.00  1980.00  1980.00  1987.00  ",
    };
    for (const char *line : listed) EXPECT_NE(out.find(line), std::string::npos) << line;
    // The plain knot list prints two spaces after a year and the forwarded one a single space,
    // which is how the two are told apart here.
    for (const std::string &m : Messages()) {
        EXPECT_EQ(m.find("model "), std::string::npos) << m;
        EXPECT_NE(m, "1980.00  ");
    }
    EXPECT_TRUE(Forwarded("\nknots: "));
    EXPECT_TRUE(Forwarded("\n\nknots sequence order = 4 : \n"));
    EXPECT_TRUE(Forwarded("2015.00 "));

    // verbose 0: neither the listing nor the plain knot list.
    testing::internal::CaptureStdout();
    Update(0);
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet.find("model country"), std::string::npos);
    EXPECT_EQ(quiet.find("1980.00  "), std::string::npos);
}

TEST_F(ConfigTest, ListingOfAModelTypeWithoutGroupShowsNoLabel) {
    Settings().max_year = 2015;
    // Type 9 lies one past slot 8. The text in slot 8 would show up in the listing if the lookup
    // fell back to the last label instead of printing none.
    std::strcpy(Settings().group_names[8], "LAST");
    Settings().model_type = 9;
    testing::internal::CaptureStdout();
    tarn::Settings_Print(stdout, tarn::Settings(), tarn::Params());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("model type                   9 / \n"), std::string::npos);
}

// The expected year is the earliest start among the windows that count, raised to 1980 if it lies
// before that. A window counts only when it does not end before it starts and does not end before
// the model years; with none left the result is 10000.
TEST_F(ConfigTest, FirstFittedYear) {
    struct Window { double lo, hi; };
    const struct {
        const char *name;
        Window pos, cd4, hivaids, aids;
        double want;
    } cases[] = {
        {"no window set", {0, 0}, {0, 0}, {0, 0}, {0, 0}, 10000.0},
        {"empty AIDS window ignored", {1985, 2010}, {1990, 2010}, {0, 0}, {2012, 2010}, 1985},
        {"HIV window only", {1996, 2005}, {0, 0}, {0, 0}, {0, 0}, 1996},
        {"window ending before the model", {0, 0}, {0, 0}, {1960, 1970}, {0, 0}, 10000.0},
        {"start before the model", {0, 0}, {0, 0}, {0, 0}, {1970, 1990}, 1980},
        {"small example", {1980, 2015}, {1996, 2015}, {1996, 2015}, {1980, 1995}, 1980},
        {"latest window counts too", {2001, 2010}, {1999, 2010}, {1997.5, 1998}, {2003, 2010}, 1997.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All four windows are written in each case, zeros included, so that no window of the
        // previous case survives.
        tarnSetFitPosMinYear(c.pos.lo);
        tarnSetFitPosMaxYear(c.pos.hi);
        tarnSetFitPosCD4MinYear(c.cd4.lo);
        tarnSetFitPosCD4MaxYear(c.cd4.hi);
        tarnSetFitAIDSPosMinYear(c.hivaids.lo);
        tarnSetFitAIDSPosMaxYear(c.hivaids.hi);
        tarnSetFitAIDSMinYear(c.aids.lo);
        tarnSetFitAIDSMaxYear(c.aids.hi);
        Settings().max_year = 2015;
        Update();
        EXPECT_EQ(GetFitMinYear(), c.want);
    }
}

// The limit is inclusive: p = 0.01 selects 6.64, while 0.010000001 already gives 3.84.
TEST_F(ConfigTest, CriticalValueOfTheThetaFixTest) {
    const struct { double p, want; } cases[] = {{0.01, 6.64}, {0.010000001, 3.84}, {0.05, 3.84}};
    for (const auto &c : cases) {
        Params().chi2_crit = 3.84;
        Params().p_value_auto = c.p;
        Update();
        EXPECT_EQ(Params().chi2_crit, c.want) << c.p;
    }
}

TEST_F(ConfigTest, DiagnosisRateParameters) {
    // Rows are stages s = 1..5 and columns are intervals j = 1..3. Each entry is the parameter
    // number of that cell, 0 for none. Stages 1 to 3 share number 5 in interval 2, and the numbers
    // 1 to 8 all occur, hence n_beta = 8.
    const int small[5][3] = {{1, 5, 7}, {2, 5, 7}, {3, 5, 7}, {4, 6, 8}, {0, 0, 0}};
    const struct {
        const char *name;
        int n_times;
        std::vector<std::vector<int>> cells;  // {s, j, b}
        // Only numbers up to 5 x n_times enter the count: with three intervals the limit is 15, so
        // number 20 is left out and one remains. Its cell still gets the value 0.2 and its beta
        // entry is still set up, as the loop below checks.
        int want_n_beta;
    } cases[] = {
        {"one parameter shared by two cells", 6, {{2, 3, 1}, {3, 3, 1}}, 1},
        {"numbers above stages x intervals are not counted", 3, {{2, 1, 1}, {3, 1, 20}}, 1},
        {"none", 6, {}, 0},
        {"small example", 3, {}, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cells that a case does not name must read as 0, so both tables are wiped of the previous
        // case first.
        std::memset(Params().delta_p, 0, sizeof Params().delta_p);
        std::memset(Params().delta_m, 0, sizeof Params().delta_m);
        if (std::string(c.name) == "small example")
            for (int s = 1; s <= 5; ++s)
                for (int j = 1; j <= 3; ++j) Params().delta_p[s][j] = small[s - 1][j - 1];
        for (const auto &cell : c.cells) Params().delta_p[cell[0]][cell[1]] = cell[2];
        Settings().n_times = c.n_times;
        Settings().max_year = 2015;
        Update();
        Messages().clear();
        tarn::Params_SetupDiagnosisRates(tarn::test::HostFit());

        EXPECT_EQ(Params().n_beta, c.want_n_beta);
        EXPECT_EQ(Messages().back(), "\nnumber of diagnosis rates : " + std::to_string(c.want_n_beta) + "\n");
        for (int s = 1; s <= 5; ++s)
            for (int j = 1; j <= c.n_times; ++j) {
                const int b = Params().delta_p[s][j];
                // A numbered cell starts at 0.2. Without a number the value is 0 in stages 1 to 4
                // and 12 in stage 5.
                double want = b != 0 ? 0.2 : (s == 1 ? 0.0 : (s == 5 ? 12.0 : 0.0));
                EXPECT_EQ(Params().delta_m[s][j].value, want) << s << "," << j;
                if (b != 0) {
                    EXPECT_EQ(Params().beta[b].lhs, 2);
                    EXPECT_EQ(Params().beta[b].range_max, 1.0);
                }
            }
    }
    // The cell listing names each cell with its parameter number.
    EXPECT_TRUE(Forwarded("\ncd4 4  time 3 val 0.200000 "));
    // Each pass clears the messages, so these come from the last case, where stage 4 in interval 3
    // has parameter number 8.
    EXPECT_TRUE(Forwarded("val 0.200000 min 0.000000 max 0.000000 lhs 8"));
}

// Eight weights are in play. With spline type 2, start_inc_zero fixes the first weight,
// max_inc_corr the last, and fixed_start that many leading ones. With type 0 only start_inc_zero
// has an effect.
TEST_F(ConfigTest, FreeSplineWeights) {
    const struct {
        const char *name;
        int spline_type, max_inc_corr, start_inc_zero, fixed_start;
        std::vector<int> fixed;  // weights 1..8 held at zero
        // The line repeats the settings rather than their effect: for type 0 it says fixed start 3
        // and fixed end 1 although seven of the eight weights are free.
        std::string line;
    } cases[] = {
        {"first and last fixed", 2, 1, 1, 0, {1, 8}, "\n### splines 8 : free 6, fixed start 0, fixed end 1 \n"},
        {"leading three fixed", 2, 0, 1, 3, {1, 2, 3}, "\n### splines 8 : free 5, fixed start 3, fixed end 0 \n"},
        {"other types fix only the first", 0, 1, 1, 3, {1}, "\n### splines 8 : free 7, fixed start 3, fixed end 1 \n"},
        {"all free", 0, 0, 0, 0, {}, "\n### splines 8 : free 8, fixed start 0, fixed end 0 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Settings().spline_type = c.spline_type;
        Settings().max_inc_corr = c.max_inc_corr;
        Settings().start_inc_zero = c.start_inc_zero;
        Settings().max_year = 2015;
        Update();
        Params().n_theta_fixed_start = c.fixed_start;
        // These marks differ from the value 0 and upper range 1000 that a fixed weight receives,
        // so an untouched entry can be told from a rewritten one.
        for (int i = 1; i <= 8; ++i) Params().theta[i] = {5.0, 1.0, 2.0, 3.0, 5.0, 1};
        Messages().clear();
        tarn::Params_SetupThetas(tarn::test::HostFit());
        EXPECT_EQ(Messages().back(), c.line);
        EXPECT_EQ(Params().n_theta_free, 8 - static_cast<int>(c.fixed.size()));
        for (int i = 1; i <= 8; ++i) {
            const bool fixed = std::find(c.fixed.begin(), c.fixed.end(), i) != c.fixed.end();
            EXPECT_EQ(Params().theta_free[i], fixed ? 0 : 1) << i;
            EXPECT_EQ(Params().theta[i].value, fixed ? 0.0 : 5.0) << i;
            EXPECT_EQ(Params().theta[i].range_max, fixed ? 1000.0 : 3.0) << i;
        }
    }
}

TEST_F(ConfigTest, HostFlaggedWeightsGetFreshEstimateDescriptors) {
    Settings().max_year = 2015;
    Params().theta_p[2] = 1;
    // Both entries get the same marker, but only weight 2 is flagged in theta_p. Entry 3 is the
    // control that must keep its 7.
    Params().theta_est[2] = {7, 7, 7, 7, 7, 1};
    Params().theta_est[3] = {7, 7, 7, 7, 7, 1};
    Update();
    EXPECT_EQ(Params().theta_est[2].value, 100.0);
    EXPECT_EQ(Params().theta_est[2].range_max, 1000.0);
    EXPECT_EQ(Params().theta_est[2].lhs, 0);
    EXPECT_EQ(Params().theta_est[3].value, 7.0);
}

TEST_F(ConfigTest, TimeGridAndDispersionsAreResetEachRun) {
    Settings().max_year = 2015;
    Settings().n_times = 3;
    tarnSetModelTc(2, 0, 1995, 1995, 1995);
    tarnSetModelTc(3, 0, 2005, 2005, 2005);
    tarnSetMinYear(1979);
    tarnSetRDisp(25.0);
    // This stale value must not survive: the update restores 1995, the year given through
    // tarnSetModelTc.
    Params().tc[2].value = 1;
    Update();
    // Index 0 is filler, as the loop starts at 1. Three intervals need four bounds: min_year, the
    // two years set above and max_year.
    const double want_tc[] = {0, 1979, 1995, 2005, 2015};
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(Params().tc[j].value, want_tc[j]) << j;
    EXPECT_EQ(Params().tc[22].value, 2015);
    EXPECT_EQ(Params().n_intervals, 3);
    EXPECT_EQ(Params().r_Pos.value, 25.0);
    EXPECT_EQ(Params().r_AIDS.range_max, 20000.0);
    EXPECT_EQ(Settings().n_years, 36);
    EXPECT_EQ(Settings().n_eval_years, 37);
    EXPECT_EQ(Settings().max_year_real, 2015.0);
    // The default factor has main value 0, so a run uses 0 unless the host sets it.
    EXPECT_EQ(Params().d4_fac.value, 0.0);
}

TEST_F(ConfigTest, GroupLabels) {
    const struct {
        const char *name;
        // A preset writes just the slots it has labels for, so earlier presets show through: DE
        // after NL turns HETFI into HETF but leaves HETFL and HETML in slots 5 and 6.
        std::vector<const char *> codes;  // applied in order to a fresh state
        std::vector<const char *> want;   // slots 0..8
    } cases[] = {
        {"NL", {"NL"}, {"ALL", "MSM", "IDU", "HETFI", "HETMI", "HETFL", "HETML", "", ""}},
        {"longer NL code", {"NLD"}, {"ALL", "MSM", "IDU", "HETFI", "HETMI", "HETFL", "HETML", "", ""}},
        {"DE on a fresh state", {"DE"}, {"", "MSM", "IDU", "HETF", "HETM", "", "", "", ""}},
        {"DE after EU", {"EU", "DE"}, {"ALL", "MSM", "IDU", "HETF", "HETM", "", "", "", ""}},
        {"shorter label replaces", {"NL", "DE"}, {"ALL", "MSM", "IDU", "HETF", "HETM", "HETFL", "HETML", "", ""}},
        {"EE", {"EE"}, {"", "IDU", "OTH", "", "", "", "", "", ""}},
        {"SS", {"SS"}, {"ALL", "MSM", "IDU", "HETF", "HETM", "", "", "", ""}},
        {"SSX matches nothing", {"SSX"}, {"", "", "", "", "", "", "", "", ""}},
        {"lower case", {"nl"}, {"", "", "", "", "", "", "", "", ""}},
        {"one letter", {"N"}, {"", "", "", "", "", "", "", "", ""}},
        {"LU", {"LU"}, {"ALL", "", "", "", "", "", "", "", ""}},
    };
    // Matching is case-sensitive, and extra letters are accepted for NL but not for SS: NLD works
    // like NL, while SSX changes nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(Settings().group_names, 0, sizeof Settings().group_names);
        for (const char *code : c.codes) tarn::Settings_ApplyCountryPreset(tarn::test::HostFit(), code);
        for (int slot = 0; slot < 9; ++slot) EXPECT_STREQ(Settings().group_names[slot], c.want[slot]) << slot;
    }
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
