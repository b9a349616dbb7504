// The run state has one door, State() (and its shorthands Settings(), Params(), Obs(),
// Results(), Store()), used by the library interface in src/api; the code below it reaches
// the records through the context it is handed.  The files listed below still reach the run
// state directly while they are moved to the context; the list may only shrink: a file not
// on it that opens the door, or a file on it that no longer does, fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::set<std::string> kNotYetOnTheContext = {
    "uncertainty/boot_ci.cpp", "uncertainty/boot_draw.cpp", "uncertainty/boot_main_fit.cpp",
    "uncertainty/boot_resume.cpp", "uncertainty/boot_run.cpp", "uncertainty/boot_series.h",
    "uncertainty/conf_intervals.cpp", "uncertainty/resume_file.cpp",
};

TEST(StateDoor, OnlyTheInterfaceReachesTheRunState) {
    const fs::path src = fs::path(TARN_SOURCE_DIR) / "src";
    // A call of the door or a shorthand (not a declaration or a longer name).
    const std::regex door(R"re((^|[^\w.>:])(State|Settings|Params|Obs|Results|Store)\(\))re");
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
    for (const std::string &u : users)
        if (!kNotYetOnTheContext.count(u)) text += "\n  " + u;
    EXPECT_TRUE(text.empty()) << "files below src/api that reach the run state:" << text;
    text.clear();
    for (const std::string &u : kNotYetOnTheContext)
        if (!users.count(u)) text += "\n  " + u;
    EXPECT_TRUE(text.empty()) << "files on the list that no longer reach the run state:" << text;
}

}  // namespace
