// A fresh run state per test, with every forwarded message collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/run_state.h"
#include "tarn.h"
#include "../common/log_capture.h"

namespace config_test {

// Registers a capturing progress provider around each test and creates and destroys the run state
// inside it, so tests can inspect what the library logs through the helpers here.
inline std::vector<std::string> &Messages() { return tarn::test::Captured(); }

inline std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const std::string &m : Messages())
        if (m.rfind("### WARNING ###: ", 0) == 0) out.push_back(m);
    return out;
}

inline bool Forwarded(const std::string &text) {
    for (const std::string &m : Messages())
        if (m == text) return true;
    return false;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before the run state exists; what initialization logs is then cleared, so a
        // test starts with an empty buffer.
        registerProgressProvider(tarn::test::CaptureMessage);
        InitializeModelRun();
        Messages().clear();
    }
    void TearDown() override {
        FinalizeModelRun();
        unRegisterProgressProvider();
        Messages().clear();
    }
};

}  // namespace config_test
