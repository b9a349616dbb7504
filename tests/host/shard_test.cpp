// Shards of a bootstrap series: a series computed in pieces (`tarn run --main-only`, then
// `tarn run --runs A-B --shard-dir DIR` in any order, then `tarn merge`) writes the files and
// the per-run messages of the same series run at once; and what the shard commands refuse
// before they compute or write anything.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>
#include <map>
#include <utility>

#include "series_files.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

// Fixture for tests that build their own shards. Manifest fakes a shard folder by its manifest
// alone, so the merge's refusals can be tried without computing any fit; the other tests run the
// real program in dir_.
class Shards : public Tarn {
protected:
    // A shard folder with only its manifest (the merge checks manifests before any file).
    std::string Manifest(const std::string &name, int first, int last, bool complete = true,
                         int finished = -1, const std::string &config_hash = "00000000000000c1",
                         const std::string &main_hash = "00000000000000a1") {
        // The folder is made under dir_, where the tests run the program, and the bare name is
        // handed back, so the result can go straight into a merge command as a relative path.
        fs::create_directories(dir_ / name);
        // The series length is fixed at 40, so the ranges passed in have to cover 1 to 40 to look
        // whole. A negative `finished` stands for "through the last run": (11, 25) writes
        // finished_through = 25, while (11, 25, false, 18) writes 18 and complete = false.
        std::ofstream(dir_ / name / "tarn-shard.toml")
            << "format = 1\nconfiguration = \"cfg.toml\"\nconfiguration_hash = \"" << config_hash
            << "\"\nmain_fit_folder = \"" << (dir_ / "main").string() << "\"\nmain_fit_hash = \""
            << main_hash << "\"\nseries_runs = 40\nfirst_run = " << first << "\nlast_run = " << last
            << "\nfinished_through = " << (finished < 0 ? last : finished)
            << "\ncomplete = " << (complete ? "true" : "false") << "\n";
        return name;
    }
};

#if defined(__SANITIZE_ADDRESS__)
// Keeps ShardCases on its short list in an AddressSanitizer build, even when TARN_SLOW_TESTS is
// set.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The realistic example as a configuration (the settings of its scenario.json).
constexpr const char *kRealistic = R"([period]
first_year = 1980
last_year = 2016
[data]
input_dir = "INPUT"
[fit_windows]
hiv = [1980, 2015]
cd4 = [1996, 2015]
hiv_aids = [1996, 2015]
aids = [1980, 1995]
[fit]
distribution = "poisson"
dispersion = 1e10
[incidence]
knots = 4
spline_type = 2
first_weight_zero = true
last_weight_fixed = false
auto_fix_leading = false
[diagnosis_rates]
intervals = 6
breakpoints = [1980, 1984, 1990, 1996, 2000, 2005]
matrix = [
  [1, 5, 7, 9, 11, 13],
  [2, 5, 7, 9, 11, 13],
  [3, 5, 7, 9, 11, 13],
  [4, 6, 8, 10, 12, 14],
  [0, 0, 0, 0, 0, 0],
]
delta4_factor = 0.1
[progression]
preset = 2
[bootstrap]
enabled = false
[output]
dir = "results"
)";

