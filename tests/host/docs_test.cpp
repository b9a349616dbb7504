// docs/data.md describes every column of every file a run writes: held against the headers a
// real bootstrap run of the example writes.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>

#include "tarn_process.h"

namespace {

using namespace tarn::test;

// The section of data.md on one file: from its heading to the next heading.
std::string Section(const std::string &doc, const std::string &file) {
    const std::size_t from = doc.find("### `" + file + "`");
    if (from == std::string::npos) return "";
    const std::size_t to = doc.find("\n#", from + 1);
    return doc.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The names a text gives in backquotes, with ranges written "`N_CD4_1_M` .. `N_CD4_4_M`"
// spelled out.
std::set<std::string> NamesIn(const std::string &text) {
    std::set<std::string> names;
    const std::regex name("`([A-Za-z0-9_]+)`(?: \\.\\. `([A-Za-z0-9_]+)`)?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
        const std::string a = (*it)[1], b = (*it)[2];
        names.insert(a);
        if (b.empty() || a.size() != b.size()) continue;
        std::size_t at = 0;
        while (at < a.size() && a[at] == b[at]) ++at;
        if (at == a.size() || !std::isdigit(static_cast<unsigned char>(a[at]))) continue;
        for (char d = a[at]; d <= b[at]; ++d) names.insert(a.substr(0, at) + d + a.substr(at + 1));
    }
    return names;
}

TEST_F(Tarn, DataDocsNameEveryColumnOfTheBootstrapFiles) {
    fs::path data = CopyExample("data");
    std::string cfg = ReadFile(data / "tarn.toml");
    cfg.replace(cfg.find("[bootstrap]\nenabled = false"), 27, "[bootstrap]\nenabled = true\nseed = 3\nruns = 2");
    std::ofstream(data / "tarn.toml") << cfg;
    Result r = Run({"run", (data / "tarn.toml").string(), "-o", "out", "-q", "--no-report", "--threads", "2"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string doc = ReadFile(fs::path(TARN_SOURCE_DIR) / "docs" / "data.md");

    // Each limit column is its quantity's name with the suffix the section names.
    struct Case {
        const char *file;
        std::vector<std::string> suffixes;
    };
    const std::vector<Case> cases = {{"Result_CI.csv", {"_lcl", "_ucl"}},
                                     {"Result_main_ConfIntervals.csv", {"_LB", "_UB"}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        const std::string section = Section(doc, k.file);
        ASSERT_FALSE(section.empty()) << "data.md has no section on " << k.file;
        const std::set<std::string> named = NamesIn(section);
        const std::string text = ReadFile(dir_ / "out" / k.file);
        std::istringstream header(text.substr(0, text.find('\n')));
        int columns = 0;
        for (std::string column; std::getline(header, column, ',');) {
            ++columns;
            std::string quantity = column;
            for (const std::string &s : k.suffixes)
                if (quantity.size() > s.size() && quantity.compare(quantity.size() - s.size(), s.size(), s) == 0)
                    quantity.erase(quantity.size() - s.size());
            EXPECT_TRUE(named.count(quantity)) << column << " is not described";
        }
        EXPECT_NE(section.find("2 + " + std::to_string(columns - 2) + " columns"), std::string::npos)
            << "the section does not give the file's " << columns << " columns";
    }
    // The bootstrap runs' results have the main fit's columns, which their section refers to.
    ASSERT_FALSE(Section(doc, "Result_BS.csv").empty()) << "data.md has no section on Result_BS.csv";
    EXPECT_NE(Section(doc, "Result_BS.csv").find("The 111 columns of `Result_main.csv`"), std::string::npos);
    const std::string bs = ReadFile(dir_ / "out" / "Result_BS.csv"), main = ReadFile(dir_ / "out" / "Result_main.csv");
    EXPECT_EQ(bs.substr(0, bs.find('\n')), main.substr(0, main.find('\n')));
    EXPECT_EQ(std::count(main.begin(), main.begin() + main.find('\n'), ','), 110);
}

}  // namespace
#endif  // TARN_EXE
