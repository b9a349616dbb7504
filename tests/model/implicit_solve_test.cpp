// The implicit structured solver against a high-accuracy reference solution of the same model
// (classical Runge-Kutta with 512 steps a year on the default right-hand side) on every
// example and on epidemics that stress it: a sharp peak, M-splines with the curvature
// accumulated, rates far faster than the examples', no primary-infection compartment, and the
// equidistant cubic set-up it hands to the fast solver.  Also its step against a closed form
// and the hook that sees every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "model/implicit_solve.h"
#include "reference_solution.h"
#include "scenario.h"

namespace {

using model_test::YearStates;
using tarn::Params;
using tarn::Results;
using tarn::Settings;

// The documented tolerance of the implicit solver's expected counts on the examples, and on
// the epidemics that are harder for its long steps than for the fast solver's short ones.
constexpr double kCountTolerance = 1e-5;
constexpr double kHardTolerance = 5e-4;

enum class Variant { none, sharp_peak, m_splines, fast_rates, no_primary, uniform_cubic };

// Where the implicit solver is the better choice it is at least as accurate as the fast one.
enum class AgainstFast { as_accurate, either };

struct Case {
    const char *example;
    Variant variant;
    double tolerance = kCountTolerance;
    AgainstFast against_fast = AgainstFast::as_accurate;
};

std::string Name(const Case &c) {
    static const char *const names[] = {"", "_sharp_peak", "_m_splines", "_fast_rates", "_no_primary",
                                        "_uniform_cubic"};
    return std::string(c.example) + names[static_cast<int>(c.variant)];
}

// Fourteen internal knots (2.4 years apart) and one large weight: incidence rises from about
// 50 to about 1700 a year and falls back within some eight years.
void MakeSharpPeak() {
    tarn::ModelSettings &s = Settings();
    tarn::ModelParams &p = Params();
    s.n_knots = 14;
    s.n_splines = s.n_knots + s.spline_order;
    s.knots_distance = double(s.n_years) / (s.n_knots + 1);
    for (int m = 1; m <= 4; ++m) s.knots[m] = s.min_year;
    for (int e = 1; e <= s.n_knots; ++e) s.knots[4 + e] = s.min_year + e * s.knots_distance;
    for (int m = 5 + s.n_knots; m <= s.n_knots + 8; ++m) s.knots[m] = s.max_year;
    for (int i = 1; i <= s.n_splines; ++i) p.theta[i].value = 50.0;
    p.theta[1].value = 0.0;
    p.theta[8].value = 2500.0;
}

void Apply(Variant v) {
    tarn::ModelParams &p = Params();
    switch (v) {
        case Variant::none: break;
        case Variant::sharp_peak: MakeSharpPeak(); break;
        case Variant::m_splines:
            // The weights on the M-spline basis (each basis function integrates to 1) with the
            // roughness after 2009 accumulated: the curvature has a kink at every knot.
            Settings().spline_type = 1;
            p.param_smooth_2 = 1.0;
            for (int i = 1; i <= Settings().n_splines; ++i) p.theta[i].value *= 5.0;
            break;
        case Variant::fast_rates:
            // A CD4 stage-4 rate rising to 30 a year from 1996 and one of 18 a year in stage 1
            // from 2005: a third of a year times 30 is far beyond the accuracy the step count
            // was measured with.
            p.delta_m[4][4].value = 30.0;
            p.delta_m[1][6].value = 18.0;
            break;
        case Variant::no_primary: p.exclude_primary = 1; break;
        case Variant::uniform_cubic: Settings().spline_type = 3; break;
    }
}

YearStates SolveWith(int solver) {
    Settings().solver = solver;
    tarn::Model_Solve(tarn::test::HostFit());
    return model_test::StatesOfResults();
}

// The implicit solution's steps and fallbacks, integrated again with the counters in view.
tarn::ImplicitStats CountSteps() {
    tarn::ModelContext ctx;
    tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
    static tarn::FastModel fm;
    static tarn::ImplicitModel m;
    tarn::Implicit_Prepare(m, fm, ctx);
    double y[tarn::kOdeMaxEquations + 1] = {};
    const tarn::ModelResults &r = Results();
    for (int yr = 1; yr <= Settings().n_years; ++yr)
        tarn::Implicit_Integrate(m, y, r.year[yr] + tarn::kSolveOffset, r.year[yr + 1] - tarn::kSolveOffset);
    return m.stats;
}

class ImplicitSolve : public ::testing::TestWithParam<Case>, public model_test::ScenarioFixture {
protected:
    void SetUp() override {
        Load(GetParam().example);
        Apply(GetParam().variant);
    }
    void TearDown() override { Release(); }
};

TEST_P(ImplicitSolve, ExpectedCountsWithinToleranceOfTheReference) {
    const YearStates ref = model_test::ReferenceSolve(512);
    const YearStates fast = SolveWith(tarn::kSolverFast);
    const YearStates impl = SolveWith(tarn::kSolverImplicit);
    const model_test::Deviation d = model_test::LargestDeviation(impl, ref);
    const model_test::Deviation df = model_test::LargestDeviation(fast, ref);
    const tarn::ImplicitStats st = CountSteps();
    std::printf("[figures] %s: largest relative deviation from the reference: implicit %.2e (%s), "
                "fast %.2e; %ld implicit steps, %ld years handed to the fast solver\n",
                Name(GetParam()).c_str(), d.rel, d.where.c_str(), df.rel, st.steps,
                st.fallback_solutions);
    EXPECT_LT(d.rel, GetParam().tolerance) << d.where;
    if (GetParam().against_fast == AgainstFast::as_accurate) {
        EXPECT_LE(d.rel, df.rel) << d.where;
    }
    if (GetParam().variant == Variant::uniform_cubic) {
        EXPECT_EQ(st.steps, 0);
        EXPECT_GT(st.fallback_solutions, 0);
    } else {
        // At least three steps a year, none handed on.
        EXPECT_GE(st.steps, 3 * Settings().n_years);
        EXPECT_EQ(st.fallback_solutions, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Epidemics, ImplicitSolve,
    ::testing::Values(Case{"small", Variant::none}, Case{"realistic", Variant::none},
                      Case{"declining_a", Variant::none}, Case{"declining_b", Variant::none},
                      Case{"rising_c", Variant::none},
                      Case{"small", Variant::sharp_peak, kHardTolerance, AgainstFast::either},
                      Case{"small", Variant::m_splines},
                      Case{"realistic", Variant::fast_rates, kHardTolerance, AgainstFast::either},
                      Case{"realistic", Variant::no_primary},
                      // The fast solver's tolerance: its solution is the fast solver's.
                      Case{"small", Variant::uniform_cubic, 2e-4}),
    [](const auto &info) { return Name(info.param); });

// Two stages with primary infection; a share f1 of the infections starts in stage 1.
tarn::ModelContext TwoStages(double f1) {
    tarn::ModelContext c{};
    c.n = 2;
    c.exclude_primary = 0;
    c.alphaP = 4.0;
    c.mu = 0.01;
    c.q[1] = 0.3, c.q[2] = 0.5;
    c.f[1] = f1, c.f[2] = 1.0 - f1;
    return c;
}

// One step of a single compartment with constant outflow a and no inflow is the method's
// stability function R(z) = (1 + z/2 + z^2/12) / (1 - z/2 + z^2/12), z = -a h; a chain of two
// with constant inflow into the first stays exact for a constant steady state.
TEST(ImplicitStep, ClosedFormsOfOneStep) {
    const tarn::ModelContext c = TwoStages(1.0);
    tarn::ImplicitStep s{};
    s.t = 2000.0;
    s.h = 1.0 / 3.0;
    for (int i = 0; i < 2; ++i) {
        s.delta[1][i] = 0.2;
        s.delta[2][i] = 1.5;
    }
    double y[tarn::kOdeMaxEquations + 1] = {}, e1[tarn::kOdeMaxEquations + 1] = {},
           e2[tarn::kOdeMaxEquations + 1] = {}, Y1[tarn::kOdeMaxEquations + 1],
           Y2[tarn::kOdeMaxEquations + 1], out[tarn::kOdeMaxEquations + 1];
    y[1] = 100.0;
    tarn::Implicit_StepSystems(c, s);
    tarn::Implicit_LinearStep(c, s, y, e1, e2, Y1, Y2, out);
    const double z = -(c.alphaP + c.mu) * s.h;
    const double R = (1.0 + z / 2.0 + z * z / 12.0) / (1.0 - z / 2.0 + z * z / 12.0);
    EXPECT_NEAR(out[1], 100.0 * R, 1e-12);
    // What left primary infection and did not die went to stage 1 or beyond.
    EXPECT_GT(out[2], 0.0);

    // The steady state of P under a constant inflow e: e / (alphaP + mu), kept exactly.
    const double e = 50.0;
    y[1] = e / (c.alphaP + c.mu);
    for (int i = 2; i <= 12; ++i) y[i] = 0.0;
    e1[1] = e2[1] = e;
    tarn::Implicit_LinearStep(c, s, y, e1, e2, Y1, Y2, out);
    EXPECT_NEAR(out[1], y[1], 1e-12);
    EXPECT_NEAR(Y1[1], y[1], 1e-12);
    EXPECT_NEAR(Y2[1], y[1], 1e-12);
}

// The stage values of a step solve the method's stage equations Y_i = y + h sum_j a_ij K_j,
// K_j = A(t_j) Y_j + e_j, for every compartment of a two-stage model, with diagnosis rates
// that differ between the Gauss points and a forcing on every component, so that each entry
// of the closed-form 2 x 2 systems is exercised.
TEST(ImplicitStep, StageValuesSolveTheStageEquations) {
    const tarn::ModelContext c = TwoStages(0.7);
    tarn::ImplicitStep s{};
    s.t = 2000.0;
    s.h = 0.4;
    s.delta[1][0] = 0.2;
    s.delta[1][1] = 0.9;
    s.delta[2][0] = 1.5;
    s.delta[2][1] = 0.4;
    constexpr int kSlots = tarn::kOdeMaxEquations + 1;
    double y[kSlots] = {}, e[2][kSlots] = {}, Y[2][kSlots], out[kSlots];
    for (int m = 1; m <= 12; ++m) {
        y[m] = 10.0 * m;
        e[0][m] = 3.0 + m;
        e[1][m] = 7.0 - 0.5 * m;
    }
    tarn::Implicit_StepSystems(c, s);
    tarn::Implicit_LinearStep(c, s, y, e[0], e[1], Y[0], Y[1], out);
    // The derivative of the live state P, U_1, U_2, D_1, D_2 at stage i.
    auto K = [&](int i, int m) {
        const double *v = Y[i];
        const double d[3] = {0.0, s.delta[1][i], s.delta[2][i]};
        const double src = c.alphaP * v[1];
        switch (m) {
            case 1: return e[i][1] - (c.alphaP + c.mu) * v[1];
            case 2: return e[i][2] + c.f[1] * src - (c.q[1] + d[1] + c.mu) * v[2];
            case 3: return e[i][3] + c.f[2] * src + c.q[1] * v[2] - (c.q[2] + d[2] + c.mu) * v[3];
            case 4: return e[i][4] + d[1] * v[2] - (c.q[1] + c.mu) * v[4];
            default: return e[i][5] + d[2] * v[3] + c.q[1] * v[4] - (c.q[2] + c.mu) * v[5];
        }
    };
    const double a[2][2] = {{tarn::gl::a11, tarn::gl::a12}, {tarn::gl::a21, tarn::gl::a22}};
    for (int m = 1; m <= 5; ++m)
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(Y[i][m], y[m] + s.h * (a[i][0] * K(0, m) + a[i][1] * K(1, m)), 1e-11)
                << "compartment " << m << ", stage " << i + 1;
}

// The hook sees every step of the state, in order and without gaps, with the state before
// and after it as the solution carries it.
struct HookLog {
    int calls = 0;
    double last_end = 0.0;
    bool gap = false;
    bool chained = true;
    double prev_after[tarn::kOdeMaxEquations + 1] = {};
    int n_eq = 0;
};

void RecordStep(const tarn::ImplicitStep &s, const double *before, const double *, const double *,
                const double *after, void *data) {
    HookLog &log = *static_cast<HookLog *>(data);
    if (log.calls > 0) {
        if (std::fabs(s.t - log.last_end) > 1e-5) log.gap = true;
        for (int i = 1; i <= log.n_eq; ++i)
            if (before[i] != log.prev_after[i]) log.chained = false;
    }
    ++log.calls;
    log.last_end = s.t + s.h;
    for (int i = 1; i <= log.n_eq; ++i) log.prev_after[i] = after[i];
}

class ImplicitHook : public ::testing::Test, public model_test::ScenarioFixture {
protected:
    void SetUp() override { Load("realistic"); }
    void TearDown() override { Release(); }
};

TEST_F(ImplicitHook, SeesEveryStepOfTheState) {
    tarn::ModelContext ctx;
    tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
    static tarn::FastModel fm;
    static tarn::ImplicitModel m;
    HookLog log;
    log.n_eq = 3 * ctx.n + 6;
    m.hook = RecordStep;
    m.hook_data = &log;
    tarn::Implicit_Prepare(m, fm, ctx);
    double y[tarn::kOdeMaxEquations + 1] = {};
    const tarn::ModelResults &r = Results();
    for (int yr = 1; yr <= Settings().n_years; ++yr)
        tarn::Implicit_Integrate(m, y, r.year[yr] + tarn::kSolveOffset, r.year[yr + 1] - tarn::kSolveOffset);
    m.hook = nullptr;
    EXPECT_EQ(log.calls, m.stats.steps);
    EXPECT_FALSE(log.gap);
    EXPECT_TRUE(log.chained);
    for (int i = 1; i <= log.n_eq; ++i) EXPECT_EQ(log.prev_after[i], y[i]) << i;
}

}  // namespace
