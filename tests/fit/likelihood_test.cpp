// The objective of the fit: unit deviances against closed forms, the fit windows and
// penalties on small hand-made model states, the goodness-of-fit statistics on a two-year
// case, and the objective at the true parameters of the small example against a deviance
// computed from its truth table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "../common/csv_table.h"
#include "config/run_state.h"
#include "fit/likelihood.h"
#include "../common/log_capture.h"
#include "tarn.h"
#include "../common/fit_context.h"

namespace tarn {
namespace {

constexpr double kPen = 1e10;
constexpr double kUntouched = -7.0;  // marks per-year cells that must not be written

// Deviances in the textbook form, written independently of the library's arrangement.
double PoissonDev(double y, double mu) {
    return y == 0.0 ? 2.0 * mu : 2.0 * (y * std::log(y / mu) - (y - mu));
}
double NegBinDev(double y, double mu, double r) {
    if (y == 0.0) return 2.0 * r * std::log((r + mu) / r);
    return 2.0 * (y * std::log(y / mu) - (y + r) * std::log((y + r) / (mu + r)));
}

TEST(UnitDeviance, ClosedForms) {
    struct Case {
        double y, mu;
        int dist;
        double r, expected;
    };
    const Case cases[] = {
        {0.0, 3.0, 1, 0.0, 6.0},
        {0.0, 3.0, 2, 5.0, 2.0 * 5.0 * std::log(1.0 + 3.0 / 5.0)},
        {7.0, 7.0, 1, 0.0, 0.0},
        {7.0, 7.0, 2, 4.0, 0.0},
        {5.0, 2.0, 1, 0.0, 2.0 * (5.0 * std::log(2.5) - 3.0)},
        {5.0, 2.0, 2, 4.0, 2.0 * (5.0 * std::log(2.5) - 9.0 * std::log(9.0 / 6.0))},
        {1.0, 40.0, 2, 0.5, NegBinDev(1.0, 40.0, 0.5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "y=" << c.y << " mu=" << c.mu << " dist=" << c.dist);
        EXPECT_NEAR(Fit_UnitDeviance(c.y, c.mu, c.dist, c.r), c.expected, 1e-12);
    }
    // Large dispersions turn the negative binomial into the Poisson.
    for (double y : {0.0, 2.0, 17.0})
        EXPECT_NEAR(Fit_UnitDeviance(y, 9.5, 2, 1e7), Fit_UnitDeviance(y, 9.5, 1, 0.0), 1e-5);
}

// A zero-filled run state with defaults, three fitted year slots 2000..2002 and the last
// slot 2003; every per-year likelihood cell starts as kUntouched.
class LikelihoodTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeModelRun();
        ModelSettings &s = Settings();
        s.min_year = 2000;
        s.n_years = 3;
        s.n_eval_years = 4;
        s.fit_dist = 1;
        ModelResults &r = Results();
        for (int i = 1; i < kYearSlots; ++i) {
            r.year[i] = 1999 + i;
            r.LL_HIV_y[i] = r.LL_HIVAIDS_y[i] = r.LL_AIDS_y[i] = kUntouched;
            for (int k = 1; k <= 4; ++k) r.LL_CD4_y[i][k] = kUntouched;
        }
        Params().r_Pos.value = Params().r_PosCD4.value = 1e10;
        Params().r_AIDSPos.value = Params().r_AIDS.value = 1e10;
    }
    void TearDown() override { FinalizeModelRun(); }

