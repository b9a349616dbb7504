// The London-method import of data type 2 with one band file missing: which files are read
// (twice each), the printed table, and the two tables it fills.
#include <string>

#include "data/lm_import.h"
#include "data_fixture.h"

namespace {

using tarn::Obs;
using tarn::Settings;
using tarn::test::DataTest;
using tarn::test::Forwarded;
using tarn::test::Joined;

class LondonImport : public DataTest {};

TEST_F(LondonImport, TypeTwoWithBandSevenMissing) {
    // Band i holds 10 i + (year - 1980) for 1980..1985; band 7 of type 2 is missing, while a
    // type-1 band 7 file that must not be read sits next to it.
    for (int i = 0; i <= 9; ++i) {
        if (i == 7) continue;
        std::string text = "year,count\r\n";
        for (int y = 1980; y <= 1985; ++y)
            text += std::to_string(y) + "," + std::to_string(10 * i + (y - 1980)) + "\r\n";
        Write("HIV_CD4_LM_2_" + std::to_string(i) + ".csv", text);
    }
    Write("HIV_CD4_LM_1_7.csv", "year,count\n1980,999\n");
    SetYears(1980, 1988);
    Settings().lm_type = 2;
    for (int r = 0; r < tarn::kYearSlots; ++r)
        for (int i = 0; i <= 10; ++i) Obs().lm_cd4[r][i] = Obs().lm_cd4_all[r][i] = -1;

    testing::internal::CaptureStdout();
    tarn::Lm_ImportData(tarn::test::HostFit());
    std::string out = testing::internal::GetCapturedStdout();

    std::string reading;
    for (int i = 0; i <= 9; ++i) {
        std::string path = dir.string() + "/HIV_CD4_LM_2_" + std::to_string(i) + ".csv";
        reading += (i == 7 ? " Cannot open " : " Reading ") + path + " \n";
    }
    const std::string want = reading + reading +
                             "\n\nLondon Method\n"
                             " 1 1980   0.000   0.000  80.000  90.000\n"
                             " 2 1981   1.000   0.000  81.000  91.000\n"
                             " 3 1982   2.000   0.000  82.000  92.000\n"
                             " 4 1983   3.000   0.000  83.000  93.000\n"
                             " 5 1984   4.000   0.000  84.000  94.000\n"
                             " 6 1985   5.000   0.000  85.000  95.000\n"
                             " 7 1986   0.000   0.000   0.000   0.000\n"
                             " 8 1987   0.000   0.000   0.000   0.000\n";
    EXPECT_EQ(Joined(Forwarded()), want);
    EXPECT_EQ(out, want);

    for (int r = 1; r <= tarn::kMaxYears; ++r) {
        for (int i = 0; i <= 9; ++i) {
            double expected = (i != 7 && r <= 6) ? 10 * i + (r - 1) : 0.0;
            EXPECT_EQ(Obs().lm_cd4[r][i], expected) << r << "," << i;
            EXPECT_EQ(Obs().lm_cd4_all[r][i], expected) << r << "," << i;
        }
        EXPECT_EQ(Obs().lm_cd4[r][10], -1) << "column 10 is never filled";
    }
}

}  // namespace
