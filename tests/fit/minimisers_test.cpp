// The minimisers on functions whose minima are known, and the exact tie-breaks, limits and
// messages that decide which point a fit ends on.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/minimisers.h"
#include "../common/log_capture.h"
#include "base/arrays.h"

namespace tarn {
namespace {

// Every evaluated point, so tests can see which trial a minimiser made.
std::vector<std::vector<double>> g_points;
int g_dim = 0;

void Record(const double *p) { g_points.emplace_back(p + 1, p + 1 + g_dim); }

// Minima with non-zero values: the simplex's relative test cannot settle near a zero minimum.
double Bowl(double *p, void * = nullptr) {  // coupled quadratic, minimum 1 at (1, -2, 3)
    Record(p);
    double a = p[1] - 1.0, b = p[2] + 2.0, c = p[3] - 3.0;
    return 1.0 + a * a + 2.0 * b * b + 3.0 * c * c + a * b + b * c;
}
double Rosenbrock(double *p, void * = nullptr) {  // minimum 1 at (1, 1) at the end of a curved valley
    Record(p);
    double a = p[2] - p[1] * p[1], b = 1.0 - p[1];
    return 1.0 + 100.0 * a * a + b * b;
}
double Parabola1D(double *p, void * = nullptr) {  // minimum 1 at 3
    Record(p);
    return 1.0 + (p[1] - 3.0) * (p[1] - 3.0);
}
// A thin circular valley r = 1 with a gentle slope along it towards angle 0: straight line
// searches advance only a little along the curve, so hundreds of sweeps are needed.
double Ring(double *p, void * = nullptr) {
    Record(p);
    double r = std::sqrt(p[1] * p[1] + p[2] * p[2]);
    return 2.0 + 1e5 * (r - 1.0) * (r - 1.0) + 0.5 * (1.0 - std::cos(std::atan2(p[2], p[1])));
}

struct Problem {
    const char *name;
    MinObjective func;
    int n;
    std::vector<double> start, minimum;
};

const std::vector<Problem> &Problems() {
    static const std::vector<Problem> problems = {
        {"bowl", Bowl, 3, {0.0, 0.0, 0.0}, {1.0, -2.0, 3.0}},
        {"rosenbrock", Rosenbrock, 2, {-1.2, 1.0}, {1.0, 1.0}},
        {"parabola", Parabola1D, 1, {-4.1}, {3.0}},
    };
    return problems;
}

class MinimiserTest : public ::testing::Test {
  protected:
    void SetUp() override { g_points.clear(); }
    void TearDown() override {
        free_matrix(xi_, 1);
        free_matrix(P_, 1);
        free_vector(p_);
        free_vector(y_);
    }
    // p from start; xi the identity.
    void PowellSetUp(int n, const std::vector<double> &start) {
        g_dim = n;
        p_ = vector(n);
        xi_ = matrix(n, 1, n);
        for (int j = 1; j <= n; ++j) {
            p_[j] = start[j - 1];
            xi_[j][j] = 1.0;
        }
    }
    // Vertex 1 at start, vertex j + 1 one step along axis j; values by func.
    void SimplexSetUp(int n, const std::vector<double> &start, double step, MinObjective func) {
        g_dim = n;
        P_ = matrix(n + 1, 1, n);
        y_ = vector(n + 1);
        for (int i = 1; i <= n + 1; ++i) {
            for (int j = 1; j <= n; ++j) P_[i][j] = start[j - 1] + (i == j + 1 ? step : 0.0);
            if (func) y_[i] = func(P_[i], nullptr);
        }
        g_points.clear();
    }
    double *p_ = nullptr;
    double **xi_ = nullptr;
    double **P_ = nullptr;
    double *y_ = nullptr;
};

TEST_F(MinimiserTest, PowellReachesKnownMinima) {
    for (const Problem &pr : Problems()) {
        SCOPED_TRACE(pr.name);
        PowellSetUp(pr.n, pr.start);
        int iter = 0;
        double fret = 0.0;
        Min_Powell(p_, xi_, pr.n, iter, fret, 1e-10, pr.func, nullptr);
        for (int j = 1; j <= pr.n; ++j) EXPECT_NEAR(p_[j], pr.minimum[j - 1], 1e-4);
        EXPECT_NEAR(fret, 1.0, 1e-9);
        EXPECT_EQ(fret, pr.func(p_, nullptr));  // fret belongs to the returned point
        free_matrix(xi_, 1);
        free_vector(p_);
        xi_ = nullptr;
        p_ = nullptr;
    }
}

TEST_F(MinimiserTest, PowellAtTheMinimumStopsAfterOneIteration) {
    PowellSetUp(1, {3.0});
    int iter = 0;
    double fret = 0.0;
    Min_Powell(p_, xi_, 1, iter, fret, 1e-5, Parabola1D, nullptr);
    EXPECT_EQ(iter, 1);
    EXPECT_NEAR(p_[1], 3.0, 1e-9);  // trials of equal value may move it by the tolerance
    EXPECT_EQ(fret, 1.0);
}

TEST_F(MinimiserTest, PowellWarnsOnceAtIteration200AndStillConverges) {
    test::LogCapture log;
    PowellSetUp(2, {-0.99, 0.14});
    int iter = 0;
    double fret = 0.0;
    Min_Powell(p_, xi_, 2, iter, fret, 1e-10, Ring, nullptr);
    EXPECT_GT(iter, 200);
    EXPECT_EQ(log.Count("powell exceeding maximum iterations."), 1);
    EXPECT_NEAR(p_[1], 1.0, 1e-6);
    EXPECT_NEAR(p_[2], 0.0, 1e-4);
    EXPECT_NEAR(fret, 2.0, 1e-8);
}

TEST_F(MinimiserTest, LineMinimisationReturnsTheDisplacementMade) {
    PowellSetUp(3, {0.0, 0.0, 0.0});
    double xi[4] = {0.0, 0.5, -1.0, 1.5};  // through the bowl's minimum at twice its length
    double fret = 0.0;
    Min_LineMin(p_, xi, 3, fret, Bowl, nullptr);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(xi[j], p_[j]);  // the start was the origin
        EXPECT_NEAR(p_[j], (j == 1 ? 1.0 : j == 2 ? -2.0 : 3.0), 1e-3);
    }
    EXPECT_EQ(fret, Bowl(p_));
}

// A NaN objective (for instance 0/0 in a relative smoothness term) can never pass the
// convergence test; the method stops after the sweep instead of running forever.
TEST_F(MinimiserTest, PowellReturnsOnANotANumberObjective) {
    PowellSetUp(2, {0.5, 0.5});
    int iter = 0;
    double fret = 0.0;
    Min_Powell(p_, xi_, 2, iter, fret, 1e-5, [](double *, void *) { return std::nan(""); }, nullptr);
    EXPECT_EQ(iter, 1);
    EXPECT_TRUE(std::isnan(fret));
}

// Near 1e9 neighbouring doubles are further apart than the absolute tolerance, so with a
// zero fractional tolerance the bracket of a monotone function can never become narrow
// enough.
TEST_F(MinimiserTest, BrentStopsAtItsIterationLimitWithTheBestPoint) {
    test::LogCapture log;
    g_dim = 1;
    double base[2] = {0.0, 0.0}, dir[2] = {0.0, 1.0}, trial[2] = {0.0, 0.0};
    const MinLineContext line{1, base, dir, trial, [](double *p, void *) { Record(p); return p[1]; },
                              nullptr};
    double xmin = 0.0;
    double f = Min_Brent(line, 1e9, 1e9 + 1.0, 1e9 + 2.0, 0.0, xmin);
    EXPECT_EQ(log.Count("Too many iterations in brent"), 1);
    EXPECT_EQ(g_points.size(), 101u);  // the start point and one trial per iteration
    EXPECT_EQ(f, xmin);
    double best = g_points[0][0];
    for (const auto &pt : g_points) best = std::fmin(best, pt[0]);
    EXPECT_EQ(xmin, best);
}

TEST_F(MinimiserTest, SimplexReachesKnownMinimaAndCountsEveryEvaluation) {
    for (const Problem &pr : Problems()) {
        SCOPED_TRACE(pr.name);
        SimplexSetUp(pr.n, pr.start, 0.5, pr.func);
        int nfunk = -1;
        Min_Simplex(P_, y_, pr.n, nfunk, 1e-12, pr.func, nullptr);
        EXPECT_EQ(nfunk, static_cast<int>(g_points.size()));
        for (int j = 1; j <= pr.n; ++j) EXPECT_NEAR(P_[1][j], pr.minimum[j - 1], 1e-4);
        for (int i = 2; i <= pr.n + 1; ++i) EXPECT_LE(y_[1], y_[i]);  // row 1 is the best
        EXPECT_EQ(y_[1], pr.func(P_[1], nullptr));
        free_matrix(P_, 1);
        free_vector(y_);
        P_ = nullptr;
        y_ = nullptr;
    }
}

TEST_F(MinimiserTest, SimplexWithEqualValuesConvergesAtOnceOnTheLastVertex) {
    SimplexSetUp(2, {0.0, 0.0}, 1.0, nullptr);
    for (int i = 1; i <= 3; ++i) y_[i] = 5.0;
    int nfunk = -1;
    Min_Simplex(P_, y_, 2, nfunk, 1e-5, Bowl, nullptr);
    EXPECT_EQ(nfunk, 0);
    EXPECT_TRUE(g_points.empty());
    // Vertex 3 (0, 1) and vertex 1 (0, 0) have traded rows.
    EXPECT_EQ(P_[1][1], 0.0);
    EXPECT_EQ(P_[1][2], 1.0);
    EXPECT_EQ(P_[3][1], 0.0);
    EXPECT_EQ(P_[3][2], 0.0);
}

TEST_F(MinimiserTest, SimplexAllZeroValuesCountAsConverged) {
    SimplexSetUp(1, {0.0}, 1.0, nullptr);
    test::LogCapture log;
    int nfunk = -1;
    Min_Simplex(P_, y_, 1, nfunk, 1e-5, Parabola1D, nullptr);
    EXPECT_EQ(nfunk, 0);
    EXPECT_EQ(log.Count("NMAX exceeded\n"), 0);
}

// x^2 + x + 1: the reflection of 1 through 0 lands on -1, exactly as good as 0.
double TieReflect(double *p, void * = nullptr) {
    Record(p);
    return p[1] * p[1] + p[1] + 1.0;
}
// 3 from 0.5 on, 1 + 4|x| below: the contraction point 0.5 is exactly as bad as vertex 1.
double TieContract(double *p, void * = nullptr) {
    Record(p);
    return p[1] >= 0.5 ? 3.0 : 1.0 + 4.0 * std::fabs(p[1]);
}

TEST_F(MinimiserTest, SimplexTiesExpandOnEqualBestAndShrinkOnEqualWorst) {
    struct Case {
        const char *name;
        MinObjective func;
        std::vector<double> first_trials;  // abscissae of the first pass's evaluations
    };
    const Case cases[] = {
        {"reflection equal to best expands", TieReflect, {-1.0, -2.0}},
        {"contraction equal to worst shrinks", TieContract, {-1.0, 0.5, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimplexSetUp(1, {0.0}, 1.0, c.func);  // vertices 0 (best) and 1 (worst)
        int nfunk = 0;
        Min_Simplex(P_, y_, 1, nfunk, 1e-8, c.func, nullptr);
        ASSERT_GE(g_points.size(), c.first_trials.size());
        for (size_t k = 0; k < c.first_trials.size(); ++k) EXPECT_EQ(g_points[k][0], c.first_trials[k]);
        EXPECT_EQ(nfunk, static_cast<int>(g_points.size()));
        free_matrix(P_, 1);
        free_vector(y_);
        P_ = nullptr;
        y_ = nullptr;
        g_points.clear();
    }
}

TEST_F(MinimiserTest, SimplexStopsAtTheEvaluationLimit) {
    test::LogCapture log;
    SimplexSetUp(2, {-1.2, 1.0}, 0.5, Rosenbrock);
    int nfunk = 0;
    Min_Simplex(P_, y_, 2, nfunk, 0.0, Rosenbrock, nullptr);  // a zero tolerance is never met
    EXPECT_EQ(log.Count("NMAX exceeded\n"), 1);
    EXPECT_GE(nfunk, 50000);
    EXPECT_LE(nfunk, 49999 + 2 + 2);  // a pass started below the limit completes
    EXPECT_EQ(nfunk, static_cast<int>(g_points.size()));
}

// Without memory for work vectors nothing moves: the line search reports a zero displacement
// and the value at the start, the simplex returns untouched.
TEST_F(MinimiserTest, AllocationFailureLeavesThePointWhereItWas) {
    PowellSetUp(2, {-1.2, 1.0});
    SimplexSetUp(2, {-1.2, 1.0}, 0.5, Rosenbrock);
    const double y1 = y_[1];
    test::LogCapture log;
    Arrays_SetAllocator([](unsigned long) -> void * { return nullptr; });
    double xi[3] = {0.0, 1.0, 1.0}, fret = 0.0;
    Min_LineMin(p_, xi, 2, fret, Rosenbrock, nullptr);
    int iter = -1, nfunk = -1;
    double fret2 = 0.0;
    Min_Powell(p_, xi_, 2, iter, fret2, 1e-5, Rosenbrock, nullptr);
    Min_Simplex(P_, y_, 2, nfunk, 1e-5, Rosenbrock, nullptr);
    Arrays_SetAllocator(nullptr);
    EXPECT_EQ(p_[1], -1.2);
    EXPECT_EQ(p_[2], 1.0);
    EXPECT_EQ(xi[1], 0.0);
    EXPECT_EQ(xi[2], 0.0);
    EXPECT_EQ(fret, Rosenbrock(p_));
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(fret2, fret);
    EXPECT_EQ(nfunk, 0);
    EXPECT_EQ(y_[1], y1);
    EXPECT_GE(log.Count("allocation failure in vector()"), 3);
}

}  // namespace
}  // namespace tarn