    // Windows over all slots, so only the rule under test excludes a year.
    void OpenWindows() {
        ModelSettings &s = Settings();
        s.fit_pos_min_year = s.fit_cd4_min_year = s.fit_hivaids_min_year = s.fit_aids_min_year = 1990;
        s.fit_pos_max_year = s.fit_cd4_max_year = s.fit_hivaids_max_year = s.fit_aids_max_year = 2010;
    }
    // Every observed count y and every expected count mu in all slots 1..4.
    void FillCounts(double y, double mu) {
        ObsData &o = Obs();
        ModelResults &r = Results();
        for (int i = 1; i <= 4; ++i) {
            o.hiv[i] = o.aids[i] = y;
            r.N_HIV_Obs_M[i] = r.N_AIDS_M[i] = mu;
            for (int k = 1; k <= 5; ++k) {
                o.cd4[i][k] = y;
                r.N_CD4_Obs_M[i][k] = mu;
            }
            r.N_Inf_M[i] = 100.0;
        }
    }
};

TEST_F(LikelihoodTest, HivCountsOnlyOutsideTheCd4WindowAndTheLastYearNever) {
    OpenWindows();
    FillCounts(4.0, 6.0);
    Settings().fit_cd4_min_year = Settings().fit_cd4_max_year = 2001;  // slot 2
    const double d = PoissonDev(4.0, 6.0);
    ModelResults &r = Results();

    EXPECT_NEAR(Fit_LLHiv(tarn::test::HostFit()), 2.0 * d, 1e-12);
    EXPECT_NEAR(r.LL_HIV_y[1], d, 1e-12);
    EXPECT_EQ(r.LL_HIV_y[2], kUntouched);  // inside the CD4 window
    EXPECT_NEAR(r.LL_HIV_y[3], d, 1e-12);
    EXPECT_EQ(r.LL_HIV_y[4], kUntouched);  // last model year
    for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(Fit_LLCd4(tarn::test::HostFit(), k), d, 1e-12);
        EXPECT_EQ(r.LL_CD4_y[1][k], kUntouched);
        EXPECT_NEAR(r.LL_CD4_y[2][k], d, 1e-12);
    }
    EXPECT_NEAR(Fit_LLHivAids(tarn::test::HostFit()), 3.0 * d, 1e-12);
    EXPECT_NEAR(Fit_LLAids(tarn::test::HostFit()), 3.0 * d, 1e-12);
    EXPECT_EQ(r.LL_HIVAIDS_y[4], kUntouched);
    EXPECT_EQ(r.LL_AIDS_y[4], kUntouched);

    Fit_GoodnessOfFit(tarn::test::HostFit());
    EXPECT_EQ(r.N_LL_HIV, 2.0);
    EXPECT_EQ(r.N_LL_CD4[1], 1.0);
    EXPECT_EQ(r.N_LL_HIVAIDS, 3.0);
    EXPECT_EQ(r.N_LL_AIDS, 3.0);
    EXPECT_EQ(r.N_LL, 2.0 + 4.0 + 3.0 + 3.0);
}

TEST_F(LikelihoodTest, ZeroExpectedCountsDropTheCellNegativeOnesArePricedInHivAndCd4) {
    OpenWindows();
    struct Case {
        const char *name;
        double (*component)(FitContext &);
        double penalty_if_negative;  // per evaluated year
    };
    const Case cases[] = {
        {"HIV", Fit_LLHiv, kPen},
        {"CD4", [](FitContext &ctx) { return Fit_LLCd4(ctx, 2); }, kPen},
        {"HIV/AIDS", Fit_LLHivAids, 0.0},
        {"AIDS", Fit_LLAids, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings().fit_cd4_min_year = 1990;  // HIV needs years outside the CD4 window
        Settings().fit_cd4_max_year = std::string(c.name) == "HIV" ? 1991 : 2010;
        FillCounts(5.0, 0.0);
        EXPECT_EQ(c.component(tarn::test::HostFit()), 0.0);
        FillCounts(5.0, -1.0);
        EXPECT_EQ(c.component(tarn::test::HostFit()), 3.0 * c.penalty_if_negative);  // slots 1..3, never 4
    }
    const ModelResults &r = Results();
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(r.LL_HIV_y[i], kUntouched);
        EXPECT_EQ(r.LL_CD4_y[i][2], kUntouched);
        EXPECT_EQ(r.LL_HIVAIDS_y[i], kUntouched);
        EXPECT_EQ(r.LL_AIDS_y[i], kUntouched);
    }
}

TEST_F(LikelihoodTest, NegativeIncidenceIsPricedInEveryEvaluatedYearWhateverTheWindows) {
    FillCounts(5.0, 5.0);  // all windows are [0, 0]: nothing is fitted
    ModelResults &r = Results();
    r.N_Inf_M[1] = -0.5;
    r.N_Inf_M[3] = -1e-9;
    r.N_Inf_M[4] = -3.0;  // the last model year is not evaluated
    EXPECT_EQ(Fit_LLHiv(tarn::test::HostFit()), 2.0 * kPen);
    EXPECT_EQ(Fit_LLAids(tarn::test::HostFit()), 0.0);
}

