// Adaptive Runge-Kutta integration with the Cash-Karp 4(5) embedded pair.
#include "model/ode.h"

#include <cmath>

#include "base/log.h"

namespace tarn {

namespace {

// Cash-Karp (1990) tableau: stage abscissae a_i, couplings b_ij, fifth-order weights c_i and
// the differences dc_i between the fifth- and the embedded fourth-order weights.
constexpr double a2 = 0.2, a3 = 0.3, a4 = 0.6, a5 = 1.0, a6 = 0.875;
constexpr double b21 = 0.2;
constexpr double b31 = 3.0 / 40.0, b32 = 9.0 / 40.0;
constexpr double b41 = 0.3, b42 = -0.9, b43 = 1.2;
constexpr double b51 = -11.0 / 54.0, b52 = 2.5, b53 = -70.0 / 27.0, b54 = 35.0 / 27.0;
constexpr double b61 = 1631.0 / 55296.0, b62 = 175.0 / 512.0, b63 = 575.0 / 13824.0,
                 b64 = 44275.0 / 110592.0, b65 = 253.0 / 4096.0;
constexpr double c1 = 37.0 / 378.0, c3 = 250.0 / 621.0, c4 = 125.0 / 594.0,
                 c6 = 512.0 / 1771.0;
constexpr double dc1 = c1 - 2825.0 / 27648.0, dc3 = c3 - 18575.0 / 48384.0,
                 dc4 = c4 - 13525.0 / 55296.0, dc5 = -277.0 / 14336.0, dc6 = c6 - 0.25;

constexpr int kSlots = kOdeMaxEquations + 1;  // one-based work arrays

}  // namespace

void Ode_CashKarpStep(const double *y, const double *dydx, int n, double x, double h,
                      double *yout, double *yerr, OdeDerivs derivs, void *ctx) {
    double ak2[kSlots], ak3[kSlots], ak4[kSlots], ak5[kSlots], ak6[kSlots];
    double ytemp[kSlots] = {};
    for (int i = 1; i <= n; ++i) ytemp[i] = y[i] + b21 * h * dydx[i];
    derivs(x + a2 * h, ytemp, ak2, ctx);
    for (int i = 1; i <= n; ++i) ytemp[i] = y[i] + h * (b31 * dydx[i] + b32 * ak2[i]);
    derivs(x + a3 * h, ytemp, ak3, ctx);
    for (int i = 1; i <= n; ++i)
        ytemp[i] = y[i] + h * (b41 * dydx[i] + b42 * ak2[i] + b43 * ak3[i]);
    derivs(x + a4 * h, ytemp, ak4, ctx);
    for (int i = 1; i <= n; ++i)
        ytemp[i] = y[i] + h * (b51 * dydx[i] + b52 * ak2[i] + b53 * ak3[i] + b54 * ak4[i]);
    derivs(x + a5 * h, ytemp, ak5, ctx);
    for (int i = 1; i <= n; ++i)
        ytemp[i] = y[i] + h * (b61 * dydx[i] + b62 * ak2[i] + b63 * ak3[i] + b64 * ak4[i] +
                               b65 * ak5[i]);
    derivs(x + a6 * h, ytemp, ak6, ctx);
    for (int i = 1; i <= n; ++i)
        yout[i] = y[i] + h * (c1 * dydx[i] + c3 * ak3[i] + c4 * ak4[i] + c6 * ak6[i]);
    for (int i = 1; i <= n; ++i)
        yerr[i] = h * (dc1 * dydx[i] + dc3 * ak3[i] + dc4 * ak4[i] + dc5 * ak5[i] +
                       dc6 * ak6[i]);
}

void Ode_AdaptiveStep(double *y, const double *dydx, int n, double &x, double htry, double eps,
                      const double *yscal, double &hdid, double &hnext, OdeDerivs derivs,
                      void *ctx) {
    double yerr[kSlots], ytemp[kSlots];
    double h = htry;
    double errmax;
    for (;;) {
        Ode_CashKarpStep(y, dydx, n, x, h, ytemp, yerr, derivs, ctx);
        errmax = 0.0;
        // A maximum that drops a NaN operand (the comparison is false for NaN): a component
        // whose error is not a number never forces a retry, so a right-hand side producing
        // NaN cannot trap the step loop.
        for (int i = 1; i <= n; ++i) {
            const double r = std::fabs(yerr[i] / yscal[i]);
            if (r > errmax) errmax = r;
        }
        errmax /= eps;
        if (errmax <= 1.0) break;
        const double htemp = kOdeSafety * h * std::pow(errmax, kOdeShrink);
        h = (h >= 0.0) ? std::fmax(htemp, kOdeShrinkFloor * h)
                       : std::fmin(htemp, kOdeShrinkFloor * h);
    }
    if (errmax > kOdeErrCon)
        hnext = kOdeSafety * h * std::pow(errmax, kOdeGrow);
    else
        hnext = kOdeGrowthCap * h;
    x += (hdid = h);
    for (int i = 1; i <= n; ++i) y[i] = ytemp[i];
}

OdeStatus Ode_Integrate(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                        int &nok, int &nbad, OdeDerivs derivs, void *ctx) {
    nok = nbad = 0;
    if (nvar < 1 || nvar > kOdeMaxEquations) {
        Log_Print("odeint: %d equations outside 1..%d, nothing integrated\n", nvar,
                  kOdeMaxEquations);
        return OdeStatus::bad_size;
    }
    double y[kSlots], dydx[kSlots], yscal[kSlots];
    double x = x1;
    double h = (x2 - x1 >= 0.0) ? std::fabs(h1) : -std::fabs(h1);
    for (int i = 1; i <= nvar; ++i) y[i] = ystart[i];
    for (int nstp = 1; nstp <= kOdeMaxSteps; ++nstp) {
        derivs(x, y, dydx, ctx);
        for (int i = 1; i <= nvar; ++i)
            yscal[i] = std::fabs(y[i]) + std::fabs(dydx[i] * h) + kOdeTiny;
        if ((x + h - x2) * (x + h - x1) > 0.0) h = x2 - x;
        double hdid, hnext;
        Ode_AdaptiveStep(y, dydx, nvar, x, h, eps, yscal, hdid, hnext, derivs, ctx);
        if (hdid == h)
            ++nok;
        else
            ++nbad;
        if ((x - x2) * (x2 - x1) >= 0.0) {
            for (int i = 1; i <= nvar; ++i) ystart[i] = y[i];
            return OdeStatus::ok;
        }
        h = hnext;
    }
    return OdeStatus::too_many_steps;
}

OdeStatus odeint(double *ystart, int nvar, double x1, double x2, double eps, double h1,
                 int &nok, int &nbad, OdeDerivs derivs, void *ctx) {
    const OdeStatus status = Ode_Integrate(ystart, nvar, x1, x2, eps, h1, nok, nbad, derivs, ctx);
    if (status == OdeStatus::too_many_steps) Log_Print("%s", kOdeStepLimitMessage);
    return status;
}

}  // namespace tarn
