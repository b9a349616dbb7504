// The run layer as a front end meets it: libtarn_run loaded with dlopen, driven through the
// functions of include/tarn_run.h only.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarn_run.h"

#ifdef TARN_RUN_LIB
namespace {

namespace fs = std::filesystem;

// The layer's functions, looked up by name as a package's foreign-function binding does.
struct Layer {
    void *handle = dlopen(TARN_RUN_LIB, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F *Get(const char *name) {
        return handle ? reinterpret_cast<F *>(dlsym(handle, name)) : nullptr;
    }
#define TARN_RUN_FN(name) decltype(&::name) name = Get<decltype(::name)>(#name)
    TARN_RUN_FN(tarnRunKeyCount);
    TARN_RUN_FN(tarnRunKeyAt);
    TARN_RUN_FN(tarnRunConfigNew);
    TARN_RUN_FN(tarnRunConfigFree);
    TARN_RUN_FN(tarnRunConfigLoadFile);
    TARN_RUN_FN(tarnRunConfigLoadText);
    TARN_RUN_FN(tarnRunConfigSet);
    TARN_RUN_FN(tarnRunConfigSetFolders);
    TARN_RUN_FN(tarnRunConfigErrorCount);
    TARN_RUN_FN(tarnRunConfigError);
    TARN_RUN_FN(tarnRunConfigValue);
    TARN_RUN_FN(tarnRunCheckData);
    TARN_RUN_FN(tarnRunOptionsInit);
    TARN_RUN_FN(tarnRunExecute);
#undef TARN_RUN_FN
};

Layer &L() {
    static Layer layer;
    return layer;
}

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class RunLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(L().handle, nullptr) << dlerror();
        ASSERT_NE(L().tarnRunExecute, nullptr);
        dir_ = fs::temp_directory_path() / ("tarn-run-layer-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c_ = L().tarnRunConfigNew();
        ASSERT_EQ(L().tarnRunConfigLoadFile(c_, (fs::path(TARN_SOURCE_DIR) / "examples/small/tarn.toml").c_str()), 1);
    }
    void TearDown() override {
        L().tarnRunConfigFree(c_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    TarnRunConfig *c_ = nullptr;
};

// docs/configuration.md documents exactly the keys of the table, section by section, in its
// order: a key added to the table and not to the page (or the other way round) fails here.
TEST_F(RunLayer, TheKeyTableIsTheDocumentedOne) {
    const std::string doc = ReadFile(fs::path(TARN_SOURCE_DIR) / "docs/configuration.md");
    std::vector<std::string> documented;
    std::istringstream lines(doc);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## [", 0) == 0) section = line.substr(4, line.find(']') - 4);
        else if (!section.empty() && line.rfind("| `", 0) == 0)
            documented.push_back(section + "." + line.substr(3, line.find('`', 3) - 3));
    }
    std::vector<std::string> table;
    std::set<std::string> once;
    for (int32_t i = 0; i < L().tarnRunKeyCount(); ++i) {
        TarnRunKey k;
        ASSERT_EQ(L().tarnRunKeyAt(i, &k), 1);
        table.push_back(std::string(k.section) + "." + k.name);
        EXPECT_TRUE(once.insert(table.back()).second) << table.back() << " twice";
        EXPECT_NE(std::string(k.help), "") << table.back();
    }
    TarnRunKey k;
    EXPECT_EQ(L().tarnRunKeyAt(L().tarnRunKeyCount(), &k), 0);
    EXPECT_EQ(L().tarnRunKeyAt(-1, &k), 0);
    EXPECT_EQ(table, documented);
}

// A value set by a front end is checked as the same line of a file would be.
TEST_F(RunLayer, SetChecksAValueAsAFileLine) {
    struct Case {
        const char *section, *key, *value;
        bool taken;
        const char *reason;   // part of the refusal
        const char *shown;    // the value in force afterwards
    };
    const Case cases[] = {
        {"incidence", "knots", "13", true, "", "13"},
        {"incidence", "knots", "14", false, "[incidence] knots = 14 is outside 0..13", "4"},
        {"incidence", "knots", "\"4\"", false, "[incidence] knots: must be a whole number", "4"},
        {"fit", "distribution", "\"poisson\"", true, "", "\"poisson\""},
        {"fit", "distribution", "\"normal\"", false, "must be \"poisson\" or \"negative_binomial\"", "\"negative_binomial\""},
        {"fit_windows", "hiv", "[2000, 1990]", true, "", "[2000, 1990]"},
        {"bootstrap", "ci_lower", "0.99", false, "ci_lower must be below ci_upper", ""},
        {"bootstrap", "runs", "[1,", false, "not valid TOML", ""},
        {"nosuch", "key", "1", false, "[nosuch] key: unknown key", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.section) + "." + k.key + " = " + k.value);
        ASSERT_EQ(L().tarnRunConfigLoadFile(c_, (fs::path(TARN_SOURCE_DIR) / "examples/small/tarn.toml").c_str()), 1);
        const char *before = L().tarnRunConfigValue(c_, k.section, k.key);
        const std::string was = before ? before : "(none)";
        EXPECT_EQ(L().tarnRunConfigSet(c_, k.section, k.key, k.value), k.taken ? 1 : 0);
        const int32_t n = L().tarnRunConfigErrorCount(c_);
        if (k.taken) {
            EXPECT_EQ(n, 0);
        } else {
            ASSERT_EQ(n, 1);
            EXPECT_NE(std::string(L().tarnRunConfigError(c_, 0)).find(k.reason), std::string::npos)
                << L().tarnRunConfigError(c_, 0);
        }
        const char *now = L().tarnRunConfigValue(c_, k.section, k.key);
        if (!k.shown) EXPECT_EQ(now, nullptr);
        else if (k.taken) EXPECT_EQ(std::string(now), k.shown);
        else EXPECT_EQ(std::string(now), was) << "a refused value changed the configuration";
    }
}

struct Heard {
    std::string out, err;
    int messages = 0;
};

void OnText(void *data, int32_t stream, const char *text) {
    Heard &h = *static_cast<Heard *>(data);
    (stream == 2 ? h.err : h.out) += text;
}

void OnMessage(void *data, int32_t, int32_t, const char *) { ++static_cast<Heard *>(data)->messages; }

// A normal run through the interface: the results are committed into the output folder,
// the lines for the user reach the front end's callback, the library's messages the message
// callback, and the outcome says the main fit converged.
TEST_F(RunLayer, ARunCommitsItsResultsAndReportsThroughTheCallbacks) {
    ASSERT_EQ(L().tarnRunConfigSetFolders(c_, nullptr, (dir_ / "out").c_str()), 1);
    TarnRunOptions o;
    L().tarnRunOptionsInit(&o);
    EXPECT_EQ(o.verbosity, 1);
    EXPECT_EQ(o.threads, -1);
    Heard heard;
    o.no_report = 1;
    o.threads = 1;
    o.on_text = OnText;
    o.on_message = OnMessage;
    o.data = &heard;
    TarnRunOutcome outcome;
    ASSERT_EQ(L().tarnRunExecute(c_, &o, &outcome), 0) << heard.out << heard.err;
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.committed, 1);
    EXPECT_EQ(fs::path(outcome.output_dir), dir_ / "out");
    EXPECT_STREQ(outcome.failure, "");
    EXPECT_EQ(outcome.status.main_fit, 1);
    EXPECT_GT(outcome.status.deviance, 0);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "Result_main.csv"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "tarn.log"));
    EXPECT_NE(heard.out.find("Summary"), std::string::npos) << heard.out;
    EXPECT_GT(heard.messages, 10);
}

