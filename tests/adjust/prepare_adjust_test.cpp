// The adjustments in a preparation.  The reporting delay: a line list whose delays are the
// worked case of the estimator's tests gives its inflated counts in the count files and the
// factors in reporting-delay.csv, and a line list without delays gives the files of a
// preparation without the adjustment, byte for byte.  The imputation of missing CD4 counts: M
// completed data sets per population, each giving every diagnosis without AIDS at diagnosis a
// category, the same for a seed, and the population's own files when no count is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

// The files of a folder (not its subfolders) by name.
std::map<std::string, std::string> Files(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = Read(e.path());
    return files;
}

const std::string kDraws = "[adjust]\nreporting_delay = true\nlongest_delay = 2\ndelay_draws = { draws = 4, seed = 9 }\n";

TEST_F(PrepareAdjust, DelayDrawsGiveEachDataSetItsOwnFactors) {
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + kDraws, "d"), 0) << failure_;
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + "[adjust]\nreporting_delay = true\nlongest_delay = 2\n", "point"), 0)
        << failure_;
    const fs::path d = fs::path(dir_) / "d/total";
    // The population's own folder keeps the point estimate's counts.
    EXPECT_EQ(Files(d), Files(fs::path(dir_) / "point/total"));
    std::set<std::string> counts_2020;
    for (const char *m : {"imputation-01", "imputation-02", "imputation-03", "imputation-04"}) {
        SCOPED_TRACE(m);
        const fs::path set = d / m;
        // 24 diagnoses of 2020 inflated by the data set's factor; every one has a count of
        // category 1, and none AIDS at diagnosis: the files inflate alike.
        const double hiv = Count(set / "HIV.csv", 2020);
        EXPECT_GT(hiv, 24.0);
        EXPECT_EQ(Read(set / "HIV_CD4_1.csv"), Read(set / "HIV.csv"));
        EXPECT_EQ(Count(set / "HIV.csv", 2019), 0.0);
        EXPECT_EQ(Read(set / "AIDS.csv"), Read(d / "AIDS.csv"));
        EXPECT_EQ(Read(set / "tarn.toml"), Read(d / "tarn.toml"));
        counts_2020.insert(Read(set / "HIV.csv"));
    }
    EXPECT_EQ(counts_2020.size(), 4u);
    EXPECT_FALSE(fs::exists(d / "imputation-05"));
    // The same seed gives the same data sets; another seed others.
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + kDraws, "again"), 0) << failure_;
    ASSERT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + "[adjust]\nreporting_delay = true\nlongest_delay = 2\n"
                                                          "delay_draws = { draws = 4, seed = 10 }\n", "other"), 0)
        << failure_;
    EXPECT_EQ(Files(fs::path(dir_) / "again/total/imputation-03"), Files(d / "imputation-03"));
    EXPECT_NE(Read(fs::path(dir_) / "other/total/imputation-03/HIV.csv"), Read(d / "imputation-03/HIV.csv"));
}

TEST_F(PrepareAdjust, WithoutDelaysEveryDrawIsTheObservedCounts) {
    const std::vector<Cell> at_once = {{-4, 0, 3}, {-3, 0, 1}, {-2, 0, 6}, {-1, 0, 2},
                                       {0, 0, 5},  {1, 0, 3},  {2, 0, 4},  {3, 0, 2}};
    ASSERT_EQ(Prepare(DelayLineList(at_once), kPeriod + "[adjust]\nreporting_delay = true\nlongest_delay = 4\n"
                                                        "delay_draws = { draws = 3 }\n", "z"), 0)
        << failure_;
    const fs::path base = fs::path(dir_) / "z/total";
    std::map<std::string, std::string> counts = Files(base);
    counts.erase("reporting-delay.csv");
    for (const char *m : {"imputation-01", "imputation-02", "imputation-03"}) EXPECT_EQ(Files(base / m), counts) << m;
}

