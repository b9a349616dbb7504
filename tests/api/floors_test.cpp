// The library's floors: a file in src/ includes only its own floor and the floors below it
// (docs/architecture.md), so each floor can be read, tested and changed without the ones
// above.  Every folder of src/ is a floor of the list; a new folder must be placed on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom first.
const std::vector<std::string> kFloors = {"base",   "config", "data",        "model", "output",
                                          "fit",    "london", "uncertainty", "api"};

int FloorOf(const std::string &folder) {
    auto it = std::find(kFloors.begin(), kFloors.end(), folder);
    return it == kFloors.end() ? -1 : static_cast<int>(it - kFloors.begin());
}

TEST(Floors, NoIncludeRunsToAFloorAbove) {
    const fs::path src = fs::path(TARN_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> upward, unplaced;
    int files = 0;
    for (const auto &dir : fs::directory_iterator(src)) {
        if (!dir.is_directory()) continue;
        const std::string folder = dir.path().filename().string();
        const int floor = FloorOf(folder);
        if (floor < 0) {
            unplaced.push_back(folder);
            continue;
        }
        for (const auto &file : fs::directory_iterator(dir.path())) {
            const std::string ext = file.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            std::ifstream in(file.path());
            std::string line;
            for (int no = 1; std::getline(in, line); ++no) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                const std::size_t slash = target.find('/');
                if (slash == std::string::npos) continue;   // its own folder, or include/
                const int to = FloorOf(target.substr(0, slash));
                if (to > floor)
                    upward.push_back(folder + "/" + file.path().filename().string() + ":" +
                                     std::to_string(no) + " includes " + target);
            }
        }
    }
    EXPECT_GT(files, 0) << "no source files found under " << src;
    std::string text;
    for (const std::string &u : upward) text += "\n  " + u;
    EXPECT_TRUE(upward.empty()) << "includes running to a floor above their own:" << text;
    text.clear();
    for (const std::string &u : unplaced) text += " " + u;
    EXPECT_TRUE(unplaced.empty()) << "folders of src/ that are no floor of the list:" << text;
}

}  // namespace