// Fit_GoodnessOfFit on two fitted years, every component with its own dispersion; the
// CD4 window covers year 2 only, so total HIV diagnoses enter in year 1 only.
TEST_F(LikelihoodTest, GoodnessOfFitOnTwoYears) {
    ModelSettings &s = Settings();
    ModelParams &p = Params();
    ModelResults &r = Results();
    ObsData &o = Obs();
    s.n_years = 2;
    s.n_eval_years = 3;
    s.fit_pos_min_year = s.fit_hivaids_min_year = s.fit_aids_min_year = 2000;
    s.fit_pos_max_year = s.fit_hivaids_max_year = s.fit_aids_max_year = 2002;
    s.fit_cd4_min_year = s.fit_cd4_max_year = 2001;
    p.r_Pos.value = 10.0;
    p.r_PosCD4.value = 20.0;
    p.r_AIDSPos.value = 5.0;
    p.r_AIDS.value = 8.0;
    const double rP = 10.0, rC = 20.0, rHA = 5.0, rA = 8.0;

    o.hiv[1] = 10; r.N_HIV_Obs_M[1] = 8;
    o.hiv[2] = 50; r.N_HIV_Obs_M[2] = 40;       // inside the CD4 window: not fitted
    o.aids[1] = 4; r.N_AIDS_M[1] = 5;
    o.aids[2] = 0; r.N_AIDS_M[2] = 1.5;
    o.cd4[1][5] = 0; r.N_CD4_Obs_M[1][5] = 2;
    o.cd4[2][5] = 3; r.N_CD4_Obs_M[2][5] = 2;
    const double y2[5] = {0, 3, 0, 5, 6}, mu2[5] = {0, 3, 1, 4, 0};  // category 4: mu = 0
    for (int k = 1; k <= 4; ++k) {
        o.cd4[1][k] = 9; r.N_CD4_Obs_M[1][k] = 9.5;  // outside the CD4 window
        o.cd4[2][k] = y2[k]; r.N_CD4_Obs_M[2][k] = mu2[k];
    }
    o.hiv[3] = o.aids[3] = 100;                 // last year: never counted
    r.N_HIV_Obs_M[3] = r.N_AIDS_M[3] = 1;

    struct Cell { double y, mu, r; };
    const std::vector<Cell> cells = {
        {0, 2, rHA}, {4, 5, rA}, {10, 8, rP},                  // year 1
        {3, 2, rHA}, {0, 1.5, rA}, {3, 3, rC}, {0, 1, rC}, {5, 4, rC},  // year 2
    };
    for (int dist : {1, 2}) {
        SCOPED_TRACE(dist);
        s.fit_dist = dist;
        double x2 = 0, pois = 0, nb = 0;
        for (const Cell &c : cells) {
            double v = dist == 1 ? c.mu : c.mu + c.mu * c.mu / c.r;
            x2 += (c.y - c.mu) * (c.y - c.mu) / v;
            pois += PoissonDev(c.y, c.mu);
            nb += NegBinDev(c.y, c.mu, c.r);
        }
        Fit_GoodnessOfFit(tarn::test::HostFit());
        EXPECT_EQ(r.N_LL_HIV, 1.0);
        EXPECT_EQ(r.N_LL_AIDS, 2.0);
        EXPECT_EQ(r.N_LL_HIVAIDS, 2.0);
        EXPECT_EQ(r.N_LL_CD4[1], 1.0);
        EXPECT_EQ(r.N_LL_CD4[2], 1.0);
        EXPECT_EQ(r.N_LL_CD4[3], 1.0);
        EXPECT_EQ(r.N_LL_CD4[4], 0.0);
        EXPECT_EQ(r.N_LL, 8.0);
        EXPECT_NEAR(r.X2_Pearson, x2, 1e-12);
        EXPECT_NEAR(r.LL_Poisson, pois, 1e-12);
        EXPECT_NEAR(r.LL_NegBin, nb, 1e-12);
    }
    EXPECT_EQ(r.LL_HIV_y[1], kUntouched);  // statistics write no per-year cells
}

