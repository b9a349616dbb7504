/*
 * Formats a message into a fixed buffer, echoes it on standard output and lets the host's
 * cancellation query decide what reaches the progress callback. Both callbacks live in one
 * process-wide record, which the registration functions set and clear. Either may be absent:
 * without a query the answer counts as 0, so the text is forwarded.
 */
#include "api/log.h"

#include <cstdarg>
#include <cstdio>

namespace tarn {

LogState &Log_State() {
    static LogState state;
    return state;
}

void Log_Print(const char *format, ...) {
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);  // truncates safely
    va_end(args);
    if (n < 0) buffer[0] = '\0';

    // The echo is the formatted text itself, never a second format string.
    std::fputs(buffer, stdout);

    LogState &st = Log_State();
    int answer = st.cancel ? st.cancel() : 0;
    if (answer == 1) {
        // The flag makes the notice go out once; later messages answered with 1 are still echoed
        // but no longer reach the progress callback.
        if (st.run_cancelled == 0) {
            if (st.progress) st.progress(st.run_progress, "Run cancellation pending\n");
            st.run_cancelled = 1;
        }
    } else if (answer == 0) {
        if (st.progress) st.progress(st.run_progress, buffer);
    }
    // Any other answer: nothing is forwarded.
}

}  // namespace tarn

extern "C" {

TARN_API void TARN_CALL registerProgressProvider(ProgressProvider provider) {
    tarn::Log_State().progress = provider;
}

TARN_API void TARN_CALL unRegisterProgressProvider(void) { tarn::Log_State().progress = nullptr; }

TARN_API void TARN_CALL registerCancellationPending(CancellationPending query) {
    tarn::Log_State().cancel = query;
}

TARN_API void TARN_CALL unRegisterCancellationPending(void) { tarn::Log_State().cancel = nullptr; }

}  // extern "C"
