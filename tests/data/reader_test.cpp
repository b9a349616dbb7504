// What the two readers make of real-world and damaged input files: every case is read as a
// surveillance series ("HIV.csv") and as London-method band 3 ("HIV_CD4_LM_1_3.csv", both
// readings), and must land in the same slots.
#include <climits>
#include <map>
#include <string>

#include "data/import.h"
#include "data/lm_import.h"
#include "data_fixture.h"

namespace {

using namespace std::string_literals;
using tarn::Obs;
using tarn::Settings;
using tarn::test::DataTest;
using tarn::test::Forwarded;

// One file text and the slots it must give under its min_year. Slot 1 is min_year itself, so with
// the default 1980 the year 1990 is slot 11.
struct Case {
    const char *name;
    std::string content;
    std::map<int, double> slots;   // slot -> value; every other slot 0
    int min_year = 1980;
};

std::string Lines(int first_year, int count, int value_base) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(first_year + i) + "," + std::to_string(value_base + i) + "\n";
    return text;
}

// The expected side of Lines: Slots(1, 49, 100) maps slot 1 to 100 and slot 49 to 148.
std::map<int, double> Slots(int first_slot, int count, int value_base) {
    std::map<int, double> slots;
    for (int i = 0; i < count; ++i) slots[first_slot + i] = value_base + i;
    return slots;
}

std::vector<Case> Cases() {
    // The 7 stands at offset 5005, past the kept part of the line, so 1990 reads as 0 and only
    // 1991 gives a value.
    const std::string padded_value = "1990," + std::string(5000, ' ') + "7\n1991,8\n";
    // Here the 7 lies within the kept part; the blanks after it must be passed over up to the LF
    // and not taken as a line of their own.
    const std::string long_tail = "1990,7" + std::string(5000, ' ') + "\n1991,8\n";
    // A year field of 44 characters and a value field of 49, whose leading zeros leave 1990 and
    // 12.5.
    const std::string wide = std::string(40, '0') + "1990," + std::string(45, '0') + "12.5\n";
    std::map<int, double> interleaved = Slots(1, 49, 100);
    // Ten lines from 1960 use up ten of the 49, so 39 of the 45 lines from 1980 remain; with
    // min_year -10, year 39 is slot 50 and year 40 is dropped. The text with NUL bytes needs the s
    // suffix, as a string made from a plain literal would end at its first NUL.
    return {
        {"unix line ends", "year,count\n1980,5\n1981,12.5\n", {{1, 5}, {2, 12.5}}},
        {"windows line ends", "year,count\r\n1980,5\r\n1981,12.5\r\n", {{1, 5}, {2, 12.5}}},
        {"lone CR line ends", "year,count\r1980,5\r1981,6\r", {{1, 5}, {2, 6}}},
        {"no final newline", "year,count\n1980,5\n1981,6", {{1, 5}, {2, 6}}},
        {"no final newline after CR LF", "year,count\r\n1980,5\r\n1981,6", {{1, 5}, {2, 6}}},
        {"blank lines everywhere", "\n\n  year,count\n\n1980,5\n  \t \n\n1981,6\n\n\n", {{1, 5}, {2, 6}}},
        {"trailing and leading blanks", "year,count\n  1980 , 5  \t\n1981,\t6 \r\n", {{1, 5}, {2, 6}}},
        {"years outside the 50 slots", "year,count\n1979,1\n1980,2\n2029,3\n2030,4\n-1980,5\n",
         {{1, 2}, {50, 3}}},
        {"later line for a year wins", "year,count\n1990,5\n1990,9\n", {{11, 9}}},
        {"60 lines give the first 49", "year,count\n" + Lines(1980, 60, 100), Slots(1, 49, 100)},
        {"lines before min_year count toward 49",
         "year,count\n" + Lines(1960, 10, 0) + Lines(1980, 45, 100), Slots(1, 39, 100)},
        {"blank lines do not count toward 49",
         [] {
             std::string t = "year,count\n";
             // Blank lines go before each of the 49 data lines, so the 2029 line is the 50th and
             // slot 50 must stay 0.
             for (int i = 0; i < 49; ++i) t += "\n\r\n" + std::to_string(1980 + i) + "," + std::to_string(100 + i) + "\n";
             return t + "2029,999\n";
         }(),
         interleaved},
        {"malformed values read as 0",
         "year,count\n1980,abc\n1982\n1983;7\n1984,nan\n1985,inf\n1986,1e400\n"
         "1987,-inf\n1988,0x1A\n1989,+\n1990,-\n",
         {}},
        {"number before junk is kept", "year,count\n1980,12abc\n1981,5,7\n1982,3.5e1x\n",
         {{1, 12}, {2, 5}, {3, 35}}},
        {"a line without a value clears its year", "year,count\n1990,5\n1990\n", {}},
        {"signs", "year,count\n+1980,+5\n1981,-3\n1982,+-4\n1983,- 2\n", {{1, 5}, {2, -3}}},
        {"no digits in the year", "year,count\nabc,5\n,6\n 1980x,7\n", {{1, 7}}},
        {"empty file", "", {}},
        {"header only", "year,count", {}},
        {"header only with newline", "year,count\r\n", {}},
        {"data on the header line after its first word", "year,count 1980,4\n1981,5\n",
         {{1, 4}, {2, 5}}},
        {"header with a blank", "year count\n1980,4\n", {{1, 4}}},
        {"binary bytes and NULs", "\0\xff\x01,\x02\n1980,3\n1981,4\0 5\n\0\0\0\n\xfe,\xfe\n"s,
         {{1, 3}, {2, 4}}},
        {"value beyond the kept part of a long line", "year,count\n" + padded_value, {{12, 8}}},
        {"long line tail is skipped, next line read", "year,count\n" + long_tail, {{11, 7}, {12, 8}}},
        {"fields wider than 39 characters", "year,count\n" + wide, {{11, 12.5}}},
        {"huge year digits", "year,count\n99999999999999999999999,5\n1980,1\n", {{1, 1}}},
        {"min_year at the top of int", "year,count\n2147483647,5\n2147483646,4\n",
         {{1, 5}}, INT_MAX},
        {"negative min_year", "year,count\n-10,5\n-11,4\n39,6\n40,7\n", {{1, 5}, {50, 6}}, -10},
    };
}