// Fit_LLTotal on a model without years: the solution yields nothing to fit, so the objective
// is exactly its smoothness terms and penalties.
class ObjectiveTest : public LikelihoodTest {
  protected:
    void SetUp() override {
        LikelihoodTest::SetUp();
        Settings().n_years = 0;
        Settings().n_eval_years = 1;
        Params().n_equations = 21;
    }
};

TEST_F(ObjectiveTest, FirstThreeEntriesAbove2ArePricedEachAndShortVectorsReadOnlyTheirOwn) {
    struct Case {
        int n_beta;
        double p1, p2, p3;
        double expected;
    };
    const Case cases[] = {
        {3, 2.0, 2.0, 2.0, 0.0},
        {3, 2.5, 2.0, 1.0, kPen},
        {3, 2.5, 3.0, 2.0000001, 3.0 * kPen},
        {4, 0.1, 0.2, 0.3, 0.0},
        {1, 2.5, 9.0, 9.0, kPen},  // entries 2 and 3 are not part of the vector
        {2, 1.0, 9.0, 9.0, kPen},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n_beta << " p1=" << c.p1);
        Params().n_beta = c.n_beta;
        double p[5] = {0.0, c.p1, c.p2, c.p3, 5.0};
        EXPECT_EQ(Fit_LLTotal(tarn::test::HostFit(), p), c.expected);
        EXPECT_EQ(Results().LL_Total, c.expected);
    }
}

TEST_F(ObjectiveTest, SmoothnessTermsEnterWithTheirWeights) {
    ModelSettings &s = Settings();
    ModelParams &par = Params();
    s.spline_type = 2;
    s.n_splines = 6;
    par.n_theta_fixed_start = 1;
    const double theta[7] = {0, 0, 1, 3, 2, 5, 4};
    for (int k = 1; k <= 6; ++k) par.theta[k].value = theta[k];
    // Relative second differences for m = 3..5: 3/2 + 4/5 + 4/4.  At the fixed-start
    // junction (m = 0..2, theta_0 = theta_-1 = 0): 0 + 1 + 1.
    const double rel = 3.3, sq = 2.0;
    EXPECT_NEAR(Fit_SmoothRel(tarn::test::HostFit()), rel, 1e-12);
    EXPECT_EQ(Fit_SmoothSq(tarn::test::HostFit()), sq);

    struct Case { double w1, w2; };
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{0, 3}, Case{2, 3}}) {
        SCOPED_TRACE(testing::Message() << "weights " << c.w1 << ", " << c.w2);
        par.param_smooth_1 = c.w1;
        par.param_smooth_2 = c.w2;
        double p[2] = {0.0, 0.0};
        EXPECT_NEAR(Fit_LLTotal(tarn::test::HostFit(), p), c.w1 * rel + c.w2 * sq, 1e-12);
        EXPECT_EQ(Results().LL_Smooth_1, c.w1 > 0 ? Fit_SmoothRel(tarn::test::HostFit()) : 0.0);
        EXPECT_EQ(Results().LL_Smooth_2, c.w2 > 0 ? sq : 0.0);
    }
    EXPECT_NEAR(Fit_SmoothRel(tarn::test::HostFit()), rel, 1e-12);  // the raw value whatever the weight

    s.n_splines = 3;  // fewer than four weights: no relative term
    EXPECT_EQ(Fit_SmoothRel(tarn::test::HostFit()), 0.0);
}

// M-spline weights (type 1) must stay non-negative; the relative smoothness term does not
// apply to them.
TEST_F(ObjectiveTest, NegativeFreeMSplineWeightsArePricedEach) {
    ModelSettings &s = Settings();
    ModelParams &par = Params();
    s.spline_type = 1;
    s.n_splines = 4;
    par.theta_free[1] = par.theta_free[3] = par.theta_free[4] = 1;
    par.theta[2].value = -5.0;  // fixed: not priced
    par.n_theta_free = 3;
    par.param_smooth_1 = 1.0;
    double p[4] = {0.0, -1.0, 0.5, -2.0};
    EXPECT_EQ(Fit_LLTotal(tarn::test::HostFit(), p), 2.0 * kPen);
    EXPECT_EQ(par.theta[1].value, -1.0);
    EXPECT_EQ(par.theta[3].value, 0.5);
    EXPECT_EQ(par.theta[4].value, -2.0);
    EXPECT_EQ(Results().LL_Smooth_1, 0.0);
}

