// A whole preparation on small line lists: the files it writes (worked out by hand below),
// the mapping of columns and codes, the account of every row, and the output folder left
// as it was by a preparation that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../common/temp_dir.h"
#include "csv.h"
#include "dates.h"
#include "prepare.h"

namespace {

namespace fs = std::filesystem;
using tarn_linelist::PrepareRequest;
using tarn_linelist::PrepareResult;
using tarn_linelist::Prepare_Run;

// Binary mode keeps line ends as they are, so the exact comparisons below see every byte. A file
// that can't be opened reads as an empty string, which fails any comparison with real text.
std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file if it exists. The stream is a temporary that closes at the end of the
// statement, so the text is on disk before the next call reads it.
void Write(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Every file of a folder with its text, for comparing a folder before and after.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> files;
    // With an error code the iterator of a missing folder is simply at its end, so such a folder
    // gives an empty map instead of an exception. Folders get an entry too, so a stray empty one
    // also shows up as a difference.
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? Read(e.path()) : "<dir>";
    return files;
}

// Each test gets its own temporary folder, but repeated Run calls within one test share dir_/out.
// The tests of failed and repeated preparations depend on that.
class Prepare : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tarn::test::MakeTempDir("tarn_prepare"); }
    void TearDown() override { tarn::test::RemoveDir(dir_); }
    // Prepares text (a line list) with the configuration text config (may be empty).
    int Run(const std::string &text, const std::string &config, const std::string &by, bool strict = false) {
        // The list lies beside out, not in it, so rewriting it on every Run doesn't disturb a
        // Snapshot of out.
        Write(dir_ / "ll.csv", text);
        // The request only points at this object, so it must live until Prepare_Run returns. An
        // empty config text passes a null pointer, not an empty configuration.
        tarn_host::LoadedConfig l;
        if (!config.empty()) tarn_host::Load_Text(l, config, "prepare.toml", dir_);
        PrepareRequest req;
        req.linelist = (dir_ / "ll.csv").string();
        req.config = config.empty() ? nullptr : &l;
        req.out_dir = dir_ / "out";
        req.by = by;
        req.strict = strict;
        req.quiet = true;
        return Prepare_Run(req, result_);
    }
    fs::path dir_;
    PrepareResult result_;
};

// Nine people, diagnosed 2011 to 2013, extracted in 2014.  By hand:
//   2011: rows 1 (CD4 600), 2 (CD4 350), 3 (AIDS at diagnosis, CD4 30) -> HIV 3, CD4_1 1,
//         CD4_2 1, HIVAIDS 1, AIDS 1 (row 3), London band 1 of type 1: 1
//   2012: rows 4 (CD4 200, AIDS 2013, dies 2014), 5 (no CD4), 6 (CD4 199) -> HIV 3, CD4_3 1,
//         CD4_4 1; row 7 died before its diagnosis: excluded
//   2013: row 8 (CD4 500) -> HIV 1, CD4_1 1; AIDS 1 (row 4)
//   2014: row 9 (no date of diagnosis) is excluded; death of row 4 -> Dead 1
const char *kList =
    "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_aids,date_of_death\n"
    "1,M,MSM,2011-02-01,600,0,,\n"
    "2,F,HET,2011-06-30,350,0,,\n"
    "3,M,MSM,2011-09-15,30,1,2011-09-15,\n"
    "4,M,HET,2012-01-10,200,0,2013-04-01,2014-02-01\n"
    "5,F,HET,2012-05-05,,0,,\n"
    "6,M,MSM,2012-12-31,199,0,,\n"
    "7,M,MSM,2012-06-01,400,0,,2012-05-01\n"
    "8,F,MSM,2013-03-03,500,0,,\n"
    "9,M,MSM,,300,0,,2014-06-30\n";

