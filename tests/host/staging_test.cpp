// The run path of the tarn program when things go wrong around it: a series continued on
// other settings or data, a run killed outright, two runs into one folder at once (also from
// two PID namespaces), an output folder on a small file system of its own, a commit whose
// renames fail half-way.  Each case happens for real: real signals, namespaces and mounts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

#ifndef TARN_EXE
TEST(Staging, ProgramNotBuilt) { GTEST_SKIP() << "the tarn program is not part of this build"; }
#else
#include "series_files.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

constexpr auto npos = std::string::npos;

// Every regular file of a folder with its bytes (subfolders aside).
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// The names of the files added, removed or changed between two snapshots; empty when none.
std::string Changed(const std::map<std::string, std::string> &before,
                    const std::map<std::string, std::string> &after) {
    std::string names;
    for (const auto &[name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end()) names += " " + name + " (gone)";
        else if (it->second != bytes) names += " " + name + " (changed)";
    }
    for (const auto &[name, bytes] : after)
        if (!before.count(name)) names += " " + name + " (added)";
    return names;
}

// Every name in a folder, files and folders.
std::set<std::string> Names(const fs::path &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// The work folders of runs into `out`: hidden folders beside it and inside it.
std::vector<fs::path> WorkFolders(const fs::path &out) {
    std::vector<fs::path> found;
    std::string beside = out.filename().string();
    beside.insert(0, 1, '.');
    beside += ".tarn-run-";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(out.parent_path(), ec))
        if (e.path().filename().string().rfind(beside, 0) == 0) found.push_back(e.path());
    for (const auto &e : fs::directory_iterator(out, ec))
        if (e.path().filename().string().rfind(".tarn-run-", 0) == 0) found.push_back(e.path());
    return found;
}

// Polls until `ready` holds or the process has ended (then false; its status is kept for
// Wait), at most 200 s.
bool WaitWhileRunning(pid_t pid, const std::function<bool()> &ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void Replace(const fs::path &file, const std::string &from, const std::string &to) {
    std::string text = ReadFile(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, npos) << from << " not in " << file;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary) << text;
}

class Staging : public Tarn {
protected:
    // A copy of the example with a seeded bootstrap series of `runs` runs; its configuration.
    fs::path SeriesConfig(const std::string &name, int runs) {
        const fs::path ex = CopyExample(name);
        Replace(ex / "tarn.toml", "[bootstrap]\nenabled = false",
                "[bootstrap]\nenabled = true\nruns = " + std::to_string(runs) + "\nseed = 7");
        return ex / "tarn.toml";
    }
};

