// The Cash-Karp tableau and the integrator's step and driver as templates over the
// right-hand side, so that a caller whose right-hand side is known at compile time (the
// model's) gets it inlined into the stages, and over the system size N (0: given at run
// time), so that the component loops have fixed bounds.  The arithmetic is that of odeint,
// operation for operation and in the same order: every instantiation gives the same numbers.
#pragma once

#include <cmath>

#include "model/ode.h"

namespace tarn {

namespace ck {
// Cash-Karp (1990) tableau: stage abscissae a_i, couplings b_ij, fifth-order weights c_i and
// the differences dc_i between the fifth- and the embedded fourth-order weights.
inline constexpr double a2 = 0.2, a3 = 0.3, a4 = 0.6, a5 = 1.0, a6 = 0.875;
inline constexpr double b21 = 0.2;
inline constexpr double b31 = 3.0 / 40.0, b32 = 9.0 / 40.0;
inline constexpr double b41 = 0.3, b42 = -0.9, b43 = 1.2;
inline constexpr double b51 = -11.0 / 54.0, b52 = 2.5, b53 = -70.0 / 27.0, b54 = 35.0 / 27.0;
inline constexpr double b61 = 1631.0 / 55296.0, b62 = 175.0 / 512.0, b63 = 575.0 / 13824.0,
                        b64 = 44275.0 / 110592.0, b65 = 253.0 / 4096.0;
inline constexpr double c1 = 37.0 / 378.0, c3 = 250.0 / 621.0, c4 = 125.0 / 594.0,
                        c6 = 512.0 / 1771.0;
inline constexpr double dc1 = c1 - 2825.0 / 27648.0, dc3 = c3 - 18575.0 / 48384.0,
                        dc4 = c4 - 13525.0 / 55296.0, dc5 = -277.0 / 14336.0, dc6 = c6 - 0.25;
}  // namespace ck

inline constexpr int kOdeSlots = kOdeMaxEquations + 1;  // one-based work arrays

// The system size: N when it is fixed, else n.
template <int N>
inline int OdeSize(int n) {
    return N > 0 ? N : n;
}

// NL > 0: only the components 1..NL are read by the right-hand side (the others are
// accumulators: their derivatives depend on the state, but nothing depends on them), so the
// stage states are formed for those alone; the solution and the error estimate take all n.
template <int N, int NL, class Derivs>
inline void Ode_CashKarpStepT(const double *y, const double *dydx, int n_rt, double x, double h,
                              double *yout, double *yerr, Derivs &derivs) {
    using namespace ck;
    const int n = OdeSize<N>(n_rt);
    const int nl = NL > 0 ? NL : n;
    double ak2[kOdeSlots], ak3[kOdeSlots], ak4[kOdeSlots], ak5[kOdeSlots], ak6[kOdeSlots];
    // With NL given, components 1..NL of the stage state are formed and the right-hand side
    // reads no other, so the rest is never read and is left uncleared (clearing it took a
    // tenth of a step's time).  A right-hand side of unknown reach (NL = 0, e.g. one given as a
    // function pointer) sees every slot defined.
    double ytemp[kOdeSlots];
    if constexpr (NL == 0)
        for (double &v : ytemp) v = 0.0;
    for (int i = 1; i <= nl; ++i) ytemp[i] = y[i] + b21 * h * dydx[i];
    derivs(x + a2 * h, ytemp, ak2);
    for (int i = 1; i <= nl; ++i) ytemp[i] = y[i] + h * (b31 * dydx[i] + b32 * ak2[i]);
    derivs(x + a3 * h, ytemp, ak3);
    for (int i = 1; i <= nl; ++i)
        ytemp[i] = y[i] + h * (b41 * dydx[i] + b42 * ak2[i] + b43 * ak3[i]);
    derivs(x + a4 * h, ytemp, ak4);
    for (int i = 1; i <= nl; ++i)
        ytemp[i] = y[i] + h * (b51 * dydx[i] + b52 * ak2[i] + b53 * ak3[i] + b54 * ak4[i]);
    derivs(x + a5 * h, ytemp, ak5);
    for (int i = 1; i <= nl; ++i)
        ytemp[i] = y[i] + h * (b61 * dydx[i] + b62 * ak2[i] + b63 * ak3[i] + b64 * ak4[i] +
                               b65 * ak5[i]);
    derivs(x + a6 * h, ytemp, ak6);
    for (int i = 1; i <= n; ++i)
        yout[i] = y[i] + h * (c1 * dydx[i] + c3 * ak3[i] + c4 * ak4[i] + c6 * ak6[i]);
    for (int i = 1; i <= n; ++i)
        yerr[i] = h * (dc1 * dydx[i] + dc3 * ak3[i] + dc4 * ak4[i] + dc5 * ak5[i] +
                       dc6 * ak6[i]);
}

template <int N, int NL, class Derivs>
inline void Ode_AdaptiveStepT(double *y, const double *dydx, int n_rt, double &x, double htry,
                              double eps, const double *yscal, double &hdid, double &hnext,
                              Derivs &derivs) {
    const int n = OdeSize<N>(n_rt);
    double yerr[kOdeSlots], ytemp[kOdeSlots];
    double h = htry;
    double errmax;
    for (;;) {
        Ode_CashKarpStepT<N, NL>(y, dydx, n, x, h, ytemp, yerr, derivs);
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

// The driver loop of odeint for 1 <= n <= kOdeMaxEquations (NL as for the step); returns false after
// kOdeMaxSteps steps without reaching x2 (ystart is then unchanged, nothing logged).
template <int N, int NL, class Derivs>
inline bool OdeintT(double *ystart, int n_rt, double x1, double x2, double eps, double h1,
                    int &nok, int &nbad, Derivs &derivs) {
    const int nvar = OdeSize<N>(n_rt);
    nok = nbad = 0;
    double y[kOdeSlots], dydx[kOdeSlots], yscal[kOdeSlots];
    double x = x1;
    double h = (x2 - x1 >= 0.0) ? std::fabs(h1) : -std::fabs(h1);
    for (int i = 1; i <= nvar; ++i) y[i] = ystart[i];
    for (int nstp = 1; nstp <= kOdeMaxSteps; ++nstp) {
        derivs(x, y, dydx);
        for (int i = 1; i <= nvar; ++i)
            yscal[i] = std::fabs(y[i]) + std::fabs(dydx[i] * h) + kOdeTiny;
        if ((x + h - x2) * (x + h - x1) > 0.0) h = x2 - x;
        double hdid, hnext;
        Ode_AdaptiveStepT<N, NL>(y, dydx, nvar, x, h, eps, yscal, hdid, hnext, derivs);
        if (hdid == h)
            ++nok;
        else
            ++nbad;
        if ((x - x2) * (x2 - x1) >= 0.0) {
            for (int i = 1; i <= nvar; ++i) ystart[i] = y[i];
            return true;
        }
        h = hnext;
    }
    return false;
}

}  // namespace tarn
