// The adjustments in a preparation.  The reporting delay: a line list whose delays are the
// worked case of the estimator's tests gives its inflated counts in the count files and the
// factors in reporting-delay.csv, and a line list without delays gives the files of a
// preparation without the adjustment, byte for byte.  The imputation of missing CD4 counts: M
// completed data sets per population, each giving every diagnosis without AIDS at diagnosis a
// category, the same for a seed, and the population's own files when no count is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/csv_table.h"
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

class PrepareAdjust : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tarn::test::MakeTempDir("tarn_prepare_adjust"); }
    void TearDown() override { tarn::test::RemoveDir(dir_); }

    // Prepares the line list with the configuration `config` (after an extraction at the end
    // of 2020) into DIR/name; the exit code.
    int Prepare(const std::string &linelist, const std::string &config, const std::string &name,
                const std::string &by = "") {
        const fs::path csv = fs::path(dir_) / (name + ".csv");
        std::ofstream(csv) << linelist;
        tarn_host::LoadedConfig loaded;
        tarn_host::Load_Text(loaded, "[linelist]\nextraction_date = \"2020-12-31\"\n" + config, "test.toml", dir_);
        PrepareRequest req;
        req.linelist = csv.string();
        req.config = &loaded;
        req.out_dir = fs::path(dir_) / name;
        req.by = by;
        req.quiet = true;
        PrepareResult result;
        const int code = Prepare_Run(req, result);
        failure_ = result.failure;
        return code;
    }

    static double Count(const fs::path &file, int year) {
        const tarn::test::CsvTable t = tarn::test::ReadCsvTable(file.string());
        for (const auto &row : t.rows)
            if (std::stoi(row[0]) == year) return std::stod(row[1]);
        return -1;
    }
    std::string dir_, failure_;
};

// Rows diagnosed on the 15th of the middle month of quarter `quarter` (0: 2020Q1, -1: 2019Q4),
// notified `delay` quarters later, with a CD4 count of 600 (category 1) and no AIDS.
struct Cell {
    int quarter, delay, count;
};

std::string DelayLineList(const std::vector<Cell> &cells) {
    std::ostringstream out;
    out << "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_notification\n";
    int id = 0;
    char d[32], n[32];
    auto date = [](char *b, int month) { std::snprintf(b, 32, "%04d-%02d-15", month / 12, month % 12 + 1); };
    for (const Cell &c : cells)
        for (int i = 0; i < c.count; ++i) {
            date(d, 2020 * 12 + 3 * c.quarter + 1);
            date(n, 2020 * 12 + 3 * (c.quarter + c.delay) + 1);
            out << ++id << ",M,MSM," << d << ",600,0," << n << "\n";
        }
    return out.str();
}

// The delay's line lists start in 2020; the model period in 2019.
const std::string kPeriod = "[period]\nfirst_year = 2019\n";

// The worked case of delay_test.cpp: 24 cases of 2020 give 27.25.
const std::vector<Cell> kHandCase = {{0, 0, 4}, {0, 1, 2}, {0, 2, 2}, {0, 3, 1}, {1, 0, 3}, {1, 1, 3},
                                     {1, 2, 1}, {2, 0, 5}, {2, 1, 1}, {3, 0, 2}};

TEST_F(PrepareAdjust, InflatesTheDiagnosesOfTheYearsTheDelaysReach) {
    const std::string adjust = "[adjust]\nreporting_delay = true\nlongest_delay = 2\n";
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + adjust, "on"), 0) << failure_;
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod, "off"), 0) << failure_;
    const fs::path on = fs::path(dir_) / "on/total", off = fs::path(dir_) / "off/total";
    EXPECT_EQ(Read(off / "HIV.csv"), "year,count\n2019,0\n2020,24\n2021,0\n");
    EXPECT_EQ(Read(on / "HIV.csv"), "year,count\n2019,0\n2020,27.250000\n2021,0\n");
    EXPECT_EQ(Read(on / "HIV_CD4_1.csv"), "year,count\n2019,0\n2020,27.250000\n2021,0\n");
    const std::string table = Read(on / "reporting-delay.csv");
    EXPECT_EQ(table.substr(0, table.find("\n\n")),
              "year,notified,adjusted,factor,factor_lower,factor_upper\n2020,24,27.250000,1.135417,1.013364,1.272169");
    EXPECT_NE(table.find("delay,probability\n0,0.533333\n1,0.266667\n2,0.200000\n"), std::string::npos) << table;
    // exp(-/+ 1.96 sqrt(2.5) / 27.25) around 27.25 / 24, as worked in delay_test.cpp.
    // The folder's configuration runs the counts as they are: it does not adjust again.
    EXPECT_EQ(Read(on / "tarn.toml"), Read(off / "tarn.toml"));
    EXPECT_FALSE(fs::exists(off / "reporting-delay.csv"));
    // The report shows the adjustment; without it, nothing of it.
    const std::string report = Read(fs::path(dir_) / "on/prepare-report.html");
    EXPECT_NE(report.find("Diagnoses notified and adjusted for the reporting delay: total"), std::string::npos);
    EXPECT_NE(report.find("Reporting delay at the extraction: total"), std::string::npos);
    EXPECT_EQ(Read(fs::path(dir_) / "off/prepare-report.html").find("Adjustments"), std::string::npos);
}