// A series records what it started from; a resume that would fit its next runs to other
// settings or other data refuses and names what changed, and leaves the folder as it was.
// Settings the library does not fit with (threads, comments, the run count that extends the
// series) and files it does not read change nothing.
TEST_F(Staging, ResumeRefusesSettingsOrDataChangedSinceTheSeriesStarted) {
    const fs::path cfg = SeriesConfig("ex", 2);
    const fs::path ex = cfg.parent_path(), res = dir_ / "res";
    Result first = Run({"run", cfg.string(), "-o", res.string(), "--no-report", "-t", "1"});
    ASSERT_EQ(first.code, 0) << first.out;
    // Each case extends the series to three runs, so that a resume has a run to make.
    Replace(cfg, "runs = 2", "runs = 3");
    const fs::path pristine = dir_ / "pristine";
    fs::copy(ex, pristine, fs::copy_options::recursive);
    auto restore = [&] {
        fs::remove_all(ex);
        fs::copy(pristine, ex, fs::copy_options::recursive);
    };
    auto halve = [&](const char *file) {
        std::istringstream in(ReadFile(ex / file));
        std::string text, line;
        std::getline(in, line);
        text = line + "\n";
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const std::size_t comma = line.find(',');
            text += line.substr(0, comma + 1) + std::to_string(std::stoi(line.substr(comma + 1)) / 2) + "\n";
        }
        std::ofstream(ex / file, std::ios::binary) << text;
    };

    struct Case {
        const char *what;
        std::function<void()> edit;
        std::vector<std::string> named;   // the refusal names each
        bool via_first_run = false;       // continued by [bootstrap] first_run, not --resume
    };
    const std::vector<Case> cases = {
        {"a fit window", [&] { Replace(cfg, "cd4      = [1996, 2015]", "cd4      = [2005, 2015]"); },
         {"[fit_windows] cd4", "1996", "2005"}},
        {"the distribution", [&] { Replace(cfg, "\"poisson\"", "\"negative_binomial\""); },
         {"[fit] distribution"}},
        {"halved CD4 counts", [&] { halve("HIV_CD4_1.csv"); },
         {(ex / "HIV_CD4_1.csv").string()}},
        {"a data file removed", [&] { fs::remove(ex / "Emig.csv"); }, {(ex / "Emig.csv").string()}},
        {"a fit window, continued by first_run",
         [&] {
             Replace(cfg, "cd4      = [1996, 2015]", "cd4      = [2005, 2015]");
             Replace(cfg, "runs = 3", "runs = 3\nfirst_run = 3");
         },
         {"[fit_windows] cd4"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        c.edit();
        const auto before = Snapshot(res);
        Result r = c.via_first_run
                       ? Run({"run", cfg.string(), "-o", res.string(), "--no-report", "-t", "1"})
                       : Run({"run", "--resume", res.string(), "--no-report", "-t", "1"});
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find("has changed since the series started"), npos) << r.out;
        for (const std::string &n : c.named) EXPECT_NE(r.out.find(n), npos) << n << "\n" << r.out;
        EXPECT_EQ(Changed(before, Snapshot(res)), "") << "a refused resume changed the folder";
        EXPECT_TRUE(WorkFolders(res).empty());
    }

    // What the library does not see: a comment, the thread count, a file it does not read.
    restore();
    Replace(cfg, "[period]", "# checked again\n[period]");
    std::ofstream(cfg, std::ios::app) << "\n[run]\nthreads = 2\n";
    std::ofstream(ex / "truth.csv", std::ios::app) << "2016,1\n";
    Result ok = Run({"run", "--resume", res.string(), "--no-report"});
    EXPECT_EQ(ok.code, 0) << ok.out;
    EXPECT_NE(ok.out.find("at run 3 of 3"), npos) << ok.out;
}

// A run without a bootstrap into the folder of a series replaces the series: nothing of it
// may stay behind to be taken for this run's, or continued by --resume.
TEST_F(Staging, RunWithoutBootstrapLeavesNoFileOfTheEarlierSeries) {
    const fs::path cfg = SeriesConfig("ex", 2), res = dir_ / "res";
    Result series = Run({"run", cfg.string(), "-o", res.string(), "--no-report", "-t", "1"});
    ASSERT_EQ(series.code, 0) << series.out;
    ASSERT_TRUE(fs::exists(res / "Resume_BS.txt"));
    Result plain = Run({"run", "--example", "-o", res.string(), "--no-report"});
    ASSERT_EQ(plain.code, 0) << plain.out;
    for (const char *gone : {"Resume_BS.txt", "tarn-series.txt", "Result_BS.csv", "Result_CI.csv",
                             "Result_main_ConfIntervals.csv"}) {
        EXPECT_FALSE(fs::exists(res / gone)) << gone;
        EXPECT_NE(plain.out.find(gone), npos) << "not named as removed: " << gone << "\n" << plain.out;
    }
    Result resume = Run({"run", "--resume", res.string()});
    EXPECT_EQ(resume.code, 2) << resume.out;
    EXPECT_NE(resume.out.find("cannot resume"), npos) << resume.out;
    EXPECT_EQ(resume.out.find("is complete"), npos) << resume.out;
}

