/*
 * Sends text to the front end's callback if one is set, else to the C streams, and swaps file
 * descriptor 1 around callbacks. SayScope and Say_Capture set the shared globals; Say formats and
 * passes the result to Say_Text, which holds a HostCall while the callback runs. The globals have
 * no locking, so calls must stay on one thread.
 */
#include "say.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tarn_host {
namespace {

TarnRunTextFn g_fn = nullptr;
void *g_data = nullptr;
int g_term_fd = -1, g_log_fd = -1;
int g_host_calls = 0;   // host callbacks running (one inside another)

}  // namespace

void Say_Capture(int term_fd, int log_fd) {
    g_term_fd = term_fd;
    g_log_fd = log_fd;
}

HostCall::HostCall() {
    // The count comes first in the test so that it rises even with no capture, matching the
    // destructor; only the outermost guard switches the descriptor.
    if (g_host_calls++ > 0 || g_term_fd < 0) return;
    std::fflush(stdout);   // the library's echo so far belongs to the log
    ::dup2(g_term_fd, STDOUT_FILENO);
}

HostCall::~HostCall() {
    if (--g_host_calls > 0 || g_term_fd < 0) return;
    std::fflush(stdout);   // what the host printed with C's streams belongs to the host
    ::dup2(g_log_fd, STDOUT_FILENO);
}

SayScope::SayScope(TarnRunTextFn fn, void *data) : fn_(g_fn), data_(g_data) {
    g_fn = fn;
    g_data = data;
}

SayScope::~SayScope() {
    g_fn = fn_;
    g_data = data_;
}

void Say_Text(int stream, const std::string &text) {
    if (g_fn) {
        HostCall host;
        g_fn(g_data, stream, text.c_str());
        return;
    }
    std::fputs(text.c_str(), stream == 2 ? stderr : stdout);
}

void Say(int stream, const char *format, ...) {
    va_list args, again;
    va_start(args, format);
    // Measuring uses up args, so the second vsnprintf needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        std::vector<char> b(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(b.data(), b.size(), format, again);
        text.assign(b.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    if (!text.empty()) Say_Text(stream, text);
}

bool Say_ToHost() { return g_fn != nullptr; }

bool Say_Flush() { return g_fn ? true : std::fflush(stdout) == 0; }

}  // namespace tarn_host
