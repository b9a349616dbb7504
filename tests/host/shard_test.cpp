// Shards of a bootstrap series: what `tarn run --runs A-B --shard-dir DIR` and `tarn merge`
// refuse, before they compute or write anything.
#include <gtest/gtest.h>

#ifdef TARN_EXE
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
