// The run layer as a front end meets it: libtarn_run loaded with dlopen, driven through the
// functions of include/tarn_run.h only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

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
    TARN_RUN_FN(tarnRunConfigText);
    TARN_RUN_FN(tarnRunConfigValidate);
    TARN_RUN_FN(tarnRunCheckData);
    TARN_RUN_FN(tarnRunOptionsInit);
    TARN_RUN_FN(tarnRunExecute);
    TARN_RUN_FN(tarnRunPrepareOptionsInit);
    TARN_RUN_FN(tarnRunPrepare);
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
        {"incidence", "knots", "\"4\"", false, "[incidence] knots: must be a whole number, not a text (\"4\")", "4"},
        {"period", "last_year", "2016.5", false, "[period] last_year: must be a whole number, not a decimal number (2016.5)", "2016"},
        {"incidence", "enabled", "1", false, "[incidence] enabled: must be true or false, not a whole number (1)", "true"},
        {"fit", "distribution", "\"poisson\"", true, "", "\"poisson\""},
        {"fit", "distribution", "\"normal\"", false, "must be \"poisson\" or \"negative_binomial\", not \"normal\"", "\"negative_binomial\""},
        {"fit", "distribution", "\"Poisson\"", false, "not \"Poisson\" (did you mean \"poisson\"?", "\"negative_binomial\""},
        {"fit", "solver", "3", false, "[fit] solver: must be \"default\", \"fast\" or \"implicit\", not a text", ""},
        {"bootstrap", "rns", "5", false, "[bootstrap] rns: unknown key (did you mean runs?)", nullptr},
        {"fit", "zzz", "5", false, "[fit] zzz: unknown key (known", nullptr},
        {"fitt", "x", "1", false, "unknown section [fitt] (did you mean [fit]?)", nullptr},
        {"fit_windows", "hiv", "[2000, 1990]", true, "", "[2000, 1990]"},
        // Alone, 0.99 is a fraction: whether it is below ci_upper is checked with the whole.
        {"bootstrap", "ci_lower", "0.99", true, "", "0.99"},
        {"bootstrap", "ci_lower", "1.5", false, "[bootstrap] ci_lower = 1.5 is outside 0..1", "0.025"},
        {"fit", "max_iteration", "5", false, "[fit] max_iteration: unknown key (did you mean max_iterations?) (known in [fit]: distribution", nullptr},
        {"fitting", "x", "1", false, "unknown section [fitting]", nullptr},
        {"fit", "max_iterations", "5\n[period]\nlast_year = 2000", false, "[fit] max_iterations: must be one value", "(none)"},
        {"bootstrap", "runs", "[1,", false, "not valid TOML", ""},
        {"nosuch", "key", "1", false, "unknown section [nosuch] (sections: period,", nullptr},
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
        if (!k.shown) { EXPECT_EQ(now, nullptr); }
        else if (std::string(k.shown) == "(none)") EXPECT_STREQ(now, "");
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

// The options of a run without a report, on one thread, whose lines for the user go to heard.
TarnRunOptions HeardOptions(Heard &heard) {
    TarnRunOptions o;
    L().tarnRunOptionsInit(&o);
    o.no_report = 1;
    o.threads = 1;
    o.on_text = OnText;
    o.data = &heard;
    return o;
}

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
    Heard heard;
    TarnRunOptions o = HeardOptions(heard);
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


std::vector<std::string> Errors(const TarnRunConfig *c) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < L().tarnRunConfigErrorCount(c); ++i) out.push_back(L().tarnRunConfigError(c, i));
    return out;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

// A handle of its own, freed at the end of the scope.
struct Handle {
    TarnRunConfig *c = L().tarnRunConfigNew();
    ~Handle() { L().tarnRunConfigFree(c); }
};