class Readers : public DataTest {};

TEST_F(Readers, TableOfFiles) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        Settings().min_year = c.min_year;
        Write("HIV.csv", c.content);
        Write("HIV_CD4_LM_1_3.csv", c.content);
        // Stale values from a previous case must be cleared by each reading.
        for (int r = 0; r < tarn::kYearSlots; ++r) Obs().hiv[r] = -1;

        testing::internal::CaptureStdout();
        tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().hiv, "/HIV.csv");
        // Fills lm_cd4 and lm_cd4_all, each from its own reading of the band 3 file; the output of
        // both calls is captured to keep it out of the test log.
        tarn::Lm_ImportData(tarn::test::HostFit());
        testing::internal::GetCapturedStdout();

        for (int r = 0; r < tarn::kYearSlots; ++r) {
            auto it = c.slots.find(r);
            // A slot not in the map must be exactly 0, which also shows that the -1 set above was
            // overwritten.
            double want = it == c.slots.end() ? 0.0 : it->second;
            EXPECT_EQ(Obs().hiv[r], want) << "series slot " << r;
            if (r == 0) continue;
            EXPECT_EQ(Obs().lm_cd4[r][3], want) << "band slot " << r;
            EXPECT_EQ(Obs().lm_cd4_all[r][3], want) << "second reading slot " << r;
        }
    }
}

// A missing file is told once with its full path and leaves the series zero.
TEST_F(Readers, MissingAndPresentFileMessages) {
    // Filled with 3 so that zeros afterwards prove the missing file cleared the series.
    for (int r = 0; r < tarn::kYearSlots; ++r) Obs().aids[r] = 3;
    testing::internal::CaptureStdout();
    tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().aids, "/AIDS.csv");
    // Written only after the first reading, which must therefore fail. The second reading goes to
    // hiv, so that the outcome of the first stays in aids for the checks.
    Write("AIDS.csv", "year,count\n1980,2\n");
    tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().hiv, "/AIDS.csv");
    std::string out = testing::internal::GetCapturedStdout();

    const std::string path = dir.string() + "/AIDS.csv";
    // Each message is forwarded as one string, and standard output holds the two joined in the
    // same order.
    std::vector<std::string> want = {"\n Cannot open " + path + " \n", "\n Reading " + path + " \n"};
    EXPECT_EQ(Forwarded(), want);
    EXPECT_EQ(out, want[0] + want[1]);
    for (int r = 0; r < tarn::kYearSlots; ++r) EXPECT_EQ(Obs().aids[r], 0.0) << r;
    EXPECT_EQ(Obs().hiv[1], 2.0);
}

}  // namespace
