// The run state has one door, State() (with its shorthands Settings(), Params(), Obs(),
// Results(), Store() and the contexts built from it, State_FitContext() and
// State_RunContext()), used by the library interface in src/api: the driver builds the run's
// context there and hands it down.  A file below src/api that opens the door fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(StateDoor, OnlyTheInterfaceReachesTheRunState) {
    const fs::path src = fs::path(TARN_SOURCE_DIR) / "src";
    // A call of the door, a shorthand or a context made from it (not a declaration or a
    // longer name).
    const std::regex door(
        R"re((^|[^\w.>:])(State|Settings|Params|Obs|Results|Store|State_FitContext|State_RunContext)\(\))re");
    std::set<std::string> users;
    for (const auto &dir : fs::directory_iterator(src)) {
        const std::string folder = dir.path().filename().string();
        if (!dir.is_directory() || folder == "api") continue;
        for (const auto &file : fs::directory_iterator(dir.path())) {
            const std::string name = folder + "/" + file.path().filename().string();
            // The door itself.
            if (name == "config/run_state.h" || name == "config/run_state.cpp") continue;
            std::ifstream in(file.path());
            std::string line;
            while (std::getline(in, line)) {
                const std::size_t comment = line.find("//");
                if (comment != std::string::npos) line.resize(comment);
                if (std::regex_search(line, door)) {
                    users.insert(name);
                    break;
                }
            }
        }
    }
    std::string text;
    for (const std::string &u : users) text += "\n  " + u;
    EXPECT_TRUE(text.empty()) << "files below src/api that reach the run state:" << text;
}

}  // namespace
