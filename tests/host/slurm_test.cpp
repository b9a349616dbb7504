// The Slurm example end to end: a single-node cluster started by the test itself, the main
// fit, a job array of shards and the dependent merge job, against the same series run in one
// process.  Skipped, with the reason, where Slurm or munge cannot be started.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <cstdlib>

#include "series_files.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Slurm : public Tarn {
protected:
    // Runs a shell command in dir_; its output goes to `log`.
    int Shell(const std::string &cmd, const std::string &log) {
        const std::string line = "cd '" + dir_.string() + "' && " + cmd + " > '" +
                                 (dir_ / log).string() + "' 2>&1";
        int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Script(const char *name) {
        return "bash '" + (fs::path(TARN_SOURCE_DIR) / "examples" / "slurm" / name).string() + "'";
    }
    void TearDown() override {
        if (cluster_) Shell(Script("local-cluster.sh") + " stop cluster", "stop.txt");
        Tarn::TearDown();
    }
    bool cluster_ = false;
};

TEST_F(Slurm, AJobArrayOfShardsMergesIntoTheSeriesOfOneRun) {
    // The negative binomial draws come from the stream generator with its fixed start, so
    // both ways of running see the same samples.
    const int runs = kSanitized ? 6 : 40, per_shard = kSanitized ? 2 : 15;
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("distribution = \"poisson\""), 24, "distribution = \"negative_binomial\"");
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27,
                "[bootstrap]\nenabled = true\nruns = " + std::to_string(runs));
    cfg.replace(cfg.find("dir = \"results\""), 15, "dir = \"cluster-main\"");
    std::ofstream(data / "tarn.toml") << cfg;

    Result serial = Run({"run", "data/tarn.toml", "-o", "serial", "-q", "--threads", "1"});
    ASSERT_EQ(serial.code, 0) << serial.out;
    ASSERT_TRUE(fs::exists(dir_ / "serial" / "Result_BS.csv")) << serial.out;

    const int started = Shell(Script("local-cluster.sh") + " start cluster", "start.txt");
    cluster_ = true;
    if (started == 77) GTEST_SKIP() << ReadFile(dir_ / "start.txt");
    ASSERT_EQ(started, 0) << ReadFile(dir_ / "start.txt");

    const std::string env = "export SLURM_CONF='" + (dir_ / "cluster" / "slurm.conf").string() +
                            "' TARN='" + TARN_EXE + "' && ";
    ASSERT_EQ(Shell(env + Script("submit.sh") + " data/tarn.toml " + std::to_string(runs) + " " +
                        std::to_string(per_shard) + " shards",
                    "submit.txt"),
              0)
        << ReadFile(dir_ / "submit.txt");
    ASSERT_EQ(Shell(env + Script("local-cluster.sh") + " wait cluster 900", "wait.txt"), 0)
        << ReadFile(dir_ / "wait.txt");

    std::string logs;
    for (const auto &e : fs::directory_iterator(dir_ / "shards" / "logs"))
        logs += "== " + e.path().filename().string() + "\n" + ReadFile(e.path());
    const int tasks = (runs + per_shard - 1) / per_shard;
    for (int t = 1; t <= tasks; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "shard-%04d", t);
        EXPECT_TRUE(fs::exists(dir_ / "shards" / name / "tarn-shard.toml")) << name << "\n" << logs;
    }
    EXPECT_NE(logs.find("Merged " + std::to_string(tasks) + " shards"), std::string::npos) << logs;
    ExpectSameSeries(dir_ / "serial", dir_ / "data" / "cluster-main", "Slurm shards merged");
}

}  // namespace
#endif  // TARN_EXE
