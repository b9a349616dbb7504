// The complete import of the incidence method's data: the small example data set against its
// known p_cd4 and a golden copy of the messages and tables, the derived proportions, the
// optional HIV/AIDS file, the verbose path echo and over-long input paths.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/import.h"
#include "data/input_file.h"
#include "data_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarn::Obs;
using tarn::Settings;
using tarn::test::DataTest;
using tarn::test::Forwarded;
using tarn::test::Joined;
using tarn::test::ReadFile;
using tarn::test::ReplaceAll;

const fs::path kSmall = fs::path(TARN_TESTDATA_DIR) / "small";
const fs::path kFixtures = fs::path(TARN_SOURCE_DIR) / "tests" / "data" / "fixtures";

class Import : public DataTest {
protected:
    // Runs the import with the output captured; the data directory reads as "@DIR@".
    void RunImport(std::string *forwarded, std::string *out) {
        testing::internal::CaptureStdout();
        tarn::Data_Import(tarn::test::HostFit());
        *out = testing::internal::GetCapturedStdout();
        *forwarded = Joined(Forwarded());
        ReplaceAll(*forwarded, Settings().input_data_path, "@DIR@");
        ReplaceAll(*out, Settings().input_data_path, "@DIR@");
    }
    void CopySmall(bool with_hivaids) {
        for (const auto &entry : fs::directory_iterator(kSmall)) {
            std::string name = entry.path().filename().string();
            if (!with_hivaids && name == "HIVAIDS.csv") continue;
            fs::copy_file(entry.path(), dir / name);
        }
    }
};

// The small example: every forwarded message and the whole standard output match the golden
// copies, a few rows match hand-computed lines, and p_cd4 matches the column of truth.csv
// that the data set's generator derived from the same files.
TEST_F(Import, SmallDataSet) {
    SetInputDir(kSmall.string());
    std::string forwarded, out;
    RunImport(&forwarded, &out);

    EXPECT_EQ(forwarded, ReadFile(kFixtures / "small_import_forwarded.txt"));
    EXPECT_EQ(out, ReadFile(kFixtures / "small_import_stdout.txt"));

    // 1996 is slot 17: CD4 15, 19, 20, 21 of 350 diagnoses, 44 with AIDS: p_cd4 = 75/306.
    for (const char *line :
         {" 1 1980    0.00    0.00    0.00    0.00    0.00   0.000\n",
          "17 1996   15.00   19.00   20.00   21.00  350.00   0.245\n",
          "36 2015  123.00   59.00   94.00   52.00  451.00   0.774\n",
          "17 1996 307.000   0.000   0.000  11.000\n"})
        EXPECT_NE(forwarded.find(line), std::string::npos) << line;
    const std::string aids_row = "17 1996  44.000 | 276.000   0.126\n";
    EXPECT_NE(out.find(aids_row), std::string::npos);
    EXPECT_EQ(forwarded.find(aids_row), std::string::npos) << "AIDS table rows are not forwarded";
    EXPECT_EQ(forwarded.find("37 2016"), std::string::npos) << "max_year is not shown";

    std::ifstream truth(kSmall / "truth.csv");
    std::string header, row;
    std::getline(truth, header);
    int rows = 0;
    while (std::getline(truth, row)) {
        int year = std::stoi(row);
        double p_cd4 = std::stod(row.substr(row.rfind(',') + 1));
        int slot = year - 1980 + 1;
        EXPECT_NEAR(Obs().p_cd4[slot], p_cd4, 5e-9) << year;
        ++rows;
    }
    EXPECT_EQ(rows, 36);
    EXPECT_EQ(Obs().year[50], 2029.0);
    // Cumulative series: the Dead column sums to 8027 over 1980..2015.
    EXPECT_EQ(Obs().cum_dead[36], 8027.0);
    EXPECT_EQ(Obs().cum_dead[50], 8027.0);
    EXPECT_EQ(Obs().cum_emig[1], Obs().emig[1]);
}

// Every file missing: one "Cannot open" per file in reading order, none for HIVAIDS.csv.
TEST_F(Import, EmptyDirectoryMessagesInOrder) {
    Settings().max_year = Settings().min_year + 1;
    Settings().n_years = 1;
    std::string forwarded, out;
    RunImport(&forwarded, &out);
    std::string want;
    for (const char *name : {"HIV", "HIV_CD4_1", "HIV_CD4_2", "HIV_CD4_3", "HIV_CD4_4", "AIDS",
                             "Inf", "Dead", "Dead_Und", "Emig"})
        want += std::string("\n Cannot open @DIR@/") + name + ".csv \n";
    want += "\n\nHIV diagnoses, by CD4 count, total, probability of having CD4\n"
            " 1 1980    0.00    0.00    0.00    0.00    0.00   0.000\n"
            "\n\nHIV diagnoses with AIDS + AIDS total\n"
            "\n\n         deaths infections  migrated\n"
            " 1 1980   0.000   0.000   0.000   0.000\n";
    EXPECT_EQ(forwarded, want);
    EXPECT_NE(out.find(" 1 1980   0.000 |   0.000   1.000\n"), std::string::npos);
}

TEST_F(Import, WithoutHivAidsFileNothingIsSaid) {
    CopySmall(false);
    std::string forwarded, out;
    RunImport(&forwarded, &out);
    EXPECT_EQ(forwarded.find("HIVAIDS"), std::string::npos);
    EXPECT_EQ(forwarded.find("Cannot open"), std::string::npos);
    for (int r = 1; r <= 50; ++r) EXPECT_EQ(Obs().cd4[r][5], 0.0) << r;
    EXPECT_DOUBLE_EQ(Obs().p_cd4[17], 75.0 / 350.0);  // share of all 1996 diagnoses
    EXPECT_EQ(Obs().p_hivaids[17], 0.0);
}

