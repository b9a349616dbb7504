#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarn {

namespace {
// The sink of the calling thread, or nullptr for the host path.
thread_local const LogSink *t_sink = nullptr;
}  // namespace

LogState &Log_State() {
    static LogState state;
    return state;
}

Log_SinkScope::Log_SinkScope(const LogSink *sink) : previous_(t_sink) {
    t_sink = (sink && sink->write) ? sink : nullptr;
}

Log_SinkScope::~Log_SinkScope() { t_sink = previous_; }

void Log_Print(const char *format, ...) {
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);  // truncates safely
    va_end(args);
    if (n < 0) buffer[0] = '\0';

    if (const LogSink *sink = t_sink) {
        sink->write(sink->user, buffer);
        return;
    }
    Log_Emit(buffer);
}

namespace {

// The first message logged inside a callback is kept and forwarded once the callback has
// returned (a host that calls in again from that second call is not answered a third time).
struct Deferred {
    char text[kLogBufferSize];
    bool held;
};
Deferred g_deferred = {{0}, false};

// Asks the host whether to cancel and forwards the message (none: only ask).  A message
// logged while a callback runs (the host called back into the library) is not forwarded
// inside it: that would call the host within its own callback, without end if that call
// logs again.
void Forward(const char *text) {
    LogState &st = Log_State();
    if (st.in_callback) {
        if (text && !g_deferred.held) {
            std::snprintf(g_deferred.text, sizeof g_deferred.text, "%s", text);
            g_deferred.held = true;
        }
        return;
    }
    st.in_callback = 1;
    const ProgressProvider progress = st.progress.load();
    const CancellationPending cancel = st.cancel.load();
    const int run_progress = st.run_progress.load();
    int answer = cancel ? cancel() : 0;
    if (answer == 1) {
        if (st.run_cancelled.load() == 0) {
            if (progress) progress(run_progress, "Run cancellation pending\n");
            st.run_cancelled.store(1, std::memory_order_release);
        }
    } else if (answer == 0) {
        if (progress && text) progress(run_progress, text);
        if (progress && g_deferred.held) {
            char held[kLogBufferSize];
            std::snprintf(held, sizeof held, "%s", g_deferred.text);
            g_deferred.held = false;
            progress(run_progress, held);
        }
    }
    // Any other answer: nothing is forwarded.
    g_deferred.held = false;
    st.in_callback = 0;
}

}  // namespace

bool Log_IsWarning(const char *text) {
    if (!text) return false;
    while (*text == '\n') ++text;
    return std::strncmp(text, kWarningMark, std::strlen(kWarningMark)) == 0;
}

void Log_Emit(const char *text) {
    if (Log_IsWarning(text)) Log_State().warnings.fetch_add(1);
    // The echo is the formatted text itself, never a second format string.
    std::fputs(text, stdout);
    Forward(text);
}

bool Log_RefuseDuringRun(const char *caller) {
    if (!Log_State().running.load()) return false;
    Log_Print("### WARNING ###: %s called during a run (from a callback); call ignored\n", caller);
    return true;
}

bool Log_PollCancel() {
    if (!t_sink) Forward(nullptr);
    return Log_Cancelled();
}

}  // namespace tarn
