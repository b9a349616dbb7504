/*
 * Starts each run as a child process in its folder and tells its state from the table of living
 * children and the files the run left there. The table is guarded by mutex_, and methods reap
 * ended children before they rely on it. Forks are done by one launcher thread, which takes its
 * jobs under launch_mutex_; Start locks mutex_ first and launch_mutex_ second. Because an ended
 * run is judged from its console, outcome and results files alone, its state can still be told
 * after the server restarts.
 */
#include "runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "outcome.h"
#include "workspace.h"

namespace tarn_serve {
namespace {

// What a run's child exits with when the server is gone before the program starts: the
// program's own code for a run stopped by an interrupt.
constexpr int kExitCancelledInt = 130;
constexpr std::size_t kMaxConsoleBytes = 64u << 20;

// The last progress line of what the run printed ("[00:00:02] bootstrap 3 of 10, about
// 00:00:04 left") and the bootstrap counts in it.
void ReadProgress(const fs::path &console, RunState &s) {
    std::string text;
    if (!Workspace_Read(console, text, kMaxConsoleBytes)) return;
    // The lines of the last attempt (after the banner of its start) that are the program's
    // warnings and errors, to show at the top of the page.
    const std::size_t last = text.rfind("\n---- ");
    // Starts at the last banner line, or at the top when there is none, so messages of earlier
    // attempts are left out.
    std::size_t at = last == std::string::npos ? 0 : last + 1;
    while (at < text.size() && s.said.size() < 8192) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        for (const char *prefix : {"warning:", "error:", "tarn:"})
            if (line.rfind(prefix, 0) == 0) s.said += line + "\n";
        at = end + 1;
    }
    // Searches backwards for the newest line with a time stamp. end is the newline that closes the
    // line in hand, and moving it to start - 1 steps to the line before.
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string line = text.substr(start, end - start);
        // The stamp "[00:00:02] " takes 11 characters with the bracket at index 9, so a longer
        // line has text after it.
        if (line.size() > 11 && line[0] == '[' && line[9] == ']') {
            s.progress = line;
            int i = 0, n = 0;
            const std::size_t at = line.find("bootstrap ");
            if (at != std::string::npos &&
                std::sscanf(line.c_str() + at, "bootstrap %d of %d", &i, &n) == 2 && n > 0) {
                // The line names the bootstrap under way: "bootstrap 3 of 10" means 2 are done out
                // of 10.
                s.boot_done = i - 1;
                s.boot_total = n;
            }
            return;
        }
        if (start == 0) return;
        end = start - 1;
    }
}

// A killed run leaves its work folder (.results.tarn-run-PID) beside the output folder.
bool HasWorkFolder(const fs::path &dir) {
    // A folder that cannot be opened sets ec, which ends the loop and counts as having no work
    // folder.
    std::error_code ec;
    const std::string prefix = std::string(".") + kResultsFolder + ".tarn-run-";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

const char *RunState_Label(RunState::Kind k) {
    switch (k) {
        case RunState::kNotStarted: return "not started";
        case RunState::kRunning: return "running";
        case RunState::kDone: return "done";
        case RunState::kCancelled: return "cancelled";
        case RunState::kFailed: return "failed";
    }
    return "";
}

// The caller must hold mutex_. With WNOHANG, waitpid gives 0 for a child still going and its pid
// once it has ended. The exit status is dropped, since State reads the ending from the outcome
// file.
void RunManager::ReapLocked() {
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        if (waitpid(it->second.pid, &status, WNOHANG) == it->second.pid) it = children_.erase(it);
        else ++it;
    }
}

RunManager::RunManager(std::string program) : program_(std::move(program)) {
    // On Linux the parent-death signal set in Launch fires when the thread that forked ends, not
    // just the process. Forking from a short-lived request thread would interrupt the run when
    // that thread ended, so this thread forks and lives as long as the manager.
    launcher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(launch_mutex_);
        while (true) {
            launch_cv_.wait(lock, [this] { return launch_quit_ || launch_job_; });
            // A waiting job is done before a quit is obeyed. It is cleared before the notify, so
            // that a Start waiting for a free slot can go on.
            if (launch_job_) {
                launch_job_();
                launch_job_ = nullptr;
                launch_cv_.notify_all();
            } else if (launch_quit_) {
                return;
            }
        }
    });
}

RunManager::~RunManager() {
    // With no grace the children are interrupted and killed almost at once; an owner that wants
    // them to finish cleanly calls StopAll with a time first. The launcher is joined only after
    // the children are gone.
    StopAll(0);
    {
        std::lock_guard<std::mutex> lock(launch_mutex_);
        launch_quit_ = true;
    }
    launch_cv_.notify_all();
    launcher_.join();
}

bool RunManager::Start(const fs::path &dir, bool resume, std::string &error) {
    // Held until the child is in the table, so two requests for one folder cannot both find it
    // free.
    std::lock_guard<std::mutex> lock(mutex_);
    ReapLocked();
    const std::string key = dir.string();
    if (children_.count(key)) {
        error = "this run is going already: one run at a time per folder";
        return false;
    }
    pid_t pid = -1;
    {
        std::unique_lock<std::mutex> launch(launch_mutex_);
        launch_cv_.wait(launch, [this] { return !launch_job_; });
        bool done = false;
        // The job refers to this function's locals, which is sound because Start does not return
        // before done is set.
        launch_job_ = [&] {
            pid = Launch(dir, resume, error);
            done = true;
        };
        launch_cv_.notify_all();
        launch_cv_.wait(launch, [&] { return done; });
    }
    if (pid < 0) return false;
    children_[key] = Child{pid, false};
    return true;
}

