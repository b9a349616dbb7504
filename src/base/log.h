// The library's single message channel: every message is formatted, echoed on standard
// output and forwarded to the host's progress callback; each message polls the host's
// cancellation query.
//
// Threads.  The host's callbacks are only ever called on the host's thread.  A fit that runs
// on a worker thread installs a message sink for its thread (Log_SinkScope): every message
// formatted on that thread then goes to the sink instead, with no echo, no callback and no
// cancellation poll, and the host delivers the collected texts later, in run order, with
// Log_Emit.  The lifecycle scalars are atomic, so a worker may read the cancellation flag at
// any time.
#pragma once

#include <atomic>

#include "tarn.h"

namespace tarn {

inline constexpr int kLogBufferSize = 260;   // including the terminating NUL
// The mark that opens every warning (after any leading blank lines).
inline constexpr const char *kWarningMark = "### WARNING ###";
inline constexpr const char *kStarLine =
    "**********************************************************************\n";

// Process-wide channel state; independent of the run records and kept across runs.
struct LogState {
    std::atomic<ProgressProvider> progress{nullptr};
    std::atomic<CancellationPending> cancel{nullptr};
    std::atomic<int> run_progress{0};    // passed with every forwarded message (bootstrap run number)
    std::atomic<int> run_cancelled{0};   // 1 once the cancellation notice has been forwarded
    // 1 while ProcessModelRun works.  A host callback may call back into the library; what
    // would change or release the state the run is working on is then ignored.
    std::atomic<int> running{0};
    int in_callback = 0;     // 1 while a host callback is being called (host thread only)
    // What the run's outcome reports of its messages and files, counted from the start of
    // each ProcessModelRun: the "### WARNING ###" messages delivered on the host path, and
    // the results files that could not be opened or written in full.
    std::atomic<int> warnings{0};
    std::atomic<int> write_failures{0};
};

LogState &Log_State();

// A writer of a results file calls this when the file could not be opened or written in full
// (beside its message), so that the run's outcome says so without reading its messages.
inline void Log_NoteWriteFailure() { Log_State().write_failures.fetch_add(1); }

// Where the messages of one thread go while a sink is installed.  write receives each
// formatted message (at most kLogBufferSize - 1 characters, already truncated) and user.
struct LogSink {
    void (*write)(void *user, const char *text) = nullptr;
    void *user = nullptr;
};

// Installs sink for the calling thread for the lifetime of the scope (an empty sink, or
// nullptr, leaves the thread's messages where they went before); scopes nest and restore
// what was before.
class Log_SinkScope {
public:
    explicit Log_SinkScope(const LogSink *sink);
    ~Log_SinkScope();
    Log_SinkScope(const Log_SinkScope &) = delete;
    Log_SinkScope &operator=(const Log_SinkScope &) = delete;

private:
    const LogSink *previous_;
};

// printf-style; a message longer than 259 characters is truncated.  Goes to the thread's
// sink when one is installed, else to Log_Emit.
void Log_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The host path of one formatted message: echo on standard output, cancellation poll,
// progress callback.  Call it on the host's thread only (it is how captured messages of a
// worker fit are delivered).
void Log_Emit(const char *text);

// Whether text is a warning: kWarningMark after any leading newlines.
bool Log_IsWarning(const char *text);

// True once the host asked for cancellation during this run: fitting loops return early.
// Readable from any thread.
inline bool Log_Cancelled() { return Log_State().run_cancelled.load(std::memory_order_acquire) != 0; }

// For entry points that change or release the run state: during a run (a call from inside
// a host callback) logs "### WARNING ###: <caller> called during a run (from a callback);
// call ignored" and returns true.
bool Log_RefuseDuringRun(const char *caller);

// Asks the host's cancellation query without a message, for long loops that log nothing
// (the London method's draws); the answer is handled as for a message.  Returns whether the
// run is cancelled.  On a worker thread (a sink installed) it only reads the flag.
bool Log_PollCancel();

}  // namespace tarn