// The messages of bootstrap run i in a log: from its heading to the next run's heading (or
// the listing of the final weights after the last run).
std::string RunBlock(const std::string &log, int i) {
    // The text each run's heading starts with, up to its number. RunBlock searches for it twice:
    // with the number to find where the block starts, without it to find whichever run follows.
    const std::string head = "   estimating parameters, bootstrap iteration ";
    // The newline after the number makes the match exact: without it, a search for run 1 would
    // also accept the heading of run 10.
    const std::size_t from = log.find(head + std::to_string(i) + "\n");
    if (from == std::string::npos) return "";
    // Starts past this run's own heading, which would otherwise be found again and give an empty
    // block.
    std::size_t to = log.find(head, from + head.size());
    // The star line belongs to the next run's heading, so the block must end before it. Stepping
    // one past the newline that precedes the stars keeps that newline in this run's block.
    if (to != std::string::npos) to = log.rfind("\n*****", to) + 1;   // the star line before it
    const std::size_t theta = log.find("theta[1] = ", from);
    // The listing of weights ends the block when it comes before the next heading, or when no
    // heading follows. For the last run `to` is npos here and takes the listing's position; if
    // there is no listing either, it stays npos.
    if (to == std::string::npos || (theta != std::string::npos && theta < to)) to = theta;
    // With npos the block runs to the end of the log; subtracting `from` from npos would give a
    // meaningless length, hence the separate branch.
    return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// One series to compute both ways. `shards` holds inclusive run ranges that together must cover 1
// to `runs` without gap or overlap, or the merge refuses them. `name` serves as the folder name
// under dir_ and as the label in failures.
struct ShardCase {
    const char *name;
    bool realistic;
    const char *distribution;
    int runs;
    std::vector<std::pair<int, int>> shards;
};

// Picks the series to try. The split of the short list includes a shard of a single run, 3-3,
// beside shards of two and three runs.
std::vector<ShardCase> ShardCases() {
    // The long list needs both a build without the sanitizer and TARN_SLOW_TESTS in the
    // environment. The variable's presence is what counts, whatever its value.
    if (kSanitized || !std::getenv("TARN_SLOW_TESTS"))
        return {{"SmallPoisson", false, "poisson", 6, {{1, 2}, {3, 3}, {4, 6}}},
                {"SmallNegativeBinomial", false, "negative_binomial", 6, {{1, 2}, {3, 3}, {4, 6}}}};
    return {{"SmallPoisson", false, "poisson", 40, {{1, 10}, {11, 25}, {26, 40}}},
            {"SmallNegativeBinomial", false, "negative_binomial", 40, {{1, 10}, {11, 25}, {26, 40}}},
            {"RealisticPoisson", true, "poisson", 12, {{1, 3}, {4, 12}}}};
}

// Computes each series twice from one configuration: in one process into `serial`, and as main
// fit, shards and merge into data/results. Then it compares the result files of both and, run by
// run, the log messages.
TEST_F(Shards, MergedShardsAreTheSeriesOfOneRun) {
    for (const ShardCase &k : ShardCases()) {
        SCOPED_TRACE(k.name);
        const fs::path d = dir_ / k.name;
        fs::create_directories(d);
        fs::path data = CopyExample(std::string(k.name) + "/data");
        // The small example's configuration is edited as text. The realistic case swaps in
        // kRealistic but is still written over this tarn.toml, so the steps below are the same for
        // both.
        std::string cfg = ReadFile(data / "tarn.toml");
        if (k.realistic) {
            cfg = kRealistic;
            // The configuration is stored in the copied example's folder, away from the realistic
            // data, so the placeholder is replaced by the full path of that data.
            cfg.replace(cfg.find("INPUT"), 5, (fs::path(TARN_TESTDATA_DIR) / "realistic").string());
        }
        // 24 is the length of the text searched for, quotes included. If the text were absent,
        // find would return npos and replace would throw, so a changed example fails the test
        // instead of running with the wrong distribution.
        cfg.replace(cfg.find("distribution = \"poisson\""), 24,
                    std::string("distribution = \"") + k.distribution + "\"");
        // 27 counts the two lines with the newline between them. Giving a seed matters: with seed
        // = 0 the serial run and the main fit would each take one from the clock, and the two
        // series could not be compared.
        cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27,
                    "[bootstrap]\nenabled = true\nseed = 20261223\nruns = " + std::to_string(k.runs));
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // written before the program below reads it.
        std::ofstream(data / "tarn.toml") << cfg;
        const std::string config = (data / "tarn.toml").string();

        // The reference: the whole series in one process on one thread. It gets a folder of its
        // own with -o, as the default output folder is used by the sharded series.
        Result serial = Run({"run", config, "-o", (d / "serial").string(), "-q", "--threads", "1",
                             "--no-report"});
        ASSERT_EQ(serial.code, 0) << serial.out;
        // The main fit must come before the shards, which refuse to start without it. Without -o
        // it goes to the configuration's output folder, data/results, where the merge later adds
        // its files.
        Result main = Run({"run", config, "--main-only", "-q", "--no-report"});
        ASSERT_EQ(main.code, 0) << main.out;
        // The shards in reverse order, on two threads each.
        std::vector<std::string> merge = {"merge"};
        // For ranges 1-2, 3-3 and 4-6 the shards run as 4-6, 3-3, 1-2, and they are also named to
        // the merge in that order. The result must therefore depend on neither the order of
        // computing nor that of the arguments.
        for (auto it = k.shards.rbegin(); it != k.shards.rend(); ++it) {
            const std::string range = std::to_string(it->first) + "-" + std::to_string(it->second);
            const std::string shard = (d / ("shard-" + range)).string();
            Result r = Run({"run", config, "--runs", range, "--shard-dir", shard, "-q", "--threads",
                            "2", "--no-report"});
            ASSERT_EQ(r.code, 0) << range << "\n" << r.out;
            merge.push_back(shard);
        }
        // No -o is given, so the merged files land beside the main fit in data/results, the folder
        // compared next.
        Result merged = Run(merge);
        ASSERT_EQ(merged.code, 0) << merged.out;
        ExpectSameSeries(d / "serial", data / "results", k.name);

        // Each run's messages, as the one run logged them.
        const std::string whole = ReadFile(d / "serial" / "tarn.log");
        for (const auto &[first, last] : k.shards) {
            const std::string part = ReadFile(d / ("shard-" + std::to_string(first) + "-" +
                                                   std::to_string(last)) / "tarn.log");
            for (int i = first; i <= last; ++i) {
                // RunBlock returns an empty string for a run it cannot find. Without this check, a
                // heading missing from both logs would pass the comparison below as two equal
                // empty blocks.
                EXPECT_FALSE(RunBlock(whole, i).empty()) << "run " << i;
                EXPECT_EQ(RunBlock(part, i), RunBlock(whole, i)) << "run " << i;
            }
        }
    }
}

