// tarn pool: the results folders of completed data sets into one result, through the program.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include "tarn_process.h"

namespace {

using namespace tarn::test;

class PoolCommand : public Tarn {
protected:
    // A results folder with a main fit and three bootstrap runs of one quantity.
    std::string Results(const std::string &name, double main, double first) {
        const fs::path d = dir_ / name;
        fs::create_directories(d);
        std::ofstream(d / "Result_main.csv") << "run,year,N_Inf_M\n0,2000.000000," << main << "\n";
        std::ofstream(d / "Result_BS.csv") << "run,year,N_Inf_M\n1,2000.000000," << first << "\n2,2000.000000,"
                                           << first + 1 << "\n3,2000.000000," << first + 2 << "\n";
        std::ofstream(d / "Result_CI.csv") << "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n";
        return name;
    }
};

TEST_F(PoolCommand, WritesThePooledFilesAndSaysWhyItCannot) {
    const std::string a = Results("a", 10, 1), b = Results("b", 20, 4);
    Result r = Run({"pool", a, b, "-o", "pooled"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Pooled the results of 2 completed data sets"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir_ / "pooled" / "Result_main.csv"), "run,year,N_Inf_M\n0,2000.000000,15.000000\n");
    EXPECT_EQ(ReadFile(dir_ / "pooled" / "Result_CI.csv"),
              "run,year,N_Inf_M_lcl,N_Inf_M_ucl\n6,2000.000000,1.000000,6.000000\n");
    r = Run({"pool", a, "missing", "-o", "pooled2"});
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("tarn pool: cannot read missing/Result_main.csv"), std::string::npos) << r.out;
}

}  // namespace

#endif  // TARN_EXE