// After SIGKILL the finished runs are in the killed run's work folder: --resume finds it,
// says so and continues from it, killed again continues from the furthest one, and the files
// end as those of the series run in one go.  A complete series left in a work folder is put in
// place; work folders of another series make --resume name every folder and the commands.
TEST_F(Staging, KilledSeriesIsFoundInItsWorkFolderAndContinuedToTheSameFiles) {
    const fs::path cfg = SeriesConfig("ex", 4), ref = dir_ / "ref", res = dir_ / "res";
    Result whole = Run({"run", cfg.string(), "-o", ref.string(), "--no-report", "-t", "1"});
    ASSERT_EQ(whole.code, 0) << whole.out;

    // Starts a run and kills it once its work folder holds run `run` finished.
    auto kill_after = [&](const std::vector<std::string> &args, int run, const fs::path &term) {
        const pid_t pid = Spawn(args, dir_, term);
        const fs::path work = dir_ / (".res.tarn-run-" + std::to_string(pid));
        const std::string done = "\ndone " + std::to_string(run) + " ";
        const bool got = WaitWhileRunning(
            pid, [&] { return ReadFile(work / "Resume_BS.txt").find(done) != npos; });
        kill(pid, SIGKILL);
        Wait(pid);
        EXPECT_TRUE(got) << "run " << run << " was not finished in " << work << ":\n" << ReadFile(term);
        return work;
    };
    const fs::path t1 = dir_ / "t1.txt", t2 = dir_ / "t2.txt";
    const fs::path first =
        kill_after({"run", cfg.string(), "-o", res.string(), "--no-report", "-t", "1"}, 1, t1);
    ASSERT_FALSE(HasFailure());
    const fs::path second =
        kill_after({"run", "--resume", res.string(), "--no-report", "-t", "1"}, 2, t2);
    const std::string said = ReadFile(t2);
    EXPECT_NE(said.find("Resuming the bootstrap series in " + res.string()), npos) << said;
    EXPECT_NE(said.find(first.string()), npos) << "the folder it continues is not named\n" << said;
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(fs::exists(first)) << "a killed run's folder went before its runs were put in place";

    Result last = Run({"run", "--resume", res.string(), "--no-report", "-t", "1"});
    ASSERT_EQ(last.code, 0) << last.out;
    EXPECT_NE(last.out.find(second.string()), npos) << last.out;
    ExpectSameSeries(ref, res, "killed twice and resumed");
    EXPECT_TRUE(WorkFolders(res).empty()) << WorkFolders(res).front();

    // Killed after its last run, before the commit: the complete series is put in place.
    const auto complete = Snapshot(res);
    const fs::path left = dir_ / ".res.tarn-run-888888";
    fs::create_directory(left);
    for (const auto &[name, bytes] : complete) fs::rename(res / name, left / name);
    Result publish = Run({"run", "--resume", res.string(), "--no-report"});
    EXPECT_EQ(publish.code, 0) << publish.out;
    EXPECT_NE(publish.out.find("complete (4 of 4 runs)"), npos) << publish.out;
    EXPECT_NE(publish.out.find(left.string()), npos) << publish.out;
    ExpectSameSeries(ref, res, "complete in a work folder");
    EXPECT_FALSE(fs::exists(left));

    // A work folder of another main fit: which one to continue is for the user to say.
    const fs::path other = dir_ / ".res.tarn-run-999999";
    fs::create_directory(other);
    for (const auto &[name, bytes] : Snapshot(res)) fs::copy_file(res / name, other / name);
    Replace(other / "Param_BS.csv", "\n0,", "\n0,99");
    const auto before = Snapshot(res);
    Result which = Run({"run", "--resume", res.string(), "--no-report"});
    EXPECT_EQ(which.code, 2) << which.out;
    EXPECT_NE(which.out.find("tarn run --resume " + other.string()), npos) << which.out;
    EXPECT_NE(which.out.find("rm -r " + other.string()), npos) << which.out;
    EXPECT_EQ(Changed(before, Snapshot(res)), "");
    // Named itself, the work folder's series goes to its output folder.
    Result chosen = Run({"run", "--resume", other.string(), "--no-report"});
    EXPECT_EQ(chosen.code, 0) << chosen.out;
    EXPECT_NE(ReadFile(res / "Param_BS.csv").find("\n0,99"), npos);
    EXPECT_TRUE(WorkFolders(res).empty());
}

