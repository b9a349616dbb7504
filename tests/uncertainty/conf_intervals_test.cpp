// The run store and "Result_main_ConfIntervals.csv": ranks of the limits, sorted insertion,
// equal values, fractions left at 0, the file's header and rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "base/select.h"
#include "boot_fixture.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/conf_intervals.h"

namespace tarn {
namespace {

using test::BootFixture;

struct RankCase {
    int n;
    long lo, hi;
};

TEST(CiRanks, LimitsOfTheSeriesAndOfTheIntervalTable) {
    // floor(n * f) + 1 (the rule rounds n * f + 0.5), for the run store's fractions and the
    // fixed ones of Result_CI.csv alike.
    const RankCase cases[] = {{1, 1, 1}, {39, 1, 39}, {40, 2, 40}, {100, 3, 98}, {200, 6, 196}};
    for (const RankCase &c : cases) {
        EXPECT_EQ(Stat_Rank(c.n, 0.025), c.lo) << c.n;
        EXPECT_EQ(Stat_Rank(c.n, 0.975), c.hi) << c.n;
        EXPECT_EQ(Stat_Rank(c.n, kBootCiLower), c.lo) << c.n;
        EXPECT_EQ(Stat_Rank(c.n, kBootCiUpper), c.hi) << c.n;
    }
    // Fractions left at 0: both limits are the smallest value.
    for (int n : {1, 7, 200}) EXPECT_EQ(Stat_Rank(n, 0.0), 1);
}

// Stores one value x for every quantity of year row 1 as run i.
void StoreRun(RunStore &st, int i, double x, double lo = 0.025, double hi = 0.975) {
    double v[kCiValues];
    for (double &e : v) e = x;
    Ci_StoreValues(st, Params().n_cd4, 1, i, v, lo, hi);
}

TEST_F(BootFixture, WorkedInsertionExampleFiveThreeFour) {
    RunStore &st = Store();
    struct Step {
        double x;
        std::vector<double> list;
        double lb, ub;
    };
    const Step steps[] = {{5, {5}, 5, 5}, {3, {3, 5}, 3, 5}, {4, {3, 4, 5}, 3, 5}};
    int i = 0;
    for (const Step &s : steps) {
        StoreRun(st, ++i, s.x);
        EXPECT_EQ(Ci_SortedValues(st.N_HIV_Obs_M, 1), s.list) << "run " << i;
        EXPECT_EQ(st.N_HIV_Obs_M.lb[1], s.lb) << "run " << i;
        EXPECT_EQ(st.N_HIV_Obs_M.ub[1], s.ub) << "run " << i;
        // Every list of the store gets the run's value, the CD4 groups included.
        EXPECT_EQ(st.delta.ub[4][1], s.ub);
        EXPECT_EQ(st.N_Und_CD4_4_M.lb[1], s.lb);
    }
}

TEST_F(BootFixture, EqualValueGoesBeforeItsEqualsAndLimitsIgnoreTheirOrder) {
    // 0.0 and -0.0 compare equal but can be told apart: the later one goes first.
    RunStore &st = Store();
    StoreRun(st, 1, 0.0);
    StoreRun(st, 2, -0.0);
    StoreRun(st, 3, 0.0);
    const std::vector<double> list = Ci_SortedValues(st.N_Inf_M, 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(std::signbit(list[0]));   // run 3
    EXPECT_TRUE(std::signbit(list[1]));    // run 2
    EXPECT_FALSE(std::signbit(list[2]));   // run 1
    EXPECT_EQ(st.N_Inf_M.lb[1], 0.0);
    EXPECT_EQ(st.N_Inf_M.ub[1], 0.0);
}

// The store against the sorted array into which every value goes before its equals, with the
// first i - 1 ranks taken as filled (Ci_Insert on a zero-filled array), step by step: the
// limits bit for bit (the sign of a zero included) and the list's order.  Each case is a
// sequence of (run, value) stores of one value for every list of year row 1.
struct StoreStep {
    int run;
    double x;
};
struct StoreCase {
    const char *name;
    std::vector<StoreStep> steps;
    double lower, upper;
};

std::vector<StoreStep> Runs(int first, int last, double (*value)(int)) {
    std::vector<StoreStep> s;
    for (int i = first; i <= last; ++i) s.push_back({i, value(i)});
    return s;
}
std::vector<StoreStep> Join(std::vector<StoreStep> a, const std::vector<StoreStep> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Spread values with many equals, zeros of both signs and negative values among them.
double Ties(int i) {
    const int m = (i * 37 + 11) % 9;
    return m == 0 ? 0.0 : m == 1 ? -0.0 : m == 2 ? -1.5 : static_cast<double>(m % 4);
}
double Spread(int i) { return std::sin(i * 1.7) * 100.0; }
double WithNaN(int i) { return i == 30 ? std::nan("") : Spread(i); }

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(BootFixture, StoreMatchesTheSortedArrayItStandsFor) {
    const StoreCase cases[] = {
        {"spread values, 2.5 and 97.5 %", Runs(1, 300, Spread), 0.025, 0.975},
        {"equal values and zeros of both signs", Runs(1, 200, Ties), 0.025, 0.975},
        {"zeros of both signs at the median", Runs(1, 120, Ties), 0.5, 0.5},
        {"fractions left at 0", Runs(1, 60, Ties), 0.0, 0.0},
        {"fractions outside 0..1", Runs(1, 60, Spread), -0.5, 2.5},
        {"a NaN in the series", Runs(1, 80, WithNaN), 0.1, 0.9},
        {"a run that was not stored", Join(Runs(1, 10, Spread), Runs(12, 40, Spread)), 0.1, 0.9},
        {"a run stored twice", Join(Runs(1, 10, Ties), Runs(10, 30, Ties)), 0.1, 0.9},
        {"a store never filled, from run 25", Runs(25, 60, Spread), 0.025, 0.975},
        {"a new series after a longer one", Join(Runs(1, 50, Spread), Runs(1, 30, Ties)), 0.2, 0.8},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&Store(), 0, sizeof(RunStore));
        std::vector<double> ref(kMaxBootstrap + 2, 0.0);
        for (const StoreStep &s : c.steps) {
            StoreRun(Store(), s.run, s.x, c.lower, c.upper);
            Ci_Insert(ref.data(), s.run - 1, s.x);
            const long rl = std::clamp(Stat_Rank(s.run, c.lower), 1L, static_cast<long>(s.run));
            const long ru = std::clamp(Stat_Rank(s.run, c.upper), 1L, static_cast<long>(s.run));
            const CiSeries &q = Store().N_Und;
            ASSERT_TRUE(SameBits(q.lb[1], ref[rl])) << "run " << s.run << ": " << q.lb[1] << " " << ref[rl];
            ASSERT_TRUE(SameBits(q.ub[1], ref[ru])) << "run " << s.run << ": " << q.ub[1] << " " << ref[ru];
            EXPECT_TRUE(SameBits(Store().delta.lb[3][1], ref[rl])) << "run " << s.run;
            const std::vector<double> list = Ci_SortedValues(q, 1);
            ASSERT_EQ(list.size(), static_cast<std::size_t>(s.run));
            for (int r = 1; r <= s.run; ++r)
                ASSERT_TRUE(SameBits(list[r - 1], ref[r])) << "run " << s.run << ", rank " << r;
        }
    }
}

TEST_F(BootFixture, FractionsLeftAtZeroGiveTheSmallestValue) {
    RunStore &st = Store();
    const double xs[] = {7, 2, 9, 4};
    for (int i = 1; i <= 4; ++i) {
        StoreRun(st, i, xs[i - 1], 0.0, 0.0);
        EXPECT_EQ(st.t_diag.lb[1], Ci_SortedValues(st.t_diag, 1).front());
        EXPECT_EQ(st.t_diag.ub[1], Ci_SortedValues(st.t_diag, 1).front());
    }
    EXPECT_EQ(st.t_diag.ub[1], 2.0);
}

TEST_F(BootFixture, ValuesOfAYearWithNobodyAlive) {
    ModelResults &r = Results();
    ObsData &o = Obs();
    // N_Alive = 10 - 4 - 6 = 0 and N_Und = 10 - 3 - 6 = 1: the share is N_Und x 1e10.
    r.Cum_Inf_M[2] = 10.0;
    o.cum_dead[2] = 4.0;
    r.Cum_Und_Dead_M[2] = 6.0;
    r.Cum_HIV_M[2] = 3.0;
    double v[kCiValues];
    Ci_CollectValues(tarn::test::HostFit(), 2, v);
    EXPECT_EQ(v[8], 0.0);        // N_Alive
    EXPECT_EQ(v[9], 3.0 - 4.0);  // N_Alive_Diag_M
    EXPECT_EQ(v[10], 1.0);       // N_Und
    EXPECT_DOUBLE_EQ(v[11], 1e10);
    EXPECT_EQ(v[0], r.N_HIV_Obs_M[2]);
    EXPECT_EQ(v[6], r.N_CD4_Obs_M[2][5]);   // HIV/AIDS: the AIDS stage column
    EXPECT_EQ(v[22], r.N_Und_CD4_M[2][4]);
}

TEST_F(BootFixture, ConfidenceBoundsFileHeaderAndRowsPerRun) {
    Settings().ci_lower_perc = 0.025;
    Settings().ci_upper_perc = 0.975;
    Ci_WriteFile(tarn::test::HostRun(), 1);
    Ci_WriteFile(tarn::test::HostRun(), 2);
    const auto lines = test::FileLines(Path("Result_main_ConfIntervals.csv"));
    ASSERT_EQ(lines.size(), 1u + 2u * Years());
    const std::string header =
        "run,year,N_HIV_Obs_M_LB,N_HIV_Obs_M_UB,N_CD4_1_Obs_M_LB,N_CD4_1_Obs_M_UB,"
        "N_CD4_2_Obs_M_LB,N_CD4_2_Obs_M_UB,N_CD4_3_Obs_M_LB,N_CD4_3_Obs_M_UB,N_CD4_4_Obs_M_LB,"
        "N_CD4_4_Obs_M_UB,N_AIDS_M_LB,N_AIDS_M_UB,N_HIVAIDS_Obs_M_LB,N_HIVAIDS_Obs_M_UB,"
        "N_Inf_M_LB,N_Inf_M_UB,N_Alive_LB,N_Alive_UB,N_Alive_Diag_M_LB,N_Alive_Diag_M_UB,"
        "N_Und_LB,N_Und_UB,N_Und_Alive_p_LB,N_Und_Alive_p_UB,delta1_LB,delta1_UB,delta2_LB,"
        "delta2_UB,delta3_LB,delta3_UB,delta4_LB,delta4_UB,t_diag_LB,t_diag_UB,"
        "t_diag_p50_LB,t_diag_p50_UB,t_diag_p25_LB,t_diag_p25_UB,t_diag_p75_LB,t_diag_p75_UB,"
        "D_Avg_Time_LB,D_Avg_Time_UB,N_Und_CD4_3_M_LB,N_Und_CD4_3_M_UB,N_Und_CD4_4_M_LB,"
        "N_Und_CD4_4_M_UB";
    EXPECT_EQ(lines[0], header);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = test::SplitCsv(lines[i]);
        ASSERT_EQ(f.size(), 48u);
        EXPECT_EQ(f[0], i <= static_cast<std::size_t>(Years()) ? "1" : "2");
        EXPECT_EQ(f[1], std::to_string(1979 + (i - 1) % Years() + 1) + ".000000");
        // Both runs are the same fit: both limits are its value.
        EXPECT_EQ(std::stod(f[2]), std::stod(f[3]));
    }
    // Run 1 again starts a new file.
    Ci_WriteFile(tarn::test::HostRun(), 1);
    EXPECT_EQ(test::FileLines(Path("Result_main_ConfIntervals.csv")).size(), 1u + Years());
}

}  // namespace
}  // namespace tarn