TEST_F(ObjectiveTest, ReportLines) {
    ModelParams &par = Params();
    ModelResults &r = Results();
    Settings().spline_type = 2;
    Settings().n_splines = 4;
    par.n_theta_fixed_start = 2;
    par.theta[3].value = 1.0;  // junction terms 0 + 1 + 4 with theta_4 = 0
    par.param_smooth_2 = 0.5;
    par.n_beta = 1;
    par.beta[1].value = 2.5;  // priced
    r.N_LL_HIVAIDS = 12;      // counts come from the last statistics, not recounted
    r.N_LL_CD4[3] = 7;
    test::LogCapture log;
    Fit_PrintLL(tarn::test::HostFit());
    const std::vector<std::string> expected = {
        "LL_HIVAIDS   =   0.000000 ; N = 12 \n",
        "LL_AIDS      =   0.000000 ; N =  0 \n",
        "LL_Pos       =   0.000000 ; N =  0 \n",
        "LL_PosCD4[1] =   0.000000 ; N =  0 \n",
        "LL_PosCD4[2] =   0.000000 ; N =  0 \n",
        "LL_PosCD4[3] =   0.000000 ; N =  7 \n",
        "LL_PosCD4[4] =   0.000000 ; N =  0 \n",
        "LL_Smooth_1  = 0.000000 0.000000\n",
        "LL_Smooth_2  = 5.000000 0.500000\n",
        "LL_total     = 10000000002.500000\n",
    };
    EXPECT_EQ(test::Captured(), expected);
}

// ---- The small example at its true parameters -------------------------------------------

std::string DataPath(const std::string &file) {
    return std::string(TARN_TESTDATA_DIR) + "/small/" + file;
}

// Rows of a comma-separated file with a header line, keyed by the first column (year).
std::map<int, std::vector<double>> ReadTable(const std::string &file, std::vector<std::string> &header) {
    const test::CsvTable table = test::ReadCsvTable(DataPath(file));
    header = table.header;
    std::map<int, std::vector<double>> rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const std::vector<double> values = table.RowNumbers(r);
        rows[static_cast<int>(values.at(0))] = values;
    }
    return rows;
}

std::map<int, double> ReadCounts(const std::string &file) {
    std::vector<std::string> header;
    std::map<int, double> counts;
    for (const auto &[year, v] : ReadTable(file, header)) counts[year] = v.at(1);
    return counts;
}

