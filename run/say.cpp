#include "say.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tarn_host {
namespace {

TarnRunTextFn g_fn = nullptr;
void *g_data = nullptr;

}  // namespace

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
        g_fn(g_data, stream, text.c_str());
        return;
    }
    std::fputs(text.c_str(), stream == 2 ? stderr : stdout);
}

void Say(int stream, const char *format, ...) {
    va_list args, again;
    va_start(args, format);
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
