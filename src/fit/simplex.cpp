// Downhill simplex: n+1 vertices move by reflection of the worst vertex through the centroid
// of the others, expansion, one-dimensional contraction and shrinkage towards the best
// vertex.  It needs no derivatives and tolerates the 1e10 penalty plateaus of the objective,
// which is why the main fit, starting from a coarse grid point, uses it.

#include <cmath>

#include "base/arrays.h"
#include "base/log.h"
#include "fit/minimisers.h"

namespace tarn {

namespace {
constexpr int kSimplexNMax = 50000;  // evaluation limit, tested between passes
}  // namespace

void Min_SimplexSum(double *psum, double **P, int n, int mpts) {
    for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= mpts; ++i) sum += P[i][j];
        psum[j] = sum;
    }
}

double Min_SimplexTry(double **P, double *y, double *psum, int n, int ihi, double fac,
                      MinObjective func, void *data) {
    double *ptry = vector(n);
    if (!ptry) return y[ihi];  // no trial point: vertex ihi stays as it is
    double fac1 = (1.0 - fac) / n;
    double fac2 = fac1 - fac;
    for (int j = 1; j <= n; ++j) ptry[j] = psum[j] * fac1 - P[ihi][j] * fac2;
    double ytry = func(ptry, data);
    if (ytry < y[ihi]) {
        y[ihi] = ytry;
        for (int j = 1; j <= n; ++j) {
            psum[j] += ptry[j] - P[ihi][j];
            P[ihi][j] = ptry[j];
        }
    }
    free_vector(ptry);
    return ytry;
}

void Min_Simplex(double **P, double *y, int n, int &nfunk, double ftol, MinObjective func,
                 void *data) {
    const int mpts = n + 1;
    nfunk = 0;
    double *psum = vector(n);
    if (!psum) return;
    Min_SimplexSum(psum, P, n, mpts);
    while (nfunk < kSimplexNMax) {
        int ilo = 1, ihi, inhi;
        if (y[1] > y[2]) {
            ihi = 1;
            inhi = 2;
        } else {
            ihi = 2;
            inhi = 1;
        }
        for (int i = 1; i <= mpts; ++i) {
            if (y[i] <= y[ilo]) ilo = i;  // among equal lowest values the last index wins
            if (y[i] > y[ihi]) {
                inhi = ihi;
                ihi = i;
            } else if (y[i] > y[inhi] && i != ihi) {
                inhi = i;
            }
        }
        // Identical highest and lowest values are converged whatever they are; the relative
        // spread alone would be 0/0 when both are zero.
        double spread = std::fabs(y[ihi] - y[ilo]);
        double rtol = spread == 0.0 ? 0.0 : 2.0 * spread / (std::fabs(y[ihi]) + std::fabs(y[ilo]));
        if (rtol < ftol) {
            double t = y[1]; y[1] = y[ilo]; y[ilo] = t;
            for (int j = 1; j <= n; ++j) {
                t = P[1][j]; P[1][j] = P[ilo][j]; P[ilo][j] = t;
            }
            free_vector(psum);
            return;
        }
        nfunk += 2;
        double ytry = Min_SimplexTry(P, y, psum, n, ihi, -1.0, func, data);  // reflection
        if (ytry <= y[ilo]) {
            Min_SimplexTry(P, y, psum, n, ihi, 2.0, func, data);  // expansion
        } else if (ytry >= y[inhi]) {
            double ysave = y[ihi];
            ytry = Min_SimplexTry(P, y, psum, n, ihi, 0.5, func, data);  // contraction
            if (ytry >= ysave) {
                // Nothing better in that direction: shrink everything towards the best vertex.
                for (int i = 1; i <= mpts; ++i) {
                    if (i == ilo) continue;
                    for (int j = 1; j <= n; ++j) P[i][j] = (P[i][j] + P[ilo][j]) / 2.0;
                    y[i] = func(P[i], data);
                }
                nfunk += n;
                Min_SimplexSum(psum, P, n, mpts);
            }
        } else {
            --nfunk;  // only the reflection was evaluated
        }
    }
    Log_Print("NMAX exceeded\n");
    free_vector(psum);
}

}  // namespace tarn