// One run per output folder: a second run into a folder that a run is writing refuses at
// once, from another process as from another PID namespace (where both runs have the same
// process number), and the first run's files are whole.
TEST_F(Staging, SecondRunIntoABusyFolderRefusesAtOnce) {
    const fs::path cfg = SeriesConfig("ex", 6);
    struct Way {
        const char *what;
        std::vector<std::string> prefix;   // before the program's path
        bool needs_root;
    };
    const std::vector<Way> ways = {
        {"two processes", {}, false},
        {"two PID namespaces", {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"}, true},
    };
    int i = 0;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        if (way.needs_root && geteuid() != 0) {
            std::printf("skipped %s: needs root for unshare\n", way.what);
            continue;
        }
        const fs::path res = dir_ / ("res" + std::to_string(++i));
        std::vector<std::string> args = way.prefix;
        for (const std::string &a : {std::string(TARN_EXE), std::string("run"), cfg.string(),
                                     std::string("-o"), res.string(), std::string("--no-report"),
                                     std::string("-t"), std::string("1")})
            args.push_back(a);
        const std::string n = std::to_string(i);
        const fs::path ta = dir_ / (n + "-a.txt"), tb = dir_ / (n + "-b.txt");
        const pid_t a = SpawnCommand(args, dir_, ta);
        const bool fitting = WaitWhileRunning(
            a, [&] { return ReadFile(ta).find("main fit converged") != npos; });
        if (!fitting) {
            kill(a, SIGKILL);
            Wait(a);
            FAIL() << "the first run did not get to its bootstrap:\n" << ReadFile(ta);
        }
        const int b = Wait(SpawnCommand(args, dir_, tb));
        const std::string said = ReadFile(tb);
        EXPECT_EQ(b, 2) << said;
        EXPECT_NE(said.find("another tarn run is writing into " + res.string()), npos) << said;
        const int code = Wait(a);
        ASSERT_EQ(code, 0) << ReadFile(ta);
        // The first run's series, whole: every run in each per-run file.
        EXPECT_NE(ReadFile(res / "Param_BS.csv").find("\n6,"), npos);
        EXPECT_NE(ReadFile(res / "Resume_BS.txt").find("\ndone 6 "), npos);
        EXPECT_NE(ReadFile(res / "Result_CI.csv").find("\n6,"), npos);
        EXPECT_TRUE(WorkFolders(res).empty());
    }
}

// Two --example runs started in the same second each get a new folder of their own, and the
// folders that were there already are left alone.
TEST_F(Staging, ExampleRunsStartedTogetherGetFoldersOfTheirOwn) {
    // The folders for the next few seconds exist already: both runs must pass them by.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> taken;
    for (int s = 0; s < 4; ++s) {
        const std::time_t t = now + s;
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        taken.insert(std::string("tarn-example-") + stamp);
        fs::create_directory(dir_ / (std::string("tarn-example-") + stamp));
    }
    const pid_t a = Spawn({"run", "--example", "--no-report", "-q"}, dir_, dir_ / "a.txt");
    const pid_t b = Spawn({"run", "--example", "--no-report", "-q"}, dir_, dir_ / "b.txt");
    EXPECT_EQ(Wait(a), 0) << ReadFile(dir_ / "a.txt");
    EXPECT_EQ(Wait(b), 0) << ReadFile(dir_ / "b.txt");
    std::vector<fs::path> made;
    for (const auto &e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("tarn-example-", 0) != 0) continue;
        if (taken.count(name)) EXPECT_TRUE(fs::is_empty(e.path())) << name;
        else made.push_back(e.path());
    }
    ASSERT_EQ(made.size(), 2u) << ReadFile(dir_ / "a.txt") << ReadFile(dir_ / "b.txt");
    for (const fs::path &m : made) {
        EXPECT_TRUE(fs::exists(m / "Result_main.csv")) << m;
        EXPECT_EQ(ReadFile(m / "tarn.log").find("Setting model output results path"),
                  ReadFile(m / "tarn.log").rfind("Setting model output results path"))
            << "two runs wrote into " << m;
    }
}