// The list also fixes the CD4 limits, whose lower ends are inclusive: 500 counts in stage 1, 350
// in stage 2, 200 in stage 3 and 199 in stage 4.
TEST_F(Prepare, TheCountFilesAreTheOnesWorkedOutByHand) {
    ASSERT_EQ(Run(kList, "", ""), 0) << result_.failure;
    EXPECT_EQ(result_.rows_read, 9);
    EXPECT_EQ(result_.rows_used, 7);
    EXPECT_EQ(result_.rows_excluded, 2);
    EXPECT_EQ(result_.separator, ',');
    EXPECT_EQ(result_.first_year, 2011);
    // The period goes on past the last diagnosis, in 2013, to 2014, where the death of row 4 is
    // counted.
    EXPECT_EQ(result_.last_year, 2014);
    const fs::path t = dir_ / "out" / "total";
    // Every year of the period has a line, and a file without any case is still written, with
    // zeros. The stages needn't add up to HIV.csv: in 2011 row 3 is in HIVAIDS and not in stage 4
    // despite its CD4 of 30, and in 2012 row 5 has no CD4 count.
    const std::pair<const char *, const char *> files[] = {
        {"HIV.csv", "year,count\n2011,3\n2012,3\n2013,1\n2014,0\n"},
        {"HIV_CD4_1.csv", "year,count\n2011,1\n2012,0\n2013,1\n2014,0\n"},
        {"HIV_CD4_2.csv", "year,count\n2011,1\n2012,0\n2013,0\n2014,0\n"},
        {"HIV_CD4_3.csv", "year,count\n2011,0\n2012,1\n2013,0\n2014,0\n"},
        {"HIV_CD4_4.csv", "year,count\n2011,0\n2012,1\n2013,0\n2014,0\n"},
        {"HIVAIDS.csv", "year,count\n2011,1\n2012,0\n2013,0\n2014,0\n"},
        {"AIDS.csv", "year,count\n2011,1\n2012,0\n2013,1\n2014,0\n"},
        {"Dead.csv", "year,count\n2011,0\n2012,0\n2013,0\n2014,1\n"},
        {"Inf.csv", "year,count\n2011,0\n2012,0\n2013,0\n2014,0\n"},
        {"Dead_Und.csv", "year,count\n2011,0\n2012,0\n2013,0\n2014,0\n"},
        {"Emig.csv", "year,count\n2011,0\n2012,0\n2013,0\n2014,0\n"},
        {"HIV_CD4_LM_1_0.csv", "year,count\n2011,0\n2012,0\n2013,0\n2014,0\n"},
        {"HIV_CD4_LM_1_1.csv", "year,count\n2011,1\n2012,0\n2013,0\n2014,0\n"},
    };
    for (const auto &[name, text] : files) EXPECT_EQ(Read(t / name), text) << name;
    // In this list the id equals the number of the data row, so the leading 7 and 9 fit either.
    // The reason and the column that caused it follow.
    const std::string excluded = Read(dir_ / "out" / "prepare-excluded.csv");
    EXPECT_NE(excluded.find("7,death_before_diagnosis,\"date_of_death\""), std::string::npos) << excluded;
    EXPECT_NE(excluded.find("9,diagnosis_date_missing,\"date_of_diagnosis\""), std::string::npos) << excluded;
    // The summary accounts for every row: 2012 read 4, used 3, one death before diagnosis.
    const std::string summary = Read(dir_ / "out" / "prepare-summary.csv");
    // The closing 2 and 0.667 agree with two of the three used rows, 4 and 6, having a CD4 count:
    // 2 / 3 = 0.667.
    EXPECT_NE(summary.find("\"total\",total,2012,4,3,1,0,0,0,0,0,0,1,0,2,0.667\n"), std::string::npos) << summary;
    // Row 9 has no date of diagnosis and so no year; it is accounted for under "unknown" as 1
    // read, 0 used, 1 excluded.
    EXPECT_NE(summary.find("\"total\",total,unknown,1,0,1,1,"), std::string::npos) << summary;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "prepare-report.html"));
    // The tarn.toml is a usable configuration of the period of the data.
    std::vector<std::string> errors;
    tarn_host::Config_Load(t / "tarn.toml", errors);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
}

TEST_F(Prepare, StrataSplitTheTotal) {
    ASSERT_EQ(Run(kList, "", "transmission,sex"), 0) << result_.failure;
    // MSM: M 2011 (rows 1, 3), 2012 (row 6); F 2013 (row 8); HET: F 2011, 2012; M 2012.
    EXPECT_EQ(result_.populations, 5);
    // The five populations are these four strata and the total. Each stratum covers the whole
    // period 2011 to 2014, and together they give the total's HIV counts: 2 + 0 + 1 + 0 = 3 in
    // 2011, 1 + 0 + 1 + 1 = 3 in 2012. Folder names follow the order of the columns in `by`.
    EXPECT_EQ(Read(dir_ / "out" / "transmission-MSM_sex-M" / "HIV.csv"), "year,count\n2011,2\n2012,1\n2013,0\n2014,0\n");
    EXPECT_EQ(Read(dir_ / "out" / "transmission-MSM_sex-F" / "HIV.csv"), "year,count\n2011,0\n2012,0\n2013,1\n2014,0\n");
    EXPECT_EQ(Read(dir_ / "out" / "transmission-HET_sex-F" / "HIV.csv"), "year,count\n2011,1\n2012,1\n2013,0\n2014,0\n");
    EXPECT_EQ(Read(dir_ / "out" / "transmission-HET_sex-M" / "HIV.csv"), "year,count\n2011,0\n2012,1\n2013,0\n2014,0\n");
}

