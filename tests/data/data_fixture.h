// Shared pieces of the data-import tests: a fresh run state, a scratch input directory,
// and the messages the host receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/run_state.h"
#include "tarn.h"
#include "../common/fit_context.h"
#include "../common/log_capture.h"

namespace tarn::test {

inline std::vector<std::string> &Forwarded() { return tarn::test::Captured(); }

inline std::string Joined(const std::vector<std::string> &messages) {
    std::string all;
    for (const auto &m : messages) all += m;
    return all;
}

inline void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// still comes to an end. The searched text must not be empty, since an empty string is found at
// every position.
inline void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A fresh run state with min_year 1980 and max_year 2016 (36 years shown), an empty
// scratch directory as the input directory, and the forwarded messages collected.
class DataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the XXXXXX, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/tarn-data-XXXXXX";
        char *made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        dir = made;
        testing::internal::CaptureStdout();   // keep InitializeModelRun's chatter out
        InitializeModelRun();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(State().complete());
        SetYears(1980, 2016);
        SetInputDir(dir.string());
        Forwarded().clear();
        // Registered last, so that messages sent during initialization do not end up in the
        // collected list.
        registerProgressProvider(tarn::test::CaptureMessage);
    }
    void TearDown() override {
        // Unregistered before the run is finalized, so that finalization adds nothing to the
        // collected messages.
        unRegisterProgressProvider();
        testing::internal::CaptureStdout();
        FinalizeModelRun();
        testing::internal::GetCapturedStdout();
        // With an error code, remove_all reports a failure instead of throwing, and a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The counts must follow the bounds, so tests change years through here: 1980 and 2016 give 36
    // years and 37 evaluation years.
    static void SetYears(int min_year, int max_year) {
        Settings().min_year = min_year;
        Settings().max_year = max_year;
        Settings().n_years = max_year - min_year;
        Settings().n_eval_years = max_year - min_year + 1;
    }
    // A path too long for the buffer is cut to fit and still terminated.
    static void SetInputDir(const std::string &path) {
        std::snprintf(Settings().input_data_path, sizeof Settings().input_data_path, "%s",
                      path.c_str());
    }
    void Write(const std::string &name, const std::string &bytes) const {
        WriteFile(dir / name, bytes);
    }

    std::filesystem::path dir;
};

}  // namespace tarn::test
