// Drives the shared library exactly as a host does: dlopen, look up the C entry points,
// register both callbacks, and check what the host receives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn.h"
#include "../common/log_capture.h"

namespace {

// Loads the shared library at run time and calls it only through pointers found by name, as a host
// would. The fixture opens the library, looks up the entry points and registers both callbacks
// before a test calls init, process or finalize. Messages arrive in g_received as pairs of
// progress and text, while g_answer sets what the library hears when it asks about cancellation.
// Both live outside the fixture and are reset for each test.
std::vector<std::pair<int, std::string>> &g_received = tarn::test::CapturedWithProgress();
// 0 lets messages through, 1 cancels the run, 2 holds messages back without cancelling.
int g_answer = 0;

int32_t OnCancel() { return g_answer; }

struct Library {
    void *handle = nullptr;
    // Nothing checks F against the real signature, so the type given must match the declaration in
    // tarn.h.
    template <typename F> F get(const char *name) {
        void *sym = dlsym(handle, name);
        EXPECT_NE(sym, nullptr) << name;
        return reinterpret_cast<F>(sym);
    }
};

class HostLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL
        // keeps the library's symbols from serving other loaded objects.
        lib.handle = dlopen(TARN_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        init = lib.get<void (*)()>("InitializeModelRun");
        process = lib.get<void (*)()>("ProcessModelRun");
        finalize = lib.get<void (*)()>("FinalizeModelRun");
        reg_progress = lib.get<void (*)(ProgressProvider)>("registerProgressProvider");
        unreg_progress = lib.get<void (*)()>("unRegisterProgressProvider");
        reg_cancel = lib.get<void (*)(CancellationPending)>("registerCancellationPending");
        unreg_cancel = lib.get<void (*)()>("unRegisterCancellationPending");
        g_received.clear();
        g_answer = 0;
        // Registered before init, whose own messages are part of what is tested.
        reg_progress(tarn::test::CaptureMessage);
        reg_cancel(OnCancel);
    }
    // The callbacks are removed while the library is still loaded; after dlclose the function
    // pointers may no longer be called.
    void TearDown() override {
        unreg_progress();
        unreg_cancel();
        dlclose(lib.handle);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto &m : g_received) out.push_back(m.second);
        return out;
    }

    Library lib;
    void (*init)() = nullptr;
    void (*process)() = nullptr;
    void (*finalize)() = nullptr;
    void (*reg_progress)(ProgressProvider) = nullptr;
    void (*unreg_progress)() = nullptr;
    void (*reg_cancel)(CancellationPending) = nullptr;
    void (*unreg_cancel)() = nullptr;
};

const std::string kStar(70, '*');

// The vectors are compared whole, so the split into separate callbacks counts too: "done.\n" is a
// message of its own.
TEST_F(HostLifecycle, InitializeProcessFinalizeSendTheirMessages) {
    init();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Initializing memory...", "done.\n",
                                                  "Setting default values...", "done.\n"}));
    g_received.clear();
    process();  // defaults: neither method enabled, so only the configuration is prepared
    auto got = texts();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], kStar + "\n");
    EXPECT_EQ(got[1], "Processing model...\n");
    EXPECT_EQ(got.back(), "Parameter theta set.\n");
    for (auto &m : g_received) EXPECT_EQ(m.first, 0);

    g_received.clear();
    finalize();
    EXPECT_EQ(texts(), (std::vector<std::string>{"\n", kStar + "\n", "   Done!\n", kStar + "\n"}));
}

TEST_F(HostLifecycle, CancellationFromTheStartSendsOneNoticeOnly) {
    init();
    g_received.clear();
    // Set only after init, so the single message counted below comes from process.
    g_answer = 1;
    process();
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].first, 0);
    EXPECT_EQ(g_received[0].second, "Run cancellation pending\n");
    g_answer = 0;
    finalize();
}

// The complete closing messages at the end also show that no cancellation notice was held back and
// sent late.
TEST_F(HostLifecycle, AnswerTwoSuppressesWithoutCancelling) {
    init();
    g_received.clear();
    g_answer = 2;
    process();
    EXPECT_TRUE(g_received.empty());
    // Not cancelled: as soon as the host answers 0 again, messages flow and no notice comes.
    g_answer = 0;
    finalize();
    EXPECT_EQ(texts(), (std::vector<std::string>{"\n", kStar + "\n", "   Done!\n", kStar + "\n"}));
}

TEST_F(HostLifecycle, CallsOutOfOrderAreLoggedAndIgnored) {
    finalize();  // nothing to release
    process();   // no run state
    // Two calls give four messages: the first is finalize's warning, the last is process's.
    ASSERT_EQ(g_received.size(), 4u);
    EXPECT_NE(g_received[0].second.find("### WARNING ###: FinalizeModelRun"), std::string::npos);
    EXPECT_NE(g_received[3].second.find("### WARNING ###: ProcessModelRun"), std::string::npos);

    init();
    init();  // second initialisation releases the first state (the leak check proves it)
    bool warned = false;
    for (auto &m : g_received) warned |= m.second.find("InitializeModelRun called again") != std::string::npos;
    EXPECT_TRUE(warned);
    // One finalize is enough after two inits. The next one finds no state and sends just its
    // warning.
    finalize();
    g_received.clear();
    finalize();
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_NE(g_received[0].second.find("### WARNING ###"), std::string::npos);
}

}  // namespace