// Tries command lines and configurations that cannot give a shard. Each must end with exit code 2
// and a message saying why, and none may create the shard folder.
TEST_F(Shards, ARunRefusesWhatCannotBeAShard) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    // Saved before the edits below, so bootstrap is still off here; this is the configuration for
    // the case that asks to set it on.
    std::ofstream(dir_ / "off.toml") << cfg;
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nruns = 40");
    // on.toml is written to dir_, one level above the copied example, so the input folder has to
    // be named from there.
    cfg.replace(cfg.find("input_dir = \".\""), 15, "input_dir = \"data\"");
    // Gives the main fit the folder name `main`, so that --shard-dir main asks for the main fit's
    // own folder.
    cfg.replace(cfg.find("dir = \"results\""), 15, "dir = \"main\"");
    std::ofstream(dir_ / "on.toml") << cfg;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // No case runs a main fit beforehand. That is why the otherwise valid range 1-5 into `s` is
    // refused with the advice to run --main-only first. The range 0-3 is refused as malformed
    // because runs count from 1, and 30-50 because it passes the 40 runs of the series.
    const std::vector<Case> cases = {
        {{"run", "on.toml", "--runs", "1-5"}, "--runs and --shard-dir go together"},
        {{"run", "on.toml", "--shard-dir", "s"}, "--runs and --shard-dir go together"},
        {{"run", "on.toml", "--runs", "5-3", "--shard-dir", "s"}, "as FIRST-LAST"},
        {{"run", "on.toml", "--runs", "x", "--shard-dir", "s"}, "as FIRST-LAST"},
        {{"run", "on.toml", "--runs", "0-3", "--shard-dir", "s"}, "as FIRST-LAST"},
        {{"run", "off.toml", "--runs", "1-5", "--shard-dir", "s"}, "set [bootstrap] enabled = true"},
        {{"run", "on.toml", "--runs", "30-50", "--shard-dir", "s"}, "the series has 40 runs"},
        {{"run", "on.toml", "--runs", "1-5", "--shard-dir", "main"}, "the main fit's own folder"},
        {{"run", "on.toml", "--runs", "1-5", "--shard-dir", "s"}, "--main-only` first"},
        {{"run", "on.toml", "--main-only", "--runs", "1-5"}, "excludes"},
    };
    for (const Case &c : cases) {
        Result r = Run(c.args);
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        EXPECT_EQ(r.code, 2) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << line << "\n" << r.out;
    }
    // Checked once after the loop, since nearly all the cases name the same folder `s`: had one of
    // them created it, it would still be there.
    EXPECT_FALSE(fs::exists(dir_ / "s")) << "a refused shard left a folder";
}

