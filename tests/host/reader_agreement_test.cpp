// The data check of the tarn program and the library must agree on every file: the check
// shows what the library will hold, year by year, and warns exactly where the library reads
// a value otherwise than the file shows it.  Every case is read by the check and by each of
// the library's reader paths (a surveillance series, a CD4 category, the HIV/AIDS file and a
// London-method band file); the values must be the same, and the check's "read otherwise"
// warnings must come with the library's own warnings and only with them.  Then `tarn check` and `tarn run` on a copy of
// the example with the case as HIV.csv (and as a London band file) must warn and refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef TARN_HOST_CHECK
#include "config/run_state.h"
#include "../common/fit_context.h"
#ifdef TARN_EXE
#include "tarn_process.h"
#endif
#include "data/import.h"
#include "data/lm_import.h"
#include "data_check.h"
#include "tarn.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// One file text with the verdict expected of it. The same bytes are written under several file
// names, so misread has to hold for all of the library's reader paths at once, not just for the
// plain series.
struct Case {
    const char *name;
    std::string content;
    bool misread;   // the library reads some value otherwise than the file shows
};

// Year and value both rise by one per row, so Lines(1980, 36) runs from "1980,100" to "2015,135".
// No two rows share a value, which makes a dropped or shifted row show up as a mismatch in a
// particular year. The eol given here should match that of the header put before it.
std::string Lines(int first, int count, const char *eol = "\n") {
    std::string t;
    for (int i = 0; i < count; ++i)
        t += std::to_string(first + i) + "," + std::to_string(100 + i) + eol;
    return t;
}

// Puts the byte order mark FF FE in front and a zero byte after each character, which is
// little-endian UTF-16 for ASCII input. The result must travel as a std::string: taken as a C
// string it would end right after the first letter.
std::string Utf16(const std::string &ascii) {
    std::string t = "\xff\xfe";
    for (char c : ascii) t += std::string(1, c) + '\0';
    return t;
}

const std::vector<Case> &Cases() {
    // Two cases rely on exact bytes or numbers. 4294969276 - 2^32 and -4294965316 + 2^32 are both
    // 1980, so a reader that cuts years to 32 bits would put 7 or 8 into 1980. The workbook text
    // contains zero bytes and needs its s suffix, as a plain literal would be cut at the first of
    // them.
    static const std::vector<Case> cases = {
        {"plain", "year,count\n" + Lines(1980, 36), false},
        {"CR LF line ends", "year,count\r\n" + Lines(1980, 36, "\r\n"), false},
        {"CR-only line ends (old spreadsheet format)", "year,count\r" + Lines(1980, 36, "\r"), false},
        {"decimals with a point", "year,count\n1980,12.5\n1981,1e2\n1982,+7\n", false},
        {"semicolons with decimal commas", "year;count\n1980;312,5\n1981;401,25\n", true},
        {"decimal comma after a comma", "year,count\n1980,312,5\n1981,40\n", true},
        {"semicolons without decimals", "year;count\n1980;312\n1981;401\n", true},
        {"tabs", "year\tcount\n1980\t312\n1981\t401\n", true},
        {"NaN", "year,count\n1980,NaN\n1981,40\n", true},
        {"infinity", "year,count\n1980,inf\n1981,-Infinity\n", true},
        {"hexadecimal", "year,count\n1980,0x1a3\n1981,40\n", true},
        {"blank cell", "year,count\n1980,\n1981,40\n", true},
        {"text in a cell", "year,count\n1980,n/a\n1981,40\n", true},
        {"out of range", "year,count\n1980,1e400\n1981,40\n", true},
        {"negative count", "year,count\n1980,-5\n1981,40\n", true},
        {"quoted fields", "\"year\",\"count\"\n\"1980\",\"312\"\n\"1981\",\"401\"\n", true},
        {"header with a blank, 36 lines", "year, count\n" + Lines(1980, 36), false},
        {"header with a blank, 49 lines", "year, count\n" + Lines(1980, 49), true},
        {"title row above the header, 48 lines",
         "HIV diagnoses, country X\nyear,count\n" + Lines(1980, 48), true},
        {"no header: the first line is lost", Lines(1980, 36), true},
        {"more than 49 lines, later years outside the period",
         "year,count\n" + Lines(1980, 36) + Lines(2040, 20), false},
        {"years beyond the 32-bit range (one 2^32 past 1980)",
         "year,count\n99999999999,5\n4294969276,7\n-4294965316,8\n1981,40\n", false},
        {"UTF-16 text", Utf16("year,count\r\n" + Lines(1980, 36, "\r\n")), true},
        {"a workbook renamed .csv",
         "PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00[Content_Types].xml\n"
         "\x9c\x93\xcb\x0a\xc2\x30\x10\n\x45\xf7\x82\xff"s,
         true},
    };
    return cases;
}

