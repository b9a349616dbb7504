// A fresh run state per test, with every forwarded message collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/run_state.h"
#include "tarn.h"

namespace config_test {

inline std::vector<std::string> &Messages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void TARN_CALL CollectMessage(int32_t, const char *text) { Messages().push_back(text); }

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
        registerProgressProvider(CollectMessage);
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
