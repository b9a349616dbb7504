// The shared object exports exactly the functions the public header declares.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> HeaderNames() {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/include/tarn.h");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::set<std::string> names;
    std::regex decl(R"(TARN_API\s+[^;]*?TARN_CALL\s+(\w+)\s*\()");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

std::set<std::string> ExportedNames() {
    std::string cmd = std::string("nm -D --defined-only ") + TARN_SHARED_LIB;
    std::set<std::string> names;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[512];
        if (std::sscanf(line, "%63s %7s %511s", addr, type, name) != 3) continue;
        // Text, data and BSS symbols of our own; the ABI markers and weak C++ runtime
        // helpers (V/W, emitted by the compiler for inline library code) are not exports.
        std::string t(type);
        if (t == "T" || t == "D" || t == "B" || t == "R") names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(Exports, SharedObjectExportsExactlyTheHeader) {
    std::set<std::string> header = HeaderNames();
    // The 60 functions of the interface, the setters of settings added since and the
    // outcome of a run as data.
    const std::set<std::string> added = {"tarnSetSolver", "tarnSetThreads", "tarnSetFitStrategy",
                                         "tarnSetRandomSeed", "tarnSetBootstrapScheme",
                                         "tarnGetRunStatus"};
    EXPECT_EQ(header.size(), 60u + added.size());
    for (const std::string &name : added) EXPECT_EQ(header.count(name), 1u) << name;
    EXPECT_EQ(ExportedNames(), header);
}

}  // namespace