// Keys that only fit together are set one after the other on a fresh handle: each is
// checked alone when it is set, and the relations between them when the whole is checked,
// each problem named by where its value came from.
TEST_F(RunLayer, SetKeysFitTogetherWhenTheWholeIsChecked) {
    const std::string small = (fs::path(TARN_SOURCE_DIR) / "examples/small").string();
    struct Case {
        const char *name;
        std::vector<std::vector<const char *>> set;   // section, key, value, in this order
        const char *problem;                          // nullptr: usable
    };
    const Case cases[] = {
        {"four periods, set one key at a time",
         {{"period", "last_year", "2016"},
          {"diagnosis_rates", "intervals", "4"},
          {"diagnosis_rates", "breakpoints", "[1980, 1990, 1998, 2005]"},
          {"diagnosis_rates", "matrix", "[[1, 2, 3, 4], [1, 2, 3, 4]]"}},
         nullptr},
        {"matrix before the intervals it fits",
         {{"period", "last_year", "2016"},
          {"diagnosis_rates", "matrix", "[[1, 2], [1, 2]]"},
          {"diagnosis_rates", "intervals", "2"}},
         nullptr},
        {"breakpoints that do not fit the intervals",
         {{"period", "last_year", "2016"}, {"diagnosis_rates", "breakpoints", "[1980, 1990]"}},
         "[diagnosis_rates] breakpoints: has 2 start years but intervals = 6"},
        {"ci_lower above ci_upper",
         {{"period", "last_year", "2016"}, {"bootstrap", "ci_upper", "0.5"}, {"bootstrap", "ci_lower", "0.9"}},
         "[bootstrap] ci_lower must be below ci_upper"},
        {"first_run past the series",
         {{"period", "last_year", "2016"}, {"bootstrap", "first_run", "30"}, {"bootstrap", "runs", "20"}},
         "[bootstrap] first_run = 30 is outside 0..20"},
        {"a period longer than the yearly arrays",
         {{"period", "first_year", "1950"}, {"period", "last_year", "2016"}},
         "[period] last_year = 2016 with first_year = 1950 spans 66 years"},
        {"no end of the period", {{"fit", "max_iterations", "5"}}, "[period] last_year is required"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Handle h;
        ASSERT_EQ(L().tarnRunConfigSet(h.c, "data", "input_dir", ("\"" + small + "\"").c_str()), 1);
        for (const auto &v : k.set) EXPECT_EQ(L().tarnRunConfigSet(h.c, v[0], v[1], v[2]), 1) << v[1];
        EXPECT_EQ(L().tarnRunConfigErrorCount(h.c), 0) << Joined(Errors(h.c));
        EXPECT_EQ(L().tarnRunConfigValidate(h.c), k.problem ? 0 : 1) << Joined(Errors(h.c));
        if (!k.problem) continue;
        const std::vector<std::string> errors = Errors(h.c);
        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        // A value that was set is named by its key alone: no file, no line.
        EXPECT_EQ(errors[0].rfind(k.problem, 0), 0u) << errors[0];
        // The run refuses it too, with the same words.
        TarnRunOptions o;
        L().tarnRunOptionsInit(&o);
        Heard heard;
        o.on_text = OnText;
        o.data = &heard;
        TarnRunOutcome outcome;
        EXPECT_EQ(L().tarnRunExecute(h.c, &o, &outcome), 2);
        EXPECT_NE(heard.err.find(std::string("error: ") + k.problem), std::string::npos) << heard.err;
    }
    // The same relation in a file names the file and the line of the value.
    const fs::path file = dir_ / "bad.toml";
    std::ofstream(file) << "[period]\nlast_year = 2016\n[bootstrap]\nci_upper = 0.5\nci_lower = 0.9\n";
    Handle h;
    EXPECT_EQ(L().tarnRunConfigLoadFile(h.c, file.c_str()), 0);
    const std::vector<std::string> errors = Errors(h.c);
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0], file.string() + ":5: [bootstrap] ci_lower must be below ci_upper");
    // A set value that mends it: taken, and the whole is usable once checked again.
    EXPECT_EQ(L().tarnRunConfigSet(h.c, "bootstrap", "ci_lower", "0.1"), 1);
    EXPECT_EQ(L().tarnRunConfigValidate(h.c), 1) << Joined(Errors(h.c));
}

