// Values of the given parameters per run, the sampling grid, and the stage-survival weights
// of the Dutch data checked against an independent integration of the stage chain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "config/run_params.h"
#include "config_fixture.h"
#include "base/arrays.h"
#include "../common/fit_context.h"

namespace {

using config_test::ConfigTest;
using config_test::Forwarded;
using config_test::Messages;
using tarn::Params;
using tarn::ParamSpec;
using tarn::Results;
using tarn::Settings;

// Only mu, alphaP and q_5 sampled.
void SampleMuAlphaQ5() {
    tarn::ModelParams &p = Params();
    // Clears both flags for stages 1..6; the comma keeps the two assignments in one loop body.
    for (int k = 1; k <= 6; ++k) p.q[k].lhs = 0, p.f[k].lhs = 0;
    // The first number is the main value, the third and fourth are the range, and the last is the
    // sampling flag.
    p.mu = {0.01, 0, 0.005, 0.02, 0.01, 1};
    p.alphaP.lhs = 1;
    p.q[5].lhs = 1;
}

TEST_F(ConfigTest, CountingRunChangesNoValue) {
    SampleMuAlphaQ5();
    // 99 and 98 are not the main values, so any write by the counting run would show up below.
    Params().alphaP.value = 99;
    Params().q[5].value = 98;
    Params().n_lhs_vars = 0;
    // Run -1 only counts the descriptors whose flag is set: mu, alphaP and q_5 give 3.
    tarn::Params_SetRunValues(tarn::test::HostFit(), -1, tarn::State().lhs_grid);
    EXPECT_EQ(Params().n_lhs_vars, 3);
    EXPECT_EQ(Params().alphaP.value, 99);
    EXPECT_EQ(Params().q[5].value, 98);
    EXPECT_EQ(Messages().front(), "### run -1 ###\n");
    EXPECT_TRUE(Forwarded("alphaP          lhs=1  99.000000 \n"));
}

TEST_F(ConfigTest, MainRunTakesMainValuesWhateverTheFlags) {
    SampleMuAlphaQ5();
    // Flagged as sampled with a range of 1983 to 1985, so run 0 must ignore the flag to arrive at
    // 1984.
    Params().tc[2] = {1984, 0, 1983, 1985, 0, 1};
    // Zeroed so that f_1 can come out right only if the other fractions are assigned before it is
    // computed; from these stale zeros it would be much closer to 1.
    Params().f[2].value = Params().f[3].value = Params().f[4].value = 0;
    tarn::Params_SetRunValues(tarn::test::HostFit(), 0, tarn::State().lhs_grid);
    EXPECT_EQ(Params().mu.value, 0.01);
    EXPECT_EQ(Params().alphaP.value, 12 / 2.9);
    EXPECT_EQ(Params().q[1].value, 1 / 6.37);
    EXPECT_EQ(Params().tc[2].value, 1984);
    // f_1 is what the other fractions leave: 1 - 0.23 - 0.16 - 0.03.
    EXPECT_EQ(Params().f[1].value, 1 - 0.23 - 0.16 - 0.03 - 0.0 - 0.0);
    EXPECT_TRUE(Forwarded("tc_d            lhs=1  1984.000000 \n"));
}

TEST_F(ConfigTest, SampledRunReadsItsGridRow) {
    tarn::ModelParams &p = Params();
    // Removes the default flags of the stage rates and fractions, which leaves alphaP as the first
    // sampled descriptor and gives it grid row 1.
    for (int k = 1; k <= 6; ++k) p.q[k].lhs = 0, p.f[k].lhs = 0;
    p.q[5].lhs = 1;  // second sampled descriptor after alphaP in the order mu, alphaP, q_6..q_1
    tarn::State().lhs_grid = tarn::imatrix(p.n_runs);
    ASSERT_NE(tarn::State().lhs_grid, nullptr);
    // The grid is indexed by sampled descriptor, then by run, and holds ranks in 1..n_runs. Only
    // the two cells that run 7 needs are filled.
    tarn::State().lhs_grid[1][7] = 125;
    tarn::State().lhs_grid[2][7] = 250;
    tarn::Params_SetRunValues(tarn::test::HostFit(), 7, tarn::State().lhs_grid);
    const double lo = 2.0, hi = 12 / 1.23;
    // Rank r maps to lo + (r - 1) * (hi - lo) / (n_runs - 1). With 250 runs, rank 125 gives 2 +
    // 124 * 7.7561 / 249, about 5.862.
    EXPECT_EQ(p.alphaP.value, lo + 124 * (hi - lo) / 249);
    EXPECT_DOUBLE_EQ(p.q[5].value, 0.63);  // rank n_runs gives the upper end
    // A descriptor without the flag takes its main value in a sampled run too.
    EXPECT_EQ(p.q[1].value, p.q[1].val_main);
    EXPECT_EQ(Messages().front(), "### run 7 ###\n");
}

TEST_F(ConfigTest, RunOutsideTheGridKeepsMainValues) {
    tarn::ModelParams &p = Params();
    const struct { const char *name; bool grid; int run; } cases[] = {
        {"no grid", false, 3}, {"run past n_runs", true, 251}, {"negative run", true, -4},
    };
    // Run -4 stands for negative numbers other than -1, which is the counting run, and 251 is one
    // past the 250 columns.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Releases the grid of the previous row before the pointer is replaced. After the "no
        // grid" row that pointer is null, so free_imatrix has to accept null.
        tarn::free_imatrix(tarn::State().lhs_grid);
        tarn::State().lhs_grid = c.grid ? tarn::imatrix(p.n_runs) : nullptr;
        // Cleared so that the main value found below must have been written by this call.
        p.alphaP.value = 0;
        Messages().clear();
        tarn::Params_SetRunValues(tarn::test::HostFit(), c.run, tarn::State().lhs_grid);
        EXPECT_EQ(p.alphaP.value, 12 / 2.9);
        // One warning per call, not one for each sampled descriptor that falls back.
        EXPECT_EQ(config_test::Warnings().size(), 1u);
    }
}