TEST_F(Import, VerboseEchoesCd4PathsToStdoutOnly) {
    CopySmall(true);
    Settings().verbose = 2;
    std::string forwarded, out;
    RunImport(&forwarded, &out);
    for (int k = 1; k <= 4; ++k) {
        std::string echo = "\n@DIR@/HIV_CD4_" + std::to_string(k) + ".csv \n";
        std::string reading = "\n Reading @DIR@/HIV_CD4_" + std::to_string(k) + ".csv \n";
        EXPECT_NE(out.find(echo + reading), std::string::npos) << k;
        EXPECT_EQ(forwarded.find(echo), std::string::npos) << k;
    }
}

// p_cd4 = diagnoses with a CD4 count / diagnoses without AIDS; p_hivaids = with AIDS / all,
// both only where there are diagnoses without AIDS.  Slot max_year is left alone.
TEST_F(Import, DerivedProportions) {
    struct Row {
        double hiv, c1, c2, c3, c4, hivaids, p_cd4, p_hivaids;
    } rows[] = {
        {100, 10, 20, 30, 0, 20, 0.75, 0.2},
        {10, 1, 1, 1, 1, 10, 0.0, 1.0},   // every diagnosis with AIDS
        {0, 0, 0, 0, 0, 0, 0.0, 1.0},     // no diagnoses
        {5, 1, 1, 1, 1, 7, 0.0, 1.0},     // inconsistent counts: more with AIDS than all
        {100, 25, 25, 0, 0, 0, 0.5, 0.0}, // no HIV/AIDS data
        {8, 2, 2, 2, 2, 0, 1.0, 0.0},
    };
    const int n = static_cast<int>(std::size(rows));
    SetYears(1980, 1980 + n);
    tarn::ObsData &obs = Obs();
    for (int i = 0; i < n; ++i) {
        const Row &w = rows[i];
        int r = i + 1;
        obs.hiv[r] = w.hiv;
        obs.cd4[r][1] = w.c1, obs.cd4[r][2] = w.c2, obs.cd4[r][3] = w.c3, obs.cd4[r][4] = w.c4;
        obs.cd4[r][5] = w.hivaids;
    }
    obs.hiv[n + 1] = 10;
    obs.p_cd4[n + 1] = -7;
    obs.p_hivaids[n + 1] = -7;
    tarn::Data_Derive(tarn::test::HostFit(), obs);
    for (int i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(obs.p_cd4[i + 1], rows[i].p_cd4) << "row " << i;
        EXPECT_DOUBLE_EQ(obs.p_hivaids[i + 1], rows[i].p_hivaids) << "row " << i;
    }
    EXPECT_EQ(obs.p_cd4[n + 1], -7);
    EXPECT_EQ(obs.p_hivaids[n + 1], -7);
}

// The full path must fit 259 characters.  A longer one is refused with a warning naming the
// file, and the file is treated as missing (its series cleared), never truncated into a
// path of some other file.
TEST_F(Import, InputPathLengthLimit) {
    // A real directory whose path is exactly 251 characters, so "/HIV.csv" just fits.
    fs::path deep = dir;
    std::string so_far = dir.string();
    while (so_far.size() < 251) {
        std::size_t part = std::min<std::size_t>(100, 251 - so_far.size() - 1);
        deep /= std::string(part, 'd');
        so_far = deep.string();
    }
    ASSERT_EQ(so_far.size(), 251u);
    fs::create_directories(deep);
    tarn::test::WriteFile(deep / "HIV.csv", "year,count\n1980,4\n");
    tarn::test::WriteFile(deep / "AIDS.csv", "year,count\n1980,4\n");
    SetInputDir(so_far);
    for (int r = 0; r < tarn::kYearSlots; ++r) Obs().aids[r] = 9;

    testing::internal::CaptureStdout();
    tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().hiv, "/HIV.csv");        // 259 characters
    tarn::Data_ReadSeries(tarn::test::HostFit(), Obs().aids, "/AIDS.csv");      // 260
    tarn::Data_ReadAll(tarn::test::HostFit());
    testing::internal::GetCapturedStdout();

    // The file is read; its message, longer than the log's 259 characters, is cut short.
    EXPECT_EQ(Forwarded()[0], ("\n Reading " + so_far + "/HIV.csv \n").substr(0, 259));
    EXPECT_EQ(Forwarded()[1], "### WARNING ###: the path of input file AIDS.csv is longer than "
                              "259 characters; the file is treated as missing\n");
    EXPECT_EQ(Obs().hiv[1], 4.0);
    for (int r = 0; r < tarn::kYearSlots; ++r) EXPECT_EQ(Obs().aids[r], 0.0) << r;
    std::string all = Joined(Forwarded());
    for (const char *name : {"HIV_CD4_1.csv", "HIVAIDS.csv", "Dead_Und.csv", "Emig.csv"})
        EXPECT_NE(all.find(std::string("input file ") + name + " is longer"), std::string::npos)
            << name;

    // The longest directory a setter can store (254 characters) leaves every file missing.
    SetInputDir(std::string(254, 'x'));
    Forwarded().clear();
    testing::internal::CaptureStdout();
    tarn::Data_ReadAll(tarn::test::HostFit());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Forwarded().size(), 11u);
    for (const std::string &m : Forwarded()) EXPECT_EQ(m.rfind("### WARNING ###: ", 0), 0u) << m;
}

}  // namespace
