// A host that calls into the library from inside its own callbacks while a run is under way:
// calls that would release, restart or re-configure the run are ignored with a warning, the
// run finishes as if they had not been made, and nothing touches freed memory (this suite
// also runs under AddressSanitizer).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/scenario_json.h"
#include "tarn.h"

namespace {

std::vector<std::string> g_messages;
int g_iterations = 0;

// Every call a host could make at the worst moment: while the data are read, in the middle
// of the fit's minimiser, and right after it converged; plus a setting changed in every
// fiftieth message and a cancellation query that itself calls in.
void TARN_CALL MeddlingProgress(int32_t, const char *message) {
    g_messages.emplace_back(message);
    if (std::strstr(message, "Incidence method population data imported")) FinalizeModelRun();
    if (std::strncmp(message, "iteration", 9) == 0 && ++g_iterations == 2) InitializeModelRun();
    if (std::strstr(message, "fit converged")) ProcessModelRun();
    if (g_messages.size() % 50 == 0) tarnSetMaxYear(1990);
}

int32_t TARN_CALL MeddlingCancel() {
    if (g_messages.size() == 100) FinalizeModelRun();
    if (g_messages.size() == 130) tarnSetModelNoKnots(13);
    return 0;
}

std::string MakeTempDir() {
    std::string tmpl = "/tmp/tarn_reentry_XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TEST(Reentrancy, CallsFromCallbacksDuringARunAreIgnored) {
    const std::string out = MakeTempDir();
    ASSERT_FALSE(out.empty());
    testing::internal::CaptureStdout();
    ASSERT_EQ(tarn::test::ConfigureExample("small", out), "");
    g_messages.clear();
    g_iterations = 0;
    registerProgressProvider(MeddlingProgress);
    registerCancellationPending(MeddlingCancel);
    ProcessModelRun();
    unRegisterCancellationPending();
    unRegisterProgressProvider();
    FinalizeModelRun();
    testing::internal::GetCapturedStdout();

    int ignored = 0;
    for (const std::string &m : g_messages)
        if (m.find("called during a run (from a callback); call ignored") != std::string::npos) ++ignored;
    // Finalize, Initialize, Process and the two setters, at least once each.
    EXPECT_GE(ignored, 5);
    for (const char *who : {"FinalizeModelRun", "InitializeModelRun", "ProcessModelRun",
                            "tarnSetModelNoKnots", "tarnSetMaxYear"}) {
        bool seen = false;
        for (const std::string &m : g_messages)
            seen = seen || m.rfind(std::string("### WARNING ###: ") + who + " called during a run", 0) == 0;
        EXPECT_TRUE(seen) << who;
    }

    // The run went on with its own settings: 36 years (not 10) of results.
    const tarn::test::CsvTable res = tarn::test::ReadCsvTable(out + "/Result_main.csv");
    EXPECT_EQ(res.rows.size(), 36u);
    for (const char *f : {"Result_main.csv", "Param_BS.csv"}) std::remove((out + "/" + f).c_str());
    rmdir(out.c_str());
}

}  // namespace