TEST_F(Prepare, AStratumWithoutAUsedRowHasNoFolder) {
    // The only IDU row lacks its date of diagnosis and is excluded, which leaves the total and MSM
    // as the two populations. The summary still lists IDU, with the folder field empty.
    ASSERT_EQ(Run("date_of_diagnosis,transmission\n2011-01-01,MSM\n2012-01-01,MSM\n,IDU\n", "", "transmission"), 0)
        << result_.failure;
    EXPECT_EQ(result_.populations, 2);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "transmission-IDU"));
    EXPECT_NE(Read(dir_ / "out" / "prepare-summary.csv").find("\"transmission=IDU\",,unknown,1,0,1,1,"), std::string::npos);
}

TEST_F(Prepare, ColumnsAndCodesAreMappedFromTheConfiguration) {
    // Semicolons, other column names, coded values and a quoted cell holding the separator.
    const char *list =
        "Nr;Geschlecht;Gruppe;Diagnose;CD4;AIDS\n"
        "1;m;1;2011-02-01;600;nein\n"
        "2;w;2;2011-06-30;350;nein\n"
        "3;m;\"1\";2012-09-15;30;ja\n";
    // In columns the program's name is on the left and the list's on the right; in recode each of
    // the program's values takes a list of the codes that stand for it.
    const char *config =
        "[linelist]\n"
        "columns = { sex = \"Geschlecht\", transmission = \"Gruppe\", date_of_diagnosis = \"Diagnose\", "
        "cd4_at_diagnosis = \"CD4\", aids_at_diagnosis = \"AIDS\" }\n"
        "recode = { transmission = { MSM = [\"1\"], HET = [\"2\"] }, aids_at_diagnosis = { 1 = [\"ja\"], 0 = [\"nein\"] } }\n"
        "[fit]\n"
        "distribution = \"poisson\"\n";
    // The strata are asked for by the program's column name, not "Gruppe", and their folders carry
    // the recoded values. The quoted "1" of row 3 is recoded like the bare 1 of row 1, so both
    // count as MSM.
    ASSERT_EQ(Run(list, config, "transmission"), 0) << result_.failure;
    EXPECT_EQ(result_.separator, ';');
    EXPECT_EQ(Read(dir_ / "out" / "transmission-MSM" / "HIV.csv"), "year,count\n2011,1\n2012,1\n");
    EXPECT_EQ(Read(dir_ / "out" / "transmission-MSM" / "HIVAIDS.csv"), "year,count\n2011,0\n2012,1\n");
    // The configuration's other keys go into every tarn.toml.
    EXPECT_NE(Read(dir_ / "out" / "transmission-HET" / "tarn.toml").find("distribution = \"poisson\""), std::string::npos);
}

TEST_F(Prepare, AFailedPreparationLeavesTheOutputFolderAsItWas) {
    // A successful run comes first, so that there is an output folder with content for the
    // failures to leave alone.
    ASSERT_EQ(Run(kList, "", "transmission"), 0) << result_.failure;
    const auto before = Snapshot(dir_ / "out");
    struct Failing {
        const char *what, *list, *config, *by;
        bool strict;
        int code;
        const char *message;
    };
    // Code 2 goes with a bad option or configuration key, code 3 with a list that can't be
    // prepared as asked. The strict case uses the same list that succeeded above, so only the flag
    // makes it fail. The period is the difference of the years: 2011 - 1950 = 61.
    const Failing cases[] = {
        {"strict and an excluded row", kList, "", "transmission", true, 3, "row 7, column date_of_death: died before"},
        {"no date of diagnosis column", "id,sex\n1,M\n", "", "", false, 3, "no column date_of_diagnosis"},
        {"a row with a cell too many", "date_of_diagnosis,sex\n2011,M\n2012,F,x\n", "", "", false, 3, "row 2 has 3 cells"},
        {"a mapped column missing", kList, "[linelist]\ncolumns = { sex = \"Gender\" }\n", "", false, 3, "Gender"},
        {"an unknown --by column", kList, "", "colour", false, 2, "--by colour"},
        {"a bad configuration key", kList, "[linelist]\naids_window_days = -1\n", "", false, 2, "aids_window_days"},
        {"too long a period", "date_of_diagnosis\n1950\n2011\n", "", "", false, 3, "spans 61 years"},
        {"a quote never closed", "date_of_diagnosis,sex\n2011,\"M\n", "", "", false, 3, "not closed"},
    };
    for (const Failing &c : cases) {
        EXPECT_EQ(Run(c.list, c.config, c.by, c.strict), c.code) << c.what;
        EXPECT_NE(result_.failure.find(c.message), std::string::npos) << c.what << ": " << result_.failure;
        // Compares names and contents, but only inside out; a work folder would lie next to it,
        // hence the separate look through dir_.
        EXPECT_EQ(Snapshot(dir_ / "out"), before) << c.what;
        // No work folder is left behind.
        for (const auto &e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".out.tarn-prepare"), std::string::npos) << c.what;
    }
}

