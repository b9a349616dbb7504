// The reporting delay in a preparation: a line list whose delays are the worked case of the
// estimator's tests gives its inflated counts in the count files, the factors in
// reporting-delay.csv, and a line list without delays gives the files of a preparation
// without the adjustment, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/temp_dir.h"
#include "execute.h"
#include "linelist/delay_step.h"
#include "linelist/prepare.h"

namespace tarn_linelist {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rows diagnosed on the 15th of the middle month of quarter `quarter` (0: 2020Q1, -1: 2019Q4),
// notified `delay` quarters later, with a CD4 count of 600 (category 1) and no AIDS.
struct Cell {
    int quarter, delay, count;
};

std::string LineList(const std::vector<Cell> &cells) {
    std::ostringstream out;
    out << "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_notification\n";
    int id = 0;
    char d[16], n[16];
    auto date = [](char *b, int month) { std::snprintf(b, 16, "%04d-%02d-15", month / 12, month % 12 + 1); };
    for (const Cell &c : cells)
        for (int i = 0; i < c.count; ++i) {
            date(d, 2020 * 12 + 3 * c.quarter + 1);
            date(n, 2020 * 12 + 3 * (c.quarter + c.delay) + 1);
            out << ++id << ",M,MSM," << d << ",600,0," << n << "\n";
        }
    return out.str();
}

// The worked case of delay_test.cpp: 24 cases of 2020 give 27.25.
const std::vector<Cell> kHandCase = {{0, 0, 4}, {0, 1, 2}, {0, 2, 2}, {0, 3, 1}, {1, 0, 3}, {1, 1, 3},
                                     {1, 2, 1}, {2, 0, 5}, {2, 1, 1}, {3, 0, 2}};

class PrepareDelay : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tarn::test::MakeTempDir("tarn_prepare_delay"); }
    void TearDown() override { tarn::test::RemoveDir(dir_); }

    // Prepares the line list with [adjust] as given into DIR/name; the exit code.
    int Prepare(const std::string &linelist, const std::string &adjust, const std::string &name) {
        const fs::path csv = fs::path(dir_) / (name + ".csv");
        std::ofstream(csv) << linelist;
        const std::string text = "[period]\nfirst_year = 2019\n[linelist]\nextraction_date = \"2020-12-31\"\n" + adjust;
        tarn_host::LoadedConfig config;
        tarn_host::Load_Text(config, text, "test.toml", dir_);
        PrepareRequest req;
        req.linelist = csv.string();
        req.config = &config;
        req.out_dir = fs::path(dir_) / name;
        req.quiet = true;
        PrepareResult result;
        const int code = Prepare_Run(req, result);
        failure_ = result.failure;
        return code;
    }
    std::string dir_, failure_;
};

TEST_F(PrepareDelay, InflatesTheDiagnosesOfTheYearsTheDelaysReach) {
    const std::string adjust = "[adjust]\nreporting_delay = true\nlongest_delay = 2\n";
    ASSERT_EQ(Prepare(LineList(kHandCase), adjust, "on"), 0) << failure_;
    ASSERT_EQ(Prepare(LineList(kHandCase), "", "off"), 0) << failure_;
    const fs::path on = fs::path(dir_) / "on/total", off = fs::path(dir_) / "off/total";
    EXPECT_EQ(Read(off / "HIV.csv"), "year,count\n2019,0\n2020,24\n");
    EXPECT_EQ(Read(on / "HIV.csv"), "year,count\n2019,0\n2020,27.250000\n");
    EXPECT_EQ(Read(on / "HIV_CD4_1.csv"), "year,count\n2019,0\n2020,27.250000\n");
    const std::string table = Read(on / "reporting-delay.csv");
    EXPECT_EQ(table.substr(0, table.find("\n\n")),
              "year,notified,adjusted,factor,factor_lower,factor_upper\n2020,24,27.250000,1.135417,1.013364,1.272169");
    EXPECT_NE(table.find("delay,probability\n0,0.533333\n1,0.266667\n2,0.200000\n"), std::string::npos) << table;
    // exp(-/+ 1.96 sqrt(2.5) / 27.25) around 27.25 / 24, as worked in delay_test.cpp.
    // The folder's configuration runs the counts as they are: it does not adjust again.
    EXPECT_EQ(Read(on / "tarn.toml"), Read(off / "tarn.toml"));
    EXPECT_FALSE(fs::exists(off / "reporting-delay.csv"));
}

TEST_F(PrepareDelay, WithoutDelaysTheFilesAreThoseOfNoAdjustment) {
    const std::vector<Cell> at_once = {{-4, 0, 3}, {-3, 0, 1}, {-2, 0, 6}, {-1, 0, 2},
                                       {0, 0, 5},  {1, 0, 3},  {2, 0, 4},  {3, 0, 2}};
    ASSERT_EQ(Prepare(LineList(at_once), "[adjust]\nreporting_delay = true\nlongest_delay = 4\n", "on"), 0) << failure_;
    ASSERT_EQ(Prepare(LineList(at_once), "[adjust]\nreporting_delay = false\n", "off"), 0) << failure_;
    const fs::path on = fs::path(dir_) / "on", off = fs::path(dir_) / "off";
    int compared = 0;
    for (const auto &e : fs::recursive_directory_iterator(off)) {
        if (!e.is_regular_file() || e.path().filename() == "prepare-report.html") continue;  // it has the time
        const fs::path rel = fs::relative(e.path(), off);
        EXPECT_EQ(Read(on / rel), Read(e.path())) << rel;
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

TEST_F(PrepareDelay, ATooShortHistoryFailsNamingThePopulation) {
    const std::vector<Cell> last_quarter = {{3, 0, 5}};
    EXPECT_EQ(Prepare(LineList(last_quarter), "[adjust]\nreporting_delay = true\n", "short"), 3);
    EXPECT_NE(failure_.find("[adjust] reporting_delay, total: no case diagnosed early enough"), std::string::npos)
        << failure_;
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "short"));
}

TEST(DelayMonth, DatesToMonths) {
    struct Case {
        CaseDate date;
        int month;
    };
    // The middle of a day, as the reader writes dates: day 31 of January is January, day 60
    // of a leap year is February 29.
    const Case table[] = {
        {{2021 + 30.5 / 365, 2021, CaseDate::kDay}, 2021 * 12 + 0},
        {{2021 + 31.5 / 365, 2021, CaseDate::kDay}, 2021 * 12 + 1},
        {{2020 + 59.5 / 366, 2020, CaseDate::kDay}, 2020 * 12 + 1},
        {{2020 + 365.5 / 366, 2020, CaseDate::kDay}, 2020 * 12 + 11},
        {{2020.5, 2020, CaseDate::kYear}, -1},
        {{}, -1},
    };
    for (const Case &c : table) EXPECT_EQ(Delay_MonthOf(c.date), c.month) << c.date.t;
}

}  // namespace
}  // namespace tarn_linelist