// Holds what the library reported since the last clear. It sits outside the fixture because the
// callback gets a number and a text but no pointer to a test object; the tests must clear it by
// hand before a group of reads.
std::vector<std::string> &Messages() {
    static std::vector<std::string> m;
    return m;
}
// Copies the text into a string of its own, so a kept message does not depend on how long the
// library's buffer lives. The number passed along is ignored.
void TARN_CALL Keep(int32_t, const char *text) { Messages().emplace_back(text); }

// Searching backwards from position 0 can match only at the start, so this is a prefix test: the
// file name must follow the warning mark directly, and a message that mentions the file further on
// does not count.
bool Warned(const std::string &file) {
    for (const std::string &m : Messages())
        if (m.rfind("### WARNING ###: " + file, 0) == 0) return true;
    return false;
}

// Binary mode keeps CR, LF and zero bytes as the case spells them. The stream is a temporary that
// closes at the end of the statement, so the file is complete before the next reader opens it.
void Write(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string and no error, so callers notice it through a
// text they fail to find.
std::string ReadText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReaderAgreement : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // reuse the same folder name, which is why it is emptied first.
        dir_ = fs::temp_directory_path() / ("tarn_readers_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // A failed test leaves its files for inspection, but the next test of this fixture in the
        // same process clears them in SetUp.
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(ReaderAgreement, CheckAndLibraryReadEveryFileAlike) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const char *f : {"HIV.csv", "HIV_CD4_2.csv", "HIVAIDS.csv", "HIV_CD4_LM_1_3.csv"})
            Write(dir_ / f, c.content);

        std::vector<std::string> warnings;
        int misread = 0;
        const tarn_host::Series check =
            tarn_host::Data_ReadCountFile(dir_ / "HIV.csv", 1980, warnings, misread);
        EXPECT_EQ(misread > 0, c.misread) << ::testing::PrintToString(warnings);

        // Standard output is held back until after FinalizeModelRun and then dropped. The capture
        // has to end in every round, because googletest allows one at a time.
        testing::internal::CaptureStdout();
        InitializeModelRun();
        tarnSetModelInputDataPath(dir_.c_str());
        tarnSetMinYear(1980);
        tarnSetMaxYear(2016);
        Messages().clear();
        registerProgressProvider(Keep);
        tarn::Data_ReadSeries(tarn::test::HostFit(), tarn::Obs().hiv, "/HIV.csv");
        // The verdict on this file is taken straight after its read. The messages are cleared
        // further down before the whole import, so it could not be had later without mixing in
        // what that import says about HIV.csv.
        const bool series_warned = Warned("HIV.csv");
        tarn::Data_ReadCD4(tarn::test::HostFit(), tarn::Obs());
        const bool cd4_warned = Warned("HIV_CD4_2.csv");
        // The optional HIV/AIDS file is read only as part of the whole import.
        Messages().clear();
        tarn::Data_ReadAll(tarn::test::HostFit());
        const bool hivaids_warned = Warned("HIVAIDS.csv");
        tarn::Settings().lm_type = 1;
        tarn::Lm_ReadTable(tarn::test::HostFit(), 1);
        const bool band_warned = Warned("HIV_CD4_LM_1_3.csv");
        unRegisterProgressProvider();

        // Slot r stands for year 1979 + r, so slots 1 to 50 cover 1980..2029, past the maximum
        // year set above. A year unknown to the check must be 0 in the library, so a lost row and
        // a wrongly filled slot both fail. The comparison is exact: both sides must turn the text
        // into the same double.
        for (int r = 1; r <= 50; ++r) {
            auto it = check.by_year.find(1979 + r);
            const double shown = it == check.by_year.end() ? 0.0 : it->second;
            EXPECT_EQ(tarn::Obs().hiv[r], shown) << "year " << 1979 + r;
            EXPECT_EQ(tarn::Obs().cd4[r][2], shown) << "CD4 file, year " << 1979 + r;
            EXPECT_EQ(tarn::Obs().cd4[r][5], shown) << "HIV/AIDS file, year " << 1979 + r;
            EXPECT_EQ(tarn::Obs().lm_cd4[r][3], shown) << "band file, year " << 1979 + r;
        }
        FinalizeModelRun();
        testing::internal::GetCapturedStdout();

        // Equality tests both directions: a misread file without a library warning fails, and so
        // does a library warning on a file the check finds in order.
        EXPECT_EQ(series_warned, misread > 0) << "check: " << ::testing::PrintToString(warnings)
                                              << "\nlibrary: " << ::testing::PrintToString(Messages());
        EXPECT_EQ(band_warned, misread > 0) << ::testing::PrintToString(Messages());
        EXPECT_EQ(cd4_warned, misread > 0);
        EXPECT_EQ(hivaids_warned, misread > 0);
    }
}

