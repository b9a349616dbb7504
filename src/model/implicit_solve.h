// The implicit structured solver of the incidence model: the same equations as Model_Derivs,
// integrated by the two-stage Gauss-Legendre method (order 4) in a few equal steps a year.
// It is chosen with the solver setting (2 = implicit).
//
// Why it is cheap:
// - The model is linear in its state, dy/dt = A(t) y + e(t), and A(t) is lower triangular in
//   the order P, U_1..U_n, D_1..D_n: primary infection feeds the stages, stage k feeds stage
//   k + 1, the undiagnosed of a stage feed its diagnosed, and nothing flows back.  The
//   accumulators (diagnoses, AIDS cases, deaths, infections, roughness) read the state but
//   feed nothing.  So the implicit stage equations of a Gauss-Legendre step, a linear system
//   of twice the state's size, solve compartment by compartment in that order: each one is a
//   2 x 2 system in its two stage values, with the stage values of earlier compartments
//   already known.  No matrix is factorised and nothing is iterated.
// - The method is A-stable, so the step is not bounded by the fastest rate (the AIDS stage's
//   12.5 a year, which holds an explicit method to quarter-year steps): kImplicitStepsPerYear
//   equal steps a year are enough for the solvers' accuracy.  Rates faster than the examples'
//   get more steps (kImplicitStiffStep), because the method, though stable, then follows a
//   fast compartment less accurately.
// - The time-dependent inputs are those of the fast solver in simple form (the incidence
//   curve as one polynomial per knot interval, the diagnosis rates as lines), evaluated at the
//   two Gauss points of each step.  A step never straddles a rate breakpoint (where the rates
//   have a kink); it crosses knots of a cubic curve, which is twice continuously
//   differentiable there, and is cut at knots where the curve is less smooth or where the
//   curvature of the curve is accumulated (the curvature has a kink at every knot).
//
// Where the model is not triangular (the incidence of the equidistant cubic set-up is the
// curve times the living population, so everybody feeds primary infection) or the curve has
// no polynomial form, the solution is that of the fast solver.
//
// Accuracy against a solution with many small steps (tests/model/implicit_solve_test.cpp):
// expected counts within 1e-5 relative with one person as the floor of the scale, and no
// further off than the fast solver's, on every example; the figures are in docs/solvers.md.
#pragma once

#include "model/equations.h"
#include "model/fast_solve.h"

