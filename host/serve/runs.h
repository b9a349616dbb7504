// The runs the server started: each one a process of the tarn program itself
// (`tarn run tarn.toml --outcome-json outcome.json` in the run's folder), so that a closed
// browser changes nothing, a cancel is the program's own Ctrl-C (one SIGINT: the run winds
// down and keeps a resumable series), and a resume is its --resume.  What a run is doing is
// read from its files: the lines it prints and the outcome it writes at the end.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarn_serve {

namespace fs = std::filesystem;

// Where a run folder stands, from its files and the processes of this server.
struct RunState {
    enum Kind { kNotStarted, kRunning, kDone, kCancelled, kFailed } kind = kNotStarted;
    int exit_code = -1;           // the program's, when it ended
    std::string failure;          // one line: why it failed
    bool resumable = false;       // a bootstrap series to continue with --resume
    bool has_results = false;     // the results folder holds a main fit
    std::string progress;         // the run's last progress line
    std::string said;             // the warnings and errors its last attempt printed
    int boot_done = 0, boot_total = 0;   // "bootstrap I of N"
    bool cancelling = false;      // a cancel was sent and the run winds down
};

const char *RunState_Label(RunState::Kind k);

class RunManager {
public:
    explicit RunManager(std::string program);
    ~RunManager();
    RunManager(const RunManager &) = delete;
    RunManager &operator=(const RunManager &) = delete;

    // Starts the run of a folder, or (resume) continues its series.  Refused while the folder
    // has a run going: one run at a time per folder.
    bool Start(const fs::path &dir, bool resume, std::string &error);
    // Sends the run its one interrupt; false when it was not running.
    bool Cancel(const fs::path &dir);
    RunState State(const fs::path &dir);
    // Cancels every run and waits for them to wind down (up to grace_seconds, then they are
    // killed; their work folders keep what a resume needs).
    void StopAll(int grace_seconds);

private:
    struct Child {
        pid_t pid = -1;
        bool cancel_sent = false;
    };
    void ReapLocked();
    pid_t Launch(const fs::path &dir, bool resume, std::string &error);

    std::string program_;
    // The runs are forked by one thread that lives as long as the manager: a child is told
    // of its parent's end (and cancels itself) when the thread that forked it ends, so that
    // thread must not be one of the server's, which end when it stops.
    std::thread launcher_;
    std::mutex launch_mutex_;
    std::condition_variable launch_cv_;
    std::function<void()> launch_job_;
    bool launch_quit_ = false;
    std::mutex mutex_;
    std::map<std::string, Child> children_;   // by run folder
};

}  // namespace tarn_serve
