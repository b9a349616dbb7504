// Random deviates on the uniform stream, each the published algorithm with its published
// (single-precision) constants, evaluated in double precision. The constants are kept as
// printed - 0.3678794 rather than 1/e, 0.6931472 rather than ln 2 - because the bootstrap's
// artificial data sets are compared draw for draw across builds.
#include "uncertainty/deviates.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "uncertainty/streams.h"

namespace tarn {

// ---- Normal: Ahrens and Dieter's FL method (extension of Forsythe's method) -------------
// The half line is cut at a[i] = Phi^-1(1/2 + i/64), i = 0..31, so each centre interval
// holds 1/64 of the mass on either side; beyond a[31] the tail is cut at the quantiles
// 1 - 2^-(j+1), the pieces d[j] each holding half the mass of the one before. Within centre
// interval i, t[i] = (a[i+1]^2 - a[i]^2)/2 is the largest exponent of the Forsythe ratio and
// h[i] = (a[i+1] - a[i])/(1 - t[i]) stretches the part that is accepted at once.
const double kDevNormalA[32] = {
    0.0,       3.917609E-2, 7.841241E-2, 0.11777,   0.1573107, 0.1970991, 0.2372021, 0.2776904,
    0.3186394, 0.36013,     0.4022501,   0.4450965, 0.4887764, 0.5334097, 0.5791322, 0.626099,
    0.6744898, 0.7245144,   0.7764218,   0.8305109, 0.8871466, 0.9467818, 1.00999,   1.077516,
    1.150349,  1.229859,    1.318011,    1.417797,  1.534121,  1.67594,   1.862732,  2.153875};
const double kDevNormalD[31] = {
    0.0,       0.0,       0.0,       0.0,       0.0,       0.2636843, 0.2425085, 0.2255674,
    0.2116342, 0.1999243, 0.1899108, 0.1812252, 0.1736014, 0.1668419, 0.1607967, 0.1553497,
    0.1504094, 0.1459026, 0.14177,   0.1379632, 0.1344418, 0.1311722, 0.128126,  0.1252791,
    0.1226109, 0.1201036, 0.1177417, 0.1155119, 0.1134023, 0.1114027, 0.1095039};
const double kDevNormalT[31] = {
    7.673828E-4, 2.30687E-3,  3.860618E-3, 5.438454E-3, 7.0507E-3,   8.708396E-3, 1.042357E-2,
    1.220953E-2, 1.408125E-2, 1.605579E-2, 1.81529E-2,  2.039573E-2, 2.281177E-2, 2.543407E-2,
    2.830296E-2, 3.146822E-2, 3.499233E-2, 3.895483E-2, 4.345878E-2, 4.864035E-2, 5.468334E-2,
    6.184222E-2, 7.047983E-2, 8.113195E-2, 9.462444E-2, 0.1123001,   0.136498,    0.1716886,
    0.2276241,   0.330498,    0.5847031};
const double kDevNormalH[31] = {
    3.920617E-2, 3.932705E-2, 3.951E-2,    3.975703E-2, 4.007093E-2, 4.045533E-2, 4.091481E-2,
    4.145507E-2, 4.208311E-2, 4.280748E-2, 4.363863E-2, 4.458932E-2, 4.567523E-2, 4.691571E-2,
    4.833487E-2, 4.996298E-2, 5.183859E-2, 5.401138E-2, 5.654656E-2, 5.95313E-2,  6.308489E-2,
    6.737503E-2, 7.264544E-2, 7.926471E-2, 8.781922E-2, 9.930398E-2, 0.11556,     0.1404344,
    0.1836142,   0.2790016,   0.7010474};

// ---- Exponential: Ahrens and Dieter's SA method -------------------------------------------
// q[k-1] = sum over i = 1..k of ln(2)^i / i!.
const double kDevExpQ[8] = {0.6931472, 0.9333737, 0.9888778, 0.9984959,
                            0.9998293, 0.9999833, 0.9999986, 0.9999999};

namespace {

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

constexpr int kFlLastPiece = 31;  // one-based index of the last tail piece, d[30]

// Forsythe's comparison chain for the exponent tt, started with the uniform ustar: accepts
// with probability exp(-tt) relative to ustar's range (the chain G > u1 > u2 > ... breaks
// after an even number of steps).
bool ForsytheAccept(double tt, double ustar) {
    for (;;) {
        if (ustar > tt) return true;
        const double u = R4_UNI_01();
        if (ustar < u) return false;
        tt = u;
        ustar = R4_UNI_01();
    }
}

// ---- Poisson: Ahrens and Dieter's PD method ------------------------------------------------
constexpr double kPdFact[10] = {1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0};
constexpr double kPdA0 = -0.5, kPdA1 = 0.3333333, kPdA2 = -0.2500068, kPdA3 = 0.2000118,
                 kPdA4 = -0.1661269, kPdA5 = 0.1421878, kPdA6 = -0.1384794, kPdA7 = 0.125006;

// A non-negative real truncated to a count, saturating at the 32-bit limit.
std::int32_t CountOf(double x) {
    if (x >= static_cast<double>(kMaxCount)) return kMaxCount;
    return static_cast<std::int32_t>(x);
}

struct PdSetup {
    double mu, s, omega, c0, c1, c2, c3;
};

// Step F of PD: the log-probability terms px, py of the count and fx, fy of the normal
// approximation at it.
void PdTerms(const PdSetup &st, std::int32_t pois, double &px, double &py, double &fx,
             double &fy) {
    const double fk = pois;
    const double difmuk = st.mu - fk;
    if (pois < 10) {
        px = -st.mu;
        py = std::pow(st.mu, fk) / kPdFact[pois];
    } else {
        double del = 0.08333333 / fk;
        del = del - 4.8 * del * del * del;
        const double v = difmuk / fk;
        if (std::fabs(v) <= 0.25) {
            px = fk * v * v *
                     (((((((kPdA7 * v + kPdA6) * v + kPdA5) * v + kPdA4) * v + kPdA3) * v +
                        kPdA2) * v + kPdA1) * v + kPdA0) -
                 del;
        } else {
            px = fk * std::log(1.0 + v) - difmuk - del;
        }
        py = 0.3989423 / std::sqrt(fk);
    }
    const double x = (0.5 - difmuk) / st.s;
    const double xx = x * x;
    fx = -0.5 * xx;
    fy = st.omega * (((st.c3 * xx + st.c2) * xx + st.c1) * xx + st.c0);
}

std::int32_t PoissonPD(double mu) {
    const double s = std::sqrt(mu);
    const double d = 6.0 * mu * mu;
    // Counts at or above l are accepted straight from the normal sample.
    const std::int32_t big_l = CountOf(mu - 1.1484);

    std::int32_t pois = 0;
    double u = 0.0;
    const double g = mu + s * Dev_Normal();
    if (g >= 0.0) {
        pois = CountOf(g);
        if (pois >= big_l) return pois;
        const double difmuk = mu - static_cast<double>(pois);
        u = R4_UNI_01();
        if (d * u >= difmuk * difmuk * difmuk) return pois;  // squeeze
    }

    PdSetup st;
    st.mu = mu;
    st.s = s;
    st.omega = 0.3989423 / s;
    const double b1 = 0.04166667 / mu;
    const double b2 = 0.3 * b1 * b1;
    st.c3 = 0.1428571 * b1 * b2;
    st.c2 = b2 - 15.0 * st.c3;
    st.c1 = b1 - 6.0 * b2 + 45.0 * st.c3;
    st.c0 = 1.0 - b1 + 3.0 * b2 - 15.0 * st.c3;
    const double c = 0.1069 / mu;

    double px, py, fx, fy;
    if (g >= 0.0) {
        // Quotient acceptance of the normal sample.
        PdTerms(st, pois, px, py, fx, fy);
        if (fy - u * fy <= py * std::exp(px - fx)) return pois;
    }
    // Double-exponential hat.
    for (;;) {
        const double e = Dev_Exponential();
        u = R4_UNI_01();
        u = u + u - 1.0;
        const double t = 1.8 + (u < 0.0 ? -e : e);
        if (t <= -0.6744) continue;
        pois = CountOf(mu + s * t);
        PdTerms(st, pois, px, py, fx, fy);
        if (c * std::fabs(u) <= py * std::exp(px + e) - fy * std::exp(fx + e)) return pois;
    }
}

// ---- Gamma: Ahrens and Dieter's GD (a >= 1) and GS (a < 1) methods --------------------------
constexpr double kGdQ1 = 0.04166669, kGdQ2 = 0.02083148, kGdQ3 = 0.00801191,
                 kGdQ4 = 0.00144121, kGdQ5 = -7.388e-05, kGdQ6 = 0.00024511, kGdQ7 = 0.0002424;
constexpr double kGdA1 = 0.3333333, kGdA2 = -0.250003, kGdA3 = 0.2000062, kGdA4 = -0.1662921,
                 kGdA5 = 0.1423657, kGdA6 = -0.1367177, kGdA7 = 0.1233795;
constexpr double kGdE1 = 1.0, kGdE2 = 0.4999897, kGdE3 = 0.166829, kGdE4 = 0.0407753,
                 kGdE5 = 0.010293;

// log of the ratio of the gamma density (in t = 2(sqrt(x) - s)) to the normal one; a series
// near t = 0, where the closed form loses precision.
double GdQ(double t, double s, double s2, double q0) {
    const double v = t / (s + s);
    if (std::fabs(v) <= 0.25) {
        return q0 + 0.5 * t * t *
                        ((((((kGdA7 * v + kGdA6) * v + kGdA5) * v + kGdA4) * v + kGdA3) * v +
                          kGdA2) * v + kGdA1) * v;
    }
    return q0 - s * t + 0.25 * t * t + (s2 + s2) * std::log(1.0 + v);
}

double GammaGD(double a) {
    const double s2 = a - 0.5;
    const double s = std::sqrt(s2);
    const double d = 5.656854 - 12.0 * s;

    double t = Dev_Normal();
    double x = s + 0.5 * t;
    const double immediate = x * x;
    if (t >= 0.0) return immediate;
    double u = R4_UNI_01();
    if (d * u <= t * t * t) return immediate;  // squeeze

    const double r = 1.0 / a;
    const double q0 =
        ((((((kGdQ7 * r + kGdQ6) * r + kGdQ5) * r + kGdQ4) * r + kGdQ3) * r + kGdQ2) * r +
         kGdQ1) * r;
    double b, si, c;
    if (a <= 3.686) {
        b = 0.463 + s + 0.178 * s2;
        si = 1.235;
        c = 0.195 / s - 0.079 + 0.16 * s;
    } else if (a <= 13.022) {
        b = 1.654 + 0.0076 * s2;
        si = 1.68 / s + 0.275;
        c = 0.062 / s + 0.024;
    } else {
        b = 1.77;
        si = 0.75;
        c = 0.1515 / s;
    }
    if (x > 0.0) {
        if (std::log(1.0 - u) <= GdQ(t, s, s2, q0)) return immediate;  // quotient acceptance
    }
    // Double-exponential hat.
    for (;;) {
        const double e = Dev_Exponential();
        u = R4_UNI_01();
        u = u + u - 1.0;
        t = b + (u < 0.0 ? -(si * e) : si * e);
        if (t < -0.7187449) continue;
        const double q = GdQ(t, s, s2, q0);
        if (q <= 0.0) continue;
        double w;
        if (q <= 0.5) {
            w = ((((kGdE5 * q + kGdE4) * q + kGdE3) * q + kGdE2) * q + kGdE1) * q;
        } else {
            w = std::exp(q) - 1.0;
        }
        if (c * std::fabs(u) <= w * std::exp(e - 0.5 * t * t)) break;
    }
    x = s + 0.5 * t;
    return x * x;
}

double GammaGS(double a) {
    const double b = 1.0 + 0.3678794 * a;
    for (;;) {
        const double p = b * R4_UNI_01();
        if (p < 1.0) {
            const double x = std::exp(std::log(p) / a);
            if (Dev_Exponential() >= x) return x;
        } else {
            const double x = -std::log((b - p) / a);
            if (Dev_Exponential() >= (1.0 - a) * std::log(x)) return x;
        }
    }
}

// ---- Binomial: BTPE (triangle, parallelogram, exponential tails) -----------------------------
double StirlingTail(double y, double y2) {
    return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / y2) / y2) / y2) / y2) / y / 166320.0;
}

