// The outcome of a run as data (tarnGetRunStatus) on small runs of the small example: each
// case configures a run (or two, for a resumed series) and compares every field the host
// reads with what the run did.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../common/scenario_json.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::RemoveDir;

// Cancels the run at the first message of the main fit.
bool g_cancel_armed = false;
bool g_in_fit = false;
// The text must match exactly, trailing newline included. Other cases can run with this provider
// registered too, and the armed flag keeps their fits from being cancelled.
void TARN_CALL WatchForFit(int32_t, const char *message) {
    if (g_cancel_armed && std::strcmp(message, "... initial fit\n") == 0) g_in_fit = true;
}
// Answers 0 until WatchForFit has seen the message and 1 from then on, so the run gets past its
// setup and is stopped inside the fit.
int32_t TARN_CALL CancelInFit() { return g_in_fit ? 1 : 0; }

// Switches the bootstrap on for a series of the given length. A first of 0 begins a new series,
// which the status reports as bootstrap_first 1; a first of 3 with runs 3 resumes at run 3.
void Bootstrap(int first, int runs) {
    tarnSetModelDoBS(1);
    tarnSetModelNoRunBS(first);
    tarnSetModelNoBootstrap(runs);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
}

// The fields as the test states them.
struct Want {
    // The table fills these by position, so their order must match the rows: {0, 0, 2, 0, 5, 0, 0,
    // 0, 0, 0, 1} means main_fit 2, knots 0, failed_fits 5 and at least one warning.
    int stopped, stop_reason, main_fit, knots, failed_fits;
    // The done count covers the whole series: the resumed case expects 3 done of 3 with first 3,
    // although two of those runs come from the earlier run.
    int bootstrap_planned, bootstrap_done, bootstrap_first;
    int write_failed, cancelled, warnings_at_least;
};