TEST_F(Prepare, APreparationReplacesTheFoldersOfTheOneBefore) {
    ASSERT_EQ(Run(kList, "", "transmission"), 0) << result_.failure;
    Write(dir_ / "out" / "notes.txt", "mine");
    // Without this check, the folder's absence after the second run would prove nothing.
    ASSERT_TRUE(fs::is_directory(dir_ / "out" / "transmission-HET"));
    ASSERT_EQ(Run(kList, "", "sex"), 0) << result_.failure;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "transmission-HET"));   // the earlier strata are gone
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "sex-F"));
    EXPECT_EQ(Read(dir_ / "out" / "notes.txt"), "mine");            // what the user put there stays
}

TEST(LineListCsv, SeparatorsQuotesAndLineEnds) {
    const std::string dir = tarn::test::MakeTempDir("tarn_csv");
    // The byte order mark is a literal of its own because a hex escape would take the following
    // "a" as another digit. The text also has CRLF ends, a blank line, doubled quotes, a line feed
    // within quotes and an empty last cell.
    Write(fs::path(dir) / "a.csv",
          "\xEF\xBB\xBF" "a;b;c\r\n1;\"x;y\";\"he said \"\"hi\"\"\"\r\n\r\n2;\"two\nlines\";\n");
    tarn_linelist::CsvReader r;
    std::string error;
    ASSERT_TRUE(r.Open(dir + "/a.csv", error)) << error;
    EXPECT_EQ(r.Separator(), ';');
    EXPECT_EQ(r.Header(), (std::vector<std::string>{"a", "b", "c"}));
    std::vector<std::string_view> f;
    ASSERT_TRUE(r.Next(f, error)) << error;
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.end()), (std::vector<std::string>{"1", "x;y", "he said \"hi\""}));
    ASSERT_TRUE(r.Next(f, error)) << error;
    // Neither the header, the blank line nor the line feed within quotes counts as a row.
    EXPECT_EQ(r.Row(), 2);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.end()), (std::vector<std::string>{"2", "two\nlines", ""}));
    // Next returns false both at the end and on an error; only the empty error text tells that
    // this is the end.
    EXPECT_FALSE(r.Next(f, error));
    EXPECT_TRUE(error.empty()) << error;
    // Commas lead here by two to one; in the next line the only comma is inside quotes and the
    // semicolons win.
    EXPECT_EQ(tarn_linelist::Csv_DetectSeparator("a,b;c,d"), ',');
    EXPECT_EQ(tarn_linelist::Csv_DetectSeparator("\"a,b\";c;d"), ';');
    tarn::test::RemoveDir(dir);
}

TEST(LineListDates, TheFormsOfADate) {
    struct Case {
        const char *text;
        bool ok;
        int year;
        double t;   // NaN: not checked
    };
    // A full date stands for the middle of its day: 2010-01-01 is 0.5 of 365 days into the year,
    // and 2012-12-31 is 365.5 of 366 in a leap year. A bare year is its middle, 1996.5, and a
    // decimal year is taken as it is. Empty text is accepted as no date, with year 0.
    const Case cases[] = {
        {"2010-01-01", true, 2010, 2010 + 0.5 / 365}, {"2012-12-31", true, 2012, 2012 + 365.5 / 366},
        {"2012-02-29", true, 2012, NAN},              {"2011-02-29", false, 0, NAN},
        {"2011-13-01", false, 0, NAN},                {"1996", true, 1996, 1996.5},
        {"1996.25", true, 1996, 1996.25},             {"1996-07", true, 1996, NAN},
        {" 2001-05-05 ", true, 2001, NAN},            {"05/05/2001", false, 0, NAN},
        {"2101-01-01", false, 0, NAN},                {"", true, 0, NAN},
    };
    for (const Case &c : cases) {
        tarn_linelist::CaseDate d;
        std::string what;
        EXPECT_EQ(tarn_linelist::Date_Parse(c.text, d, what), c.ok) << c.text;
        EXPECT_EQ(d.year, c.year) << c.text;
        if (!std::isnan(c.t)) EXPECT_NEAR(d.t, c.t, 1e-12) << c.text;
        // A refusal has to quote the text; its first four characters are enough to look for.
        if (!c.ok) EXPECT_NE(what.find(std::string(c.text).substr(0, 4)), std::string::npos) << what;
        // A date written back reads as the same day.
        if (c.ok && d.precision == tarn_linelist::CaseDate::kDay) {
            tarn_linelist::CaseDate back;
            ASSERT_TRUE(tarn_linelist::Date_Parse(tarn_linelist::Date_Text(d), back, what)) << c.text;
            // Exact equality is meant here, unlike the tolerance above: the same day has to give
            // the identical number.
            EXPECT_EQ(back.t, d.t) << c.text << " -> " << tarn_linelist::Date_Text(d);
        }
    }
}

}  // namespace
