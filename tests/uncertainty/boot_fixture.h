// The small solved model with an output folder of its own: the set-up of the bootstrap,
// interval and import tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "../common/small_model.h"
#include "../common/temp_dir.h"
#include "config/run_state.h"
#include "tarn.h"

namespace tarn::test {

// Reads and writes whole files in binary, so tests can compare output byte for byte, and gives
// each test a solved small model writing to its own temporary folder. A missing file reads as an
// empty string, the same as an empty one.
inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteWholeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Line ends are dropped, so a last line with or without its newline gives the same result.
inline std::vector<std::string> FileLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class BootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it created.
        char tmpl[] = "/tmp/tarn_boot_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        out_ = tmpl;
        SetUpSmallSolvedModel(out_);
    }
    void TearDown() override {
        // Ends the run while its output folder still exists.
        FinalizeModelRun();
        RemoveDir(out_);
    }
    std::string Path(const char *file) const { return out_ + "/" + file; }
    int Years() const { return Settings().n_years; }
    std::string out_;
};

}  // namespace tarn::test