namespace tarn {

inline constexpr int kSolverImplicit = 2;

inline constexpr double kImplicitStepsPerYear = 3.0;
// Steps a year for an integration that starts from the all-zero state.
inline constexpr double kImplicitStartStepsPerYear = 12.0;
// Steps a year for the integration after it (the second year of a solution or a cohort).
inline constexpr double kImplicitNextStepsPerYear = 4.0;
// Longest step times the largest outflow rate of a compartment on the piece: 12.5 a year
// with a third of a year (4.2) is what the accuracy was measured with; faster rates get
// proportionally shorter steps.
inline constexpr double kImplicitStiffStep = 4.5;
inline constexpr int kImplicitMaxCuts = 2 * kFastMaxSegments;

// The two-stage Gauss-Legendre tableau: nodes c_i = 1/2 -+ sqrt(3)/6, couplings a_ij,
// weights 1/2 and 1/2.
namespace gl {
inline constexpr double kSqrt3_6 = 0.28867513459481288225;  // sqrt(3) / 6
inline constexpr double c1 = 0.5 - kSqrt3_6, c2 = 0.5 + kSqrt3_6;
inline constexpr double a11 = 0.25, a12 = 0.25 - kSqrt3_6;
inline constexpr double a21 = 0.25 + kSqrt3_6, a22 = 0.25;
}  // namespace gl

// The time-dependent inputs of one step at one of its two Gauss points (the diagnosis rates
// at both are with the step).
struct ImplicitStage {
    double t;
    double lambda;             // incidence (0 outside the incidence window)
    double kappa2;             // squared curvature of the curve (the roughness integrand)
};

// Compartments of the live state in the order of the flow: P (1), U_1..U_n (1 + k),
// D_1..D_n (n + 1 + k).
inline constexpr int kImplicitLiveSlots = 2 * kMaxStages + 2;

// The solved 2 x 2 stage systems of one step, one per live compartment m: with its outflow
// rates r_1, r_2 at the two Gauss points and its inflows g_1, g_2 there, the stage values
// are Y_i = p_i y + Q_i1 g_1 + Q_i2 g_2.  Each entry holds a pair over the two stages,
// [m][i - 1]: p = (p_1, p_2), qd = (Q_11, Q_22) and qo = (Q_12, Q_21) the diagonal and the
// off-diagonal of Q (so that Q g = qd g + qo g', g' the pair g swapped).  Primary
// infection and the diagnosed stages have constant rates, so theirs are the same for every
// step of one length; those of the undiagnosed stages move with the diagnosis rates.
struct ImplicitSystems {
    alignas(16) double p[kImplicitLiveSlots][2];
    alignas(16) double qd[kImplicitLiveSlots][2];
    alignas(16) double qo[kImplicitLiveSlots][2];
};

struct ImplicitStep {
    double t, h;               // the step [t, t + h]
    ImplicitStage st[2];
    alignas(16) double delta[kRateSlots][2];  // diagnosis rates of stages 1..n, [k][i - 1]
    ImplicitSystems sys;       // the stage systems of the step's length and rates
};

// Observes every step of the state (for an integration of derivatives alongside it): the step
// with its inputs, the state before it, the two stage states and the state after it, all
// one-based over 3n + 6 components.  Called once per step; must not allocate.
using ImplicitStepHook = void (*)(const ImplicitStep &step, const double *y_before,
                                  const double *Y1, const double *Y2, const double *y_after,
                                  void *data);

struct ImplicitStats {
    long steps = 0;
    long fallback_solutions = 0;   // solutions handed to the fast solver
};

struct ImplicitModel {
    FastModel *fm = nullptr;   // segment form of the inputs (and the fallback solver)
    ModelContext *ctx = nullptr;
    bool fallback = false;     // the fast solver integrates instead
    int n_cut = 0;             // times a step must not straddle, ascending
    double cut[kImplicitMaxCuts];
    double piece_rate[kImplicitMaxCuts + 1];  // largest outflow rate before cut[j]; [n_cut] after
    int cur_cut = 0;
    int cur_seg = 0;
    int since_start = 2;       // integrations since one that started from the all-zero state
    ImplicitStep step;         // the current step (its constant systems kept between pieces)
    double constant_h = -1.0;  // step length of step's constant systems
    ImplicitStepHook hook = nullptr;
    void *hook_data = nullptr;
    ImplicitStats stats;
};

// Prepares fm (Fast_Prepare, which logs the rate lookup's warnings once) and the cut times
// of ctx; both must outlive m.  The hook is left as it was.
void Implicit_Prepare(ImplicitModel &m, FastModel &fm, ModelContext &ctx);

// Integrates the full model (3n + 6 equations) from x1 to x2 > x1 in place; reads the
// incidence window of the context at every Gauss point.  False when the fallback solver hit
// its step limit (counted in the context, y unchanged).
bool Implicit_Integrate(ImplicitModel &m, double *y, double x1, double x2);

// Solves the stage systems of step (its length h and the rates at its Gauss points) into
// step.sys, as the solver does for its own steps.  The systems of primary infection and
// the diagnosed stages depend on h alone; the solver keeps them from one piece to the next
// when its steps there are as long to within rounding (1e-12 relative).
void Implicit_StepSystems(const ModelContext &ctx, ImplicitStep &step);

// One Gauss-Legendre step of the linear system dy/dt = A(t) y + e(t) with the model's A (the
// rates of step.st, solved in step.sys: the steps the hook sees carry them, a step made up
// elsewhere gets them from Implicit_StepSystems) and the forcing e given at the two Gauss
// points (e1, e2, one-based over 3n + 6 components; the state's own forcing is the incidence
// on primary infection, or on the stages without it, the incidence on the infections and the
// squared curvature on the roughness).  Fills the stage states Y1, Y2 and yout (which may be
// y).  The same arithmetic as the state's steps, for a derivative of the state (whose forcing
// is the derivative of A times the state's stage values plus the derivative of the
// incidence).
void Implicit_LinearStep(const ModelContext &ctx, const ImplicitStep &step, const double *y,
                         const double *e1, const double *e2, double *Y1, double *Y2,
                         double *yout);

}  // namespace tarn