TEST_F(PrepareAdjust, WithoutDelaysTheFilesAreThoseOfNoAdjustment) {
    const std::vector<Cell> at_once = {{-4, 0, 3}, {-3, 0, 1}, {-2, 0, 6}, {-1, 0, 2},
                                       {0, 0, 5},  {1, 0, 3},  {2, 0, 4},  {3, 0, 2}};
    ASSERT_EQ(Prepare(DelayLineList(at_once), kPeriod + "[adjust]\nreporting_delay = true\nlongest_delay = 4\n", "on"), 0) << failure_;
    ASSERT_EQ(Prepare(DelayLineList(at_once), kPeriod + "[adjust]\nreporting_delay = false\n", "off"), 0) << failure_;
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

TEST_F(PrepareAdjust, ATooShortHistoryFailsNamingThePopulation) {
    const std::vector<Cell> last_quarter = {{3, 0, 5}};
    EXPECT_EQ(Prepare(DelayLineList(last_quarter), kPeriod + "[adjust]\nreporting_delay = true\n", "short"), 3);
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

// Six years of 150 diagnoses, two transmission groups, counts spread over the categories,
// one in ten with AIDS at diagnosis; `missing_every` > 0 leaves every such row of the MSM
// group without a count.
std::string CountsLineList(int missing_every) {
    std::ostringstream out;
    out << "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_notification\n";
    unsigned state = 12345;
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
    int id = 0;
    for (int year = 2015; year <= 2020; ++year)
        for (int i = 0; i < 150; ++i) {
            const bool msm = i % 2 == 0, aids = i % 10 == 3;
            const int cd4 = static_cast<int>(next() % 900) + (msm ? 50 : 0);
            const bool lost = missing_every > 0 && msm && i % missing_every == 0;
            out << ++id << "," << (i % 3 ? "M" : "F") << "," << (msm ? "MSM" : "HET") << "," << year << "-06-15,"
                << (lost ? "" : std::to_string(cd4)) << "," << (aids ? 1 : 0) << "," << year << "-06-15\n";
        }
    return out.str();
}

const char *kImpute = "[adjust]\nimpute_cd4 = { imputations = 3, covariates = [\"sex\", \"transmission\"], seed = 5 }\n";

TEST_F(PrepareAdjust, EveryDiagnosisWithoutAidsGetsACategoryInEachDataSet) {
    ASSERT_EQ(Prepare(CountsLineList(3), kImpute, "a", "transmission"), 0) << failure_;
    for (const char *pop : {"total", "transmission-MSM", "transmission-HET"}) {
        const fs::path base = fs::path(dir_) / "a" / pop;
        ASSERT_TRUE(fs::exists(base / "cd4-imputation.csv")) << pop;
        for (const char *m : {"imputation-01", "imputation-02", "imputation-03"}) {
            const fs::path set = base / m;
            EXPECT_EQ(Read(set / "HIV.csv"), Read(base / "HIV.csv")) << set;
            EXPECT_EQ(Read(set / "HIVAIDS.csv"), Read(base / "HIVAIDS.csv")) << set;
            for (int year = 2015; year <= 2020; ++year) {
                double by_category = 0, observed = 0;
                for (int k = 1; k <= 4; ++k) {
                    const std::string f = "HIV_CD4_" + std::to_string(k) + ".csv";
                    by_category += Count(set / f, year);
                    observed += Count(base / f, year);
                }
                const double without_aids = Count(base / "HIV.csv", year) - Count(base / "HIVAIDS.csv", year);
                EXPECT_EQ(by_category, without_aids) << set << " " << year;
                if (std::string(pop) != "transmission-HET") {
                    EXPECT_LT(observed, without_aids) << set << " " << year;
                }
            }
        }
    }
    const std::string report = Read(fs::path(dir_) / "a/prepare-report.html");
    for (const char *title : {"Diagnoses without a CD4 count: transmission=MSM", "CD4 categories, observed and imputed: total"})
        EXPECT_NE(report.find(title), std::string::npos) << title;
    // The data sets differ from one another, and the same seed gives them again.
    const fs::path msm = fs::path(dir_) / "a/transmission-MSM";
    EXPECT_NE(Read(msm / "imputation-01/HIV_CD4_1.csv") + Read(msm / "imputation-01/HIV_CD4_4.csv"),
              Read(msm / "imputation-02/HIV_CD4_1.csv") + Read(msm / "imputation-02/HIV_CD4_4.csv"));
    ASSERT_EQ(Prepare(CountsLineList(3), kImpute, "b", "transmission"), 0) << failure_;
    for (int k = 1; k <= 4; ++k) {
        const std::string f = "imputation-02/HIV_CD4_" + std::to_string(k) + ".csv";
        EXPECT_EQ(Read(fs::path(dir_) / "b/transmission-MSM" / f), Read(msm / f)) << f;
    }
}

TEST_F(PrepareAdjust, WithEveryCountKnownTheDataSetsAreThePopulationsFiles) {
    ASSERT_EQ(Prepare(CountsLineList(0), kImpute, "c", "transmission"), 0) << failure_;
    const fs::path base = fs::path(dir_) / "c/total";
    for (const auto &e : fs::directory_iterator(base)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.rfind("HIV", 0) != 0) continue;
        EXPECT_EQ(Read(base / "imputation-03" / name), Read(e.path())) << name;
    }
}

TEST_F(PrepareAdjust, RefusesCovariatesThatAreNotGroupingColumns) {
    EXPECT_EQ(Prepare(CountsLineList(3), "[adjust]\nimpute_cd4 = { covariates = [\"date_of_death\"] }\n", "d", "transmission"), 2);
    EXPECT_NE(failure_.find("impute_cd4 covariates: each must be one of sex"), std::string::npos) << failure_;
    EXPECT_EQ(Prepare(CountsLineList(3), "[adjust]\nimpute_cd4 = { imputations = 1 }\n", "e", "transmission"), 2);
    EXPECT_NE(failure_.find("from 2 to 200"), std::string::npos) << failure_;
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "d"));
}

}  // namespace
}  // namespace tarn_linelist