// Shards a, b and c cover 1-10, 11-25 and 26-40, a whole series of 40. The cases leave out, repeat
// or replace one of them, so each has a single reason to be refused.
TEST_F(Shards, MergeRefusesShardsThatDoNotMakeOneSeries) {
    struct Case {
        const char *what;
        std::vector<std::string> dirs;
        std::string says;
    };
    const std::string a = Manifest("a", 1, 10), b = Manifest("b", 11, 25), c = Manifest("c", 26, 40);
    // Starts at 5 instead of 11 and so shares runs 5-10 with shard a, the range the message must
    // name.
    const std::string b_wide = Manifest("b_wide", 5, 25);
    const std::string b_cut = Manifest("b_cut", 11, 25, false, 18);
    // finished_through = 10 is one less than the first run, 11, which is how a manifest says that
    // no run has finished. The message then differs from that of b_cut, which got as far as run
    // 18.
    const std::string b_none = Manifest("b_none", 11, 25, false, 10);
    // The -1 fills the place of `finished` so that the hash after it can be given; it still means
    // finished through run 25. This shard differs from b in its configuration hash alone, and
    // b_main in its main-fit hash alone.
    const std::string b_cfg = Manifest("b_cfg", 11, 25, true, -1, "00000000000000c2");
    const std::string b_main = Manifest("b_main", 11, 25, true, -1, "00000000000000c1", "00000000000000a2");
    fs::create_directories(dir_ / "plain");
    // With a and b alone the ranges join without a gap. The merge can tell that 26-40 are missing
    // only from the series length in the manifests.
    const std::vector<Case> cases = {
        {"a shard missing", {a, c}, "runs 11-25 are missing: no shard holds them"},
        {"the last shard missing", {a, b}, "runs 26-40 of the series of 40 are missing"},
        {"runs in two shards", {a, b_wide, c}, "runs 5-10 are in two shards"},
        {"a shard named twice", {a, b, b, c}, "runs 11-25 are in two shards"},
        {"a shard cut short", {a, b_cut, c}, "is incomplete (runs 11-18 finished)"},
        {"a shard with no run", {a, b_none, c}, "is incomplete (no run finished)"},
        {"another configuration", {a, b_cfg, c}, "was run with another configuration"},
        {"another main fit", {a, b_main, c}, "continues another main fit"},
        {"not a shard", {a, "plain", c}, "not a shard folder"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"merge", "-o", "merged"};
        args.insert(args.end(), k.dirs.begin(), k.dirs.end());
        Result r = Run(args);
        // A refused merge exits with 6, whereas a refused `tarn run` exits with 2.
        EXPECT_EQ(r.code, 6) << k.what << "\n" << r.out;
        EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "merged")) << k.what << ": wrote despite refusing";
    }
}

// One short series (two runs, a shard each) and a run of another fit without bootstrap,
// made once for the tests of where a merge may write and what it leaves behind.
class MergeTarget : public Tarn {
protected:
    // The process number keeps test processes running at the same time out of each other's folder.
    // Within one process each call gives the same path, so set-up, tests and tear-down agree on it
    // without sharing a variable.
    static fs::path Base() { return fs::temp_directory_path() / ("tarn_merge_" + std::to_string(getpid())); }
    // Runs the program in a given folder and returns its exit code and output. It is static
    // because the set-up of the suite has no test object, and therefore no dir_, to work with.
    static Result RunIn(const fs::path &cwd, const std::vector<std::string> &args) {
        Result r;
        r.code = Wait(Spawn(args, cwd, cwd / "terminal.txt"));
        r.out = ReadFile(cwd / "terminal.txt");
        return r;
    }
    // Builds the shared folders once for the suite: `main`, the shards `s1` and `s2`, the
    // unrelated fit `other`, and `merged` as the reference result. The tests copy from them and
    // must not change them, as later tests rely on the same files.
    static void SetUpTestSuite() {
        const fs::path b = Base();
        // Clears what an earlier process with the same number may have left behind.
        fs::remove_all(b);
        fs::create_directories(b);
        fs::copy(fs::path(TARN_SOURCE_DIR) / "examples" / "small", b / "data", fs::copy_options::recursive);
        std::string cfg = ReadFile(b / "data" / "tarn.toml");
        // Three knots instead of four make this another fit. The replacement works on a copy, so
        // cfg keeps its four knots, and the file is written before bootstrap is switched on below,
        // so this run has no series.
        std::ofstream(b / "data" / "other.toml")
            << std::string(cfg).replace(cfg.find("knots = 4"), 9, "knots = 3");
        cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nseed = 7\nruns = 2");
        // The path is taken from the configuration's folder, so the main fit lands in Base()/main,
        // beside the data and not among it, and can be copied alone.
        cfg.replace(cfg.find("dir = \"results\""), 15, "dir = \"../main\"");
        std::ofstream(b / "data" / "tarn.toml") << cfg;
        // The order matters: the shards need the main fit, and the merge needs both shards. A
        // single number such as --runs 1 is a range of one run.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"run", "data/tarn.toml", "--main-only", "-q", "--no-report"},
              {"run", "data/tarn.toml", "--runs", "1", "--shard-dir", "s1", "-q", "--no-report"},
              {"run", "data/tarn.toml", "--runs", "2", "--shard-dir", "s2", "-q", "--no-report"},
              {"run", "data/other.toml", "-o", "other", "-q", "--no-report"},
              {"merge", "-o", "merged", "s1", "s2"}}) {
            Result r = RunIn(b, args);
            ASSERT_EQ(r.code, 0) << args[1] << "\n" << r.out;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(Base()); }
    void SetUp() override {
        Tarn::SetUp();
        // The merge is the last command of the set-up, which stops at its first failure, so this
        // one file shows that the steps before it succeeded. Failing here keeps the test's body
        // from running on folders that are not there.
        ASSERT_TRUE(fs::exists(Base() / "merged" / "Result_CI.csv")) << "the series could not be made";
    }

    // The merge of the series' shards into `target` (relative to dir_).
    Result Merge(const fs::path &target) {
        // The shards are given by full path because the command runs in dir_. The -o is needed
        // too: without it the merge would write into the main fit's shared folder, which other
        // tests copy.
        return Run({"merge", "-o", target.string(), (Base() / "s1").string(), (Base() / "s2").string()});
    }

    // Every entry of a folder (symlinks as such) with the bytes of each file.
    static std::map<std::string, std::string> Snapshot(const fs::path &dir) {
        std::map<std::string, std::string> files;
        // With an error code, a folder that does not exist gives an empty map instead of an
        // exception. The case of a new target folder relies on this.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            // Looks at the entry itself, not at what it points to. A link swapped for a file with
            // the same bytes therefore shows up as a difference.
            if (fs::is_symlink(e.symlink_status()))
                files[name] = "symlink to " + fs::read_symlink(e.path(), ec).string();
            else
                files[name] = ReadFile(e.path());
        }
        return files;
    }
};

