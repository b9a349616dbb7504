// The one capture of the messages the library forwards to the host's progress callback.
// Register CaptureMessage (directly, or through the LogCapture scope) and read the texts
// from Captured(), or the texts with their progress numbers from CapturedWithProgress().
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarn.h"

namespace tarn::test {

// Every forwarded text, in order.
inline std::vector<std::string> &Captured() {
    static std::vector<std::string> texts;
    return texts;
}

// The same messages with the progress number they were forwarded with.
inline std::vector<std::pair<int, std::string>> &CapturedWithProgress() {
    static std::vector<std::pair<int, std::string>> messages;
    return messages;
}

inline void TARN_CALL CaptureMessage(int32_t progress, const char *text) {
    Captured().emplace_back(text);
    CapturedWithProgress().emplace_back(progress, text);
}

inline void ClearCaptured() {
    Captured().clear();
    CapturedWithProgress().clear();
}

// Number of captured texts equal to text, or beginning with prefix.
inline int CountCaptured(const std::string &text) {
    int n = 0;
    for (const auto &m : Captured())
        if (m == text) ++n;
    return n;
}
inline int CountCapturedPrefix(const std::string &prefix) {
    int n = 0;
    for (const auto &m : Captured())
        if (m.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Captures for the lifetime of the scope: clears, registers CaptureMessage, unregisters.
struct LogCapture {
    LogCapture() {
        ClearCaptured();
        registerProgressProvider(CaptureMessage);
    }
    ~LogCapture() { unRegisterProgressProvider(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    int Count(const std::string &text) const { return CountCaptured(text); }
    int CountPrefix(const std::string &prefix) const { return CountCapturedPrefix(prefix); }
};

}  // namespace tarn::test