pid_t RunManager::Launch(const fs::path &dir, bool resume, std::string &error) {
    // Everything the child needs is made before the fork: after it, in a threaded server,
    // only system calls are safe.
    std::vector<std::string> args = {program_, "run"};
    if (resume) {
        args.push_back("--resume");
        args.push_back(kResultsFolder);
    } else {
        args.push_back(kConfigFile);
    }
    args.push_back("--outcome-json");
    args.push_back(kOutcomeFile);
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must not change from here on.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string console = (dir / kConsoleFile).string();
    // The file of the last attempt is removed before the fork; otherwise a run that died without a
    // word would be shown with the old ending.
    const std::string outcome = (dir / kOutcomeFile).string();
    ::unlink(outcome.c_str());
    // Appending keeps the output of earlier attempts. The descriptor itself closes at the exec,
    // while the copies made by dup2 stay open as the child's output.
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "cannot open " + console + ": " + std::strerror(errno);
        return -1;
    }
    // ReadProgress finds the last attempt by "\n---- ", so the leading newline is needed even in a
    // new file.
    const std::string banner = resume ? "\n---- resumed ----\n" : "\n---- started ----\n";
    if (::write(out, banner.data(), banner.size()) < 0) { /* the run's own lines still follow */ }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(out);
        return -1;
    }
    if (pid == 0) {
        // A group of its own: a Ctrl-C at the server's terminal reaches the server, which
        // passes exactly one interrupt on (two would make the run quit at once).
        setpgid(0, 0);
        // A server that dies without passing it on still stops its runs cleanly.
        prctl(PR_SET_PDEATHSIG, SIGINT);
        // Covers a server that died between the fork and the prctl, when no signal would come any
        // more.
        if (getppid() != parent) _exit(kExitCancelledInt);
        // The file names in args are relative to the run's folder. execv does not search PATH, so
        // program_ must be a path that still holds from there.
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Ignored signals and the signal mask survive an exec. Without these resets the program
        // could start deaf to the interrupt that Cancel sends.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        // Reached only if the exec failed. No outcome file is written then, so State reports a run
        // that stopped without saying how it ended.
        _exit(127);
    }
    // Set on both sides of the fork, so the group exists before a kill to -pid whichever process
    // runs first.
    setpgid(pid, pid);
    ::close(out);
    return pid;
}

bool RunManager::Cancel(const fs::path &dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReapLocked();
    auto it = children_.find(dir.string());
    if (it == children_.end()) return false;
    // The negative pid reaches the whole process group. A second cancel sends nothing and still
    // returns true.
    if (!it->second.cancel_sent) kill(-it->second.pid, SIGINT);
    it->second.cancel_sent = true;
    return true;
}

RunState RunManager::State(const fs::path &dir) {
    RunState s;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReapLocked();
        auto it = children_.find(dir.string());
        if (it != children_.end()) {
            running = true;
            s.cancelling = it->second.cancel_sent;
        }
    }
    ReadProgress(dir / kConsoleFile, s);
    const fs::path results = dir / kResultsFolder;
    s.has_results = !Workspace_FileIn(results, "Result_main.csv").empty();
    const bool series = !Workspace_FileIn(results, "Resume_BS.txt").empty() || HasWorkFolder(dir);
    // A living child settles the matter before the outcome file is looked at.
    if (running) {
        s.kind = RunState::kRunning;
        return s;
    }
    Outcome o;
    std::string json;
    const bool ended = Workspace_Read(dir / kOutcomeFile, json, 1u << 20) && Outcome_Parse(json, o);
    if (!ended) {
        // Never started, or stopped without a word (the server or the machine went down):
        // a series can still be continued from what it left.
        if (Workspace_FileIn(dir, kConsoleFile).empty()) return s;
        s.kind = RunState::kFailed;
        s.failure = "the run stopped without saying how it ended";
        s.resumable = series;
        return s;
    }
    s.exit_code = o.exit_code;
    s.failure = o.failure;
    if (o.exit_code == 0) {
        s.kind = RunState::kDone;
    } else if (o.cancelled) {
        s.kind = RunState::kCancelled;
        // With 4 of 10 bootstraps done and a series on disk the run can be continued; with 10 of
        // 10 there is nothing left to do.
        s.resumable = series && o.bootstrap_planned > 0 && o.bootstrap_done < o.bootstrap_planned;
        if (s.failure.empty()) s.failure = "cancelled";
    } else {
        s.kind = RunState::kFailed;
        for (const std::string &e : o.config_errors) s.failure += (s.failure.empty() ? "" : "; ") + e;
        if (s.failure.empty()) s.failure = "the program ended with exit code " + std::to_string(o.exit_code);
    }
    return s;
}

// Interrupts each child not yet told to stop, then looks every 50 ms until they are gone or the
// time is up. The lock is released between looks, so other calls can get in.
void RunManager::StopAll(int grace_seconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &[dir, child] : children_)
            if (!child.cancel_sent) {
                kill(-child.pid, SIGINT);
                child.cancel_sent = true;
            }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ReapLocked();
            if (children_.empty()) return;
            if (std::chrono::steady_clock::now() >= until) {
                // All are killed before the first wait, so they end side by side. SIGKILL cannot
                // be caught, so the blocking waits that follow return.
                for (auto &[dir, child] : children_) kill(-child.pid, SIGKILL);
                for (auto &[dir, child] : children_) waitpid(child.pid, nullptr, 0);
                children_.clear();
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace tarn_serve
