// Two main fits at the same time, on the two example data sets, each on its own copies of
// the records in a thread of its own: each must end exactly where it ends alone, with the
// same messages in the same order, and without touching the run state or the host's
// callbacks.  The suite's thread-sanitizer build runs this test as well.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/presets.h"
#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "data/import.h"
#include "fit/fit_run.h"
#include "tarn.h"
#include "../common/log_capture.h"
#include "../common/scenario_json.h"

namespace tarn {
namespace {

struct Outcome {
    int iteration = 0;
    std::vector<double> beta, theta, expected;   // estimates and expected HIV diagnoses
    double ll_total = 0.0, ll_poisson = 0.0;
    std::vector<std::string> messages;
};

void Collect(void *user, const char *text) {
    static_cast<std::vector<std::string> *>(user)->emplace_back(text);
}

// The run state configured for an example as a run does before its main fit, copied into a
// context of its own; the run state is released again, so the copy stands alone.
FitContext *PrepareCopy(const std::string &example, std::vector<std::string> *messages) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(test::ConfigureExample(example, ""), "");
    // Two outer iterations keep the test short (the realistic example needs more to converge
    // in full); the fit is as deterministic after two as after all.
    tarnSetNIterMax(2);
    FitContext host = State_FitContext();
    Settings_ApplyCountryPreset(host, Settings().country);
    Params_Update(host);
    Params_SetupDiagnosisRates(host);
    Params_SetupThetas(host);
    Data_Import(host);
    Params().n_equations = 3 * (Params().n_stages + 2);
    Params_SetRunValues(host, 0, nullptr);
    Settings().verbose = 1;
    host.sink = LogSink{Collect, messages};
    FitContext *copy = Fit_CopyContext(host);
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();
    return copy;
}

Outcome Fit(FitContext *ctx) {
    Outcome out;
    Fit_Run(*ctx, 0, &out.iteration);
    const ModelParams &p = *ctx->params;
    for (int j = 1; j <= p.n_beta; ++j) out.beta.push_back(p.beta[j].value);
    for (int j = 1; j <= p.n_theta_free; ++j) out.theta.push_back(p.theta_est[j].value);
    for (int y = 1; y <= ctx->settings->n_years; ++y)
        out.expected.push_back(ctx->results->N_HIV_Obs_M[y]);
    out.ll_total = ctx->results->LL_Total;
    out.ll_poisson = ctx->results->LL_Poisson;
    return out;
}

void ExpectSame(const Outcome &alone, const Outcome &together, const char *example) {
    SCOPED_TRACE(example);
    EXPECT_EQ(together.iteration, alone.iteration);
    EXPECT_EQ(together.beta, alone.beta);
    EXPECT_EQ(together.theta, alone.theta);
    EXPECT_EQ(together.expected, alone.expected);
    EXPECT_EQ(together.ll_total, alone.ll_total);
    EXPECT_EQ(together.ll_poisson, alone.ll_poisson);
    EXPECT_EQ(together.messages, alone.messages);
    EXPECT_FALSE(alone.messages.empty());
}

TEST(ConcurrentFits, TwoExamplesInTwoThreadsGetTheirResultsAlone) {
    const char *examples[2] = {"small", "realistic"};
    Outcome alone[2], together[2];
    std::vector<std::string> alone_messages[2], together_messages[2];

    for (int e = 0; e < 2; ++e) {
        FitContext *ctx = PrepareCopy(examples[e], &alone_messages[e]);
        ASSERT_NE(ctx, nullptr);
        alone[e] = Fit(ctx);
        alone[e].messages = alone_messages[e];
        Fit_FreeContext(ctx);
    }

    FitContext *ctx[2];
    for (int e = 0; e < 2; ++e) {
        ctx[e] = PrepareCopy(examples[e], &together_messages[e]);
        ASSERT_NE(ctx[e], nullptr);
    }
    // Nothing may reach the host's callback from a worker: the messages go to the sinks.
    test::LogCapture host_messages;
    std::thread workers[2];
    for (int e = 0; e < 2; ++e) workers[e] = std::thread([&, e] { together[e] = Fit(ctx[e]); });
    for (std::thread &w : workers) w.join();
    EXPECT_TRUE(test::Captured().empty());
    EXPECT_FALSE(State().any());   // the fits never needed the run state

    for (int e = 0; e < 2; ++e) {
        together[e].messages = together_messages[e];
        Fit_FreeContext(ctx[e]);
        ExpectSame(alone[e], together[e], examples[e]);
    }
}

}  // namespace
}  // namespace tarn