// An output folder that is a file system of its own (a mount point): the run's files reach
// it complete or not at all.  On a disk too small for them the run fails and the earlier
// result stays byte for byte with no temporary file beside it; names that a commit across
// file systems would write first are never followed out of the folder.  Each case runs in a
// private mount namespace, so its mount ends with it.
TEST_F(Staging, OutputFolderOnAFileSystemOfItsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const fs::path earlier = dir_ / "earlier";
    Result first = Run({"run", "--example", "--no-report", "-o", earlier.string()});
    ASSERT_EQ(first.code, 0) << first.out;
    const auto before = Snapshot(earlier);
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "outside the output folder\n";

    const char *script = R"(out="$1"; earlier="$2"; after="$3"; size="$4"; bait="$5"; tarn="$6"
mount -t tmpfs -o size="$size" tmpfs "$out" || exit 77
cp -p "$earlier"/* "$out"/ || exit 78
if [ -n "$bait" ]; then
  for f in Param_BS.csv Result_main.csv tarn.log; do ln -s "$bait" "$out/.$f.part"; done
fi
"$tarn" run --example --no-report -o "$out"
code=$?
cp -a "$out" "$after"
exit $code
)";
    struct Case {
        const char *what, *size;
        bool bait;
        int code;
    };
    const Case cases[] = {
        {"the disk fills up", "96k", false, 4},
        {"symlinks out of the folder at temporary names", "8m", true, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir_ / ("mnt" + std::to_string(++i)), after = dir_ / ("after" + std::to_string(i));
        fs::create_directory(out);
        const fs::path term = dir_ / "terminal.txt";
        const int code = Wait(SpawnCommand({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                            script, "sh", out.string(), earlier.string(),
                                            after.string(), c.size,
                                            c.bait ? victim.string() : "", TARN_EXE},
                                           dir_, term));
        if (code == 77 || code == 127) GTEST_SKIP() << "no tmpfs mount here: " << ReadFile(term);
        ASSERT_EQ(code, c.code) << ReadFile(term);
        EXPECT_EQ(ReadFile(victim), "outside the output folder\n");
        if (c.code != 0) {
            EXPECT_EQ(Changed(before, Snapshot(after)), "") << "the earlier result was changed";
            std::set<std::string> expect;
            for (const auto &[name, bytes] : before) expect.insert(name);
            expect.insert("incomplete-run");   // what the failed run wrote, with its log
            EXPECT_EQ(Names(after), expect) << ReadFile(term);
        } else {
            for (const char *f : {"Param_BS.csv", "Result_main.csv", "tarn.log"})
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(after / f))) << f;
        }
    }
}

// A commit that fails half-way (a rename refused) puts every earlier file back and leaves no
// file of the new run in the output folder, whichever file it fails on.
TEST_F(Staging, CommitThatFailsHalfWayRestoresTheEarlierFiles) {
    const fs::path res = dir_ / "res";
    Result first = Run({"run", "--example", "--no-report", "-o", res.string()});
    ASSERT_EQ(first.code, 0) << first.out;
    const auto before = Snapshot(res);
    // Another fit, so that every file of the new run differs from the earlier one's.
    const fs::path ex = CopyExample("ex");
    Replace(ex / "tarn.toml", "cd4      = [1996, 2015]", "cd4      = [2000, 2015]");
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0";
    for (const char *name : {"Param_BS.csv", "Result_main.csv", "tarn.log"}) {
        SCOPED_TRACE(name);
        const fs::path term = dir_ / "terminal.txt";
        const int code = Wait(SpawnCommand(
            {TARN_EXE, "run", (ex / "tarn.toml").string(), "-o", res.string(), "--no-report"}, dir_,
            term,
            {std::string("LD_PRELOAD=") + TARN_FAIL_RENAME_SHIM,
             std::string("TARN_FAIL_RENAME=") + name, asan_options}));
        const std::string said = ReadFile(term);
        EXPECT_EQ(code, 4) << said;
        EXPECT_NE(said.find("could not be put in place"), npos) << said;
        EXPECT_EQ(Changed(before, Snapshot(res)), "") << "the earlier result was changed";
        std::set<std::string> names;
        for (const auto &[n, bytes] : before) names.insert(n);
        EXPECT_EQ(Names(res), names) << said;
    }
}

}  // namespace
#endif  // TARN_EXE
