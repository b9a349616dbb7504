// Shards of a bootstrap series: a series computed in pieces (`tarn run --main-only`, then
// `tarn run --runs A-B --shard-dir DIR` in any order, then `tarn merge`) writes the files and
// the per-run messages of the same series run at once; and what the shard commands refuse
// before they compute or write anything.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <cstdlib>
#include <utility>

#include "series_files.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

class Shards : public Tarn {
protected:
    // A shard folder with only its manifest (the merge checks manifests before any file).
    std::string Manifest(const std::string &name, int first, int last, bool complete = true,
                         int finished = -1, const std::string &config_hash = "00000000000000c1",
                         const std::string &main_hash = "00000000000000a1") {
        fs::create_directories(dir_ / name);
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
    const std::string head = "   estimating parameters, bootstrap iteration ";
    const std::size_t from = log.find(head + std::to_string(i) + "\n");
    if (from == std::string::npos) return "";
    std::size_t to = log.find(head, from + head.size());
    if (to != std::string::npos) to = log.rfind("\n*****", to) + 1;   // the star line before it
    const std::size_t theta = log.find("theta[1] = ", from);
    if (to == std::string::npos || (theta != std::string::npos && theta < to)) to = theta;
    return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

struct ShardCase {
    const char *name;
    bool realistic;
    const char *distribution;
    int runs;
    std::vector<std::pair<int, int>> shards;
};

std::vector<ShardCase> ShardCases() {
    if (kSanitized || !std::getenv("TARN_SLOW_TESTS"))
        return {{"SmallPoisson", false, "poisson", 6, {{1, 2}, {3, 3}, {4, 6}}},
                {"SmallNegativeBinomial", false, "negative_binomial", 6, {{1, 2}, {3, 3}, {4, 6}}}};
    return {{"SmallPoisson", false, "poisson", 40, {{1, 10}, {11, 25}, {26, 40}}},
            {"SmallNegativeBinomial", false, "negative_binomial", 40, {{1, 10}, {11, 25}, {26, 40}}},
            {"RealisticPoisson", true, "poisson", 12, {{1, 3}, {4, 12}}}};
}

TEST_F(Shards, MergedShardsAreTheSeriesOfOneRun) {
    for (const ShardCase &k : ShardCases()) {
        SCOPED_TRACE(k.name);
        const fs::path d = dir_ / k.name;
        fs::create_directories(d);
        fs::path data = CopyExample(std::string(k.name) + "/data");
        std::string cfg = ReadFile(data / "tarn.toml");
        if (k.realistic) {
            cfg = kRealistic;
            cfg.replace(cfg.find("INPUT"), 5, (fs::path(TARN_TESTDATA_DIR) / "realistic").string());
        }
        cfg.replace(cfg.find("distribution = \"poisson\""), 24,
                    std::string("distribution = \"") + k.distribution + "\"");
        cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27,
                    "[bootstrap]\nenabled = true\nseed = 20261223\nruns = " + std::to_string(k.runs));
        std::ofstream(data / "tarn.toml") << cfg;
        const std::string config = (data / "tarn.toml").string();

        Result serial = Run({"run", config, "-o", (d / "serial").string(), "-q", "--threads", "1",
                             "--no-report"});
        ASSERT_EQ(serial.code, 0) << serial.out;
        Result main = Run({"run", config, "--main-only", "-q", "--no-report"});
        ASSERT_EQ(main.code, 0) << main.out;
        // The shards in reverse order, on two threads each.
        std::vector<std::string> merge = {"merge"};
        for (auto it = k.shards.rbegin(); it != k.shards.rend(); ++it) {
            const std::string range = std::to_string(it->first) + "-" + std::to_string(it->second);
            const std::string shard = (d / ("shard-" + range)).string();
            Result r = Run({"run", config, "--runs", range, "--shard-dir", shard, "-q", "--threads",
                            "2", "--no-report"});
            ASSERT_EQ(r.code, 0) << range << "\n" << r.out;
            merge.push_back(shard);
        }
        Result merged = Run(merge);
        ASSERT_EQ(merged.code, 0) << merged.out;
        ExpectSameSeries(d / "serial", data / "results", k.name);

        // Each run's messages, as the one run logged them.
        const std::string whole = ReadFile(d / "serial" / "tarn.log");
        for (const auto &[first, last] : k.shards) {
            const std::string part = ReadFile(d / ("shard-" + std::to_string(first) + "-" +
                                                   std::to_string(last)) / "tarn.log");
            for (int i = first; i <= last; ++i) {
                EXPECT_FALSE(RunBlock(whole, i).empty()) << "run " << i;
                EXPECT_EQ(RunBlock(part, i), RunBlock(whole, i)) << "run " << i;
            }
        }
    }
}

TEST_F(Shards, ARunRefusesWhatCannotBeAShard) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    std::ofstream(dir_ / "off.toml") << cfg;
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nruns = 40");
    cfg.replace(cfg.find("input_dir = \".\""), 15, "input_dir = \"data\"");
    cfg.replace(cfg.find("dir = \"results\""), 15, "dir = \"main\"");
    std::ofstream(dir_ / "on.toml") << cfg;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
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
    EXPECT_FALSE(fs::exists(dir_ / "s")) << "a refused shard left a folder";
}

TEST_F(Shards, MergeRefusesShardsThatDoNotMakeOneSeries) {
    struct Case {
        const char *what;
        std::vector<std::string> dirs;
        std::string says;
    };
    const std::string a = Manifest("a", 1, 10), b = Manifest("b", 11, 25), c = Manifest("c", 26, 40);
    const std::string b_wide = Manifest("b_wide", 5, 25);
    const std::string b_cut = Manifest("b_cut", 11, 25, false, 18);
    const std::string b_none = Manifest("b_none", 11, 25, false, 10);
    const std::string b_cfg = Manifest("b_cfg", 11, 25, true, -1, "00000000000000c2");
    const std::string b_main = Manifest("b_main", 11, 25, true, -1, "00000000000000c1", "00000000000000a2");
    fs::create_directories(dir_ / "plain");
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
        EXPECT_EQ(r.code, 6) << k.what << "\n" << r.out;
        EXPECT_NE(r.out.find(k.says), std::string::npos) << k.what << "\n" << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "merged")) << k.what << ": wrote despite refusing";
    }
}

}  // namespace
#endif  // TARN_EXE