// The records set up as the configuration would for the small example (B-splines with the
// first weight fixed at zero, three diagnosis-rate intervals, Poisson), with its drawn data.
class SmallExample : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeModelRun();
        ModelSettings &s = Settings();
        ModelParams &par = Params();
        s.min_year = 1980;
        s.max_year = 2016;
        s.n_years = 36;
        s.n_eval_years = 37;
        s.min_year_real = 1980.0;
        s.max_year_real = 2016.0;
        s.spline_type = 2;
        s.spline_order = 4;
        s.n_knots = 4;
        s.n_splines = 8;
        const double knots[12] = {1980.0, 1980.0, 1980.0, 1980.0, 1987.2, 1994.4,
                                  2001.6, 2008.8, 2016.0, 2016.0, 2016.0, 2016.0};
        for (int i = 0; i < 12; ++i) s.knots[i + 1] = knots[i];
        s.fit_dist = 1;
        s.fit_pos_min_year = 1980; s.fit_pos_max_year = 2015;
        s.fit_cd4_min_year = 1996; s.fit_cd4_max_year = 2015;
        s.fit_hivaids_min_year = 1996; s.fit_hivaids_max_year = 2015;
        s.fit_aids_min_year = 1980; s.fit_aids_max_year = 1995;

        par.n_equations = 3 * par.n_stages + 6;
        par.n_intervals = 3;
        const double tc[5] = {0, 1980, 1995, 2005, 2016};
        for (int j = 1; j <= 4; ++j) par.tc[j].value = tc[j];
        const int delta_p[6][4] = {{0}, {0, 1, 5, 7}, {0, 2, 5, 7}, {0, 3, 5, 7}, {0, 4, 6, 8}, {0}};
        for (int st = 1; st <= 5; ++st)
            for (int j = 1; j <= 3; ++j) par.delta_p[st][j] = delta_p[st][j];
        for (int j = 1; j <= 3; ++j) par.delta_m[5][j].value = par.aids_diag_rate.value;
        par.d4_fac.value = 0.0;
        par.alphaP.value = 4.137931034482759;
        par.mu.value = 0.0;
        const double q[6] = {0, 0.15698587127158556, 0.3496503496503497, 0.2824858757062147,
                             0.4347826086956522, 0.529101};
        const double f[6] = {0, 0.58, 0.23, 0.16, 0.03, 0.0};
        for (int k = 1; k <= 5; ++k) {
            par.q[k].value = q[k];
            par.f[k].value = f[k];
        }
        par.r_Pos.value = par.r_PosCD4.value = par.r_AIDSPos.value = par.r_AIDS.value = 1e10;
        par.n_beta = 8;
        par.n_theta_free = 7;
        par.n_theta_fixed_start = 1;
        for (int k = 2; k <= 8; ++k) par.theta_free[k] = 1;

        truth_ = ReadTable("truth.csv", header_);
        hiv_ = ReadCounts("HIV.csv");
        aids_ = ReadCounts("AIDS.csv");
        hivaids_ = ReadCounts("HIVAIDS.csv");
        for (int k = 1; k <= 4; ++k) cd4_[k] = ReadCounts("HIV_CD4_" + std::to_string(k) + ".csv");
        ASSERT_EQ(truth_.size(), 36u);
        ASSERT_EQ(hiv_.size(), 36u);

        ModelResults &res = Results();
        ObsData &obs = Obs();
        for (int i = 1; i < kYearSlots; ++i) {
            res.year[i] = 1979 + i;
            for (int k = 1; k <= 6; ++k) res.stage_survival[i][k] = 1.0;
        }
        for (int i = 1; i <= 36; ++i) {
            const int year = 1979 + i;
            obs.hiv[i] = hiv_.at(year);
            obs.aids[i] = aids_.at(year);
            obs.cd4[i][5] = hivaids_.at(year);
            for (int k = 1; k <= 4; ++k) obs.cd4[i][k] = cd4_[k].at(year);
            obs.p_cd4[i] = Truth(year, "p_cd4");
        }

        // The Poisson deviance of the drawn data against the truth table, cell by cell.
        for (const auto &[year, row] : truth_) {
            if (year > 2015) continue;  // the last model year is not fitted
            if (year <= 1995) {         // HIV and AIDS windows; the CD4 windows start in 1996
                Add(hiv_.at(year), Truth(year, "N_HIV_Obs_M"));
                Add(aids_.at(year), Truth(year, "N_AIDS_M"));
            } else {
                Add(hivaids_.at(year), Truth(year, "N_HIVAIDS_Obs_M"));
                for (int k = 1; k <= 4; ++k)
                    Add(cd4_[k].at(year), Truth(year, "N_CD4_" + std::to_string(k) + "_Obs_M"));
            }
        }
    }
    void TearDown() override { FinalizeModelRun(); }

    double Truth(int year, const std::string &column) const {
        for (size_t c = 0; c < header_.size(); ++c)
            if (header_[c] == column) return truth_.at(year).at(c);
        ADD_FAILURE() << "no column " << column;
        return 0.0;
    }
    void Add(double y, double mu) {
        if (mu <= 0.0) return;
        deviance_ += PoissonDev(y, mu);
        ++cells_;
    }
    // The true parameters in vector layout: the eight rates, then weights 2..8.
    std::vector<double> TrueVector() const {
        const double beta[8] = {0.1, 0.15, 0.25, 0.8, 0.1, 0.25, 0.1, 0.15};
        const double theta[7] = {950.0, 330.0, 200.0, 290.0, 370.0, 420.0, 440.0};
        std::vector<double> p(1, 0.0);
        p.insert(p.end(), beta, beta + 8);
        p.insert(p.end(), theta, theta + 7);
        return p;
    }

    std::vector<std::string> header_;
    std::map<int, std::vector<double>> truth_;
    std::map<int, double> hiv_, aids_, hivaids_, cd4_[5];
    double deviance_ = 0.0;
    int cells_ = 0;
};