std::int64_t BinomialBTPE(std::int32_t n, double p) {
    const double q = 1.0 - p;
    const double dn = n;
    const double xnp = dn * p;
    const double ffm = xnp + p;
    const std::int64_t m = static_cast<std::int64_t>(ffm);
    const double fm = static_cast<double>(m);
    const double xnpq = xnp * q;
    const double p1 = static_cast<double>(static_cast<std::int64_t>(2.195 * std::sqrt(xnpq) - 4.6 * q)) + 0.5;
    const double xm = fm + 0.5;
    const double xl = xm - p1;
    const double xr = xm + p1;
    const double c = 0.134 + 20.5 / (15.3 + fm);
    double al = (ffm - xl) / (ffm - xl * p);
    const double xll = al * (1.0 + 0.5 * al);
    al = (xr - ffm) / (xr * q);
    const double xlr = al * (1.0 + 0.5 * al);
    const double p2 = p1 * (1.0 + c + c);
    const double p3 = p2 + c / xll;
    const double p4 = p3 + c / xlr;

    for (;;) {
        const double u = R4_UNI_01() * p4;
        double v = R4_UNI_01();
        std::int64_t ix;
        if (u <= p1) {
            // Triangular region: accepted at once.
            return static_cast<std::int64_t>(xm - p1 * v + u);
        }
        if (u <= p2) {
            // Parallelograms.
            const double x = xl + (u - p1) / c;
            v = v * c + 1.0 - std::fabs(xm - x) / p1;
            if (v > 1.0 || v <= 0.0) continue;
            ix = static_cast<std::int64_t>(x);
        } else if (u <= p3) {
            // Left exponential tail.
            ix = static_cast<std::int64_t>(xl + std::log(v) / xll);
            if (ix < 0) continue;
            v = v * (u - p2) * xll;
        } else {
            // Right exponential tail.
            ix = static_cast<std::int64_t>(xr - std::log(v) / xlr);
            if (ix > n) continue;
            v = v * (u - p3) * xlr;
        }

        const std::int64_t k = ix > m ? ix - m : m - ix;
        const double dk = static_cast<double>(k);
        if (k <= 20 || dk >= xnpq / 2.0 - 1.0) {
            // Explicit evaluation of f(ix)/f(m) by the recursion of binomial probabilities.
            double f = 1.0;
            const double r = p / q;
            const double g = (dn + 1.0) * r;
            if (m < ix) {
                for (std::int64_t i = m + 1; i <= ix; ++i) f = f * (g / static_cast<double>(i) - r);
            } else if (m > ix) {
                for (std::int64_t i = ix + 1; i <= m; ++i) f = f / (g / static_cast<double>(i) - r);
            }
            if (v <= f) return ix;
            continue;
        }
        // Squeeze with bounds on log(f(ix)/f(m)), then Stirling's formula to machine accuracy.
        const double amaxp = dk / xnpq * ((dk * (dk / 3.0 + 0.625) + 0.1666666666666) / xnpq + 0.5);
        const double ynorm = -(dk * dk / (2.0 * xnpq));
        const double alv = std::log(v);
        if (alv < ynorm - amaxp) return ix;
        if (alv > ynorm + amaxp) continue;
        const double x1 = static_cast<double>(ix) + 1.0;
        const double f1 = fm + 1.0;
        const double z = dn + 1.0 - fm;
        const double w = dn - static_cast<double>(ix) + 1.0;
        const double z2 = z * z;
        const double x2 = x1 * x1;
        const double f2 = f1 * f1;
        const double w2 = w * w;
        const double bound = xm * std::log(f1 / x1) +
                             (dn - fm + 0.5) * std::log(z / w) +
                             static_cast<double>(ix - m) * std::log(w * p / (x1 * q)) +
                             StirlingTail(f1, f2) + StirlingTail(z, z2) + StirlingTail(x1, x2) +
                             StirlingTail(w, w2);
        if (alv <= bound) return ix;
    }
}