// A merge does not write into a folder that a run is writing into (the run's lock on the
// folder): it refuses and leaves the folder as it was.
TEST_F(MergeTarget, RefusesAFolderARunIsWritingInto) {
    // A copy of a finished merge holds the right main fit, so the lock is the one thing that can
    // make the merge refuse it.
    fs::copy(Base() / "merged", dir_ / "busy", fs::copy_options::recursive);
    const auto before = Snapshot(dir_ / "busy");
    // Opens the folder itself, since the lock is on the folder and not on a file in it.
    // Close-on-exec keeps the descriptor out of the merge program, so closing it here is enough to
    // end the lock.
    const int fd = ::open((dir_ / "busy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The test stands in for a run by holding the lock itself. With LOCK_NB an unexpected holder
    // makes this fail at once instead of hanging the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Result r = Merge("busy");
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_NE(r.out.find("another tarn run is writing into"), std::string::npos) << r.out;
    EXPECT_TRUE(Snapshot(dir_ / "busy") == before);
    ::close(fd);
    // The same command on the same folder succeeds once the descriptor is closed, which shows that
    // the lock alone caused the refusal.
    r = Merge("busy");
    EXPECT_EQ(r.code, 0) << r.out;
}

// Prepares a target folder in different ways and merges into it. Where the folder's files belong
// to another main fit, the merge must refuse, name the files that differ and change nothing; a
// copy of the right main fit or a new folder must be accepted.
TEST_F(MergeTarget, RefusesAFolderHoldingAnotherMainFitAndLeavesItAsItWas) {
    const fs::path b = Base();
    // A main-fit file of the series with one digit changed: another fit in all but name.
    auto altered = [&](const fs::path &from, const std::string &file, const std::string &to_dir) {
        fs::copy(from, dir_ / to_dir, fs::copy_options::recursive);
        std::string text = ReadFile(dir_ / to_dir / file);
        // Skips the first line and takes the first digit from 1 to 9 after it.
        const std::size_t at = text.find_first_of("123456789", text.find('\n') + 1);
        // Moves the digit by one, for example 3 to 4 or 9 to 8. It stays a single digit, so the
        // file keeps its length and layout and differs in value alone.
        text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
        std::ofstream(dir_ / to_dir / file) << text;
    };
    struct Case {
        const char *what;
        std::function<void()> make;   // sets up dir_/target
        int code;
        std::string says;
    };
    // The expected texts list exactly the files found to differ: a full folder of the other fit
    // names two of them, a folder with one file names just that one. The last two cases expect
    // success.
    const std::vector<Case> cases = {
        {"a run of another fit without bootstrap",
         [&] { fs::copy(b / "other", dir_ / "target", fs::copy_options::recursive); }, 6,
         "(its Result_main.csv is another fit's, the main-fit line of its Param_BS.csv differs)"},
        {"another fit's results alone",
         [&] {
             fs::create_directories(dir_ / "target");
             fs::copy_file(b / "other" / "Result_main.csv", dir_ / "target" / "Result_main.csv");
         },
         6, "(its Result_main.csv is another fit's)"},
        {"another fit's parameter file alone",
         [&] {
             fs::create_directories(dir_ / "target");
             fs::copy_file(b / "other" / "Param_BS.csv", dir_ / "target" / "Param_BS.csv");
         },
         6, "(the main-fit line of its Param_BS.csv differs)"},
        {"the main fit's folder refitted since", [&] { altered(b / "main", "Result_main.csv", "target"); }, 6,
         "(its Result_main.csv is another fit's)"},
        {"a resume file of another main fit", [&] { altered(b / "main", "Resume_BS.txt", "target"); }, 6,
         "(its Resume_BS.txt records another main fit)"},
        {"a copy of the main fit's folder",
         [&] { fs::copy(b / "main", dir_ / "target", fs::copy_options::recursive); }, 0, "Merged 2 shards"},
        {"a new folder", [] {}, 0, "Merged 2 shards"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // `make` needs a clean start, and the case of a new folder depends on the target not
        // existing when the merge begins.
        fs::remove_all(dir_ / "target");
        k.make();
        const auto before = Snapshot(dir_ / "target");
        Result r = Merge("target");
        EXPECT_EQ(r.code, k.code) << r.out;
        EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
        if (k.code != 0) {
            EXPECT_NE(r.out.find("merge into a new folder with -o"), std::string::npos) << r.out;
            EXPECT_EQ(Snapshot(dir_ / "target"), before) << "the folder changed";
        } else {
            ExpectSameSeries(b / "merged", dir_ / "target", k.what);
            // The merge also brings the main fit's own result along, byte for byte, even into a
            // folder that was new.
            EXPECT_EQ(ReadFile(dir_ / "target" / "Result_main.csv"), ReadFile(b / "main" / "Result_main.csv"));
        }
    }
}

// Plants symlinks at names the program writes, runs it, and checks both ends: the files outside
// must be untouched, and the names in the folder must no longer be links.
TEST_F(MergeTarget, NothingIsWrittenThroughASymlink) {
    // Names a merge or a shard writes (and the temporary names earlier versions wrote through)
    // planted as symlinks to files outside the folder.  A link to a copy of the series' own
    // main-fit file passes the merge's check of the folder's main fit.
    struct Case {
        const char *what;
        fs::path from;                    // the folder's files before (a copy of it)
        std::vector<std::string> links;   // in dir_/target
        std::vector<std::string> args;    // the command, run in dir_
        bool dangling = false;            // links to files that do not exist
    };
    const fs::path b = Base();
    const std::string s1 = (b / "s1").string(), s2 = (b / "s2").string();
    const std::string config = (b / "data" / "tarn.toml").string();
    const std::vector<Case> cases = {
        {"the merged files", {},
         {"Result_BS.csv", "Param_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv", "Resume_BS.txt"},
         {"merge", "-o", "target", s1, s2}},
        {"links to nothing", {},
         {"Result_main.csv", "Result_BS.csv", "Param_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv",
          "Resume_BS.txt"},
         {"merge", "-o", "target", s1, s2}, true},
        {"the merge's temporary files", b / "main",
         {"Result_BS.csv.merging", "Param_BS.csv.merging", "Result_CI.csv.merging",
          "Result_main_ConfIntervals.csv.merging", "Resume_BS.txt.merging"},
         {"merge", "-o", "target", s1, s2}},
        {"a shard's manifest and main fit", b / "s1",
         {"tarn-shard.toml.merging", "Param_BS.csv.merging"},
         {"run", config, "--runs", "1", "--shard-dir", "target", "-q", "--no-report"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(dir_ / "target");
        fs::remove_all(dir_ / "outside");
        // An empty `from` means the target starts as an empty folder; otherwise it starts as a
        // copy of that folder.
        if (k.from.empty()) fs::create_directories(dir_ / "target");
        else fs::copy(k.from, dir_ / "target", fs::copy_options::recursive);
        fs::create_directories(dir_ / "outside");
        std::map<std::string, std::string> outside;
        for (const std::string &name : k.links) {
            // A copied file may already have this name, and a symlink cannot be created over an
            // existing entry.
            fs::remove(dir_ / "target" / name);
            // A name the main fit also has gets that file's real content, so that a check reading
            // through the link finds the right fit. Names it lacks, such as those ending in
            // .merging, get a marker text.
            outside[name] = fs::exists(b / "main" / name) ? ReadFile(b / "main" / name) : "not to be overwritten\n";
            // For dangling links the outside file is left out. Writing through such a link would
            // create it, and that is what the check after the run looks for.
            if (!k.dangling) std::ofstream(dir_ / "outside" / name) << outside[name];
            fs::create_symlink(dir_ / "outside" / name, dir_ / "target" / name);
        }
        Result r = Run(k.args);
        EXPECT_EQ(r.code, 0) << r.out;
        for (const std::string &name : k.links) {
            if (k.dangling) EXPECT_FALSE(fs::exists(dir_ / "outside" / name)) << name << " was written through";
            else EXPECT_EQ(ReadFile(dir_ / "outside" / name), outside[name]) << name << " was written through";
        }
        for (const auto &e : fs::directory_iterator(dir_ / "target")) {
            const std::string name = e.path().filename().string();
            if (name.find(".merging") != std::string::npos) continue;   // planted, never used
            EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << name << " was left a symlink";
        }
    }
}

// A series on the time seed: the --main-only run takes it from the clock once and records
// it; every shard draws from that record, whenever it runs, not from a clock of its own.
TEST_F(MergeTarget, TimeSeededShardsDrawFromTheSeedTheMainFitRecorded) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nseed = 0\nruns = 2");
    std::ofstream(data / "tarn.toml") << cfg;
    const std::string config = (data / "tarn.toml").string();
    // Each shard starts in another second of the clock than the runs before it, so a seed of
    // its own would be another one.
    auto next_second = [] {
        // Waits for the clock to reach a new second, polling every 20 ms, so it takes a second at
        // most.
        const std::time_t now = std::time(nullptr);
        while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    ASSERT_EQ(Run({"run", config, "--main-only", "-q", "--no-report"}).code, 0);
    std::smatch seed;
    const std::string resume = ReadFile(data / "results" / "Resume_BS.txt");
    // The newlines on both sides make the pattern match a whole line. The match refers into
    // `resume`, so that string has to stay alive and unchanged while `seed` is used below.
    ASSERT_TRUE(std::regex_search(resume, seed, std::regex("\nseed (-?[0-9]+)\n"))) << resume;
    // Computes run 1 twice, in different seconds and folders. Both logs must show the recorded
    // seed, and the samples are compared after the loop.
    for (const char *shard : {"s1", "s1-again"}) {
        next_second();
        Result r = Run({"run", config, "--runs", "1", "--shard-dir", shard, "-q", "--no-report"});
        ASSERT_EQ(r.code, 0) << r.out;
        // The newline after the seed stops a longer number that begins with the same digits from
        // matching.
        EXPECT_NE(ReadFile(dir_ / shard / "tarn.log").find("bootstrap random seed " + seed.str(1) + "\n"),
                  std::string::npos) << shard;
    }
    EXPECT_EQ(ReadFile(dir_ / "s1" / "Result_BS.csv"), ReadFile(dir_ / "s1-again" / "Result_BS.csv"))
        << "a shard run again drew other samples";
    next_second();
    ASSERT_EQ(Run({"run", config, "--runs", "2", "--shard-dir", "s2", "-q", "--no-report"}).code, 0);
    // Run 2 starts from the main fit's record and not from shard s1, which is what lets shards run
    // in any order.
    EXPECT_NE(ReadFile(dir_ / "s2" / "tarn.log").find("continued at run 2 from the main fit of Resume_BS.txt"),
              std::string::npos);
    // s1-again is left out, since run 1 in two shards would be refused.
    Result merged = Run({"merge", "s1", "s2"});
    EXPECT_EQ(merged.code, 0) << merged.out;
}

// The merge on a disk that fills while it writes: a small file system of its own (a tmpfs in
// a private mount namespace, gone when the namespace ends) holding the series' main fit and
// an earlier series' files, filled up to the room each case leaves.
TEST_F(MergeTarget, AFullDiskLeavesTheEarlierFilesByteForByte) {
    // Mounting needs root, so the test is skipped for other users before anything is prepared.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system (unshare -m)";
    const fs::path b = Base();
    const fs::path earlier = dir_ / "earlier";
    fs::copy(b / "main", earlier, fs::copy_options::recursive);
    // Placeholder texts stand for the earlier series' results. They differ from what the merge
    // writes, so a file replaced by mistake would show in the snapshot.
    for (const char *f : {"Result_BS.csv", "Result_CI.csv", "Result_main_ConfIntervals.csv"})
        std::ofstream(earlier / f) << "the earlier series' " << f << "\n";
    // Appends a run and leaves the main-fit line as it is, so the folder still passes the merge's
    // check of its main fit and the full disk is what makes it fail.
    std::ofstream(earlier / "Param_BS.csv", std::ios::app) << "1,an earlier series' run\n";
    const auto before = Snapshot(earlier);
    // The room the merged files take, in whole pages.
    auto pages = [](std::uintmax_t n) { return (n + 4095) / 4096 * 4096; };
    // Files take room on the tmpfs in whole pages, so sizes are rounded up to multiples of 4096: 1
    // byte counts as 4096, 4097 bytes as 8192. `first` is the room for Result_BS.csv, `all` the
    // room for the five files together.
    std::uintmax_t first = 0, all = 0;
    for (const char *f : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Param_BS.csv", "Result_CI.csv",
                          "Resume_BS.txt"}) {
        all += pages(fs::file_size(b / "merged" / f));
        if (!first) first = all;
    }
    struct Case {
        const char *what;
        std::uintmax_t room;
        int code;
    };
    // The middle cases run out of room part-way: one page beyond the first file, and one page
    // short of the total. The last adds 64 KiB to spare and must succeed.
    const std::vector<Case> cases = {
        {"no room at all", 0, 6},
        {"room for the first file", first + 4096, 6},
        {"room for all but the last file", all - 4096, 6},
        {"room for every file", all + 65536, 0},
    };
    fs::create_directories(dir_ / "disk");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // If `after` still existed, cp -a would put the copy inside it as after/main, and the
        // snapshot would read the wrong level.
        fs::remove_all(dir_ / "after");
        // Mounts a 4 MB tmpfs, copies the earlier files in, fills the rest with zeros until
        // writing fails, then shortens the filler by `room` bytes to free just that much. The
        // merge's exit code and output go to files in dir_, and the folder is copied out, because
        // the mount is gone once the script ends.
        const std::string script =
            "set -u\n"
            "mount -t tmpfs -o size=4m tarn-test disk || exit 77\n"
            "cp -a earlier disk/main && { cat /dev/zero > disk/filler; } 2>/dev/null\n"
            "truncate -s -" + std::to_string(k.room) + " disk/filler || exit 1\n"
            "'" TARN_EXE "' merge -o disk/main '" + (b / "s1").string() + "' '" + (b / "s2").string() +
            "' > merge.txt 2>&1\n"
            "echo $? > code.txt\n"
            "cp -a disk/main after\n";
        std::ofstream(dir_ / "full-disk.sh") << script;
        // unshare -m gives the script its own mount namespace, so the tmpfs is not seen outside it
        // and goes away with the shell.
        const std::string cmd = "cd '" + dir_.string() + "' && unshare -m sh full-disk.sh > unshare.txt 2>&1";
        const int status = std::system(cmd.c_str());
        // 77 is the script's own code for a mount that was refused, which is a reason to skip and
        // not a failure of the merge.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot mount a file system here: " << ReadFile(dir_ / "unshare.txt");
        // The script's status is that of its last command, the copy out. It says nothing about the
        // merge, whose own exit code is read from code.txt below.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_ / "unshare.txt");
        const std::string out = ReadFile(dir_ / "merge.txt");
        EXPECT_EQ(std::atoi(ReadFile(dir_ / "code.txt").c_str()), k.code) << out;
        if (k.code != 0) {
            EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
            EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
            // Covers names as well as bytes, so a temporary file left beside the unchanged ones
            // would also be caught.
            EXPECT_EQ(Snapshot(dir_ / "after"), before) << "the earlier files changed, or a temporary was left";
        } else {
            ExpectSameSeries(b / "merged", dir_ / "after", k.what);
        }
        // Out here `disk` is just the empty mount point. Any entry in it would mean that the mount
        // is still visible or that the script wrote to the folder beneath it.
        EXPECT_TRUE(fs::is_empty(dir_ / "disk")) << "the file system outlived its namespace";
    }
}

}  // namespace
#endif  // TARN_EXE
