// The state a host finds after InitializeModelRun, and the progression presets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/defaults.h"
#include "config/run_state.h"
#include "tarn.h"
#include "../common/log_capture.h"
#include "../common/fit_context.h"

namespace {

using tarn::Params;
using tarn::Settings;

// Checks the state InitializeModelRun leaves behind and what Params_SetProgressionRates does to
// it. The fixture initializes before a test and finalizes after it, so changes one test makes to
// the run state do not reach the next. Tests read the live records through Settings() and
// Params(); a reference taken once keeps showing the results of later preset calls. The allocation
// test at the end stays off the fixture, because its failing allocator has to be in place before
// InitializeModelRun is called.
class Defaults : public ::testing::Test {
protected:
    void SetUp() override { InitializeModelRun(); }
    void TearDown() override { FinalizeModelRun(); }
};

// Integer settings are cast to double so that one table and one comparison serve all numeric
// fields. The values are copied while the table is built, so nothing may change the state before
// that.
TEST_F(Defaults, SettingsAndCounts) {
    const tarn::ModelSettings &s = Settings();
    const tarn::ModelParams &p = Params();
    struct Row {
        const char *name;
        double got, want;
    } rows[] = {
        {"n_iter_max", double(s.n_iter_max), 30},  {"min_year", double(s.min_year), 1980},
        {"max_year", double(s.max_year), 0},       {"model_type", double(s.model_type), 1},
        {"n_knots", double(s.n_knots), 4},         {"n_knots_initial", double(s.n_knots_initial), 4},
        {"spline_order", double(s.spline_order), 4}, {"n_splines", double(s.n_splines), 8},
        {"n_times", double(s.n_times), 6},         {"cd4_rate", double(s.cd4_rate), 2},
        {"n_bootstrap", double(s.n_bootstrap), 200}, {"start_inc_zero", double(s.start_inc_zero), 1},
        {"verbose", double(s.verbose), 1},         {"fit_dist", double(s.fit_dist), 2},
        {"fit_dist_active", double(s.fit_dist_active), 2}, {"spline_type", double(s.spline_type), 0},
        {"lm_type", double(s.lm_type), 1},         {"lm_n_bootstrap", double(s.lm_n_bootstrap), 50000},
        {"do_incidence", double(s.do_incidence), 0}, {"do_london", double(s.do_london), 0},
        {"fit_min_year", s.fit_min_year, 0},       {"ci_lower_perc", s.ci_lower_perc, 0},
        {"n_stages", double(p.n_stages), 5},       {"n_stages_all", double(p.n_stages_all), 6},
        {"n_cd4", double(p.n_cd4), 4},             {"n_runs", double(p.n_runs), 250},
        {"n_beta", double(p.n_beta), 0},           {"n_equations", double(p.n_equations), 0},
        {"p_value_auto", p.p_value_auto, 0.05},    {"chi2_crit", p.chi2_crit, 3.84},
        {"r_disp", p.r_disp, 1e10},                {"param_smooth_start", double(p.param_smooth_start), 100},
        {"aids_diag_rate", p.aids_diag_rate.value, 12.0}, {"aids_diag_rate.range_max", p.aids_diag_rate.range_max, 12.0},
        {"d4_fac.value", p.d4_fac.value, 0.4},     {"d4_fac.val_main", p.d4_fac.val_main, 0.0},
        {"mu.value", p.mu.value, 0.0},             {"lm_rate_w", p.lm_rate[0].value, 2.0},
        {"alphaP", p.alphaP.value, 12 / 2.9},      {"alphaP.range_max", p.alphaP.range_max, 9.75609756097561},
        {"q_5", p.q[5].value, 0.529101},           {"q_6", p.q[6].value, 0.0},
        {"f_1", p.f[1].value, 0.58},               {"f_5", p.f[5].value, 0.0},
        {"lm_rate[2]", p.lm_rate[2].value, 2.015}, {"lm_rate[2].sd", p.lm_rate[2].sd, 0.411},
        {"lm_rate[9]", p.lm_rate[9].value, 0.024}, {"lm_rate[9].sd", p.lm_rate[9].sd, 0.004},
        {"tc[1]", p.tc[1].value, 1980},            {"tc[6]", p.tc[6].range_max, 2005},
        {"tc[7]", p.tc[7].value, 0},               {"fit_strategy", double(s.fit_strategy), 0},
        {"bs_scheme", double(s.bs_scheme), 0},     {"bs_scheme_used", double(p.bs_scheme_used), 1},
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so a quotient written here, such as
    // 12 / 2.9 (about 4.1379), need not match the library's value bit for bit. The name tells
    // which row failed.
    for (const Row &r : rows) EXPECT_DOUBLE_EQ(r.got, r.want) << r.name;
    EXPECT_STREQ(s.list_separator, ",");
    EXPECT_STREQ(s.decimal_separator, ".");
    EXPECT_STREQ(s.input_data_path, "");
    EXPECT_EQ(tarn::State().lhs_grid, nullptr);
}

// No preset is chosen here, so this pins preset 2 as the one in force after initialization.
TEST_F(Defaults, PresetTwoRangesAndFlags) {
    const tarn::ModelParams &p = Params();
    // k is the index into p.q or p.f, which are read from 1. In q rows 1 to 4 the bounds are 0.8
    // and 1.2 times the value: 1 / 6.37 is about 0.1570, which gives 0.1256 and 0.1884. Row 5 does
    // not follow this; its bounds are 0.42 and 0.63.
    struct Row {
        int k;
        double value, lo, hi;
    } q[] = {
        {1, 1 / 6.37, 0.12558869701726846, 0.18838304552590265},
        {2, 0.3496503496503497, 12 / 42.9, 12 / 28.6},
        {3, 0.2824858757062147, 12 / 53.1, 1 / 2.95},
        {4, 0.4347826086956522, 0.3478260869565218, 12.0 / 23},
        {5, 0.529101, 0.42, 0.63},
    };
    for (const Row &r : q) {
        EXPECT_DOUBLE_EQ(p.q[r.k].value, r.value) << r.k;
        // Under preset 2 value and val_main agree; the next test shows that they can differ.
        EXPECT_DOUBLE_EQ(p.q[r.k].val_main, r.value) << r.k;
        EXPECT_DOUBLE_EQ(p.q[r.k].range_min, r.lo) << r.k;
        EXPECT_DOUBLE_EQ(p.q[r.k].range_max, r.hi) << r.k;
        EXPECT_EQ(p.q[r.k].lhs, 1) << r.k;
    }
    // The four values add up to 1 (0.58 + 0.23 + 0.16 + 0.03). The first has a range of zero
    // width, and its lhs flag is expected to be 0 where the others have 1.
    Row f[] = {{1, 0.58, 0.58, 0.58}, {2, 0.23, 0.19, 0.27}, {3, 0.16, 0.14, 0.18}, {4, 0.03, 0.0, 0.05}};
    for (const Row &r : f) {
        EXPECT_DOUBLE_EQ(p.f[r.k].value, r.value) << r.k;
        EXPECT_DOUBLE_EQ(p.f[r.k].range_min, r.lo) << r.k;
        EXPECT_DOUBLE_EQ(p.f[r.k].range_max, r.hi) << r.k;
        EXPECT_EQ(p.f[r.k].lhs, r.k == 1 ? 0 : 1) << r.k;
    }
}

// Presets are applied on top of each other, so the order of the calls matters. Preset 1 changes
// val_main of q_1 to q_4 and clears the fractions; for q_1 the old value of about 0.157 stays
// beside the new val_main of 0.15.
TEST_F(Defaults, PresetOneOverwritesOnlyMainValues) {
    tarn::Params_SetProgressionRates(tarn::Params(), 1);
    const tarn::ModelParams &p = Params();
    // The leading 0 is a filler that lets main1[k] line up with p.q[k].
    const double main1[] = {0, 0.15, 0.5148, 0.4896, 0.6348};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_DOUBLE_EQ(p.q[k].val_main, main1[k]) << k;
        EXPECT_EQ(p.q[k].lhs, 1) << k;  // preset-2 flag and range survive
        EXPECT_DOUBLE_EQ(p.f[k].value, 0.0) << k;
        EXPECT_DOUBLE_EQ(p.f[k].range_max, 0.0) << k;
    }
    EXPECT_DOUBLE_EQ(p.q[1].range_min, 0.12558869701726846);
    EXPECT_DOUBLE_EQ(p.q[1].value, 1 / 6.37);  // value untouched until the next update

    // Preset 3 does write value. It has to run before the unknown preset 9: q_4 at 1 / 5.06 is
    // then the mark that 9 left the rates alone.
    tarn::Params_SetProgressionRates(tarn::Params(), 3);
    EXPECT_DOUBLE_EQ(p.q[4].value, 1 / 5.06);
    EXPECT_DOUBLE_EQ(p.f[1].range_min, 0.73);
    tarn::Params_SetProgressionRates(tarn::Params(), 9);  // unknown: q_1..q_4 stay, fractions cleared
    EXPECT_DOUBLE_EQ(p.q[4].value, 1 / 5.06);
    EXPECT_DOUBLE_EQ(p.f[1].value, 0.0);
}

// Refers to the list that CaptureMessage fills. It outlives a single test, so it is cleared before
// messages are counted or searched.
std::vector<std::string> &g_msgs = tarn::test::Captured();

TEST(RunStateAllocation, MissingRecordIsReportedAndRunRefused) {
    g_msgs.clear();
    registerProgressProvider(tarn::test::CaptureMessage);
    // A static can be used in the lambda without a capture, and a lambda without captures converts
    // to a plain function pointer. The reset below matters when the test is repeated in one
    // process.
    static int calls;
    calls = 0;
    // Requests 1 and 2 succeed, request 3 gets null and later ones succeed again. The test
    // therefore depends on the order in which InitializeModelRun allocates: if the settings record
    // moves, the 3 must move with it.
    tarn::State_SetAllocator([](unsigned long n, unsigned long size) -> void * {
        return ++calls == 3 ? nullptr : std::calloc(n, size);  // the settings record fails
    });
    InitializeModelRun();
    tarn::State_SetAllocator(nullptr);
    bool reported = false;
    for (auto &m : g_msgs) reported |= m.find("could not allocate the ModelSettings record") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(tarn::State().settings, nullptr);

    // Emptied so that back() below can only be a message of ProcessModelRun; the warning must be
    // the last thing it sends.
    g_msgs.clear();
    ProcessModelRun();
    ASSERT_FALSE(g_msgs.empty());
    EXPECT_NE(g_msgs.back().find("### WARNING ###: ProcessModelRun: the run state is incomplete"),
              std::string::npos);
    FinalizeModelRun();  // releases the records that were allocated
    EXPECT_FALSE(tarn::State().any());
    // There is no fixture here to undo the registration.
    unRegisterProgressProvider();
}

}  // namespace
