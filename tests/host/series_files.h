// The files of a bootstrap series, compared as a user would: byte for byte, except the
// parameter file's `runtime` column (whole seconds of each fit, which no two runs share).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tarn_process.h"

namespace tarn::test {

// The text of Param_BS.csv with the second field (runtime) of every line blanked.
inline std::string WithoutRuntime(const std::string &text) {
    std::string out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
        std::size_t a = line.find(',');
        std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b != std::string::npos) line = line.substr(0, a + 1) + line.substr(b);
        out += line + "\n";
    }
    return out;
}

// Expects the four files of a series in `got` to equal those in `want`.
inline void ExpectSameSeries(const fs::path &want, const fs::path &got, const std::string &what) {
    for (const char *f : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Result_CI.csv"}) {
        const std::string w = ReadFile(want / f), g = ReadFile(got / f);
        EXPECT_FALSE(w.empty()) << what << ": " << (want / f) << " is empty";
        EXPECT_TRUE(w == g) << what << ": " << f << " differs (" << w.size() << " vs " << g.size()
                            << " bytes)";
    }
    const std::string w = ReadFile(want / "Param_BS.csv"), g = ReadFile(got / "Param_BS.csv");
    EXPECT_FALSE(w.empty()) << what;
    EXPECT_EQ(WithoutRuntime(w), WithoutRuntime(g)) << what << ": Param_BS.csv differs";
}

}  // namespace tarn::test