// The text of a configuration reads back to the same value of every key: a file that sets
// every key of the table to a value other than its default.
TEST_F(RunLayer, TheConfigurationTextReadsBackToTheSameValues) {
    const fs::path every = fs::path(TARN_SOURCE_DIR) / "tests/testdata/settings/every_key.toml";
    Handle file, back;
    ASSERT_EQ(L().tarnRunConfigLoadFile(file.c, every.c_str()), 1) << Joined(Errors(file.c));
    const std::string text = L().tarnRunConfigText(file.c);
    ASSERT_EQ(L().tarnRunConfigLoadText(back.c, text.c_str(), "text", dir_.c_str()), 1)
        << Joined(Errors(back.c)) << text;
    for (int32_t i = 0; i < L().tarnRunKeyCount(); ++i) {
        TarnRunKey k;
        ASSERT_EQ(L().tarnRunKeyAt(i, &k), 1);
        SCOPED_TRACE(std::string(k.section) + "." + k.name);
        const std::string want = L().tarnRunConfigValue(file.c, k.section, k.name);
        EXPECT_NE(want, "") << "every_key.toml leaves this key out";
        EXPECT_NE(want, k.default_text) << "every_key.toml keeps the default";
        EXPECT_EQ(std::string(L().tarnRunConfigValue(back.c, k.section, k.name)), want);
    }
    EXPECT_EQ(std::string(L().tarnRunConfigText(back.c)), text);
}

// A configuration set key by key on a fresh handle (in the order of the table) is the
// file's: the same values, the same text and the same run.
TEST_F(RunLayer, SetKeyByKeyOnAFreshHandleRunsAsTheFile) {
    // A set seed: the robust strategy's random starts repeat whatever ran before.
    ASSERT_EQ(L().tarnRunConfigSet(c_, "bootstrap", "seed", "5"), 1);
    Handle set;
    for (int32_t i = 0; i < L().tarnRunKeyCount(); ++i) {
        TarnRunKey k;
        ASSERT_EQ(L().tarnRunKeyAt(i, &k), 1);
        const std::string v = L().tarnRunConfigValue(c_, k.section, k.name);
        if (!v.empty()) { EXPECT_EQ(L().tarnRunConfigSet(set.c, k.section, k.name, v.c_str()), 1) << k.name << " = " << v; }
    }
    ASSERT_EQ(L().tarnRunConfigValidate(set.c), 1) << Joined(Errors(set.c));
    EXPECT_EQ(std::string(L().tarnRunConfigText(set.c)), std::string(L().tarnRunConfigText(c_)));
    Heard heard;
    TarnRunOptions o = HeardOptions(heard);
    const std::pair<TarnRunConfig *, const char *> runs[] = {{c_, "file"}, {set.c, "set"}};
    for (const auto &[c, out] : runs) {
        ASSERT_EQ(L().tarnRunConfigSetFolders(c, nullptr, (dir_ / out).c_str()), 1);
        TarnRunOutcome outcome;
        ASSERT_EQ(L().tarnRunExecute(c, &o, &outcome), 0) << heard.out << heard.err;
    }
    // Param_BS.csv's second column is the fit's run time: every other field must agree.
    auto without_runtime = [](const std::string &text) {
        std::istringstream in(text);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            const std::size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1);
            out += (b == std::string::npos ? line : line.substr(0, a) + line.substr(b)) + "\n";
        }
        return out;
    };
    for (const char *file : {"Result_main.csv", "Param_BS.csv"}) {
        SCOPED_TRACE(file);
        const std::string one = without_runtime(ReadFile(dir_ / "file" / file));
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, without_runtime(ReadFile(dir_ / "set" / file)));
    }
}