TEST_F(ConfigTest, MoreSampledParametersThanGridRows) {
    tarn::ModelParams &p = Params();
    Settings().n_times = 21;
    // Each grid point gets a range exactly one year wide, which is the factor 1.0 in the expected
    // value for tc[11].
    for (int j = 1; j <= 21; ++j) p.tc[j] = {1980.0 + j, 0, 1980.0 + j, 1981.0 + j, 0, 1};
    tarn::State().lhs_grid = tarn::imatrix(p.n_runs);
    tarn::Params_FillLhsGrid(tarn::State().lhs_grid, tarn::Params().n_runs);
    p.n_lhs_vars = 0;
    // The count is not capped at the 20 rows of the grid; only the sampled run has to deal with
    // the surplus.
    tarn::Params_SetRunValues(tarn::test::HostFit(), -1, tarn::State().lhs_grid);
    EXPECT_EQ(p.n_lhs_vars, 30);  // alphaP, q_1..q_5, f_2..f_4 and 21 grid points
    Messages().clear();
    tarn::Params_SetRunValues(tarn::test::HostFit(), 5, tarn::State().lhs_grid);
    // Ten descriptors have no row, yet there is a single warning. alphaP, five rates and three
    // fractions take rows 1..9, so tc[1] uses row 10 and tc[11] uses row 20, the last.
    EXPECT_EQ(config_test::Warnings().size(), 1u);
    // Rows 1..20 reach tc[11]; tc[12] onwards keep their main values.
    EXPECT_EQ(p.tc[11].value, (tarn::State().lhs_grid[20][5] - 1) * 1.0 / 249 + p.tc[11].range_min);
    EXPECT_EQ(p.tc[12].value, p.tc[12].val_main);
    EXPECT_EQ(p.tc[21].value, p.tc[21].val_main);
}

