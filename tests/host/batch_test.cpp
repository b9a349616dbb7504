// tarn batch: many configurations over a pool of processes, judged by the table it prints,
// the files and exit codes of each configuration, and how it stops on Ctrl-C.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <cstdio>
#include <regex>

#include "../common/csv_table.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

class Batch : public Tarn {
protected:
    // A copy of the example in dir_/name whose configuration is edited by `edit`.
    std::string Config(const std::string &name, const std::string &from = "",
                       const std::string &to = "") {
        fs::path d = CopyExample(name);
        if (!from.empty()) {
            std::string cfg = ReadFile(d / "tarn.toml");
            std::size_t at = cfg.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) cfg.replace(at, from.size(), to);
            std::ofstream(d / "tarn.toml") << cfg;
        }
        return name + "/tarn.toml";
    }

    // The table row of one configuration (the line that starts with its label).
    static std::string Row(const std::string &out, const std::string &label) {
        std::istringstream s(out);
        for (std::string line; std::getline(s, line);)
            if (line.rfind(label + " ", 0) == 0)
                return line;
        return "";
    }
};

TEST_F(Batch, RunsEachConfigurationIntoItsFolderAndTabulatesTheResults) {
    const std::string good = Config("good");
    const std::string off = Config("off", "[incidence]\nenabled = true", "[incidence]\nenabled = false");
    const std::string nodata = Config("nodata", "input_dir = \".\"", "input_dir = \"missing\"");
    Result r = Run({"batch", good, nodata, off, "--summary", "table.csv"});
    EXPECT_EQ(r.code, 5) << r.out;   // one configuration failed

    // Each configuration's row says how it ended, with its exit code.
    EXPECT_NE(Row(r.out, good).find("done (0)"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, good).find("converged"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, off).find("done (0)"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, nodata).find("input data unusable (3)"), std::string::npos) << r.out;

    // The figures are the last year's of the run's own results file.
    const CsvTable res = ReadCsvTable((dir_ / "good" / "results" / "Result_main.csv").string());
    ASSERT_FALSE(res.rows.empty());
    char und[32];
    std::snprintf(und, sizeof und, "%.1f", std::stod(res.rows.back()[res.Col("N_Und")]));
    EXPECT_NE(Row(r.out, good).find(und), std::string::npos) << und << "\n" << r.out;

    // What each run printed is kept beside its results: the summary of a good run, the
    // reason of a failed one.
    EXPECT_NE(ReadFile(dir_ / "good" / "results" / "tarn-console.txt").find("Summary"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir_ / "nodata" / "results" / "tarn-console.txt").find("cannot be used"),
              std::string::npos);

    // The same table as a file, in the order the configurations were given.
    const CsvTable t = ReadCsvTable((dir_ / "table.csv").string());
    ASSERT_EQ(t.rows.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {good, "0"}, {nodata, "3"}, {off, "0"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t.rows[i][t.Col("configuration")], want[i].first);
        EXPECT_EQ(t.rows[i][t.Col("exit_code")], want[i].second);
    }
    EXPECT_EQ(t.rows[0][t.Col("main_fit")], "converged");
}

TEST_F(Batch, RefusesTheWholeBatchBeforeRunningAnything) {
    const std::string a = Config("a");
    const std::string b = Config("b", "dir = \"results\"", "dir = \"../a/results\"");
    const std::string bad = Config("bad", "knots = 4", "knots = 4\nspline = 1");
    Result r = Run({"batch", a, b, bad, a});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("both write to"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown key"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("named twice"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing was run"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "a" / "results" / "tarn.log"));
}

TEST_F(Batch, WritesNothingThroughASymlinkInAnOutputFolder) {
    // tarn-console.txt in each output folder a symlink to a file outside it: one that exists,
    // and one to a name where there is nothing yet.
    struct Case {
        const char *what;
        std::string config;
        bool target_exists;
    };
    const std::vector<Case> cases = {{"a link to a file", Config("a"), true},
                                     {"a link to nothing", Config("b"), false}};
    fs::create_directories(dir_ / "outside");
    std::vector<std::string> args = {"batch", "--jobs", "1"};
    for (const Case &k : cases) {
        const std::string name = k.config.substr(0, 1);
        fs::create_directories(dir_ / name / "results");
        if (k.target_exists) std::ofstream(dir_ / "outside" / name) << "not to be overwritten\n";
        fs::create_symlink(dir_ / "outside" / name, dir_ / name / "results" / "tarn-console.txt");
        args.push_back(k.config);
    }
    Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = k.config.substr(0, 1);
        const fs::path console = dir_ / name / "results" / "tarn-console.txt";
        if (k.target_exists) {
            EXPECT_EQ(ReadFile(dir_ / "outside" / name), "not to be overwritten\n");
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "outside" / name)) << "a file was created outside";
        }
        EXPECT_FALSE(fs::is_symlink(console));
        EXPECT_NE(ReadFile(console).find("Summary"), std::string::npos) << "the run's output is kept";
        EXPECT_NE(Row(r.out, k.config).find("converged"), std::string::npos) << r.out;
    }
}

TEST_F(Batch, CtrlCLetsTheRunningConfigurationsWindDownAndStartsNoMore) {
    const std::string a = Config("a"), b = Config("b"), c = Config("c");
    const fs::path out_file = dir_ / "terminal.txt";
    pid_t pid = Spawn({"batch", "--jobs", "1", a, b, c}, dir_, out_file);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // While it runs, a run writes into a work folder beside its output folder.
    auto work_log = [&] {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir_ / "a", ec))
            if (e.path().filename().string().rfind(".results.tarn-run-", 0) == 0)
                return e.path() / "tarn.log";
        return fs::path();
    };
    while (ReadFile(work_log()).find("Setting") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    const int code = Wait(pid);
    const std::string out = ReadFile(out_file);
    EXPECT_EQ(code, 130) << out;
    EXPECT_NE(Row(out, a).find("cancelled (130)"), std::string::npos) << out;
    EXPECT_NE(Row(out, b).find("not started"), std::string::npos) << out;
    EXPECT_NE(Row(out, c).find("not started"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "b" / "results" / "tarn.log"));
    // The run received one interrupt and wound down through the library's cancellation; what
    // it wrote is kept apart from the output folder.
    const std::string log = ReadFile(dir_ / "a" / "results" / "incomplete-run" / "tarn.log");
    EXPECT_NE(log.find("Run cancellation pending"), std::string::npos);
    EXPECT_NE(log.find("Done!"), std::string::npos) << "the run state was not released";
}

}  // namespace
#endif  // TARN_EXE