// A host that cancels through cancelled(), with the signals left to it: the run winds
// down, exits 130, and the output folder keeps the complete results of the run before.
TEST_F(RunLayer, ACancelledRunKeepsTheEarlierResults) {
    ASSERT_EQ(L().tarnRunConfigSetFolders(c_, nullptr, (dir_ / "out").c_str()), 1);
    Heard heard;
    TarnRunOptions o = HeardOptions(heard);
    o.handle_signals = 0;
    TarnRunOutcome outcome;
    ASSERT_EQ(L().tarnRunExecute(c_, &o, &outcome), 0) << heard.out << heard.err;
    const std::string before = ReadFile(dir_ / "out" / "Result_main.csv");
    ASSERT_FALSE(before.empty());

    // The second run changes what it would write, and is cancelled in its main fit.
    ASSERT_EQ(L().tarnRunConfigSet(c_, "incidence", "knots", "3"), 1);
    o.on_message = [](void *data, int32_t, int32_t, const char *) {
        ++static_cast<Heard *>(data)->messages;
    };
    o.cancelled = [](void *data) -> int32_t { return static_cast<Heard *>(data)->messages > 40 ? 1 : 0; };
    ASSERT_EQ(L().tarnRunExecute(c_, &o, &outcome), 130) << heard.out << heard.err;
    EXPECT_EQ(outcome.exit_code, 130);
    EXPECT_EQ(outcome.status.cancelled, 1);
    EXPECT_EQ(outcome.committed, 0);
    EXPECT_STRNE(outcome.kept_dir, "");
    EXPECT_EQ(ReadFile(dir_ / "out" / "Result_main.csv"), before);
    EXPECT_NE(heard.out.find("Run cancelled"), std::string::npos) << heard.out;
}