// Each row a permutation of 1..n_runs, rows shuffled independently, the same design every
// time; over the runs a sampled parameter takes each of its evenly spaced values once.
TEST_F(ConfigTest, SamplingGridIsALatinHypercube) {
    tarn::ModelParams &p = Params();
    const int n = p.n_runs;
    tarn::State().lhs_grid = tarn::imatrix(n);
    tarn::Params_FillLhsGrid(tarn::State().lhs_grid, tarn::Params().n_runs);
    std::vector<std::vector<int>> rows;
    for (int r = 1; r <= 20; ++r) {
        // Columns count from 1, so the copy starts one past the row pointer.
        std::vector<int> row(tarn::State().lhs_grid[r] + 1, tarn::State().lhs_grid[r] + 1 + n);
        std::vector<int> sorted = row;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i + 1) << "row " << r;
        rows.push_back(row);
    }
    // Compares each row with the first only; it shows that the shuffle is not repeated from row to
    // row, not that all rows differ pairwise.
    for (int r = 1; r < 20; ++r) EXPECT_NE(rows[r], rows[0]) << "row " << r + 1;
    std::vector<int> identity(n);
    for (int i = 0; i < n; ++i) identity[i] = i + 1;
    // A grid that was filled in order but not shuffled would pass the permutation check, so the
    // first row is also compared with 1..n.
    EXPECT_NE(rows[0], identity);

    // Keeps the first grid aside while a second is filled in the same process, with nothing reset
    // in between. The two must match, so the fill may not depend on random state left by the first
    // call.
    int **again = tarn::State().lhs_grid;
    tarn::State().lhs_grid = tarn::imatrix(n);
    tarn::Params_FillLhsGrid(tarn::State().lhs_grid, tarn::Params().n_runs);
    for (int r = 1; r <= 20; ++r)
        EXPECT_TRUE(std::equal(again[r] + 1, again[r] + 1 + n, tarn::State().lhs_grid[r] + 1)) << "row " << r;
    // The run state now points at the second grid, so the first is released here.
    tarn::free_imatrix(again);

    std::vector<double> values;
    for (int run = 1; run <= n; ++run) {
        tarn::Params_SetRunValues(tarn::test::HostFit(), run, tarn::State().lhs_grid);
        values.push_back(p.alphaP.value);
    }
    // The runs visit the values in shuffled order. Sorted, they must be 250 evenly spaced points,
    // about 0.0311 apart for the range of alphaP.
    std::sort(values.begin(), values.end());
    const double lo = p.alphaP.range_min, hi = p.alphaP.range_max;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(values[i], lo + i * (hi - lo) / (n - 1), 1e-12) << i;
    // Rank 1 adds zero to the lower end, so equality is exact; the upper end goes through a
    // multiplication and a division and is compared within rounding.
    EXPECT_EQ(values.front(), lo);
    EXPECT_DOUBLE_EQ(values.back(), hi);
}

// Independent reference: the occupation of stages s..5 of the progression chain, integrated
// with the classical Runge-Kutta method; the weight is the share still in stages s..5.
std::vector<std::vector<double>> IntegratedSurvival(const double *q, int years) {
    // Indexed by starting stage, then by whole years elapsed. Year 0 keeps the initial 1.0, as
    // nobody has left yet.
    std::vector<std::vector<double>> out(6, std::vector<double>(years + 1, 1.0));
    const int steps_per_year = 1000;
    const double h = 1.0 / steps_per_year;
    for (int s = 1; s <= 5; ++s) {
        double x[7] = {};
        // Everyone starts in stage s, so stages before s stay empty and are left out of every
        // loop.
        x[s] = 1.0;
        auto deriv = [&](const double *y, double *dy) {
            // Each stage loses q[k] of its content and gains the outflow of the stage before it.
            // Stage s has no inflow, and the outflow of stage 5 leaves the chain, which is what
            // lowers the sum.
            for (int k = s; k <= 5; ++k) dy[k] = -q[k] * y[k] + (k > s ? q[k - 1] * y[k - 1] : 0.0);
        };
        for (int t = 1; t <= years; ++t) {
            for (int i = 0; i < steps_per_year; ++i) {
                double k1[7] = {}, k2[7] = {}, k3[7] = {}, k4[7] = {}, y[7] = {};
                deriv(x, k1);
                for (int k = s; k <= 5; ++k) y[k] = x[k] + 0.5 * h * k1[k];
                deriv(y, k2);
                for (int k = s; k <= 5; ++k) y[k] = x[k] + 0.5 * h * k2[k];
                deriv(y, k3);
                for (int k = s; k <= 5; ++k) y[k] = x[k] + h * k3[k];
                deriv(y, k4);
                // With a step of 0.001 year and rates below 1, the error of this fourth-order
                // scheme is far below the 1e-9 allowed in the comparison.
                for (int k = s; k <= 5; ++k) x[k] += h / 6 * (k1[k] + 2 * k2[k] + 2 * k3[k] + k4[k]);
            }
            double alive = 0;
            for (int k = s; k <= 5; ++k) alive += x[k];
            out[s][t] = alive;
        }
    }
    return out;
}