// Four years of quarters (2017-2020), each with 6 diagnoses notified at once, 3 a quarter
// later and 2 two quarters later (those not notified by the extraction at the end of 2020
// left out); counts of every category, every third row without one, none with AIDS.
std::string DelayedCountsLineList() {
    std::ostringstream out;
    out << "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_notification\n";
    const int kCd4[] = {650, 420, 260, 90};
    int id = 0;
    char d[32], n[32];
    auto date = [](char *b, int month) { std::snprintf(b, 32, "%04d-%02d-15", month / 12, month % 12 + 1); };
    for (int q = -12; q <= 3; ++q)
        for (int delay : {0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 2}) {
            if (q + delay > 3) continue;
            date(d, 2020 * 12 + 3 * q + 1);
            date(n, 2020 * 12 + 3 * (q + delay) + 1);
            ++id;
            out << id << "," << (id % 2 ? "M" : "F") << ",MSM," << d << ","
                << (id % 3 == 0 ? std::string() : std::to_string(kCd4[id % 4])) << ",0," << n << "\n";
        }
    return out.str();
}

TEST_F(PrepareAdjust, ImputedCategoriesAreInflatedByTheirDataSetsDraw) {
    const std::string both = "[period]\nfirst_year = 2017\n[adjust]\nreporting_delay = true\nlongest_delay = 2\n"
                             "impute_cd4 = { imputations = 3, covariates = [\"sex\"], seed = 2 }\n";
    ASSERT_EQ(Prepare(DelayedCountsLineList(), both, "both"), 0) << failure_;
    const fs::path base = fs::path(dir_) / "both/total";
    std::set<double> hiv_2020;
    for (const char *m : {"imputation-01", "imputation-02", "imputation-03"}) {
        const fs::path set = base / m;
        // Every diagnosis has a category in the data set, and the categories are inflated by
        // the data set's own factor, as its diagnoses are.
        for (int year = 2017; year <= 2020; ++year) {
            double by_category = 0;
            for (int k = 1; k <= 4; ++k) by_category += Count(set / ("HIV_CD4_" + std::to_string(k) + ".csv"), year);
            EXPECT_NEAR(by_category, Count(set / "HIV.csv", year), 1e-5) << m << " " << year;
        }
        hiv_2020.insert(Count(set / "HIV.csv", 2020));
    }
    EXPECT_EQ(hiv_2020.size(), 3u);
    // delay_draws beside impute_cd4 sets the delay's seed; the data sets are the imputations.
    ASSERT_EQ(Prepare(DelayedCountsLineList(), both + "delay_draws = { draws = 3, seed = 8 }\n", "seeded"), 0) << failure_;
    const fs::path seeded = fs::path(dir_) / "seeded/total";
    EXPECT_NE(Read(seeded / "imputation-02/HIV.csv"), Read(base / "imputation-02/HIV.csv"));
    EXPECT_FALSE(fs::exists(seeded / "imputation-04"));
}

TEST_F(PrepareAdjust, RefusesDelayDrawsThatDoNotFit) {
    struct Case {
        const char *adjust, *message;
    };
    const Case table[] = {
        {"delay_draws = { draws = 5 }\n", "delay_draws: draws of the reporting delay need reporting_delay = true"},
        {"reporting_delay = true\ndelay_draws = { draws = 1 }\n", "delay_draws draws: must be a whole number from 2 to 200"},
        {"reporting_delay = true\ndelay_draws = { seed = -1 }\n", "delay_draws seed: must be a whole number, 0 or more"},
        {"reporting_delay = true\ndelay_draws = { runs = 3 }\n", "runs is not one of draws, seed"},
        {"reporting_delay = true\ndelay_draws = 5\n", "delay_draws: must be a table"},
        {"reporting_delay = true\nimpute_cd4 = { imputations = 3 }\ndelay_draws = { draws = 4 }\n",
         "the completed data sets are impute_cd4's 3 imputations"},
    };
    for (const Case &c : table) {
        EXPECT_EQ(Prepare(DelayLineList(kHandCase), kPeriod + "[adjust]\n" + c.adjust, "bad"), 2) << c.adjust;
        EXPECT_NE(failure_.find(c.message), std::string::npos) << c.adjust << ": " << failure_;
    }
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "bad"));
}

}  // namespace
}  // namespace tarn_linelist
