// Settings at the records' capacities run; one past is reported (and stopped or clamped),
// and the configuration operations stay inside their arrays whatever the settings hold.
#include <functional>
#include <string>

#include "config/capacity.h"
#include "config/structure.h"
#include "config_fixture.h"
#include "../common/fit_context.h"

namespace {

using config_test::ConfigTest;
using config_test::Messages;
using config_test::Warnings;
using tarn::Params;
using tarn::Settings;

// Drives the configuration code with settings at, just past and far past its limits, and checks
// what it returns, what it logs and what it leaves in the settings. The first three tests set
// values through the exported setters or directly in the records and call
// Settings_CheckCapacities, whose return value says whether the run may go on. The last test skips
// that check and calls the three configuration steps on bad settings, looking only at the counts
// they produce. All tests share one message buffer, which the setters also write to, so a test
// that counts messages clears it after its last setter.
TEST_F(ConfigTest, CapacityLimits) {
    // Most limits appear as a pair, the last accepted value and the first one past it. With the
    // default min year of 1980, 2029 gives 49 years and runs, while 2030 gives 50 and stops. For
    // knots, 13 + 10 = 23 just fits, while 14 + 10 = 24 does not.
    const struct {
        const char *name;
        std::function<void()> set;
        // Independent of the warning: model type 9 is reported yet still returns true, whereas 22
        // intervals are reported and return false.
        bool runs;
        const char *warning;  // nullptr: no message; else a text the one warning contains
    } cases[] = {
        {"defaults with a model period", [] {}, true, nullptr},
        {"49 years", [] { tarnSetMaxYear(2029); }, true, nullptr},
        {"50 years", [] { tarnSetMaxYear(2030); }, false, "max year - min year = 50"},
        {"no years", [] { tarnSetMaxYear(1980); }, false, "max year - min year = 0"},
        {"max year unset", [] { tarnSetMaxYear(0); }, false, "max year - min year = -1980"},
        {"extreme years", [] { tarnSetMinYear(-2147483647 - 1); tarnSetMaxYear(2147483647); }, false,
         "= 4294967295"},
        {"max year unset, only configuration", [] { tarnSetMaxYear(0); tarnSetModelDoIncidenceMethod(0); },
         true, nullptr},
        {"period checked for London", [] { tarnSetMaxYear(0); tarnSetModelDoIncidenceMethod(0); tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType2Method(1); },
         false, "max year - min year"},
        {"London without a data type reads no years", [] { tarnSetMaxYear(0); tarnSetModelDoIncidenceMethod(0); tarnSetModelDoLondonMethod(1); },
         true, nullptr},
        {"21 intervals", [] { tarnSetModelNoTime(21); }, true, nullptr},
        {"22 intervals", [] { tarnSetModelNoTime(22); }, false, "n_times = 22 is outside 1..21"},
        {"no interval", [] { tarnSetModelNoTime(0); }, false, "n_times = 0 is outside 1..21"},
        {"13 knots", [] { tarnSetModelNoKnots(13); }, true, nullptr},
        {"14 knots", [] { tarnSetModelNoKnots(14); }, false, "n_knots = 14 needs 24 knots of order 5, more than the limit of 23"},
        {"negative knots", [] { tarnSetModelNoKnots(-1); }, false, "n_knots = -1 is negative"},
        {"model type 8", [] { tarnSetModelType(8); }, true, nullptr},
        {"model type 9", [] { tarnSetModelType(9); }, true, "model_type = 9 is outside 0..8"},
        {"model type -1", [] { tarnSetModelType(-1); }, true, "model_type = -1 is outside 0..8"},
        {"parameter 153", [] { tarnSetModelDelta(5, 6, 153); }, true, nullptr},
        {"parameter 154", [] { tarnSetModelDelta(5, 6, 154); }, false, "delta_p[5][6] = 154 is outside 0..153"},
        {"negative parameter", [] { tarnSetModelDelta(1, 1, -1); }, false, "delta_p[1][1] = -1 is outside 0..153"},
        {"unused cell not read", [] { tarnSetModelDelta(6, 21, 999); }, true, nullptr},
        {"100 iterations", [] { tarnSetNIterMax(100); }, true, nullptr},
        {"101 iterations", [] { tarnSetNIterMax(101); }, true, "n_iter_max = 101 is above the limit of 100"},
        {"1000 bootstrap runs", [] { tarnSetModelDoBS(1); tarnSetModelNoBootstrap(1000); }, true, nullptr},
        {"1001 bootstrap runs", [] { tarnSetModelDoBS(1); tarnSetModelNoBootstrap(1001); }, true,
         "n_bootstrap = 1001 is above the limit of 1000"},
        {"1001 without bootstrap", [] { tarnSetModelNoBootstrap(1001); }, true, nullptr},
        {"one London draw", [] { tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType1Method(1); tarnSetLMNoBootstrap(1); },
         true, nullptr},
        {"no London draw", [] { tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType2Method(1); tarnSetLMNoBootstrap(0); },
         false, "lm_n_bootstrap = 0 is below the limit of 1"},
        {"no London draw, London off", [] { tarnSetLMNoBootstrap(0); }, true, nullptr},
        {"ten million London draws", [] { tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType1Method(1); tarnSetLMNoBootstrap(10000000); },
         true, nullptr},
        {"ten million and one London draws", [] { tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType1Method(1); tarnSetLMNoBootstrap(10000001); },
         false, "lm_n_bootstrap = 10000001 is above the limit of 10000000; the run is stopped"},
        {"the largest count of London draws", [] { tarnSetModelDoLondonMethod(1); tarnSetModelDoLondonType2Method(1); tarnSetLMNoBootstrap(2147483647); },
         false, "lm_n_bootstrap = 2147483647 is above the limit of 10000000"},
        {"the largest count of London draws, London off", [] { tarnSetLMNoBootstrap(2147483647); }, true, nullptr},
        {"two runs", [] { tarnSetModelDoLHS(1); Params().n_runs = 2; }, true, nullptr},
        {"one run", [] { tarnSetModelDoLHS(1); Params().n_runs = 1; }, false, "n_runs = 1 is below the limit of 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture creates one run state for the whole test, so each row replaces it. Otherwise
        // a bad value such as n_times = 22 would carry over and add its warning to the rows that
        // follow.
        FinalizeModelRun();
        InitializeModelRun();
        // Baseline of 35 years with the incidence method on, set before the row's own change so
        // that a row can override it, as the rows with max year 0 do.
        tarnSetMaxYear(2015);
        tarnSetModelDoIncidenceMethod(1);
        c.set();
        // Each setter logs a line of its own, so the buffer is emptied here to leave only what the
        // check reports.
        Messages().clear();
        EXPECT_EQ(tarn::Settings_CheckCapacities(tarn::test::HostFit()), c.runs);
        const auto warnings = Warnings();
        EXPECT_EQ(Messages().size(), warnings.size()) << "only warnings are logged";
        if (!c.warning) {
            // The streamed text is evaluated only when the expectation fails, that is when there
            // is at least one warning, so front() is never called on an empty vector.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            // Fatal, because the next line indexes the first warning. A row that fails here ends
            // the test and the later rows do not run.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(ConfigTest, ClampedSettingsTakeTheirLimit) {
    tarnSetMaxYear(2015);
    tarnSetNIterMax(500);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(5000);
    // Clamping does not stop the run: 500 iterations become 100 and 5000 bootstrap runs become
    // 1000, and the check still returns true.
    EXPECT_TRUE(tarn::Settings_CheckCapacities(tarn::test::HostFit()));
    EXPECT_EQ(Settings().n_iter_max, 100);
    EXPECT_EQ(Settings().n_bootstrap, 1000);
}

TEST_F(ConfigTest, EveryProblemIsReportedOnce) {
    tarnSetMaxYear(2015);
    tarnSetModelDoIncidenceMethod(1);
    tarnSetModelNoKnots(20);   // 30 knots and 24 weights: two problems
    // Set after the knots but reported before them: the warnings follow the order of the check,
    // not the order in which the setters were called.
    tarnSetModelNoTime(30);
    tarnSetModelType(12);
    Messages().clear();
    EXPECT_FALSE(tarn::Settings_CheckCapacities(tarn::test::HostFit()));
    const auto w = Warnings();
    // Three bad settings give four warnings, because 20 knots break two limits: 20 + 10 = 30 knots
    // against 23, and 20 + 4 = 24 weights against 18. With 14 knots there are 18 weights, which
    // still fit, so that case in the table above gives a single warning.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_NE(w[0].find("n_times = 30"), std::string::npos);
    EXPECT_NE(w[1].find("n_knots = 20 needs 30 knots"), std::string::npos);
    EXPECT_NE(w[2].find("n_knots = 20 gives 24 spline weights, more than the limit of 18"), std::string::npos);
    EXPECT_NE(w[3].find("model_type = 12"), std::string::npos);
}

// Called directly with settings far past every capacity (the run check would stop such a
// run), the configuration operations keep their counts inside the arrays.
TEST_F(ConfigTest, ConfigurationStaysInsideTheRecordsWithBadSettings) {
    const struct {
        const char *name;
        // Each row goes wrong in several fields at once, including negative counts, a max year
        // before the min year, and years whose difference, 4294967295, does not fit in an int.
        int min_year, max_year, n_times, n_knots, spline_type, model_type, fixed_start;
    } cases[] = {
        {"everything too large", 1900, 2100, 40, 30, 0, 20, 40},
        {"type 3 too large", 1980, 2200, 22, 14, 3, -3, 19},
        {"negative counts", 2015, 1980, -5, -7, 2, 9, -2},
        {"extreme years", -2147483647 - 1, 2147483647, 2147483647, 2147483647, 0, 2147483647, 2147483647},
    };
    // The run state is not renewed between rows; each row overwrites every setting it depends on.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tarnSetMinYear(c.min_year);
        tarnSetMaxYear(c.max_year);
        tarnSetModelNoTime(c.n_times);
        tarnSetModelNoKnots(c.n_knots);
        tarnSetSplineType(c.spline_type);
        tarnSetModelType(c.model_type);
        tarnSetMaxIncCorr(1);
        // Fills the whole table that the setter accepts, stages 0..6 by intervals 0..21. The
        // values run in multiples of 200 from 7000 at (6, 0) down to -7400 at (0, 21), so none is
        // a parameter number in 1..153; a few are 0, such as (1, 5).
        for (int s = 0; s <= 6; ++s)
            for (int j = 0; j <= 21; ++j) tarnSetModelDelta(s, j, 1000 * (s + 1) - j * 400);
        Params().n_theta_fixed_start = c.fixed_start;
        Settings().verbose = 1;
        Messages().clear();
        // With verbose at 1 the steps may print. Their output is captured and discarded to keep it
        // out of the test log.
        testing::internal::CaptureStdout();
        // The order matters: the general update comes first, then the diagnosis rates, then the
        // spline weights, as in the set-up of the small solved model.
        tarn::Params_Update(tarn::test::HostFit());
        tarn::Params_SetupDiagnosisRates(tarn::test::HostFit());
        tarn::Params_SetupThetas(tarn::test::HostFit());
        testing::internal::GetCapturedStdout();
        EXPECT_LE(Settings().n_years, 49);
        EXPECT_GE(Params().n_intervals, 0);
        EXPECT_LE(Params().n_intervals, 21);
        EXPECT_GE(Settings().n_splines, 4);
        EXPECT_LE(Settings().n_splines, 18);
        EXPECT_LE(Params().n_beta, 153);
        // The buffer was cleared after the setters, so the warning must come from one of the three
        // steps: counts are not cut down silently.
        EXPECT_FALSE(Warnings().empty());
    }
}

}  // namespace
