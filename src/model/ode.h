// Adaptive-step integration of a small ODE system: a fifth-order Runge-Kutta step with the
// embedded Cash-Karp 4(5) error estimate, driven by a quality-controlled step-size loop.
//
// The integrator knows nothing of the model: it sees a right-hand side (t, y, dydt) plus an
// opaque context pointer that the caller passes through unchanged (the model uses it for the
// constants it precomputes once per solution).  All arrays are one-based: y[1..n].
//
// Work storage lives on the stack with a compile-time capacity, so an integration allocates
// nothing at all; the largest system of the model has 3 * 6 + 6 = 24 equations.
#pragma once

namespace tarn {

inline constexpr int kOdeMaxEquations = 24;

inline constexpr int kOdeMaxSteps = 10000;      // MAXSTP: most steps per call
inline constexpr double kOdeTiny = 1e-30;       // added to every error scale
inline constexpr double kOdeSafety = 0.9;       // step-size safety factor
inline constexpr double kOdeGrow = -0.2;        // exponent for growing the step
inline constexpr double kOdeShrink = -0.25;     // exponent for shrinking the step
inline constexpr double kOdeErrCon = 1.89e-4;   // below this scaled error the step grows by 5
inline constexpr double kOdeShrinkFloor = 0.1;  // a retried step is at least 0.1 of the failed one
inline constexpr double kOdeGrowthCap = 5.0;    // next step after a very accurate step

// Right-hand side: writes dydt[1..n] in full from t and y[1..n]; ctx is the caller's.
using OdeDerivs = void (*)(double t, const double *y, double *dydt, void *ctx);

// What became of one integration.
enum class OdeStatus {
    ok,              // ystart holds the state at x2
    too_many_steps,  // x2 not reached within kOdeMaxSteps steps; ystart unchanged
    bad_size,        // nvar outside 1..kOdeMaxEquations; nothing integrated
};

// Integrates ystart[1..nvar] from x1 to x2 with relative accuracy eps and first trial step
// |h1| (sign taken from x2 - x1).  On success ystart holds the state at x2.  After
// kOdeMaxSteps steps without reaching x2 it logs "Too many steps in routine odeint\n" and
// leaves ystart unchanged.  nok / nbad count accepted steps taken with the tried size and
// with a reduced size.  nvar outside 1..kOdeMaxEquations is logged and nothing is done.
// The status says which; a caller must not take an unchanged ystart for the state at x2.
OdeStatus odeint(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                 int &nok, int &nbad, OdeDerivs derivs, void *ctx);

inline constexpr const char *kOdeStepLimitMessage = "Too many steps in routine odeint\n";

// odeint without the step-limit message (the status says too_many_steps).  The model
// solution integrates one year at a time and reports the limit once per solution, so that
// a stiff configuration does not flood the log with one message per year and cohort.
OdeStatus Ode_Integrate(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                        int &nok, int &nbad, OdeDerivs derivs, void *ctx);

// One quality-controlled step from x with trial step htry: retries with smaller steps until
// the scaled error (largest |yerr/yscal|, NaN components ignored, divided by eps) is <= 1,
// then advances x and y in place.  hdid is the step taken, hnext the proposed next one.
void Ode_AdaptiveStep(double *y, const double *dydx, int n, double &x, double htry, double eps,
                      const double *yscal, double &hdid, double &hnext, OdeDerivs derivs,
                      void *ctx);

// One Cash-Karp step of size h from (x, y) with derivative dydx at the start: yout is the
// fifth-order solution, yerr its difference to the embedded fourth-order one.  Makes five
// right-hand-side evaluations.
void Ode_CashKarpStep(const double *y, const double *dydx, int n, double x, double h,
                      double *yout, double *yerr, OdeDerivs derivs, void *ctx);

}  // namespace tarn
