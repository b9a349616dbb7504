// A bootstrap series interrupted and resumed in a new process writes the same files as the
// series run in one go: stopped cleanly after run k, or killed with SIGKILL while run k + 1
// was being computed or written, for both distributions.  Resumed without its resume file,
// no later run repeats the sample of an earlier one.
//
// Every series runs in a child process of its own (fork), so each starts from a freshly
// loaded library: the random generators' process-wide state is what a new process has.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/scenario_json.h"
#include "../common/series_files.h"
#include "../common/temp_dir.h"
#include "tarn.h"

namespace tarn::e2e {
namespace {

using test::MakeTempDir;
using test::RemoveDir;
using test::ReadBytes;
using test::WithoutRuntime;

struct Series {
    int fit_dist = 1;
    int n_bootstrap = 6;
    int start_run = 0;
    int seed = 20261223;   // 0: from the time of day
};

// Runs one series through the exported interface in this (child) process.
void RunSeries(const std::string &out, const Series &s) {
    test::ConfigureExample("small", out);
    tarnSetModelFitDist(s.fit_dist);
    tarnSetRandomSeed(s.seed);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(s.n_bootstrap);
    tarnSetModelNoRunBS(s.start_run);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    ProcessModelRun();
    FinalizeModelRun();
}

// Starts the series in a child process (its messages on standard output are dropped).
pid_t StartChild(const std::string &out, const Series &s) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
        RunSeries(out, s);
        _exit(0);
    }
    return pid;
}