// A set seed repeats inside one process: the same configuration run twice through the layer
// writes the same bootstrap files.
TEST_F(RunLayer, TwoRunsWithOneSeedWriteTheSameFiles) {
    ASSERT_EQ(L().tarnRunConfigSet(c_, "bootstrap", "enabled", "true"), 1);
    ASSERT_EQ(L().tarnRunConfigSet(c_, "bootstrap", "runs", "2"), 1);
    ASSERT_EQ(L().tarnRunConfigSet(c_, "bootstrap", "seed", "1"), 1);
    TarnRunOptions o;
    L().tarnRunOptionsInit(&o);
    Heard heard;
    o.no_report = 1;
    o.threads = 1;
    o.on_text = OnText;
    o.data = &heard;
    for (const char *out : {"one", "two"}) {
        ASSERT_EQ(L().tarnRunConfigSetFolders(c_, nullptr, (dir_ / out).c_str()), 1);
        TarnRunOutcome outcome;
        ASSERT_EQ(L().tarnRunExecute(c_, &o, &outcome), 0) << heard.out << heard.err;
        EXPECT_EQ(outcome.status.bootstrap_done, 2);
    }
    for (const char *file : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Result_main.csv"}) {
        SCOPED_TRACE(file);
        const std::string one = ReadFile(dir_ / "one" / file);
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, ReadFile(dir_ / "two" / file));
    }
}

// The data check refuses under strict what it only warns about otherwise.
TEST_F(RunLayer, TheDataCheckAgreesWithStrict) {
    const std::string toml = "[period]\nlast_year = 2016\n[data]\ninput_dir = \"" +
                             (fs::path(TARN_SOURCE_DIR) / "examples/small").string() +
                             "\"\n[incidence]\nspline_type = 0\n";
    ASSERT_EQ(L().tarnRunConfigLoadText(c_, toml.c_str(), "t.toml", dir_.c_str()), 1);
    Heard heard;
    TarnRunCheck check;
    EXPECT_EQ(L().tarnRunCheckData(c_, 0, OnText, &heard, &check), 0) << heard.out;
    EXPECT_GT(check.warnings, 0);
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(L().tarnRunCheckData(c_, 1, OnText, &heard, &check), 3);
    EXPECT_EQ(check.exit_code, 3);
}

}  // namespace
#endif