TEST_F(ConfigTest, DutchStageSurvivalIsTheHypoexponentialSurvival) {
    const struct {
        const char *name;
        std::vector<double> q;  // q_1..q_5
    } cases[] = {
        {"preset 2", {1 / 6.37, 1 / 2.86, 1 / 3.54, 1 / 2.3, 0.529101}},
        {"preset 3", {1 / 3.32, 1 / 2.7, 1 / 5.5, 1 / 5.06, 0.529101}},
        // Nearly equal rates: the closed form cancels catastrophically here.
        {"preset 4", {0.5292102, 0.5293103, 0.5294104, 0.5295105, 0.529101}},
        {"two sampled rates equal", {0.15, 0.3, 0.3, 0.45, 0.529101}},
    };
    tarnSetModelCountry("NL");
    Settings().min_year = 1978;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Shifts the five rates to indices 1..5, the numbering used by both the records and the
        // integration.
        double q[6] = {0, c.q[0], c.q[1], c.q[2], c.q[3], c.q[4]};
        // Written straight to the current values; Params_SetRunValues is not called, so the main
        // values play no part.
        for (int k = 1; k <= 5; ++k) Params().q[k].value = q[k];
        tarn::Params_PrepareStageSurvival(tarn::test::HostFit());
        // The largest span needed is 18 years, from 1978, the first year of the table, to 1996.
        const auto ref = IntegratedSurvival(q, 1996 - 1978);
        for (int i = 1; i <= 50; ++i) {
            const double y = 1978 + i - 1;
            EXPECT_EQ(Results().year[i], y);
            for (int s = 1; s <= 5; ++s) {
                const double got = Results().stage_survival[i][s];
                // The weight covers the time from year y to 1996, so from 1996 onwards nothing is
                // lost. For 1990 the reference is read at 6 years.
                if (y >= 1996)
                    EXPECT_NEAR(got, 1.0, 1e-12) << y << " stage " << s;
                else
                    EXPECT_NEAR(got, ref[s][static_cast<int>(1996 - y)], 1e-9) << y << " stage " << s;
            }
        }
        // A year well before 1996 has lost a real share of stage 1.
        EXPECT_LT(Results().stage_survival[1][1], 0.999);
        // Stage 5 is a single exponential stage, so 18 years give exp(-18 * 0.529101), about
        // 7.3e-5. It is compared exactly, unlike the earlier stages.
        EXPECT_EQ(Results().stage_survival[1][5], std::exp(-18 * q[5]));
    }
}

TEST_F(ConfigTest, StageSurvivalIsOneOutsideTheNetherlands) {
    // None of these count as Dutch: the match is case-sensitive and needs both letters.
    const char *codes[] = {"", "nl", "DE", "N"};
    for (const char *code : codes) {
        tarnSetModelCountry(code);
        tarn::Params_PrepareStageSurvival(tarn::test::HostFit());
        for (int i = 1; i <= 50; ++i)
            for (int s = 1; s <= 5; ++s) ASSERT_EQ(Results().stage_survival[i][s], 1.0) << code;
    }
    // Only the first two letters decide, so a longer code that starts with NL gets the weights as
    // well.
    tarnSetModelCountry("NLX");
    tarn::Params_PrepareStageSurvival(tarn::test::HostFit());
    EXPECT_LT(Results().stage_survival[1][1], 1.0);
}

}  // namespace