// The series in a child process; true when it exited normally.
bool RunInChild(const std::string &out, const Series &s) {
    const pid_t pid = StartChild(out, s);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True once the file holds a line that starts with the run number.
bool HasRunRow(const std::string &path, int run) {
    std::ifstream in(path);
    const std::string prefix = std::to_string(run) + ",";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

// Starts the series in a child and kills it with SIGKILL as soon as Result_BS.csv holds a
// row of run `run` (wherever the child then is: writing that run's files or fitting the
// next one).  True when the child was killed.
bool KillWhenRowAppears(const std::string &out, const Series &s, int run) {
    const pid_t pid = StartChild(out, s);
    const std::string path = out + "/Result_BS.csv";
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;   // finished first
        if (HasRunRow(path, run)) break;
        usleep(200);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void ExpectSameFiles(const std::string &a, const std::string &b) {
    for (const char *f : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Result_CI.csv"}) {
        const std::string x = ReadBytes(a + "/" + f), y = ReadBytes(b + "/" + f);
        EXPECT_FALSE(x.empty()) << f;
        EXPECT_TRUE(x == y) << f << " differs between " << a << " and " << b;
    }
    const std::string x = WithoutRuntime(ReadBytes(a + "/Param_BS.csv"));
    const std::string y = WithoutRuntime(ReadBytes(b + "/Param_BS.csv"));
    EXPECT_TRUE(x == y) << "Param_BS.csv differs between " << a << " and " << b;
}

class ResumeBothDistributions : public ::testing::TestWithParam<int> {};

TEST_P(ResumeBothDistributions, StoppedOrKilledSeriesResumesToTheSameFiles) {
    const int fit_dist = GetParam();
    const int n = 4, k = 2;
    const std::string whole = MakeTempDir("tarn_boot_whole");
    const std::string stopped = MakeTempDir("tarn_boot_stopped");
    const std::string killed = MakeTempDir("tarn_boot_killed");
    ASSERT_FALSE(whole.empty() || stopped.empty() || killed.empty());

    // The whole series in one process.
    ASSERT_TRUE(RunInChild(whole, {fit_dist, n, 0}));

    // Stopped after run k, resumed at k + 1 in a new process.
    ASSERT_TRUE(RunInChild(stopped, {fit_dist, k, 0}));
    ASSERT_TRUE(RunInChild(stopped, {fit_dist, n, k + 1}));
    ExpectSameFiles(whole, stopped);

    // Killed once run k + 1 began to reach the files; resumed at k + 1.
    ASSERT_TRUE(KillWhenRowAppears(killed, {fit_dist, n, 0}, k + 1));
    ASSERT_TRUE(RunInChild(killed, {fit_dist, n, k + 1}));
    ExpectSameFiles(whole, killed);

    RemoveDir(whole);
    RemoveDir(stopped);
    RemoveDir(killed);
}

INSTANTIATE_TEST_SUITE_P(Bootstrap, ResumeBothDistributions, ::testing::Values(1, 2),
                         [](const auto &info) {
                             return info.param == 1 ? std::string("Poisson")
                                                    : std::string("NegativeBinomial");
                         });

// The drawn data of each run in Result_BS.csv: its diagnoses of every kind, year by year.
std::map<std::string, std::string> SamplesByRun(const std::string &dir) {
    const test::CsvTable t = test::ReadCsvTable(dir + "/Result_BS.csv");
    std::map<std::string, std::string> runs;
    for (const auto &row : t.rows)
        for (const char *c : {"N_HIV_D", "N_CD4_1_D", "N_CD4_2_D", "N_CD4_3_D", "N_CD4_4_D",
                              "N_HIVAIDS_D", "N_AIDS_D"})
            runs[row[0]] += row[static_cast<std::size_t>(t.Col(c))] + " ";
    return runs;
}

struct LostResumeCase {
    const char *name;
    int fit_dist, seed;
};
void PrintTo(const LostResumeCase &c, std::ostream *os) { *os << c.name; }

class ResumeWithoutTheResumeFile : public ::testing::TestWithParam<LostResumeCase> {};

// A series stopped after run 2 whose resume file is lost, continued at run 3 in a new
// process: the generators start as the series did and the draws of runs 1 and 2 are made
// again, so runs 3 and 4 draw samples of their own instead of those of runs 1 and 2 (which
// a new process draws first, from the set seed, or from the stream generator's fixed start
// when no seed is set), and with a set seed the samples of the uninterrupted series.
TEST_P(ResumeWithoutTheResumeFile, TheLaterRunsRepeatNoEarlierSample) {
    const LostResumeCase c = GetParam();
    const std::string whole = MakeTempDir("tarn_boot_lost_whole");
    const std::string resumed = MakeTempDir("tarn_boot_lost");
    ASSERT_FALSE(whole.empty() || resumed.empty());
    if (c.seed != 0) {
        ASSERT_TRUE(RunInChild(whole, {c.fit_dist, 4, 0, c.seed}));
    }
    ASSERT_TRUE(RunInChild(resumed, {c.fit_dist, 2, 0, c.seed}));
    ASSERT_EQ(std::remove((resumed + "/Resume_BS.txt").c_str()), 0);
    ASSERT_TRUE(RunInChild(resumed, {c.fit_dist, 4, 3, c.seed}));

    const auto samples = SamplesByRun(resumed);
    ASSERT_EQ(samples.size(), 4u);
    for (const char *later : {"3", "4"})
        for (const char *earlier : {"1", "2"})
            EXPECT_NE(samples.at(later), samples.at(earlier))
                << "run " << later << " repeats the sample of run " << earlier;
    if (c.seed != 0) {
        EXPECT_EQ(samples, SamplesByRun(whole));
    }
    RemoveDir(whole);
    RemoveDir(resumed);
}

INSTANTIATE_TEST_SUITE_P(Bootstrap, ResumeWithoutTheResumeFile,
                         ::testing::Values(LostResumeCase{"PoissonSeedSet", 1, 20261223},
                                           LostResumeCase{"PoissonTimeSeed", 1, 0},
                                           LostResumeCase{"NegativeBinomialSeedSet", 2, 20261223},
                                           LostResumeCase{"NegativeBinomialTimeSeed", 2, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn::e2e
