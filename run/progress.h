// What the user sees while the library works, and how a run is stopped.
//
// The library echoes every message on standard output and forwards it to the progress
// callback.  During a run the program points standard output at the log file, so the
// echo (and the listings the library writes to standard output only) land there in
// order, and draws its own concise view from the callback on the terminal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn_run.h"

namespace tarn_host {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// What the messages told about the run.
// What the run ended with: the library's outcome (Progress_TakeStatus) and what the
// messages showed the user.
struct RunOutcome {
    bool fit_converged = false;    // the main fit converged
    int failed_fits = 0;           // main-fit attempts that did not converge
    int knots_now = -1;            // internal knots after failed fits (-1: none failed)
    bool cancelled = false;        // the run was cancelled
    int messages = 0;
    int warnings = 0;                       // "### WARNING ###" messages of the run
    std::vector<std::string> warning_texts; // the first few distinct ones, one line each
    bool resumed = false;          // set by the caller: a resumed series, no new main fit
    bool write_failed = false;     // the library reported a results file it could not write
    bool log_failed = false;       // writing the log itself failed
    bool stopped = false;          // the library stopped the run ("the run is stopped")
    int signal = 0;                // the signal that cancelled the run (0: none)
    double ci_lower = 0.025, ci_upper = 0.975;   // set by the caller: the bootstrap's percentiles
};

// Starts capturing: standard output goes to log_path from here on, one write per line; the
// terminal stays reachable through Progress_Terminal().  Installs the handler that turns
// SIGINT (Ctrl-C), SIGTERM and SIGHUP into a cancellation of the run (a second signal quits
// at once) when hooks.handle_signals, and registers both callbacks.  Returns false (with a message on standard error)
// when the log cannot be opened.
struct ProgressHooks {
    TarnRunMessageFn on_message = nullptr;   // every library message, as it comes
    TarnRunCancelFn cancelled = nullptr;     // asked with the library's cancellation query
    void *data = nullptr;
    bool handle_signals = false;             // SIGINT, SIGTERM, SIGHUP cancel the run
};
bool Progress_Begin(const std::filesystem::path &log_path, Verbosity v, int bootstrap_runs,
                    const ProgressHooks &hooks);

// Stops capturing and restores standard output.  The signal handlers stay in place until
// Progress_RestoreSignals, so that a stop request between the end of the run and the moving
// of its results is still seen.
RunOutcome Progress_End();

// The library's outcome of the run (call before FinalizeModelRun, which forgets it), and
// the outcome's fields taken from it.
TarnRunStatus Progress_LibraryStatus();
void Progress_TakeStatus(RunOutcome &o, const TarnRunStatus &s);

// Blocks (true) or unblocks (false) the stop signals, around the moving of the results.
void Progress_HoldSignals(bool hold);

// True once a stop signal arrived; the first such signal (0 if none).
bool Progress_StopSignalled();
int Progress_StopSignal();

// Default behaviour for the stop signals and SIGPIPE again.
void Progress_RestoreSignals();

// The terminal (the original standard output) while capturing, else stdout.
FILE *Progress_Terminal();

}  // namespace tarn_host
