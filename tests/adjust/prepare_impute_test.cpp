// The imputation of missing CD4 counts in a preparation: M completed data sets per population,
// each giving every diagnosis without AIDS at diagnosis a category, the same for a seed, and
// the population's own files when no count is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../common/csv_table.h"
#include "../common/temp_dir.h"
#include "execute.h"
#include "linelist/prepare.h"

namespace tarn_linelist {
namespace {

namespace fs = std::filesystem;

// The tests generate a line list as text, run a whole preparation on it with a given [adjust]
// section, and judge the outcome by the exit code, the failure text and the files written. Files
// are compared either byte for byte or as yearly counts added up over the CD4 categories. The line
// list and the seed are fixed, so two runs can be held against each other. The name given to a run
// becomes both its input file and its output folder, so runs within one test take different names.
// A file that cannot be opened reads as an empty string.
std::string Read(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Six years of 150 diagnoses, two transmission groups, counts spread over the categories,
// one in ten with AIDS at diagnosis; `missing_every` > 0 leaves every such row of the MSM
// group without a count.
std::string LineList(int missing_every) {
    std::ostringstream out;
    out << "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_notification\n";
    unsigned state = 12345;
    // Unsigned arithmetic wraps, so the sequence is the same on each run; the shift drops the low
    // bits, which repeat after few steps in a generator of this kind.
    auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 8; };
    int id = 0;
    for (int year = 2015; year <= 2020; ++year)
        for (int i = 0; i < 150; ++i) {
            // AIDS falls on i = 3, 13, ..., 143, all odd, so the 15 such rows a year are all HET
            // and the MSM group has none.
            const bool msm = i % 2 == 0, aids = i % 10 == 3;
            // Drawn even for a row whose count is then left out, so the other rows keep the same
            // counts whatever missing_every is. HET counts run from 0 to 899, MSM counts from 50
            // to 949.
            const int cd4 = static_cast<int>(next() % 900) + (msm ? 50 : 0);
            // The check for > 0 comes first, so 0 never reaches the modulo. With 3, the rows lost
            // are i = 0, 6, ..., 144: 25 of the 75 MSM rows of a year, and exactly those with sex
            // F.
            const bool lost = missing_every > 0 && msm && i % missing_every == 0;
            out << ++id << "," << (i % 3 ? "M" : "F") << "," << (msm ? "MSM" : "HET") << "," << year << "-06-15,"
                << (lost ? "" : std::to_string(cd4)) << "," << (aids ? 1 : 0) << "," << year << "-06-15\n";
        }
    return out.str();
}

class PrepareImpute : public ::testing::Test {
protected:
    void SetUp() override { dir_ = tarn::test::MakeTempDir("tarn_prepare_impute"); }
    void TearDown() override { tarn::test::RemoveDir(dir_); }

    // Returns the exit code and leaves the failure text in failure_, which the next call
    // overwrites, so a test checks it before preparing again.
    int Prepare(const std::string &linelist, const std::string &adjust, const std::string &name) {
        const fs::path csv = fs::path(dir_) / (name + ".csv");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the preparation reads it.
        std::ofstream(csv) << linelist;
        tarn_host::LoadedConfig config;
        tarn_host::Load_Text(config, "[linelist]\nextraction_date = \"2020-12-31\"\n" + adjust, "test.toml", dir_);
        PrepareRequest req;
        req.linelist = csv.string();
        // The request only points to config, which therefore has to outlive Prepare_Run.
        req.config = &config;
        req.out_dir = fs::path(dir_) / name;
        req.by = "transmission";
        req.quiet = true;
        PrepareResult result;
        const int code = Prepare_Run(req, result);
        failure_ = result.failure;
        return code;
    }