// While a host callback runs, standard output is the host's own, not the run's log: what
// the host prints there is shown; the library's echo stays in the log.
TEST_F(RunLayer, HostCallbacksWriteToTheHostsStandardOutput) {
    ASSERT_EQ(L().tarnRunConfigSetFolders(c_, nullptr, (dir_ / "out").c_str()), 1);
    const fs::path shown = dir_ / "stdout.txt";
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int to = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(to, 0);
    ::dup2(to, 1);
    ::close(to);
    TarnRunOptions o;
    L().tarnRunOptionsInit(&o);
    o.no_report = 1;
    o.threads = 1;
    o.on_text = [](void *, int32_t, const char *) { std::printf("host on_text\n"); };
    o.on_message = [](void *, int32_t, int32_t, const char *) {
        static const char m[] = "host on_message\n";
        (void)!::write(1, m, sizeof m - 1);
    };
    o.cancelled = [](void *) -> int32_t {
        std::printf("host cancelled\n");
        return 0;
    };
    TarnRunOutcome outcome;
    const int32_t code = L().tarnRunExecute(c_, &o, &outcome);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ASSERT_EQ(code, 0);
    const std::string host = ReadFile(shown), log = ReadFile(dir_ / "out" / "tarn.log");
    for (const char *line : {"host on_text", "host on_message", "host cancelled"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(host.find(line), std::string::npos);
        EXPECT_EQ(log.find(line), std::string::npos);
    }
    EXPECT_NE(log.find("Processing model"), std::string::npos);
    EXPECT_EQ(host.find("Processing model"), std::string::npos);
}

// Every line for the user reaches the front end's text callback, the lines of a failed
// run and of a refused one too.
TEST_F(RunLayer, EveryLineForTheUserReachesOnText) {
    struct Case {
        const char *name;
        const char *section, *key, *value;
        const char *line;   // on stream 2
    };
    const Case cases[] = {
        {"the main fit fails", "fit", "max_iterations", "1", "tarn: the run failed: "},
        {"values read otherwise than shown", "data", "input_dir", nullptr,
         "about values the library would read otherwise than the file shows"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(L().tarnRunConfigLoadFile(c_, (fs::path(TARN_SOURCE_DIR) / "examples/small/tarn.toml").c_str()), 1);
        std::string value = k.value ? k.value : "";
        if (!k.value) {
            // The small example's HIV.csv with its comma turned into a semicolon.
            const fs::path data = dir_ / "semicolon";
            fs::copy(fs::path(TARN_SOURCE_DIR) / "examples/small", data, fs::copy_options::recursive);
            std::string hiv = ReadFile(data / "HIV.csv");
            for (char &ch : hiv) if (ch == ',') ch = ';';
            std::ofstream(data / "HIV.csv", std::ios::binary | std::ios::trunc) << hiv;
            value = "\"" + data.string() + "\"";
        }
        ASSERT_EQ(L().tarnRunConfigSet(c_, k.section, k.key, value.c_str()), 1);
        ASSERT_EQ(L().tarnRunConfigSetFolders(c_, nullptr, (dir_ / "out").c_str()), 1);
        Heard heard;
        TarnRunOptions o = HeardOptions(heard);
        TarnRunOutcome outcome;
        EXPECT_NE(L().tarnRunExecute(c_, &o, &outcome), 0);
        EXPECT_NE(heard.err.find(k.line), std::string::npos) << heard.err;
    }
}

// A preparation through the interface: a configuration with [linelist] keys alone (no
// period: the line list gives it) set key by key, the summary on stream 1, the outcome as
// data; a line list it cannot use fails with the row and column named and writes nothing.
TEST_F(RunLayer, APreparationMapsColumnsAndReportsItsOutcome) {
    ASSERT_NE(L().tarnRunPrepare, nullptr);
    std::ofstream(dir_ / "cases.csv", std::ios::binary)
        << "Diag;Route\n2010-05-01;a\n2011-05-01;b\n2011-07-01;a\n";
    Handle h;
    ASSERT_EQ(L().tarnRunConfigSet(h.c, "linelist", "columns", "{ date_of_diagnosis = \"Diag\", transmission = \"Route\" }"), 1);
    ASSERT_EQ(L().tarnRunConfigSet(h.c, "linelist", "recode", "{ transmission = { MSM = [\"a\"], HET = [\"b\"] } }"), 1);
    EXPECT_EQ(L().tarnRunConfigSet(h.c, "linelist", "aids_window_days", "4000"), 0);
    TarnRunPrepareOptions o;
    L().tarnRunPrepareOptionsInit(&o);
    Heard heard;
    o.by = "transmission";
    o.on_text = OnText;
    o.data = &heard;
    TarnRunPrepareOutcome out;
    const std::string dest = (dir_ / "prepared").string();
    ASSERT_EQ(L().tarnRunPrepare((dir_ / "cases.csv").c_str(), h.c, dest.c_str(), &o, &out), 0) << out.failure;
    EXPECT_EQ(out.populations, 3);
    EXPECT_EQ(out.rows_read, 3);
    EXPECT_EQ(out.rows_used, 3);
    EXPECT_EQ(out.separator, ';');
    EXPECT_EQ(out.first_year, 2010);
    EXPECT_EQ(out.last_year, 2011);
    EXPECT_EQ(std::string(out.output_dir), dest);
    EXPECT_EQ(ReadFile(dir_ / "prepared/transmission-MSM/HIV.csv"), "year,count\n2010,1\n2011,1\n");
    EXPECT_NE(heard.out.find("transmission=HET"), std::string::npos) << heard.out;

    std::ofstream(dir_ / "bad.csv", std::ios::binary) << "date_of_diagnosis,date_of_death\n2010-05-01,2031-02-30\n";
    o.strict = 1;
    o.by = nullptr;
    EXPECT_EQ(L().tarnRunPrepare((dir_ / "bad.csv").c_str(), nullptr, (dir_ / "none").c_str(), &o, &out), 3);
    EXPECT_NE(std::string(out.failure).find("row 1, column date_of_death: 2031-02-30 is not a date"), std::string::npos)
        << out.failure;
    EXPECT_NE(heard.err.find("2031-02-30"), std::string::npos) << heard.err;
    EXPECT_FALSE(fs::exists(dir_ / "none"));
    EXPECT_EQ(L().tarnRunPrepare(nullptr, nullptr, nullptr, nullptr, nullptr), 2);
}

}  // namespace
#endif