// The components on the truth table's own expected counts: no model solution involved.
TEST_F(SmallExample, ComponentsOnTheTruthTableGiveItsDeviance) {
    EXPECT_EQ(cells_, 132);
    EXPECT_NEAR(deviance_, 141.74172009313543, 1e-6);  // the scenario's figure
    ModelResults &res = Results();
    for (int i = 1; i <= 36; ++i) {
        const int year = 1979 + i;
        res.N_HIV_Obs_M[i] = Truth(year, "N_HIV_Obs_M");
        res.N_AIDS_M[i] = Truth(year, "N_AIDS_M");
        res.N_Inf_M[i] = Truth(year, "N_Inf_M");
        res.N_CD4_Obs_M[i][5] = Truth(year, "N_HIVAIDS_Obs_M");
        for (int k = 1; k <= 4; ++k) res.N_CD4_Obs_M[i][k] = Truth(year, "N_CD4_" + std::to_string(k) + "_Obs_M");
    }
    double total = Fit_LLHiv(tarn::test::HostFit()) + Fit_LLAids(tarn::test::HostFit()) + Fit_LLHivAids(tarn::test::HostFit());
    for (int k = 1; k <= 4; ++k) total += Fit_LLCd4(tarn::test::HostFit(), k);
    EXPECT_NEAR(total, deviance_, 1e-9 * deviance_);

    Fit_GoodnessOfFit(tarn::test::HostFit());
    EXPECT_EQ(res.N_LL, 132.0);
    EXPECT_EQ(res.N_LL_HIV, 16.0);
    EXPECT_EQ(res.N_LL_AIDS, 16.0);
    EXPECT_EQ(res.N_LL_HIVAIDS, 20.0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(res.N_LL_CD4[k], 20.0);
    EXPECT_NEAR(res.LL_Poisson, deviance_, 1e-9 * deviance_);
    // Dispersions of 1e10 make it practically Poisson; the difference ln(r + y) - ln(r + mu)
    // keeps only about six significant digits at that r.
    EXPECT_NEAR(res.LL_NegBin, deviance_, 1e-3);
}

// The whole objective, model solution included.  The solution integrates with a relative
// accuracy of 1e-4 per step, which leaves the yearly expected counts within about 1e-5 of
// the truth table; the deviance agrees to about 1e-6.
TEST_F(SmallExample, ObjectiveAtTheTruthMatchesTheTruthTable) {
    std::vector<double> p = TrueVector();
    const double ll = Fit_LLTotal(tarn::test::HostFit(), p.data());
    ModelResults &res = Results();
    EXPECT_NEAR(ll, deviance_, 1e-5 * deviance_);
    EXPECT_EQ(res.LL_Total, ll);
    EXPECT_EQ(res.LL_penalty, 0.0);
    EXPECT_NEAR(res.LL_HIV + res.LL_AIDS + res.LL_HIVAIDS + res.LL_CD4[1] + res.LL_CD4[2] +
                    res.LL_CD4[3] + res.LL_CD4[4], ll, 1e-9 * ll);
    // The vector went into the rates of the mapped cells and the free weights.
    EXPECT_EQ(Params().delta_m[4][3].value, 0.15);
    EXPECT_EQ(Params().delta_m[2][2].value, 0.1);
    EXPECT_EQ(Params().theta[8].value, 440.0);
    EXPECT_EQ(Params().theta[1].value, 0.0);

    Fit_GoodnessOfFit(tarn::test::HostFit());
    EXPECT_EQ(res.N_LL, 132.0);
    EXPECT_NEAR(res.LL_Poisson, ll, 1e-9 * ll);
}

}  // namespace
}  // namespace tarn