// Years outside the model's slots are named as the file writes them, whatever their size.
TEST_F(ReaderAgreement, YearsOutsideThePeriodAreNamedAsWritten) {
    const struct {
        const char *what, *content, *says;
    } cases[] = {
        {"beyond the 32-bit range", "year,count\n99999999999,5\n1981,40\n",
         "HIV.csv: year(s) 99999999999 lie outside 1980..2029"},
        {"the largest 32-bit year and the next", "year,count\n2147483647,1\n2147483648,2\n",
         "HIV.csv: year(s) 2147483647, 2147483648 lie outside"},
        {"2^32 past 1980, and as much before", "year,count\n4294969276,5\n-4294965316,6\n1981,40\n",
         "HIV.csv: year(s) 4294969276, -4294965316 lie outside"},
        {"twenty-one digits", "year,count\n123456789012345678901,1\n",
         "HIV.csv: year(s) 123456789012345678901 lie outside"},
        {"leading zeros", "year,count\n0002100,1\n", "HIV.csv: year(s) 2100 lie outside"},
        {"not a plain year", "year,count\n12345678901234567x,4\n",
         "\"12345678901234567x,4\": \"12345678901234567x\" is read as year 12345678901234567 and ignored"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Write(dir_ / "HIV.csv", c.content);
        std::vector<std::string> warnings;
        int misread = 0;
        const tarn_host::Series check = tarn_host::Data_ReadCountFile(dir_ / "HIV.csv", 1980, warnings, misread);
        std::string all;
        for (const std::string &w : warnings) all += w + "\n";
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        // A row for 1981 is the one entry allowed, and an empty map passes too. What fails is a
        // foreign year that slipped in, such as 4294969276 wrapped to 1980.
        for (const auto &[year, value] : check.by_year) EXPECT_EQ(year, 1981) << "a year was taken into the period";
    }
}

#ifdef TARN_EXE
int RunTarn(const std::vector<std::string> &args, const fs::path &cwd, std::string &said) {
    const fs::path out = cwd / "terminal.txt";
    // The output file is read after the process has ended, so the text is complete.
    const int code = tarn::test::Wait(tarn::test::Spawn(args, cwd, out));
    said = ReadText(out);
    return code;
}

// The same table through the program: `tarn check` names the problem, `tarn run` refuses
// before fitting unless --accept-warnings, and --strict turns any warning into a refusal.
TEST_F(ReaderAgreement, RunRefusesFilesReadOtherwiseThanShown) {
    const fs::path data = dir_ / "data";
    fs::copy(fs::path(TARN_SOURCE_DIR) / "examples" / "small", data, fs::copy_options::recursive);
    const std::string plain_hiv = ReadText(data / "HIV.csv");
    std::string cfg = ReadText(data / "tarn.toml");
    // 24 is the length of the text searched for, 9 characters for the section line with its line
    // end and 15 for the setting. If the example no longer holds that text, find returns npos and
    // replace throws, so the test stops here and does not go on with the London part switched off.
    cfg.replace(cfg.find("[london]\nenabled = false"), 24,
                "[london]\nenabled = true\naids_data = true\ndraws = 10\n");
    Write(data / "tarn.toml", cfg);
    const std::string config = (data / "tarn.toml").string();
    for (int band = 0; band <= 9; ++band)
        Write(data / ("HIV_CD4_LM_1_" + std::to_string(band) + ".csv"), "year,count\n1990,5\n");

    for (const Case &c : Cases()) {
        if (!c.misread) continue;
        SCOPED_TRACE(c.name);
        for (const char *file : {"HIV.csv", "HIV_CD4_LM_1_3.csv"}) {
            SCOPED_TRACE(file);
            Write(data / file, c.content);
            std::string said;
            EXPECT_EQ(RunTarn({"check", config}, dir_, said), 0) << said;
            EXPECT_NE(said.find("warning: " + std::string(file)), std::string::npos) << said;
            EXPECT_NE(said.find("tarn run stops on them unless given --accept-warnings"),
                      std::string::npos) << said;
            // The output folder "out" is relative to the working directory passed in, so it would
            // appear as dir_ / "out", the path checked below.
            EXPECT_EQ(RunTarn({"run", config, "-q", "-o", "out"}, dir_, said), 3) << said;
            EXPECT_NE(said.find("nothing was run"), std::string::npos) << said;
            EXPECT_NE(said.find("warning: " + std::string(file)), std::string::npos)
                << "-q must still print warnings\n" << said;
            EXPECT_FALSE(fs::exists(dir_ / "out")) << said;
            // Puts the harmless text back, so that the next round has a single bad file and its
            // warning can come from nowhere else.
            Write(data / file, file == std::string("HIV.csv") ? plain_hiv : "year,count\n1990,5\n");
        }
    }

    // A plausibility warning alone lets the run go, but not under --strict.
    Write(data / "HIV_CD4_LM_1_3.csv", "year,count\n1990,1e308\n");
    std::string said;
    EXPECT_EQ(RunTarn({"check", "--strict", config}, dir_, said), 3) << said;
    EXPECT_NE(said.find("HIV_CD4_LM_1_3.csv line 2: 1e+308 in 1990 is implausibly large"),
              std::string::npos) << said;
    EXPECT_EQ(RunTarn({"run", "--strict", config, "-o", "out"}, dir_, said), 3) << said;
    EXPECT_NE(said.find("--strict: nothing was run"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}
#endif

}  // namespace
#endif  // TARN_HOST_CHECK
