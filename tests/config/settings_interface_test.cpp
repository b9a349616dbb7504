// The exported setters and getters: what each stores (and nothing else), what it logs,
// index and text bounds, calls without a run state, and the host test functions.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "config/run_state.h"
#include "config_fixture.h"

namespace {

using config_test::ConfigTest;
using config_test::Messages;
using config_test::Warnings;
using tarn::ModelParams;
using tarn::ModelSettings;
using tarn::Params;
using tarn::ParamSpec;
using tarn::Settings;

// Calls the exported setters, getters and host test functions and checks their full effect, not
// just the field that was asked for. For setters, a table row pairs a call with its exact log line
// and the change it should make; the test applies that change to a copy of both records and
// compares every byte with the live ones. The same byte comparison shows that a rejected index
// changes nothing. TestJoin is tested through the file system instead, with environment variables
// pointing it at a scratch folder that is removed afterwards.
struct SetterCase {
    const char *name;
    std::function<void()> call;
    // Compared as a whole, including the newline, or its absence where a long message is cut.
    std::string message;
    // Writes the fields that the call should change; a lambda that does nothing means the records
    // must stay as they were.
    std::function<void(ModelSettings &, ModelParams &)> expect;  // applied to a snapshot
};

// A text field as the setters leave it: the text, then zeros to the end of the field.
template <std::size_t N>
void SetText(char (&field)[N], const char *text) {
    // Zeroing the whole field matters because the records are compared byte by byte: leftovers of
    // a longer earlier text behind the terminator would count as a difference. The text must be
    // shorter than the field, since strcpy does not check.
    std::memset(field, 0, N);
    std::strcpy(field, text);
}

void Fixed(ParamSpec &d, double v) {
    // A setter for a fixed parameter switches sampling off and collapses the range, so main value,
    // both bounds and current value all equal v.
    d.lhs = 0;
    d.val_main = d.range_min = d.range_max = d.value = v;
}

// Every setter changes exactly the fields of its row: the records after the call equal the
// records before it with only those fields changed.
TEST_F(ConfigTest, EverySetterStoresItsFieldAndLogsItsMessage) {
    // Longer than the path fields and the log buffer. The field keeps the first 254 characters,
    // and the message is cut to 259, which also drops its final newline.
    const std::string long_path(300, 'p');
    // The rows share one run state and run in order, and some rely on that: the unknown fit
    // strategy and the unknown bootstrap scheme must leave the 2 stored by the row before them.
    // Short texts are cut only in the field, not in the message: "NLD-AMS" is logged in full and
    // stored as "NLD-". A null country is stored as an empty text. Fit distribution 3 is stored as
    // 3 but makes 1 the active one. The "%s%n" row shows that a text is never used as a format.
    const SetterCase cases[] = {
        {"ModelType", [] { tarnSetModelType(3); }, "Setting model type: 3\n",
         [](ModelSettings &s, ModelParams &) { s.model_type = 3; }},
        {"ModelVersion", [] { tarnSetModelVersion("v2"); }, "Setting model version: v2\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.model_version, "v2"); }},
        {"ModelVersion cut", [] { tarnSetModelVersion("2024-12"); }, "Setting model version: 2024-12\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.model_version, "2024-"); }},
        {"InputDataPath", [] { tarnSetModelInputDataPath("/data/in"); },
         "Setting model input data path: /data/in\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.input_data_path, "/data/in"); }},
        {"InputDataPath cut", [&] { tarnSetModelInputDataPath(long_path.c_str()); },
         ("Setting model input data path: " + long_path + "\n").substr(0, 259),
         [&](ModelSettings &s, ModelParams &) { SetText(s.input_data_path, long_path.substr(0, 254).c_str()); }},
        {"OutputResultsPath", [] { tarnSetModelOutputResultsPath("/data/out"); },
         "Setting model output results path: /data/out\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.output_results_path, "/data/out"); }},
        {"OutputResultsPath cut", [&] { tarnSetModelOutputResultsPath(long_path.c_str()); },
         ("Setting model output results path: " + long_path + "\n").substr(0, 259),
         [&](ModelSettings &s, ModelParams &) { SetText(s.output_results_path, long_path.substr(0, 254).c_str()); }},
        {"Country", [] { tarnSetModelCountry("NL"); }, "Setting model country: NL\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.country, "NL"); }},
        {"Country cut", [] { tarnSetModelCountry("NLD-AMS"); }, "Setting model country: NLD-AMS\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.country, "NLD-"); }},
        {"Country null", [] { tarnSetModelCountry(nullptr); }, "Setting model country: \n",
         [](ModelSettings &s, ModelParams &) { SetText(s.country, ""); }},
        {"AutoThetaFix", [] { tarnSetAutoThetaFix(1); }, "Setting model AutoThetaFix: 1\n",
         [](ModelSettings &s, ModelParams &) { s.auto_theta_fix = 1; }},
        {"MinYear", [] { tarnSetMinYear(1975); }, "Setting model min year: 1975\n",
         [](ModelSettings &s, ModelParams &) { s.min_year = 1975; }},
        {"MaxYear", [] { tarnSetMaxYear(2016); }, "Setting model max year: 2016\n",
         [](ModelSettings &s, ModelParams &) { s.max_year = 2016; }},
        {"FitPosMinYear", [] { tarnSetFitPosMinYear(1985.5); }, "Setting fit pos min year: 1985.500000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_pos_min_year = 1985.5; }},
        {"FitPosMaxYear", [] { tarnSetFitPosMaxYear(2010); }, "Setting fit pos max year: 2010.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_pos_max_year = 2010; }},
        {"FitAIDSPosMinYear", [] { tarnSetFitAIDSPosMinYear(1996); }, "Setting aids pos min year: 1996.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_hivaids_min_year = 1996; }},
        {"FitAIDSPosMaxYear", [] { tarnSetFitAIDSPosMaxYear(2015); }, "Setting aids pos max year: 2015.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_hivaids_max_year = 2015; }},
        {"FitAIDSMinYear", [] { tarnSetFitAIDSMinYear(1981); }, "Setting aids min year: 1981.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_aids_min_year = 1981; }},
        {"FitAIDSMaxYear", [] { tarnSetFitAIDSMaxYear(1995); }, "Setting aids max year: 1995.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_aids_max_year = 1995; }},
        {"FitPosCD4MinYear", [] { tarnSetFitPosCD4MinYear(1997); }, "Setting fit pos cd4 min year: 1997.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_cd4_min_year = 1997; }},
        {"FitPosCD4MaxYear", [] { tarnSetFitPosCD4MaxYear(2014); }, "Setting fit pos cd4 max year: 2014.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_cd4_max_year = 2014; }},
        {"FitLMMinYear", [] { tarnSetFitLMMinYear(2001); }, "Setting fit lm min year: 2001.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_lm_min_year = 2001; }},
        {"FitLMMaxYear", [] { tarnSetFitLMMaxYear(2012); }, "Setting fit lm max year: 2012.000000\n",
         [](ModelSettings &s, ModelParams &) { s.fit_lm_max_year = 2012; }},
        {"ModelNoKnots", [] { tarnSetModelNoKnots(6); }, "Setting knots number: 6\n",
         [](ModelSettings &s, ModelParams &) { s.n_knots = 6; }},
        {"ModelNoTime", [] { tarnSetModelNoTime(3); }, "Setting times: 3\n",
         [](ModelSettings &s, ModelParams &) { s.n_times = 3; }},
        {"ModelCD4Rate", [] { tarnSetModelCD4Rate(3); }, "Setting cd4 rate: 3\n",
         [](ModelSettings &s, ModelParams &) { s.cd4_rate = 3; }},
        {"StartIncZero", [] { tarnSetStartIncZero(0); }, "Setting start inc zero: 0\n",
         [](ModelSettings &s, ModelParams &) { s.start_inc_zero = 0; }},
        {"ModelFitDist 1", [] { tarnSetModelFitDist(1); }, "Setting fit dist: 1\n",
         [](ModelSettings &s, ModelParams &) { s.fit_dist = 1; s.fit_dist_active = 1; }},
        {"ModelFitDist 2", [] { tarnSetModelFitDist(2); }, "Setting fit dist: 2\n",
         [](ModelSettings &s, ModelParams &) { s.fit_dist = 2; s.fit_dist_active = 2; }},
        {"ModelFitDist 3", [] { tarnSetModelFitDist(3); }, "Setting fit dist: 3\n",
         [](ModelSettings &s, ModelParams &) { s.fit_dist = 3; s.fit_dist_active = 1; }},
        {"Delta4Fac", [] { tarnSetDelta4Fac(0.25); }, "Setting delta4_fac: 0.250000\n",
         [](ModelSettings &, ModelParams &p) { Fixed(p.d4_fac, 0.25); }},
        {"MaxIncCorr", [] { tarnSetMaxIncCorr(1); }, "Setting MaxIncCorr: 1\n",
         [](ModelSettings &s, ModelParams &) { s.max_inc_corr = 1; }},
        {"SplineType", [] { tarnSetSplineType(3); }, "Setting spline type: 3\n",
         [](ModelSettings &s, ModelParams &) { s.spline_type = 3; }},
        {"LMType", [] { tarnSetLMType(2); }, "Setting LM type: 2\n",
         [](ModelSettings &s, ModelParams &) { s.lm_type = 2; }},
        {"LMRateW", [] { tarnSetLMRateW(1.75); }, "Setting LM rate w: 1.750000\n",
         [](ModelSettings &, ModelParams &p) { Fixed(p.lm_rate[0], 1.75); }},
        {"LMNoBootstrap", [] { tarnSetLMNoBootstrap(1000); }, "Setting LM bootstrap count: 1000\n",
         [](ModelSettings &s, ModelParams &) { s.lm_n_bootstrap = 1000; }},
        {"ModelDoLHS", [] { tarnSetModelDoLHS(1); }, "Setting do lhs: 1\n",
         [](ModelSettings &s, ModelParams &) { s.do_lhs = 1; }},
        {"ModelDoBS", [] { tarnSetModelDoBS(1); }, "Setting do bs: 1\n",
         [](ModelSettings &s, ModelParams &) { s.do_bs = 1; }},
        {"DoLondonMethod", [] { tarnSetModelDoLondonMethod(2); }, "Setting do London method: 2\n",
         [](ModelSettings &s, ModelParams &) { s.do_london = 2; }},
        {"DoLondonType1", [] { tarnSetModelDoLondonType1Method(5); }, "Setting do London type 1 method: 5\n",
         [](ModelSettings &s, ModelParams &) { s.do_london_type1 = 5; }},
        {"DoLondonType2", [] { tarnSetModelDoLondonType2Method(1); }, "Setting do London type 2 method: 1\n",
         [](ModelSettings &s, ModelParams &) { s.do_london_type2 = 1; }},
        {"DoIncidence", [] { tarnSetModelDoIncidenceMethod(1); }, "Setting do Incidence method: 1\n",
         [](ModelSettings &s, ModelParams &) { s.do_incidence = 1; }},
        {"ModelNoBootstrap", [] { tarnSetModelNoBootstrap(40); }, "Setting bootstrap count: 40\n",
         [](ModelSettings &s, ModelParams &) { s.n_bootstrap = 40; }},
        {"ModelNoRunLHS", [] { tarnSetModelNoRunLHS(240); }, "Setting lhs runs: 240\n",
         [](ModelSettings &s, ModelParams &) { s.lhs_runs = 240; }},
        {"ModelNoRunBS", [] { tarnSetModelNoRunBS(3); }, "Setting bs start run: 3\n",
         [](ModelSettings &s, ModelParams &) { s.bs_start_run = 3; }},
        {"RDisp", [] { tarnSetRDisp(12.5); }, "Setting r_disp runs: 12.500000\n",
         [](ModelSettings &, ModelParams &p) { p.r_disp = 12.5; }},
        {"ModelTc", [] { tarnSetModelTc(3, 0, 1990, 1990, 1996); },
         "Setting tc[3]: lhs = 0, valmain = 1990.000000, range = 1990.000000 to 1996.000000\n",
         [](ModelSettings &, ModelParams &p) {
             // The current value is not in this list: unlike the fixed-parameter setters, this one
             // leaves it untouched.
             p.tc[3].lhs = 0; p.tc[3].val_main = 1990; p.tc[3].range_min = 1990; p.tc[3].range_max = 1996;
         }},
        {"ModelTc keeps value", [] { tarnSetModelTc(22, 1, 2001.5, 2000, 2003); },
         "Setting tc[22]: lhs = 1, valmain = 2001.500000, range = 2000.000000 to 2003.000000\n",
         [](ModelSettings &, ModelParams &p) {
             // Index 22 is the last one accepted; 23 is rejected in the index test below.
             p.tc[22].lhs = 1; p.tc[22].val_main = 2001.5; p.tc[22].range_min = 2000; p.tc[22].range_max = 2003;
         }},
        {"ModelTheta", [] { tarnSetModelTheta(18, 1); }, "Setting theta_p[18] = 1\n",
         [](ModelSettings &, ModelParams &p) { p.theta_p[18] = 1; }},
        {"ModelDelta", [] { tarnSetModelDelta(6, 21, 153); }, "Setting delta_p[6][21] = 153\n",
         [](ModelSettings &, ModelParams &p) { p.delta_p[6][21] = 153; }},
        {"ModelDelta corner", [] { tarnSetModelDelta(0, 0, 4); }, "Setting delta_p[0][0] = 4\n",
         [](ModelSettings &, ModelParams &p) { p.delta_p[0][0] = 4; }},
        {"CILowerBoundPerc", [] { tarnSetCILowerBoundPerc(0.025); }, "Setting CI lower bound percentile: 0.025000\n",
         [](ModelSettings &s, ModelParams &) { s.ci_lower_perc = 0.025; }},
        {"CIUpperBoundPerc", [] { tarnSetCIUpperBoundPerc(0.975); }, "Setting CI upper bound percentile: 0.975000\n",
         [](ModelSettings &s, ModelParams &) { s.ci_upper_perc = 0.975; }},
        {"NIterMax", [] { tarnSetNIterMax(50); }, "Setting n_iter_max: 50\n",
         [](ModelSettings &s, ModelParams &) { s.n_iter_max = 50; }},
        {"StartRandom", [] { tarnSetStartRandom(1); }, "Setting start_radom: 1\n",
         [](ModelSettings &s, ModelParams &) { s.start_random = 1; }},
        {"FitStrategy", [] { tarnSetFitStrategy(1); }, "Setting fit strategy: 1\n",
         [](ModelSettings &s, ModelParams &) { s.fit_strategy = 1; }},
        {"FitStrategy gradient", [] { tarnSetFitStrategy(2); }, "Setting fit strategy: 2\n",
         [](ModelSettings &s, ModelParams &) { s.fit_strategy = 2; }},
        {"FitStrategy unknown", [] { tarnSetFitStrategy(3); },
         "### WARNING ###: fit strategy 3 is not 0 (standard), 1 (robust) or 2 (gradient); the "
         "setting stays 2\n",
         [](ModelSettings &, ModelParams &) {}},
        {"BootstrapScheme", [] { tarnSetBootstrapScheme(2); }, "Setting bootstrap scheme: 2\n",
         [](ModelSettings &s, ModelParams &) { s.bs_scheme = 2; }},
        {"BootstrapScheme unknown", [] { tarnSetBootstrapScheme(3); },
         "### WARNING ###: bootstrap scheme 3 is not 0 (chosen from the data), 1 (independent "
         "stage counts) or 2 (a yearly multiplier shared by the stages); the setting stays 2\n",
         [](ModelSettings &, ModelParams &) {}},
        {"ListSeparator", [] { tarnSetListSeparator(";"); }, "Setting list separator: ;\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.list_separator, ";"); }},
        {"ListSeparator cut", [] { tarnSetListSeparator("0123456789AB"); },
         "Setting list separator: 0123456789AB\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.list_separator, "012345678"); }},
        {"DecimalSeparator %", [] { tarnSetDecimalSeparator("%s%n"); }, "Setting decimal separator: %s%n\n",
         [](ModelSettings &s, ModelParams &) { SetText(s.decimal_separator, "%s%n"); }},
    };

    // The snapshot is taken anew for each row, so changes made by earlier rows are part of the
    // starting point and do not count as differences.
    for (const SetterCase &c : cases) {
        SCOPED_TRACE(c.name);
        ModelSettings want_s;
        ModelParams want_p;
        // Copied with memcpy rather than by assignment, because the comparison below also covers
        // padding bytes, which an assignment need not preserve.
        std::memcpy(&want_s, &Settings(), sizeof want_s);
        std::memcpy(&want_p, &Params(), sizeof want_p);
        // The expected change is applied to the copy before the call, so the live records are
        // altered by the setter alone.
        c.expect(want_s, want_p);
        Messages().clear();

        c.call();

        // Fatal, because the next line reads the first message. It also rules out a setter that
        // logs twice or not at all.
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], c.message);
        // Compares the whole record, so a setter that also touches a neighbouring field fails even
        // though its own field is right.
        EXPECT_EQ(std::memcmp(&want_s, &Settings(), sizeof want_s), 0) << "settings differ";
        EXPECT_EQ(std::memcmp(&want_p, &Params(), sizeof want_p), 0) << "parameters differ";
    }
}

// An index outside its array stores nothing and gives one warning instead of the
// "Setting ..." line, which would claim a value was stored.
TEST_F(ConfigTest, IndexSettersIgnoreIndicesOutsideTheirArrays) {
    // Rows sit one step outside each end of the valid ranges, which are 0..22 for tc, 0..18 for
    // theta_p, and 0..6 by 0..21 for delta_p. The extreme int values catch index arithmetic that
    // would overflow before the bounds check.
    const struct {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"tc -1", [] { tarnSetModelTc(-1, 1, 1, 1, 1); }},
        {"tc 23", [] { tarnSetModelTc(23, 1, 1, 1, 1); }},
        {"tc huge", [] { tarnSetModelTc(2147483647, 1, 1, 1, 1); }},
        {"theta -1", [] { tarnSetModelTheta(-1, 1); }},
        {"theta 19", [] { tarnSetModelTheta(19, 1); }},
        {"delta s 7", [] { tarnSetModelDelta(7, 1, 1); }},
        {"delta s -1", [] { tarnSetModelDelta(-1, 1, 1); }},
        {"delta j 22", [] { tarnSetModelDelta(1, 22, 1); }},
        {"delta j -2147483648", [] { tarnSetModelDelta(1, -2147483647 - 1, 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelSettings before_s;
        ModelParams before_p;
        // Both records are saved, since a write past the end of one array could land in another
        // field.
        std::memcpy(&before_s, &Settings(), sizeof before_s);
        std::memcpy(&before_p, &Params(), sizeof before_p);
        Messages().clear();
        c.call();
        // Exactly one message: the warning replaces the usual log line and does not come on top of
        // it.
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("### WARNING ###: ", 0), 0u) << Messages()[0];
        // No byte may change, whichever index of the call was out of range.
        EXPECT_EQ(std::memcmp(&before_s, &Settings(), sizeof before_s), 0);
        EXPECT_EQ(std::memcmp(&before_p, &Params(), sizeof before_p), 0);
    }
}

TEST_F(ConfigTest, CallsWithoutRunStateAreIgnoredWithAWarning) {
    // Drops the run state that the fixture created. The progress provider stays registered, so
    // warnings are still collected.
    FinalizeModelRun();
    Messages().clear();
    tarnSetMinYear(1990);
    tarnSetModelCountry("NL");
    tarnSetModelDelta(1, 1, 1);
    // A getter has no way to signal failure other than its value, so it returns 0 and logs a
    // warning like the setters do.
    EXPECT_EQ(GetFitMinYear(), 0.0);
    // Three setters and one getter give one warning each. The count is fatal because the lines
    // below index the first and the last.
    ASSERT_EQ(Warnings().size(), 4u);
    // Each warning names the exported function that was called, so a host can tell which call came
    // too early.
    EXPECT_NE(Warnings()[0].find("tarnSetMinYear"), std::string::npos);
    EXPECT_NE(Warnings()[3].find("GetFitMinYear"), std::string::npos);
    InitializeModelRun();  // for TearDown
}

// Runs without the fixture: none of these functions needs a run state.
TEST(Getters, VersionAndArrayPassing) {
    // Has to be changed together with the version the library reports.
    EXPECT_STREQ(GetLibraryVersion(), "1.3.0");

    // Two elements longer than the 3 by 2 block that is requested, so a write past the end shows
    // as a lost -7.
    double block[8];
    for (double &x : block) x = -7;
    // Fills two consecutive groups of three, each element holding the index of its group: 0, 0, 0,
    // then 1, 1, 1.
    GetArray(block, 3, 2);
    const double want[] = {0, 0, 0, 1, 1, 1, -7, -7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], want[i]) << i;

    for (double &x : block) x = -7;
    // A zero or negative dimension writes nothing, and a null pointer is accepted even with valid
    // dimensions.
    GetArray(block, 0, 2);
    GetArray(block, 2, -1);
    GetArray(nullptr, 2, 2);
    for (double x : block) EXPECT_EQ(x, -7);

    int32_t a = 0, b = 0;
    GetArraySize(&a, &b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
    // There is no result to check; the call only has to return without writing through the null
    // pointers.
    GetArraySize(nullptr, nullptr);
}

// TestJoin writes into TARN_TEST_DIR, or into a private folder under TMPDIR, never into the
// working directory.
class TestJoinFile : public ::testing::Test {
protected:
    std::string root_;
    // The tests change variables of the whole process, so the original values are kept for
    // TearDown.
    std::string saved_env_, saved_tmp_;
    // Tell a variable that was unset from one that was set to an empty text, which the saved
    // strings alone cannot do.
    bool had_env_ = false, had_tmp_ = false;

    void SetUp() override {
        if (const char *e = std::getenv("TARN_TEST_DIR")) { had_env_ = true; saved_env_ = e; }
        if (const char *t = std::getenv("TMPDIR")) { had_tmp_ = true; saved_tmp_ = t; }
        // A local array rather than a string literal, because mkdtemp writes the unique suffix
        // into it.
        char tmpl[] = "/tmp/tarn-config-test-XXXXXX";
        // A fatal failure in SetUp skips the test body, so no test runs with an empty root folder.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // Restores the variable, or removes it if it was not set before, so that tests running
        // later in the same process see the environment they started with.
        if (had_env_) setenv("TARN_TEST_DIR", saved_env_.c_str(), 1); else unsetenv("TARN_TEST_DIR");
        if (had_tmp_) setenv("TMPDIR", saved_tmp_.c_str(), 1); else unsetenv("TMPDIR");
        // Everything the tests create lies below the root folder, including a link and its target,
        // so one recursive removal is enough. The path comes from a fixed template and holds no
        // quote character.
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A file that cannot be opened gives an empty text, so a missing file fails the comparison
    // with the expected lines.
    static std::string Read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(TestJoinFile, WritesBothLinesIntoTheConfiguredDirectory) {
    // This variable names the target folder directly; the file goes straight into it without a
    // subfolder for the user.
    setenv("TARN_TEST_DIR", root_.c_str(), 1);
    EXPECT_EQ(TestJoin(), 0);
    // The same two fields are written twice, joined first with a comma and then with a semicolon.
    EXPECT_EQ(Read(root_ + "/Result_test.csv"), "run,year\nrun;year\n");
}

TEST_F(TestJoinFile, DefaultIsAPrivateFolderUnderTheTemporaryDirectory) {
    // Has to be removed first, because a value inherited from the environment would be used
    // instead of the default folder.
    unsetenv("TARN_TEST_DIR");
    // Points the default at the scratch root, so the folder TestJoin creates is new and is removed
    // by TearDown.
    setenv("TMPDIR", root_.c_str(), 1);
    EXPECT_EQ(TestJoin(), 0);
    // The user id in the name keeps the folders of different users apart in a shared temporary
    // directory.
    const std::string dir = root_ + "/tarn-test-" + std::to_string(getuid());
    EXPECT_EQ(Read(dir + "/Result_test.csv"), "run,year\nrun;year\n");
    struct stat st;
    // lstat does not follow links, so the check below really shows a directory and not a link to
    // one.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file-type bits. What remains must be 0700: full access for the owner and
    // none for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TestJoinFile, RefusesALinkPlantedAtThePrivateFolder) {
    unsetenv("TARN_TEST_DIR");
    setenv("TMPDIR", root_.c_str(), 1);
    const std::string target = root_ + "/elsewhere";
    // The target exists and can be written to, so following the link would succeed. A failure of
    // TestJoin therefore comes from refusing the link and not from an unusable target.
    ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
    const std::string dir = root_ + "/tarn-test-" + std::to_string(getuid());
    // Takes the exact name that TestJoin would use, before its first call.
    ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
    EXPECT_NE(TestJoin(), 0);
    struct stat st;
    // The return value alone would not show whether something was written before the failure, so
    // the target is checked as well. stat fails when the file does not exist.
    EXPECT_NE(stat((target + "/Result_test.csv").c_str(), &st), 0);
}

TEST_F(TestJoinFile, UnopenableDirectoryReportsFailure) {
    // Two missing levels: neither the folder nor its parent exists, and the call has to report
    // that with a nonzero result.
    setenv("TARN_TEST_DIR", (root_ + "/missing/deeper").c_str(), 1);
    EXPECT_NE(TestJoin(), 0);
}

}  // namespace
