// The tarn program as a user meets it: run in a subprocess from a scratch folder, judged
// by its exit code, what it prints and the files it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/csv_table.h"

namespace fs = std::filesystem;

#ifndef TARN_EXE
// host/CMakeLists.txt passes the program's path; without the program (TARN_BUILD_HOST=OFF)
// there is nothing to test here.
TEST(Tarn, ProgramNotBuilt) { GTEST_SKIP() << "the tarn program is not part of this build"; }
#else
#include "tarn_process.h"

namespace {

using namespace tarn::test;

// A yearly results file: column name -> values per row.
std::map<std::string, std::vector<double>> ReadCsv(const fs::path &p, std::size_t *columns) {
    const tarn::test::CsvTable table = tarn::test::ReadCsvTable(p.string());
    *columns = table.header.size();
    EXPECT_EQ(table.empty_lines, 0u) << "short row in " << p;
    std::map<std::string, std::vector<double>> t;
    for (const auto &row : table.rows)
        if (row.size() < table.header.size()) {
            ADD_FAILURE() << "short row in " << p;
            return t;
        }
    for (const std::string &name : table.header) t[name] = table.Column(name);
    return t;
}

TEST_F(Tarn, HelpAndVersion) {
    Result v = Run({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_NE(v.out.find("1.3.0"), std::string::npos) << v.out;
    for (const char *cmd : {"run", "check"}) {
        Result h = Run({cmd, "--help"});
        EXPECT_EQ(h.code, 0) << cmd;
        EXPECT_NE(h.out.find("Usage"), std::string::npos) << h.out;
        EXPECT_NE(h.out.find("--example"), std::string::npos) << h.out;
    }
    Result none = Run({});
    EXPECT_EQ(none.code, 2) << none.out;
    // The program's help names what it reads and writes.
    Result help = Run({"--help"});
    for (const char *name : {"HIV.csv", "HIV_CD4_1.csv", "HIVAIDS.csv", "Dead_Und.csv",
                             "HIV_CD4_LM_", "Result_main.csv", "docs/data.md"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name << "\n" << help.out;
    Result run_help = Run({"run", "--help"});
    for (const char *flag : {"--strict", "--accept-warnings"})
        EXPECT_NE(run_help.out.find(flag), std::string::npos) << flag;
}

TEST_F(Tarn, ExampleRunsEndToEndAndFindsTheTrueEpidemic) {
    Result r = Run({"run", "--example"});
    ASSERT_EQ(r.code, 0) << r.out;
    // Results land in a new folder under the current directory, and the summary says where.
    fs::path out;
    for (const auto &e : fs::directory_iterator(dir_))
        if (e.is_directory() && e.path().filename().string().rfind("tarn-example-", 0) == 0)
            out = e.path();
    ASSERT_FALSE(out.empty()) << r.out;
    EXPECT_NE(r.out.find(out.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("converged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("per degree of freedom"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(out / "Param_BS.csv"));
    ASSERT_TRUE(fs::exists(out / "tarn.log"));
    EXPECT_NE(ReadFile(out / "tarn.log").find("Setting model max year: 2016"), std::string::npos);
    // The run ends with its report, which the summary's file list shows.
    ASSERT_TRUE(fs::exists(out / "report.html"));
    EXPECT_NE(r.out.find("report.html"), std::string::npos) << r.out;

    std::size_t cols = 0;
    auto res = ReadCsv(out / "Result_main.csv", &cols);
    EXPECT_EQ(cols, 111u);
    ASSERT_EQ(res["year"].size(), 36u);   // 1980 .. 2015
    EXPECT_EQ(res["year"].front(), 1980);
    EXPECT_EQ(res["year"].back(), 2015);

    // The data were drawn from a known incidence curve: the fitted one must follow it.
    std::size_t tcols = 0;
    auto truth = ReadCsv(fs::path(TARN_TESTDATA_DIR) / "small" / "truth.csv", &tcols);
    ASSERT_EQ(truth["N_Inf_M"].size(), 36u);
    double fit_total = 0, true_total = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        fit_total += res["N_Inf_M"][i];
        true_total += truth["N_Inf_M"][i];
    }
    EXPECT_NEAR(fit_total / true_total, 1.0, 0.1) << fit_total << " vs " << true_total;
    // The summary's last year shows the model's figures for 2015.
    char last[64];
    std::snprintf(last, sizeof last, "%.1f", res["N_Und"].back());
    EXPECT_NE(r.out.find(last), std::string::npos) << r.out;
}

TEST_F(Tarn, CheckReportsWhatWasReadAndWhatIsWrong) {
    Result ok = Run({"check", "--example"});
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_NE(ok.out.find("HIV.csv        36 lines, years 1980-2015, total 11839"),
              std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("0 warnings, 0 errors"), std::string::npos) << ok.out;

    // A broken copy: each fault must be named.
    fs::path data = CopyExample("broken");
    fs::remove(data / "Emig.csv");
    {
        std::ofstream(data / "HIV.csv", std::ios::app) << "1975,12\n2001,40\n";
        std::ofstream cd4(data / "HIV_CD4_1.csv", std::ios::app);
        cd4 << "2000,400\n";   // CD4 category 1 alone above all diagnoses of 2000
    }
    // Spreadsheet exports: semicolons, quoted fields, and (harmless) CR LF with a trailing
    // empty line.
    auto rewrite = [&](const char *file, auto edit) {
        std::istringstream in(ReadFile(data / file));
        std::string text;
        for (std::string line; std::getline(in, line);) text += edit(line);
        std::ofstream(data / file, std::ios::binary) << text;
    };
    rewrite("AIDS.csv", [](std::string l) { l[l.find(',')] = ';'; return l + "\n"; });
    rewrite("Dead.csv", [](std::string l) {
        std::size_t c = l.find(',');
        return "\"" + l.substr(0, c) + "\",\"" + l.substr(c + 1) + "\"\n";
    });
    rewrite("HIV_CD4_2.csv", [](const std::string &l) { return l + "\r\n"; });
    std::ofstream(data / "HIV_CD4_2.csv", std::ios::app | std::ios::binary) << "\r\n";
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("aids     = [1980, 1995]"), 23, "aids     = [1995, 1980]");
    cfg.replace(cfg.find("[london]\nenabled = false"), 24, "[london]\nenabled = true ");
    std::ofstream(data / "tarn.toml") << cfg;
    Result bad = Run({"check", (data / "tarn.toml").string()});
    EXPECT_EQ(bad.code, 0) << bad.out;   // warnings only: the run could still go ahead
    for (const char *expect : {
             "Emig.csv is missing",
             "HIV.csv: year(s) 1975 lie outside 1980..2029 and are ignored",
             "HIV.csv: year(s) 2001 appear more than once; the last line counts",
             "CD4 categories 1-4 together exceed the HIV diagnoses without AIDS (HIV.csv minus "
             "HIVAIDS.csv) in 2000",
             "[fit_windows] aids = [1995, 1980] is empty",
             "AIDS.csv: 36 of 36 data lines separate year and value by a semicolon instead of "
             "a comma; their value is read as 0",
             "Dead.csv: 36 of 36 data lines have their fields in quotes",
             "HIV_CD4_2.csv  36 lines, years 1980-2015, total 889",
             "[london] enabled = true, but neither aids_data nor symptom_data is true",
         })
        EXPECT_NE(bad.out.find(expect), std::string::npos) << expect << "\n" << bad.out;
    EXPECT_EQ(bad.out.find("warning: HIV_CD4_2.csv"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("year(s) 0"), std::string::npos) << "quoted lines reported twice\n" << bad.out;

    // A folder named instead of its configuration file.
    Result folder = Run({"check", data.string()});
    EXPECT_EQ(folder.code, 2) << folder.out;
    EXPECT_NE(folder.out.find("is a folder, not a configuration file (did you mean " +
                              (data / "tarn.toml").string() + "?)"),
              std::string::npos) << folder.out;

    // No data at all: an error, and the run refuses too.
    fs::path empty = dir_ / "no-data";
    fs::create_directories(empty);
    std::ofstream(empty / "tarn.toml") << "[period]\nlast_year = 2016\n[data]\ninput_dir = \"nowhere\"\n";
    Result missing = Run({"check", (empty / "tarn.toml").string()});
    EXPECT_EQ(missing.code, 3) << missing.out;
    EXPECT_NE(missing.out.find("does not exist"), std::string::npos) << missing.out;
    EXPECT_EQ(Run({"run", (empty / "tarn.toml").string()}).code, 3);
}

TEST_F(Tarn, ConfigurationErrorsNameFileLineAndKey) {
    struct Case {
        std::string body;    // lines after "[period]\nfirst_year = 1980\n" (line 3 on)
        std::string expect;  // must appear, prefixed by "bad.toml:"
    };
    const std::string head = "[period]\nfirst_year = 1980\n";
    const std::vector<Case> cases = {
        {"last_year = 2040\nlast_yaer = 1\n", "bad.toml:4: [period] last_yaer: unknown key"},
        {"last_year = \"2016\"\n", "bad.toml:3: [period] last_year: must be a whole number, not a text"},
        {"last_year = 2030\n", "bad.toml:3: [period] last_year = 2030 with first_year = 1980 spans 50 years"},
        {"last_year = 2016\n[diagnosis_rates]\nintervals = 22\n", "bad.toml:5: [diagnosis_rates] intervals = 22 is outside 1..21"},
        {"last_year = 2016\n[incidence]\nknots = 14\n", "bad.toml:5: [incidence] knots = 14 is outside 0..13"},
        {"last_year = 2016\n[output]\ndir = \"a\\u0000/../..\"\n", "bad.toml:5: [output] dir: contains a NUL character"},
        {"last_year = 2016\n[diagnosis_rates]\ndelta4_factor = 1e6\n", "bad.toml:5: [diagnosis_rates] delta4_factor = 1e+06 is outside 0..1000"},
        {"last_year = 2016\n[fit]\nmax_iterations = 101\n", "bad.toml:5: [fit] max_iterations = 101 is outside 1..100"},
        {"last_year = 2016\n[fit]\ndistribution = \"normal\"\n", "bad.toml:5: [fit] distribution: must be \"poisson\" or \"negative_binomial\""},
        {"last_year = 2016\n[fit]\nsolver = \"quick\"\n", "bad.toml:5: [fit] solver: must be \"default\", \"fast\" or \"implicit\""},
        {"last_year = 2016\n[fit]\nstrategy = \"fast\"\n", "bad.toml:5: [fit] strategy: must be \"standard\", \"robust\" or \"gradient\""},
        {"last_year = 2016\n[bootstrap]\nruns = 1001\n", "bad.toml:5: [bootstrap] runs = 1001 is outside 1..1000"},
        {"last_year = 2016\n[diagnosis_rates]\nintervals = 2\nmatrix = [[1, 154]]\n",
         "bad.toml:6: [diagnosis_rates] matrix row 1 entry 2 = 154 is outside 0..153"},
        {"last_year = 2016\n[diagnosis_rates]\nintervals = 2\nmatrix = [\n [1, 2],\n [3],\n]\n",
         "bad.toml:8: [diagnosis_rates] matrix row 2: has 1 entries but intervals = 2"},
        {"last_year = 2016\n[diagnosis_rates]\nintervals = 2\nmatrix = [[1, 3]]\n",
         "bad.toml:6: [diagnosis_rates] matrix: parameter numbers must run 1, 2, 3, ... without gaps; 2 is missing"},
        {"last_year = 2016\n[diagnosis_rates]\nintervals = 2\nbreakpoints = [1980, 1990, 2000]\n",
         "bad.toml:6: [diagnosis_rates] breakpoints: has 3 start years but intervals = 2"},
        {"last_year = 2016\n[fit_windows]\nhiv = [1980]\n", "bad.toml:5: [fit_windows] hiv: must be a pair of years"},
        {"last_year = 2016\n[bootstrp]\nruns = 5\n", "bad.toml:4: unknown section [bootstrp]"},
        {"last_year = 2016\n[london]\nenabled = 1\n", "bad.toml:5: [london] enabled: must be true or false"},
        {"last_year = = 2016\n", "bad.toml:3: not valid TOML"},
        {"", "bad.toml: [period] last_year is required"},
    };
    for (const Case &c : cases) {
        fs::path p = Write("bad.toml", head + c.body);
        Result r = Run({"check", "bad.toml"});
        EXPECT_EQ(r.code, 2) << c.body << r.out;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << "expected: " << c.expect << "\n" << r.out;
        Result run = Run({"run", "bad.toml"});
        EXPECT_EQ(run.code, 2) << c.body;
        EXPECT_FALSE(fs::exists(dir_ / "results")) << "a rejected configuration must not run";
    }
}

// Every one of the library's 48 settings and the fit strategy, by key; the log must show each
// received as written.
TEST_F(Tarn, EverySettingReachesTheLibraryAsConfigured) {
    fs::path data = CopyExample("data");
    Write("all.toml", R"([period]
first_year = 1981
last_year = 2012
[data]
input_dir = "data"
country = "XY"
population_group = 3
model_version = "v2"
list_separator = ";"
decimal_separator = ","
[fit_windows]
hiv = [1982, 2010]
cd4 = [1997, 2009.5]
hiv_aids = [1998, 2008]
aids = [1983, 1994]
[fit]
distribution = "negative_binomial"
dispersion = 250.5
max_iterations = 12
random_start = true
solver = "fast"
strategy = "standard"
[incidence]
enabled = false
knots = 5
spline_type = 2
first_weight_zero = false
last_weight_fixed = true
auto_fix_leading = true
start_weight_reset = [2, 9]
[diagnosis_rates]
intervals = 2
breakpoints = [1981, {year = 1996, range = [1994, 1998]}]
matrix = [[1, 2], [1, 3], [0, 0], [4, 4], [0, 5]]
delta4_factor = 0.25
[progression]
preset = 3
[bootstrap]
enabled = true
runs = 7
first_run = 2
ci_lower = 0.05
ci_upper = 0.95
[reestimation]
enabled = true
first_run = 240
[london]
enabled = false
aids_data = true
symptom_data = false
data_type = 2
rate_weight = 1.5
draws = 1000
years = [1990, 2005]
[output]
dir = "out"
[run]
threads = 3
)");
    Result r = Run({"run", "all.toml"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string log = ReadFile(dir_ / "out" / "tarn.log");
    std::set<std::string> got;
    std::istringstream ls(log);
    for (std::string line; std::getline(ls, line);)
        if (line.rfind("Setting ", 0) == 0 && line != "Setting default values...done.") got.insert(line);

    const std::string in = fs::canonical(data).string();
    // The library writes into a work folder beside the output folder ("out"), moved into it
    // at the end.
    const std::string work = "Setting model output results path: " +
                             fs::canonical(dir_).string() + "/.out.tarn-run-";
    for (auto it = got.begin(); it != got.end(); ++it)
        if (it->rfind(work, 0) == 0) {
            got.erase(it);
            got.insert("(output path)");
            break;
        }
    const std::set<std::string> want = {
        "Setting model input data path: " + in,
        "(output path)",
        "Setting model country: XY",
        "Setting model type: 3",
        "Setting model version: v2",
        "Setting list separator: ;",
        "Setting decimal separator: ,",
        "Setting model min year: 1981",
        "Setting model max year: 2012",
        "Setting fit pos min year: 1982.000000",
        "Setting fit pos max year: 2010.000000",
        "Setting fit pos cd4 min year: 1997.000000",
        "Setting fit pos cd4 max year: 2009.500000",
        "Setting aids pos min year: 1998.000000",
        "Setting aids pos max year: 2008.000000",
        "Setting aids min year: 1983.000000",
        "Setting aids max year: 1994.000000",
        "Setting fit dist: 2",
        "Setting r_disp runs: 250.500000",
        "Setting n_iter_max: 12",
        "Setting start_radom: 1",
        "Setting model solver: 1",
        "Setting fit strategy: 0",
        "Setting do Incidence method: 0",
        "Setting knots number: 5",
        "Setting spline type: 2",
        "Setting start inc zero: 0",
        "Setting MaxIncCorr: 1",
        "Setting model AutoThetaFix: 1",
        "Setting theta_p[2] = 1",
        "Setting theta_p[9] = 1",
        "Setting times: 2",
        "Setting tc[1]: lhs = 0, valmain = 1981.000000, range = 1981.000000 to 1981.000000",
        "Setting tc[2]: lhs = 1, valmain = 1996.000000, range = 1994.000000 to 1998.000000",
        "Setting delta_p[1][1] = 1", "Setting delta_p[1][2] = 2",
        "Setting delta_p[2][1] = 1", "Setting delta_p[2][2] = 3",
        "Setting delta_p[3][1] = 0", "Setting delta_p[3][2] = 0",
        "Setting delta_p[4][1] = 4", "Setting delta_p[4][2] = 4",
        "Setting delta_p[5][1] = 0", "Setting delta_p[5][2] = 5",
        "Setting delta4_fac: 0.250000",
        "Setting cd4 rate: 3",
        "Setting do bs: 1",
        "Setting bootstrap count: 7",
        "Setting bs start run: 2",
        "Setting CI lower bound percentile: 0.050000",
        "Setting CI upper bound percentile: 0.950000",
        "Setting do lhs: 1",
        "Setting lhs runs: 240",
        "Setting do London method: 0",
        "Setting do London type 1 method: 1",
        "Setting do London type 2 method: 0",
        "Setting LM type: 2",
        "Setting LM rate w: 1.500000",
        "Setting LM bootstrap count: 1000",
        "Setting fit lm min year: 1990.000000",
        "Setting fit lm max year: 2005.000000",
        "Setting threads: 3",
    };
    std::vector<std::string> missing, extra;
    for (const std::string &w : want) if (!got.count(w)) missing.push_back(w);
    for (const std::string &g : got) if (!want.count(g)) extra.push_back(g);
    EXPECT_TRUE(missing.empty()) << "not received: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "not configured: " << ::testing::PrintToString(extra);
    // 51 distinct setters: the 48 of the original interface, the solver's, the thread count's
    // and the fit strategy's, each at least once.
    std::set<std::string> setters;
    for (const std::string &g : got) setters.insert(g.substr(0, g.find_first_of(":[=")));
    EXPECT_EQ(setters.size(), 51u) << ::testing::PrintToString(setters);
}

// What the library warns about during a run must not stay buried in the log.
TEST_F(Tarn, LibraryWarningsReachTheSummary) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nruns = 2");
    std::ofstream(data / "tarn.toml") << cfg;
    Result r = Run({"run", (data / "tarn.toml").string(), "-o", "out"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::istringstream log(ReadFile(dir_ / "out" / "tarn.log"));
    int warnings = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.rfind("### WARNING ###", 0) != 0) continue;
        ++warnings;
        EXPECT_NE(r.out.find("    " + line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    // Without bootstrap results the user must be told why.
    if (!fs::exists(dir_ / "out" / "Result_BS.csv")) {
        EXPECT_GT(warnings, 0) << r.out;
    }
    if (warnings > 0) {
        EXPECT_NE(r.out.find("Library warnings:  " + std::to_string(warnings)), std::string::npos) << r.out;
    }

    // Resuming the series does not refit the main fit: the summary must not pass the earlier
    // figures off as a fresh fit.
    cfg.replace(cfg.find("runs = 2"), 8, "runs = 2\nfirst_run = 1");
    std::ofstream(data / "tarn.toml") << cfg;
    Result resumed = Run({"run", (data / "tarn.toml").string(), "-o", "out"});
    EXPECT_NE(resumed.out.find("not refitted (the series was resumed)"), std::string::npos) << resumed.out;
}

// Every file of a folder, by name, with its bytes (subfolders not included).
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// A complete earlier result in out: a real run of the example, plus the London file of an
// earlier London run.
void MakeEarlierResult(Tarn &t, const fs::path &out, const std::function<Result(std::vector<std::string>)> &run) {
    (void)t;
    Result first = run({"run", "--example", "--no-report", "-o", out.string()});
    ASSERT_EQ(first.code, 0) << first.out;
    std::ofstream(out / "Result_LM_1.csv") << "year,w_missing\n1990.000000,1.000000\n";
}

// Stopping signals at several points of a run: the run winds down through the library's
// cancellation, ends with 128 + the signal, and the complete result of an earlier run in
// the output folder is still there byte for byte.  What the stopped run wrote is kept
// apart in incomplete-run/.
TEST_F(Tarn, StopSignalsLeaveAnEarlierResultIntact) {
    const fs::path out = dir_ / "res";
    MakeEarlierResult(*this, out, [this](std::vector<std::string> a) { return Run(a); });
    const auto before = Snapshot(out);
    ASSERT_EQ(before.size(), 4u);

    struct Point {
        const char *name;
        const char *log_text;   // signal once the run's log shows this
    };
    const Point points[] = {
        {"configuration", "Setting model"},
        {"data import", " Reading "},
        {"main fit", "iteration  1"},
    };
    const std::pair<int, const char *> signals[] = {
        {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto &[sig, sig_name] : signals) {
        for (const Point &pt : points) {
            SCOPED_TRACE(std::string(sig_name) + " during " + pt.name);
            const fs::path term = dir_ / "terminal.txt";
            pid_t pid = Spawn({"run", "--example", "--output", out.string()}, dir_, term);
            const fs::path log = dir_ / (".res.tarn-run-" + std::to_string(pid)) / "tarn.log";
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (ReadFile(log).find(pt.log_text) == std::string::npos &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            kill(pid, sig);
            int code = Wait(pid);
            const std::string said = ReadFile(term);
            ASSERT_EQ(code, 128 + sig) << said;
            EXPECT_NE(said.find(std::string("Run cancelled (") + sig_name + "). The output folder " +
                                out.string() + " is unchanged"),
                      std::string::npos) << said;
            EXPECT_EQ(Snapshot(out), before) << "the earlier result was changed";
            EXPECT_FALSE(fs::exists(log.parent_path())) << "work folder left behind";
            // The library wound down through its own cancellation path, not by being killed,
            // and its log is complete to the last line.
            const std::string kept = ReadFile(out / "incomplete-run" / "tarn.log");
            EXPECT_NE(kept.find("Run cancellation pending"), std::string::npos) << kept;
            EXPECT_NE(kept.find("Done!"), std::string::npos) << "the run state was not released";
            EXPECT_EQ(kept.back(), '\n');
        }
    }

    // A run that succeeds replaces the result, and removes what it did not write itself
    // (the London file and the stopped run's files), saying so.
    Result again = Run({"run", "--example", "-o", out.string()});
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find("Removed from an earlier run (not written by this one): "
                             "Result_LM_1.csv, incomplete-run/"),
              std::string::npos) << again.out;
    EXPECT_EQ(Snapshot(out).count("Result_LM_1.csv"), 0u);
    EXPECT_FALSE(fs::exists(out / "incomplete-run"));
    EXPECT_EQ(again.out.find("Result_LM_1.csv    "), std::string::npos) << "stale file listed";
}

// A disk that fills up during the run: an error exit with a message, never "converged",
// and the earlier result intact.  Run once with a file-size limit on the program (fault
// injection that needs no privileges) and, when the test runs as root, on a small tmpfs
// it mounts itself.
TEST_F(Tarn, FullDiskIsAnErrorAndKeepsTheEarlierResult) {
    auto check = [&](const fs::path &out, const std::function<int()> &run_full, const char *what) {
        SCOPED_TRACE(what);
        const auto before = Snapshot(out);
        int code = run_full();
        const std::string said = ReadFile(dir_ / "terminal.txt");
        EXPECT_EQ(code, 4) << said;
        EXPECT_NE(said.find("tarn: the run failed: "), std::string::npos) << said;
        EXPECT_NE(said.find("is the disk full?"), std::string::npos) << said;
        EXPECT_NE(said.find("The output folder " + out.string() + " is unchanged"),
                  std::string::npos) << said;
        EXPECT_EQ(said.find("Main fit:"), std::string::npos) << "no summary of a failed run\n" << said;
        EXPECT_EQ(Snapshot(out), before) << "the earlier result was changed";
    };

    const fs::path out = dir_ / "res";
    MakeEarlierResult(*this, out, [this](std::vector<std::string> a) { return Run(a); });
    check(out, [&] {
        pid_t pid = fork();
        if (pid == 0) {
            // Writes beyond 20 000 bytes fail with EFBIG instead of killing the program.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {20000, 20000};
            setrlimit(RLIMIT_FSIZE, &lim);
            int fd = open((dir_ / "terminal.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string exe = TARN_EXE, a1 = "run", a2 = "--example", a3 = "-o", a4 = out.string();
            char *argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
            execv(exe.c_str(), argv);
            _exit(127);
        }
        return Wait(pid);
    }, "file-size limit");

    if (geteuid() != 0) return;
    const fs::path disk = dir_ / "disk";
    fs::create_directories(disk);
    // Room for the earlier result and not much more.
    if (std::system(("mount -t tmpfs -o size=96k tmpfs " + disk.string() + " 2>/dev/null").c_str()) != 0)
        return;   // no mount in this container: the fault injection above stands
    const fs::path on_disk = disk / "res";
    fs::create_directories(on_disk);
    for (const auto &e : fs::directory_iterator(out))
        if (e.is_regular_file()) fs::copy_file(e.path(), on_disk / e.path().filename());
    check(on_disk, [&] {
        Result r = Run({"run", "--example", "-o", on_disk.string()});
        std::ofstream(dir_ / "terminal.txt") << r.out;
        return r.code;
    }, "small tmpfs");
    std::system(("umount " + disk.string()).c_str());
}

// An output folder that is a file is refused by the check as by the run; a huge value does
// not break the check's table into glued lines.
TEST_F(Tarn, CheckRefusesAnOutputFileAndKeepsItsTableWhole) {
    fs::path data = CopyExample("data");
    std::ofstream(data / "results") << "not a folder\n";
    Result check = Run({"check", (data / "tarn.toml").string()});
    EXPECT_EQ(check.code, 2) << check.out;
    EXPECT_NE(check.out.find("[output] dir: " + (data / "results").string() +
                             " is a file, not a folder"), std::string::npos) << check.out;
    EXPECT_EQ(Run({"run", (data / "tarn.toml").string()}).code, 2);
    EXPECT_EQ(ReadFile(data / "results"), "not a folder\n");

    fs::remove(data / "results");
    std::ofstream(data / "HIV.csv", std::ios::app) << "2015,1e200\n";
    check = Run({"check", (data / "tarn.toml").string()});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find("\n  HIV_CD4_1.csv  36 lines"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("HIV.csv line 38: 1e+200 in 2015 is implausibly large"),
              std::string::npos) << check.out;
}

// An output folder in a parent the user may not write to: the work folder goes inside the
// output folder and the run succeeds.  Needs root to drop to another user.
TEST_F(Tarn, OutputFolderInAReadOnlyParent) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const fs::path parent = dir_ / "shared";
    const fs::path out = parent / "mine";
    fs::create_directories(out);
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(out, fs::perms::all);
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const fs::path term = out / "terminal.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        int fd = open(term.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(out.c_str()) != 0) _exit(126);
        std::string exe = TARN_EXE, a1 = "run", a2 = "--example", a3 = "-o", a4 = out.string();
        char *argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        execv(exe.c_str(), argv);
        _exit(127);
    }
    const int code = Wait(pid);
    if (code == 126 || code == 127) GTEST_SKIP() << "the program is not reachable for another user";
    EXPECT_EQ(code, 0) << ReadFile(term);
    EXPECT_TRUE(fs::exists(out / "Result_main.csv")) << ReadFile(term);
    for (const auto &e : fs::directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find("tarn-run"), std::string::npos) << e.path();
}

// A run in which nothing enters the deviance is not a converged fit.
TEST_F(Tarn, NothingFittedIsNotConverged) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("spline_type = 2 "), 16, "spline_type = 3 ");
    std::ofstream(data / "tarn.toml") << cfg;
    Result check = Run({"check", (data / "tarn.toml").string()});
    EXPECT_NE(check.out.find("spline_type = 3 makes incidence proportional to the number already "
                             "infected"), std::string::npos) << check.out;
    Result r = Run({"run", (data / "tarn.toml").string(), "-o", "out"});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("nothing was fitted"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("converged"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "Result_main.csv"));
}

TEST_F(Tarn, BootstrapCancelledWithCtrlCIsResumedToTheEnd) {
    const fs::path ex = CopyExample("boot");
    std::string cfg = ReadFile(ex / "tarn.toml");
    const std::string off = "[bootstrap]\nenabled = false";
    ASSERT_NE(cfg.find(off), std::string::npos);
    cfg.replace(cfg.find(off), off.size(), "[bootstrap]\nenabled = true\nruns = 3\nseed = 7");
    std::ofstream(ex / "tarn.toml") << cfg;
    const fs::path results = dir_ / "res";
    const fs::path out_file = dir_ / "terminal.txt";

    // Ctrl-C once the first bootstrap run is written (into the run's work folder beside the
    // output folder, ".res.tarn-run-<pid>").
    pid_t pid = Spawn({"run", (ex / "tarn.toml").string(), "--output", results.string()}, dir_,
                      out_file);
    const fs::path work = dir_ / (".res.tarn-run-" + std::to_string(pid));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    while (ReadFile(work / "Result_BS.csv").find("\n1,") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130) << ReadFile(out_file);
    const std::string cancelled = ReadFile(out_file);
    EXPECT_NE(cancelled.find("tarn run --resume " + results.string()), std::string::npos) << cancelled;
    EXPECT_NE(ReadFile(results / "tarn.log").find("Setting random seed: 7"), std::string::npos);

    Result r = Run({"run", "--resume", results.string()});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Resuming the bootstrap series in " + results.string() + " at run "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of 3 bootstrap runs, a 95 % interval"), std::string::npos) << r.out;
    const tarn::test::CsvTable ci = tarn::test::ReadCsvTable((results / "Result_CI.csv").string());
    ASSERT_FALSE(ci.rows.empty());
    EXPECT_EQ(ci.rows.front()[0], "3");   // the table summarises all three runs
    EXPECT_NE(ReadFile(results / "tarn.log").find("restored from Resume_BS.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(results / "tarn.log").find("### WARNING ###"), std::string::npos);

    Result again = Run({"run", "--resume", results.string()});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find("is complete (3 of 3 runs)"), std::string::npos) << again.out;
    // A folder without a tarn run in it has nothing to resume.
    Result none = Run({"run", "--resume", dir_.string()});
    EXPECT_EQ(none.code, 2) << none.out;
    EXPECT_NE(none.out.find("cannot resume"), std::string::npos) << none.out;
}

}  // namespace
#endif  // TARN_EXE
