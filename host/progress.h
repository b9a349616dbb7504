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

namespace tarn_host {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// What the messages told about the run.
struct RunOutcome {
    bool fit_converged = false;    // "fit converged" seen
    int failed_fits = 0;           // "fit did NOT converge" seen
    int knots_now = -1;            // last "CHANGE KNOTS TO"
    bool cancelled = false;        // the library reported the cancellation
    int messages = 0;
    int warnings = 0;                       // "### WARNING ###" messages
    std::vector<std::string> warning_texts; // the first few distinct ones, one line each
    bool resumed = false;          // set by the caller: a resumed series, no new main fit
};

// Starts capturing: standard output goes to log_path from here on; the terminal stays
// reachable through Progress_Terminal().  Installs the Ctrl-C handler and registers both
// callbacks.  Returns false (with a message on standard error) when the log cannot be
// opened.
bool Progress_Begin(const std::filesystem::path &log_path, Verbosity v, int bootstrap_runs);

// Stops capturing, restores standard output and the default Ctrl-C behaviour.
RunOutcome Progress_End();

// The terminal (the original standard output) while capturing, else stdout.
FILE *Progress_Terminal();

// True once Ctrl-C was pressed.
bool Progress_CancelRequested();

}  // namespace tarn_host