    // A year without a row gives -1, which no real count can be, so an absent year is not mistaken
    // for a year with 0 cases.
    static double Count(const fs::path &file, int year) {
        const tarn::test::CsvTable t = tarn::test::ReadCsvTable(file.string());
        for (const auto &row : t.rows)
            if (std::stoi(row[0]) == year) return std::stod(row[1]);
        return -1;
    }
    std::string dir_, failure_;
};

const char *kImpute = "[adjust]\nimpute_cd4 = { imputations = 3, covariates = [\"sex\", \"transmission\"], seed = 5 }\n";

TEST_F(PrepareImpute, EveryDiagnosisWithoutAidsGetsACategoryInEachDataSet) {
    ASSERT_EQ(Prepare(LineList(3), kImpute, "a"), 0) << failure_;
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
                // By the rows of LineList(3) this is 150 - 15 = 135 a year for total, 75 for MSM
                // and 75 - 15 = 60 for HET. The sums are of whole numbers, so they can be compared
                // exactly.
                const double without_aids = Count(base / "HIV.csv", year) - Count(base / "HIVAIDS.csv", year);
                EXPECT_EQ(by_category, without_aids) << set << " " << year;
                // HET rows keep their counts, so nothing is missing there and the strict
                // inequality would not hold. In the other two populations 25 rows a year lack a
                // count: 110 observed against 135 for total, 50 against 75 for MSM.
                if (std::string(pop) != "transmission-HET") {
                    EXPECT_LT(observed, without_aids) << set << " " << year;
                }
            }
        }
    }
    // The data sets differ from one another, and the same seed gives them again.
    const fs::path msm = fs::path(dir_) / "a/transmission-MSM";
    // Two categories are joined so that a chance agreement in one of them does not fail the test;
    // a difference in either is enough.
    EXPECT_NE(Read(msm / "imputation-01/HIV_CD4_1.csv") + Read(msm / "imputation-01/HIV_CD4_4.csv"),
              Read(msm / "imputation-02/HIV_CD4_1.csv") + Read(msm / "imputation-02/HIV_CD4_4.csv"));
    ASSERT_EQ(Prepare(LineList(3), kImpute, "b"), 0) << failure_;
    for (int k = 1; k <= 4; ++k) {
        const std::string f = "imputation-02/HIV_CD4_" + std::to_string(k) + ".csv";
        EXPECT_EQ(Read(fs::path(dir_) / "b/transmission-MSM" / f), Read(msm / f)) << f;
    }
}

TEST_F(PrepareImpute, WithEveryCountKnownTheDataSetsAreThePopulationsFiles) {
    // With 0 no row loses its count, so there is nothing to draw and the completed sets must
    // repeat the observed files.
    ASSERT_EQ(Prepare(LineList(0), kImpute, "c"), 0) << failure_;
    const fs::path base = fs::path(dir_) / "c/total";
    for (const auto &e : fs::directory_iterator(base)) {
        const std::string name = e.path().filename().string();
        // rfind from position 0 is a prefix test: it keeps the count files and passes over the
        // imputation folders and cd4-imputation.csv.
        if (!e.is_regular_file() || name.rfind("HIV", 0) != 0) continue;
        EXPECT_EQ(Read(base / "imputation-03" / name), Read(e.path())) << name;
    }
}

// Both settings are refused with exit code 2: a covariate outside the permitted columns, and a
// single imputation, below the lower limit of 2. The first refusal must also leave no output
// folder behind.
TEST_F(PrepareImpute, RefusesCovariatesThatAreNotGroupingColumns) {
    EXPECT_EQ(Prepare(LineList(3), "[adjust]\nimpute_cd4 = { covariates = [\"date_of_death\"] }\n", "d"), 2);
    EXPECT_NE(failure_.find("impute_cd4 covariates: each must be one of sex"), std::string::npos) << failure_;
    EXPECT_EQ(Prepare(LineList(3), "[adjust]\nimpute_cd4 = { imputations = 1 }\n", "e"), 2);
    EXPECT_NE(failure_.find("from 2 to 200"), std::string::npos) << failure_;
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "d"));
}

}  // namespace
}  // namespace tarn_linelist
