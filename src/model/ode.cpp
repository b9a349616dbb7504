// Adaptive Runge-Kutta integration with the Cash-Karp 4(5) embedded pair.
#include "model/ode.h"

#include <cmath>

#include "model/ode_steps.h"

#include "base/log.h"

namespace tarn {

namespace {

// The right-hand side given as a function pointer and its context.
struct PointerDerivs {
    OdeDerivs f;
    void *ctx;
    // The step templates call the right-hand side with three arguments; the context is added here
    // as the fourth.
    void operator()(double t, const double *y, double *dydt) const { f(t, y, dydt, ctx); }
};

}  // namespace

void Ode_CashKarpStep(const double *y, const double *dydx, int n, double x, double h,
                      double *yout, double *yerr, OdeDerivs derivs, void *ctx) {
    PointerDerivs d{derivs, ctx};
    // The first 0 takes the size from n at run time, the second forms all n components of each
    // stage state, since a function pointer may read any of them.
    Ode_CashKarpStepT<0, 0>(y, dydx, n, x, h, yout, yerr, d);
}

void Ode_AdaptiveStep(double *y, const double *dydx, int n, double &x, double htry, double eps,
                      const double *yscal, double &hdid, double &hnext, OdeDerivs derivs,
                      void *ctx) {
    PointerDerivs d{derivs, ctx};
    // dydx must be the derivative at the incoming x and y; retries reuse it, as both change only
    // once a step is accepted.
    Ode_AdaptiveStepT<0, 0>(y, dydx, n, x, htry, eps, yscal, hdid, hnext, d);
}

OdeStatus Ode_Integrate(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                        int &nok, int &nbad, OdeDerivs derivs, void *ctx) {
    nok = nbad = 0;
    // The one-based work arrays have 25 slots, so nvar = 24 fills the last one and 25 would write
    // past the end.
    if (nvar < 1 || nvar > kOdeMaxEquations) {
        Log_Print("odeint: %d equations outside 1..%d, nothing integrated\n", nvar,
                  kOdeMaxEquations);
        return OdeStatus::bad_size;
    }
    PointerDerivs d{derivs, ctx};
    return OdeintT<0, 0>(ystart, nvar, x1, x2, eps, h1, nok, nbad, d) ? OdeStatus::ok
                                                                  : OdeStatus::too_many_steps;
}

OdeStatus odeint(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                 int &nok, int &nbad, OdeDerivs derivs, void *ctx) {
    const OdeStatus status = Ode_Integrate(ystart, nvar, x1, x2, eps, h1, nok, nbad, derivs, ctx);
    // A bad size was already logged by Ode_Integrate, so only the step limit is reported here.
    if (status == OdeStatus::too_many_steps) Log_Print("%s", kOdeStepLimitMessage);
    return status;
}

}  // namespace tarn
