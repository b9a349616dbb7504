// The four files of a bootstrap series in two output folders, compared as a user would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../common/series_files.h"
#include "tarn_process.h"

namespace tarn::test {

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