std::int64_t BinomialInversion(std::int32_t n, double p) {
    const double q = 1.0 - p;
    const double qn = std::pow(q, static_cast<double>(n));
    const double r = p / q;
    const double g = r * (static_cast<double>(n) + 1.0);
    for (;;) {
        std::int64_t ix = 0;
        double f = qn;
        double u = R4_UNI_01();
        for (;;) {
            if (u < f) return ix;
            if (ix > 110) break;  // lost in the far tail (rounding): start again
            u -= f;
            ++ix;
            f *= (g / static_cast<double>(ix) - r);
        }
    }
}

}  // namespace

double Dev_Normal() {
    double u = R4_UNI_01();
    double s = 0.0;
    if (u > 0.5) s = 1.0;
    u += u - s;
    u = 32.0 * u;
    int i = static_cast<int>(u);
    if (i == 32) i = 31;

    double aa;
    double w;
    if (i != 0) {
        // Centre interval i: [a[i-1], a[i]].
        double ustar = u - i;
        aa = kDevNormalA[i - 1];
        for (;;) {
            if (ustar > kDevNormalT[i - 1]) {
                w = (ustar - kDevNormalT[i - 1]) * kDevNormalH[i - 1];
                break;
            }
            u = R4_UNI_01();
            w = u * (kDevNormalA[i] - aa);
            if (ForsytheAccept((0.5 * w + aa) * w, ustar)) break;
            ustar = R4_UNI_01();
        }
    } else {
        // Tail beyond a[31]: each further halving of u moves one piece out. The finest
        // uniforms of the stream can ask for one piece more than the table has (u near
        // 1.2e-8 halves 26 times); the last piece then stands for everything beyond it.
        i = 6;
        aa = kDevNormalA[31];
        for (;;) {
            u += u;
            if (u >= 1.0) break;
            if (i < kFlLastPiece) {
                aa += kDevNormalD[i - 1];
                ++i;
            }
        }
        u -= 1.0;
        for (;;) {
            w = u * kDevNormalD[i - 1];
            const double tt = (0.5 * w + aa) * w;
            if (ForsytheAccept(tt, R4_UNI_01())) break;
            u = R4_UNI_01();
        }
    }
    const double y = aa + w;
    return s == 1.0 ? -y : y;
}

