#include "base/log.h"

#include <cstdarg>
#include <cstdio>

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

void Log_Emit(const char *text) {
    // The echo is the formatted text itself, never a second format string.
    std::fputs(text, stdout);

    LogState &st = Log_State();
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
        if (progress) progress(run_progress, text);
    }
    // Any other answer: nothing is forwarded.
}

}  // namespace tarn
