// Powell's direction-set method: successive line minimisations along a set of directions,
// after each sweep the direction of largest decrease is traded for the overall displacement
// of the sweep when that promises progress.  Each line minimisation brackets the minimum by
// golden-ratio extrapolation with parabolic steps and then closes in on it with Brent's
// method.  The follow-up fits start close to the main-fit estimates, where this converges in
// few sweeps.

#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "fit/minimisers.h"

namespace tarn {

namespace {

constexpr int kPowellWarnIter = 200;    // iteration at which the slow-progress warning comes
constexpr double kLineTol = 2.0e-4;     // fractional tolerance of the line search
constexpr double kGold = 1.618034;      // default magnification of successive bracket steps
constexpr double kGLimit = 100.0;       // largest magnification of a parabolic step
constexpr double kTiny = 1e-20;         // floor of the parabola's denominator
constexpr int kBrentItMax = 100;
constexpr double kCGold = 0.381966;     // golden-section fraction
constexpr double kZeps = 1e-10;         // absolute tolerance for a minimum at abscissa 0

// |a| with the sign of b (b = 0 counts as positive).
inline double Sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

double Min_Func1D(const MinLineContext &c, double x) {
    if (!c.trial || !c.base || !c.direction || !c.func) return HUGE_VAL;
    for (int j = 1; j <= c.n; ++j) c.trial[j] = c.base[j] + x * c.direction[j];
    return c.func(c.trial, c.data);
}

void Min_Bracket(const MinLineContext &line, double &ax, double &bx, double &cx, double &fa,
                 double &fb, double &fc) {
    fa = Min_Func1D(line, ax);
    fb = Min_Func1D(line, bx);
    if (fb > fa) {  // search downhill from a to b
        double t = ax; ax = bx; bx = t;
        t = fa; fa = fb; fb = t;
    }
    cx = bx + kGold * (bx - ax);
    fc = Min_Func1D(line, cx);
    while (fb > fc) {
        // Parabola through a, b, c; u is its extremum.
        double r = (bx - ax) * (fb - fc);
        double q = (bx - cx) * (fb - fa);
        double denom = 2.0 * Sign(std::fmax(std::fabs(q - r), kTiny), q - r);
        double u = bx - ((bx - cx) * q - (bx - ax) * r) / denom;
        double ulim = bx + kGLimit * (cx - bx);
        double fu;
        if ((bx - u) * (u - cx) > 0.0) {           // u between b and c
            fu = Min_Func1D(line, u);
            if (fu < fc) {                          // minimum between b and c
                ax = bx; bx = u;
                fa = fb; fb = fu;
                return;
            } else if (fu > fb) {                   // minimum between a and u
                cx = u; fc = fu;
                return;
            }
            u = cx + kGold * (cx - bx);             // parabola of no use: magnify
            fu = Min_Func1D(line, u);
        } else if ((cx - u) * (u - ulim) > 0.0) {   // u between c and its limit
            fu = Min_Func1D(line, u);
            if (fu < fc) {
                bx = cx; cx = u; u = cx + kGold * (cx - bx);
                fb = fc; fc = fu; fu = Min_Func1D(line, u);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0) {  // u beyond the limit: clip it
            u = ulim;
            fu = Min_Func1D(line, u);
        } else {                                    // parabola points away: magnify
            u = cx + kGold * (cx - bx);
            fu = Min_Func1D(line, u);
        }
        ax = bx; bx = cx; cx = u;
        fa = fb; fb = fc; fc = fu;
    }
}

double Min_Brent(const MinLineContext &line, double ax, double bx, double cx, double tol,
                 double &xmin) {
    double a = ax < cx ? ax : cx;
    double b = ax > cx ? ax : cx;
    double x = bx, w = bx, v = bx;
    double fx = Min_Func1D(line, x);
    double fw = fx, fv = fx;
    double d = 0.0, e = 0.0;  // last step and the one before
    for (int iter = 1; iter <= kBrentItMax; ++iter) {
        double xm = 0.5 * (a + b);
        double tol1 = tol * std::fabs(x) + kZeps;
        double tol2 = 2.0 * tol1;
        if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
            xmin = x;
            return fx;
        }
        if (std::fabs(e) > tol1) {
            // Trial parabola through x, v, w.
            double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            double etemp = e;
            e = d;
            if (std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x)) {
                e = (x >= xm) ? a - x : b - x;  // golden section into the larger part
                d = kCGold * e;
            } else {
                d = p / q;                       // parabolic step
                double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = Sign(tol1, xm - x);
            }
        } else {
            e = (x >= xm) ? a - x : b - x;
            d = kCGold * e;
        }
        // Never evaluate closer than tol1 to the best point.
        double u = (std::fabs(d) >= tol1) ? x + d : x + Sign(tol1, d);
        double fu = Min_Func1D(line, u);
        if (fu <= fx) {  // equal values make the trial point the new best
            if (u >= x) a = x; else b = x;
            v = w; w = x; x = u;
            fv = fw; fw = fx; fx = fu;
        } else {
            if (u < x) a = u; else b = u;
            if (fu <= fw || w == x) {
                v = w; w = u;
                fv = fw; fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u; fv = fu;
            }
        }
    }
    Log_Print("Too many iterations in brent");
    xmin = x;
    return fx;
}

void Min_LineMin(double *p, double *xi, int n, double &fret, MinObjective func, void *data) {
    MinLineContext c;
    c.n = n;
    c.func = func;
    c.data = data;
    c.base = vector(n);
    c.direction = vector(n);
    // The trial point is one work vector per line search rather than one per evaluation.
    c.trial = vector(n);
    if (c.base && c.direction && c.trial) {
        for (int j = 1; j <= n; ++j) {
            c.base[j] = p[j];
            c.direction[j] = xi[j];
        }
        double ax = 0.0, xx = 1.0, bx, fa, fx, fb, xmin;
        Min_Bracket(c, ax, xx, bx, fa, fx, fb);
        fret = Min_Brent(c, ax, xx, bx, kLineTol, xmin);
        for (int j = 1; j <= n; ++j) {
            xi[j] *= xmin;
            p[j] += xi[j];
        }
    } else {
        // No memory for the search: p stays where it is, so the displacement is zero.
        for (int j = 1; j <= n; ++j) xi[j] = 0.0;
        fret = func(p, data);
    }
    free_vector(c.trial);
    free_vector(c.direction);
    free_vector(c.base);
}

void Min_Powell(double *p, double **xi, int n, int &iter, double &fret, double ftol,
                MinObjective func, void *data) {
    double *pt = vector(n);
    double *ptt = vector(n);
    double *xit = vector(n);
    if (!pt || !ptt || !xit) {
        free_vector(xit);
        free_vector(ptt);
        free_vector(pt);
        iter = 0;
        fret = func(p, data);
        return;
    }
    fret = func(p, data);
    for (int j = 1; j <= n; ++j) pt[j] = p[j];
    for (iter = 1;; ++iter) {
        double fp = fret;
        int ibig = 0;
        double del = 0.0;  // largest decrease of a single line search
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) xit[j] = xi[j][i];
            double fptt = fret;
            Min_LineMin(p, xit, n, fret, func, data);
            if (fptt - fret > del) {  // ties keep the earlier direction
                del = fptt - fret;
                ibig = i;
            }
        }
        if (2.0 * std::fabs(fp - fret) <= ftol * (std::fabs(fp) + std::fabs(fret))) break;
        // An objective that has become NaN can never pass the test above; stop rather than
        // sweep forever.
        if (std::isnan(fret)) break;
        if (iter == kPowellWarnIter) Log_Print("powell exceeding maximum iterations.");
        // Extrapolated point and the average direction of this sweep.
        for (int j = 1; j <= n; ++j) {
            ptt[j] = 2.0 * p[j] - pt[j];
            xit[j] = p[j] - pt[j];
            pt[j] = p[j];
        }
        double fptt = func(ptt, data);
        if (fptt < fp) {
            double a = fp - fret - del;
            double b = fp - fptt;
            double t = 2.0 * (fp - 2.0 * fret + fptt) * (a * a) - del * (b * b);
            // ibig is 0 only when no line search decreased the objective; then there is no
            // direction to discard.
            if (t < 0.0 && ibig >= 1) {
                Min_LineMin(p, xit, n, fret, func, data);
                for (int j = 1; j <= n; ++j) {
                    xi[j][ibig] = xi[j][n];
                    xi[j][n] = xit[j];
                }
            }
        }
    }
    free_vector(xit);
    free_vector(ptt);
    free_vector(pt);
}

}  // namespace tarn
