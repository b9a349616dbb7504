// Collects the messages forwarded to the host's progress callback during a test.
#pragma once

#include <string>
#include <vector>

#include "api/log.h"

namespace tarn::test {

// Records progress messages in one list shared by the whole process: constructing a LogCapture
// empties the list and installs the callback, and the counters then read what has arrived since.
inline std::vector<std::string> &CapturedMessages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void TARN_CALL CaptureMessage(int32_t, const char *message) {
    // Stores a copy of the text, so the sender may reuse its buffer; message must not be null.
    CapturedMessages().emplace_back(message);
}

struct LogCapture {
    LogCapture() {
        CapturedMessages().clear();
        Log_State().progress = CaptureMessage;
    }
    // Sets null instead of restoring an earlier callback, so captures must not overlap.
    ~LogCapture() { Log_State().progress = nullptr; }
    int Count(const std::string &text) const {
        int n = 0;
        for (const auto &m : CapturedMessages())
            if (m == text) ++n;
        return n;
    }
    // Searching backwards from position 0 can match only at the start of a message.
    int CountPrefix(const std::string &prefix) const {
        int n = 0;
        for (const auto &m : CapturedMessages())
            if (m.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

}  // namespace tarn::test