TEST(RunStatus, TellsWhatTheRunDid) {
    // Made before the table because a case's lambda holds it by reference, and removed after the
    // loop for the same reason.
    const std::string empty_dir = MakeTempDir("tarn_status_nodata");
    ASSERT_FALSE(empty_dir.empty());
    const struct Case {
        const char *name;
        std::function<void()> before;  // a first run in the same folder (a series to resume)
        std::function<void()> set;
        Want want;
    } cases[] = {
        {"converged main fit", nullptr, [] {}, {0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"spline_type 3: nothing to fit", nullptr, [] { tarnSetSplineType(3); },
         {0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"14 knots: the library stops on the settings", nullptr, [] { tarnSetModelNoKnots(14); },
         {1, 1, 0, 14, 0, 0, 0, 0, 0, 0, 1}},
        {"no input files: read as zeros, nothing to fit", nullptr,
         [&] { tarnSetModelInputDataPath(empty_dir.c_str()); },
         {0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"one iteration per fit: no knot count converges", nullptr, [] { tarnSetNIterMax(1); },
         {0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 1}},
        {"cancelled in the main fit", nullptr,
         [] {
             // Arming sets no cancellation yet; g_in_fit turns on later, when the fit's message
             // arrives during the run.
             g_cancel_armed = true;
             registerCancellationPending(CancelInFit);
         },
         {0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 0}},
        {"output folder that cannot be made", nullptr,
         [] { tarnSetModelOutputResultsPath("/dev/null/tarn"); },
         {0, 0, 1, 4, 0, 0, 0, 0, 1, 0, 0}},
        {"bootstrap of 2 runs", nullptr, [] { Bootstrap(0, 2); },
         {0, 0, 1, 4, 0, 2, 2, 1, 0, 0, 0}},
        // No series is planned when none runs: the count of a bootstrap that is off, or
        // that has no main fit to draw from, is not the series' length.
        {"bootstrap off with its run count set", nullptr,
         [] {
             // Bootstrap switches the bootstrap on, so switching it off has to come second.
             Bootstrap(0, 200);
             tarnSetModelDoBS(0);
         },
         {0, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"bootstrap on, the main fit fails", nullptr,
         [] {
             Bootstrap(0, 200);
             tarnSetNIterMax(1);
         },
         {0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 1}},
        {"re-estimation continued, bootstrap off", nullptr,
         [] {
             // With re-estimation continued at run 250 the main fit is not made: main_fit stays 0
             // while knots keeps the configured 4.
             tarnSetModelDoLHS(1);
             tarnSetModelNoRunLHS(250);
         },
         {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
        {"bootstrap resumed at run 3 of 3", [] { Bootstrap(0, 2); }, [] { Bootstrap(3, 3); },
         {0, 0, 0, 4, 0, 3, 3, 3, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps one case's series files from being picked up by another.
        const std::string out = MakeTempDir("tarn_status");
        ASSERT_FALSE(out.empty());
        testing::internal::CaptureStdout();
        // An empty std::function tests false, so cases without a first run skip this. The first
        // run is finalized before the second is configured, which leaves the folder as the link
        // between them.
        if (c.before) {
            test::ConfigureExample("small", out);
            tarnSetRandomSeed(7);
            c.before();
            ProcessModelRun();
            FinalizeModelRun();
        }
        test::ConfigureExample("small", out);
        tarnSetRandomSeed(7);
        // Applied after the example's configuration so that the case's values override it.
        c.set();
        TarnRunStatus before_run;
        // Filling with 0xff bytes makes a signed integer field read -1 and a double read NaN, so a
        // field that tarnGetRunStatus left unwritten would fail the comparisons below instead of
        // passing as a zero.
        std::memset(&before_run, 0xff, sizeof before_run);
        tarnGetRunStatus(&before_run);
        registerProgressProvider(WatchForFit);
        ProcessModelRun();
        // The callbacks and both flags outlive a run, so they are reset here; otherwise the cases
        // after the cancelled one would be cancelled as well.
        unRegisterProgressProvider();
        unRegisterCancellationPending();
        g_cancel_armed = g_in_fit = false;
        TarnRunStatus st;
        std::memset(&st, 0xff, sizeof st);
        // Read before FinalizeModelRun, after which finished and knots are expected to be 0 again.
        tarnGetRunStatus(&st);
        FinalizeModelRun();
        TarnRunStatus after_finalize;
        std::memset(&after_finalize, 0xff, sizeof after_finalize);
        tarnGetRunStatus(&after_finalize);
        testing::internal::GetCapturedStdout();
        RemoveDir(out);

        EXPECT_EQ(before_run.finished, 0);
        EXPECT_EQ(before_run.main_fit, 0);
        EXPECT_EQ(after_finalize.finished, 0);
        EXPECT_EQ(after_finalize.knots, 0);
        EXPECT_EQ(st.finished, 1);
        const Want &w = c.want;
        EXPECT_EQ(st.stopped, w.stopped);
        EXPECT_EQ(st.stop_reason, w.stop_reason);
        EXPECT_EQ(st.main_fit, w.main_fit);
        EXPECT_EQ(st.knots, w.knots);
        EXPECT_EQ(st.failed_fits, w.failed_fits);
        EXPECT_EQ(st.bootstrap_planned, w.bootstrap_planned);
        EXPECT_EQ(st.bootstrap_done, w.bootstrap_done);
        EXPECT_EQ(st.bootstrap_first, w.bootstrap_first);
        EXPECT_EQ(st.write_failed, w.write_failed);
        EXPECT_EQ(st.cancelled, w.cancelled);
        EXPECT_GE(st.warnings, w.warnings_at_least);
        // A minimum of 0 means exactly no warnings, except where a write failed: there the count
        // is left open.
        if (w.warnings_at_least == 0 && w.write_failed == 0) { EXPECT_EQ(st.warnings, 0); }
        EXPECT_EQ(st.london, 0);
        // A deviance is expected just for a converged fit; a failed, skipped or cancelled one must
        // leave exactly 0.0.
        if (w.main_fit == 1) { EXPECT_GT(st.deviance, 0.0); }
        else { EXPECT_EQ(st.deviance, 0.0); }
    }
    RemoveDir(empty_dir);
}

}  // namespace
}  // namespace tarn::e2e
