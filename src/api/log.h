// The library's single message channel: every message is formatted, echoed on standard
// output and forwarded to the host's progress callback; each message polls the host's
// cancellation query.
#pragma once

#include "tarn.h"

namespace tarn {

inline constexpr int kLogBufferSize = 260;   // including the terminating NUL
inline constexpr const char *kStarLine =
    "**********************************************************************\n";

// Process-wide channel state; independent of the run records and kept across runs.
struct LogState {
    ProgressProvider progress = nullptr;
    CancellationPending cancel = nullptr;
    int run_progress = 0;    // passed with every forwarded message (bootstrap run number)
    int run_cancelled = 0;   // 1 once the cancellation notice has been forwarded
};

LogState &Log_State();

// printf-style; a message longer than 259 characters is truncated.
void Log_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// True once the host asked for cancellation during this run: fitting loops return early.
inline bool Log_Cancelled() { return Log_State().run_cancelled != 0; }

}  // namespace tarn