double Dev_Exponential() {
    double a = 0.0;
    double u = R4_UNI_01();
    // Each leading binary zero of u adds ln 2 (the exponential's memorylessness).
    for (;;) {
        u += u;
        if (u > 1.0) break;
        a += kDevExpQ[0];
    }
    u -= 1.0;
    if (u <= kDevExpQ[0]) return a + u;
    // The fraction is the minimum of i uniforms with probability ln(2)^i / i!. The table
    // ends at i = 8 (0.9999999) while u can come within 1e-9 of 1: beyond the table the sum
    // is taken as 1, which stops the search instead of reading past it.
    int i = 1;
    double ustar = R4_UNI_01();
    double umin = ustar;
    do {
        ustar = R4_UNI_01();
        if (ustar < umin) umin = ustar;
        ++i;
    } while (i <= 8 && u > kDevExpQ[i - 1]);
    return a + umin * kDevExpQ[0];
}

std::int32_t Dev_Poisson(double mean) {
    if (std::isnan(mean)) return 0;
    if (mean >= static_cast<double>(kMaxCount)) return kMaxCount;
    if (mean >= 10.0) return PoissonPD(mean);

    // Inversion by the recursion p(k) = p(k-1) * mean / k. For a mean below 10 the sum of 35
    // terms exceeds the largest uniform the stream yields (1 - 5.4e-10), so the second pass,
    // in which p and q carry on from the first, is never reached in practice.
    const double p0 = std::exp(-mean);
    double p = p0;
    double q = p0;
    for (;;) {
        const double u = R4_UNI_01();
        if (u <= p0) return 0;
        for (int k = 1; k <= 35; ++k) {
            p = p * mean / k;
            q = q + p;
            if (u <= q) return k;
        }
    }
}

double Dev_Gamma(double a) {
    if (!(a > 0.0)) return 0.0;
    return a < 1.0 ? GammaGS(a) : GammaGD(a);
}

std::int32_t Dev_Binomial(std::int32_t n, double pp) {
    if (n < 0) return 0;
    if (!(pp > 0.0)) return 0;
    if (pp >= 1.0) return n;
    const double p = pp < 1.0 - pp ? pp : 1.0 - pp;
    const std::int64_t ix = static_cast<double>(n) * p < 30.0 ? BinomialInversion(n, p)
                                                            : BinomialBTPE(n, p);
    return static_cast<std::int32_t>(pp > 0.5 ? n - ix : ix);
}

}  // namespace tarn
