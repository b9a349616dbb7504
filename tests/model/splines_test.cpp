// The spline bases against their defining properties: B-splines form a partition of unity,
// M-splines integrate to one, the curvature is the second derivative of the M-spline curve,
// and the uniform cubic formula is the B-spline of equidistant knots.
#include <gtest/gtest.h>

#include <cmath>

#include "config/run_state.h"
#include "model/splines.h"
#include "tarn.h"
#include "../common/fit_context.h"

namespace {

using tarn::Params;
using tarn::Settings;

// Clamped order-4 knots over 1980-2016 with uneven internal knots: 8 coefficients.
class Splines : public ::testing::Test {
protected:
    static constexpr double kInner[4] = {1985.0, 1993.0, 2001.0, 2010.0};
    void SetUp() override {
        InitializeModelRun();
        tarn::ModelSettings &s = Settings();
        s.min_year = 1980;
        s.max_year = 2016;
        s.n_knots = 4;
        s.spline_order = 4;
        s.n_splines = 8;
        for (int j = 1; j <= 5; ++j) {
            for (int m = 1; m <= j; ++m) s.knots_by_order[j][m] = 1980.0;
            for (int e = 1; e <= 4; ++e) s.knots_by_order[j][j + e] = kInner[e - 1];
            for (int m = j + 5; m <= 4 + 2 * j; ++m) s.knots_by_order[j][m] = 2016.0;
        }
        for (int m = 1; m <= 12; ++m) s.knots[m] = s.knots_by_order[4][m];
    }
    void TearDown() override { FinalizeModelRun(); }
    void SetTheta(const double *v) {
        for (int i = 1; i <= 8; ++i) Params().theta[i].value = v[i - 1];
    }
};

TEST_F(Splines, BSplinesSumToOneInsideKnotSpan) {
    const double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    SetTheta(ones);
    for (int k = 1; k <= 4; ++k)
        for (double t = 1980.0; t < 2016.0; t += 0.37) EXPECT_NEAR(tarn::Spline_GetB(tarn::test::HostFit(), k, t), 1.0, 1e-14) << k << " " << t;
    EXPECT_EQ(tarn::Spline_GetB(tarn::test::HostFit(), 4, 1979.99), 0.0);
    EXPECT_EQ(tarn::Spline_GetB(tarn::test::HostFit(), 4, 2016.0), 0.0);  // right end excluded
}

// Gauss-Legendre with 5 nodes per knot interval is exact for these cubic pieces.
TEST_F(Splines, EachMSplineIntegratesToOne) {
    const double xg[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
    const double wg[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665, 0.2369268850561891};
    const double *kn = Settings().knots;
    for (int k = 1; k <= 4; ++k)
        for (int i = 1; i <= 8; ++i) {
            if (kn[i + k] == kn[i]) continue;  // empty support
            double unit[8] = {};
            unit[i - 1] = 1.0;
            SetTheta(unit);
            double integral = 0;
            for (int m = 1; m < 12; ++m) {
                const double a = kn[m], b = kn[m + 1];
                if (b <= a) continue;
                for (int g = 0; g < 5; ++g)
                    integral += 0.5 * (b - a) * wg[g] * tarn::Spline_GetM(tarn::test::HostFit(), k, 0.5 * (a + b) + 0.5 * (b - a) * xg[g]);
            }
            EXPECT_NEAR(integral, 1.0, 1e-12) << "order " << k << " basis " << i;
        }
}

TEST_F(Splines, CurvatureIsSecondDerivativeOfMSplineCurve) {
    const double theta[8] = {0, 120, 450, 300, 800, 650, 500, 380};
    SetTheta(theta);
    const double h = 1e-3;
    for (double t : {1981.3, 1984.0, 1989.7, 1996.2, 2005.5, 2009.4, 2012.0, 2015.6}) {
        const double fd = (tarn::Spline_GetM(tarn::test::HostFit(), 4, t + h) - 2 * tarn::Spline_GetM(tarn::test::HostFit(), 4, t) + tarn::Spline_GetM(tarn::test::HostFit(), 4, t - h)) / (h * h);
        const double c = tarn::Spline_GetMCurvature(tarn::test::HostFit(), t);
        EXPECT_NEAR(c, fd, 1e-5 * std::fabs(c) + 1e-6) << t;
    }
}

// The evaluators only form the cells that can be non-zero; they must equal, bit for bit,
// the whole K x k recursion table written out as defined.
double FullTable(const tarn::SplineData &sd, int k, double t, bool m_spline) {
    const int K = sd.n_splines;
    const double *kn = sd.knots;
    double T[20][6] = {};
    for (int i = 1; i <= K; ++i)
        if (kn[i] <= t && t < kn[i + 1] && kn[i + 1] != kn[i]) T[i][1] = m_spline ? 1.0 / (kn[i + 1] - kn[i]) : 1.0;
    for (int j = 2; j <= k; ++j)
        for (int i = 1; i <= K; ++i) {
            if (!(kn[i] <= t && t < kn[i + j])) continue;
            if (m_spline) {
                if (kn[i + j] != kn[i])
                    T[i][j] = j * ((t - kn[i]) * T[i][j - 1] + (kn[i + j] - t) * T[i + 1][j - 1]) /
                              ((j - 1) * (kn[i + j] - kn[i]));
            } else {
                double b = 0.0;
                if (kn[i + j - 1] != kn[i]) b += (t - kn[i]) / (kn[i + j - 1] - kn[i]) * T[i][j - 1];
                if (kn[i + j] != kn[i + 1]) b += (kn[i + j] - t) / (kn[i + j] - kn[i + 1]) * T[i + 1][j - 1];
                T[i][j] = b;
            }
        }
    double sum = 0.0;
    for (int i = 1; i <= K; ++i) sum += sd.theta[i] * T[i][k];
    return sum;
}

TEST_F(Splines, LocalEvaluationEqualsFullTable) {
    const double theta[8] = {3, 120, 450, 300, 800, 650, 500, 380};
    SetTheta(theta);
    tarn::SplineData sd;
    tarn::Spline_Prepare(sd, tarn::Settings(), tarn::Params());
    for (int k = 1; k <= 4; ++k)
        for (double t = 1978.0; t < 2018.0; t += 0.0625 + 0.001 * k) {
            EXPECT_EQ(tarn::Spline_EvalB(sd, k, t), FullTable(sd, k, t, false)) << k << " " << t;
            EXPECT_EQ(tarn::Spline_EvalM(sd, k, t), FullTable(sd, k, t, true)) << k << " " << t;
        }
    for (double t : {1985.0, 1993.0, 2010.0, 2016.0})  // on knots
        EXPECT_EQ(tarn::Spline_EvalB(sd, 4, t), FullTable(sd, 4, t, false)) << t;
    // The search from an earlier interval, with times that step forward, jump back, land on
    // knots and leave the curve's range, from hints that are stale or out of range.
    for (int start : {-5, 1, 6, 40}) {
        int hint = start;
        for (double t : {1979.5, 1980.0, 1984.99, 1985.0, 2012.0, 1981.0, 1981.0, 2016.0, 2030.0,
                         1993.0, 1960.0, 2009.9})
            EXPECT_EQ(tarn::Spline_EvalB(sd, 4, t, hint), FullTable(sd, 4, t, false))
                << start << " " << t;
    }
}

// The equidistant cubic of the third spline type is the order-4 B-spline on knots spaced
// d apart that start three spacings before min_year.
TEST(UniformCubic, EqualsGeneralBSplineOnShiftedKnots) {
    tarn::SplineData uni = {}, gen = {};
    const double d = 40.0 / 11.0;
    const int K = 12;
    uni.n_splines = gen.n_splines = K;
    uni.order = gen.order = 4;
    uni.min_year = 1980.0;
    uni.knots_distance = d;
    for (int i = 1; i <= K; ++i) uni.theta[i] = gen.theta[i] = 50.0 + 37.0 * ((i * 7) % 5) - 3.0 * i;
    for (int m = 1; m <= K + 4; ++m) gen.knots[m] = 1980.0 + (m - 4) * d;
    for (double t = 1980.0; t < 1980.0 + (K - 3) * d; t += 0.29)
        EXPECT_NEAR(tarn::Spline_EvalUniformCubic(uni, t), tarn::Spline_EvalB(gen, 4, t), 1e-10) << t;
    // Past the last coefficient the curve has no further bases rather than reading beyond K.
    EXPECT_EQ(tarn::Spline_EvalUniformCubic(uni, 1980.0 + (K + 0.5) * d), 0.0);
}

}  // namespace
