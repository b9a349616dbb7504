// Distribution checks of every deviate over a parameter grid that reaches each branch of its
// algorithm, on fixed streams (the stream package is restarted at its default seeds and the
// seeded family from a fixed seed), so the outcome is the same on every run. Each case
// draws 200000 values and compares them with the exact distribution by a chi-square test
// at significance 0.001 on cells of at least 25 expected draws, plus the sample mean and
// variance within 4.5 standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uncertainty/deviates.h"
#include "base/rand_seeded.h"
#include "uncertainty/streams.h"

namespace tarn {
namespace {

// Regularised lower incomplete gamma P(a, x): series below a + 1, Lentz's continued
// fraction for the upper part above.
double GammaP(double a, double x) {
    if (x <= 0.0) return 0.0;
    const double lead = std::exp(-x + a * std::log(x) - std::lgamma(a));
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 100000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
        }
        return sum * lead;
    }
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-16) break;
    }
    return 1.0 - lead * h;
}

double PoissonPmf(double mean, long k) {
    if (mean == 0.0) return k == 0 ? 1.0 : 0.0;
    return std::exp(k * std::log(mean) - mean - std::lgamma(k + 1.0));
}

double BinomialPmf(long n, double p, long k) {
    if (k < 0 || k > n) return 0.0;
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                    k * std::log(p) + (n - k) * std::log1p(-p));
}

struct Case {
    std::string name;
    std::function<double()> draw;
    std::vector<double> edges;    // cell boundaries, increasing
    std::vector<double> cdf;      // exact distribution function at each edge
    double lo, hi;                // support
    bool integer;
    double mean, var, mu4;        // mean, variance, fourth central moment
};

Case Discrete(std::string name, std::function<double()> draw, long lo, long hi,
              std::function<double(long)> pmf, double mean, double var, double mu4) {
    Case c{std::move(name), std::move(draw), {}, {}, double(lo), double(hi), true, mean, var, mu4};
    double cum = 0.0;
    for (long k = lo; k <= hi; ++k) {
        cum += pmf(k);
        c.edges.push_back(k + 0.5);
        c.cdf.push_back(std::fmin(cum, 1.0));
    }
    return c;
}

Case Continuous(std::string name, std::function<double()> draw, double lo, double hi,
                std::vector<double> edges, std::function<double(double)> cdf, double mean,
                double var, double mu4) {
    Case c{std::move(name), std::move(draw), std::move(edges), {}, lo, hi, false, mean, var, mu4};
    for (double e : c.edges) c.cdf.push_back(cdf(e));
    return c;
}

std::vector<double> Grid(double from, double to, double step) {
    std::vector<double> e;
    for (double x = from; x <= to + 1e-12; x += step) e.push_back(x);
    return e;
}

Case PoissonCase(const std::string &family, std::function<double(double)> draw, double mean) {
    const long hi = static_cast<long>(mean + 12.0 * std::sqrt(mean) + 30.0);
    return Discrete(family + " mean " + std::to_string(mean), [draw, mean] { return draw(mean); }, 0,
                    hi, [mean](long k) { return PoissonPmf(mean, k); }, mean, mean,
                    mean + 3.0 * mean * mean);
}

Case BinomialCase(std::int32_t n, double p) {
    const double npq = n * p * (1 - p);
    return Discrete("Dev_Binomial n " + std::to_string(n) + " p " + std::to_string(p),
                    [n, p] { return static_cast<double>(Dev_Binomial(n, p)); }, 0, n,
                    [n, p](long k) { return BinomialPmf(n, p, k); }, n * p, npq,
                    npq * (1 - 6 * p * (1 - p)) + 3 * npq * npq);
}

Case GammaCase(double a) {
    std::vector<double> edges;
    for (double x = 1e-12; x < 0.05; x *= 2.0) edges.push_back(x);  // mass piles up near 0 for a < 1
    for (double x : Grid(0.05, a + 12.0 * std::sqrt(a) + 15.0, 0.05)) edges.push_back(x);
    return Continuous("Dev_Gamma shape " + std::to_string(a), [a] { return Dev_Gamma(a); }, 0.0,
                      INFINITY, edges, [a](double x) { return GammaP(a, x); }, a, a,
                      3 * a * a + 6 * a);
}

// Chi-square statistic over cells merged until each expects at least 25 draws.
struct Fit {
    double chi2 = 0.0;
    int df = -1;
};

Fit ChiSquare(const Case &c, const std::vector<double> &draws) {
    const std::size_t cells = c.edges.size() + 1;
    std::vector<double> observed(cells, 0.0);
    for (double x : draws) {
        const std::size_t cell = std::upper_bound(c.edges.begin(), c.edges.end(), x) - c.edges.begin();
        observed[cell] += 1.0;
    }
    const double n = static_cast<double>(draws.size());
    std::vector<double> prob(cells);
    double prev = 0.0;
    for (std::size_t i = 0; i < cells; ++i) {
        const double here = i < c.edges.size() ? c.cdf[i] : 1.0;
        prob[i] = std::fmax(here - prev, 0.0);
        prev = std::fmax(prev, here);
    }
    Fit fit;
    double e = 0.0, o = 0.0;
    std::vector<std::pair<double, double>> merged;
    for (std::size_t i = 0; i < cells; ++i) {
        e += prob[i] * n;
        o += observed[i];
        if (e >= 25.0) {
            merged.emplace_back(o, e);
            e = o = 0.0;
        }
    }
    if (merged.empty()) {
        merged.emplace_back(o, e);
    } else {
        merged.back().first += o;
        merged.back().second += e;
    }
    for (const auto &[obs, exp] : merged) fit.chi2 += (obs - exp) * (obs - exp) / exp;
    fit.df = static_cast<int>(merged.size()) - 1;
    return fit;
}

TEST(Deviates, DistributionsOverParameterGrid) {
    std::int32_t seed = -20240611;
    std::vector<Case> cases;
    cases.push_back(Continuous("Dev_Normal", [] { return Dev_Normal(); }, -INFINITY, INFINITY,
                               Grid(-6.0, 6.0, 0.05),
                               [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }, 0.0,
                               1.0, 3.0));
    cases.push_back(Continuous("Rand_Normal", [&seed] { return Rand_Normal(seed); }, -INFINITY,
                               INFINITY, Grid(-6.0, 6.0, 0.05),
                               [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }, 0.0,
                               1.0, 3.0));
    cases.push_back(Continuous("Dev_Exponential", [] { return Dev_Exponential(); }, 0.0, INFINITY,
                               Grid(0.0, 25.0, 0.02), [](double x) { return -std::expm1(-x); },
                               1.0, 1.0, 9.0));
    // Dev_Poisson: inversion below 10, the PD method from 10 (small counts, series and log
    // branches of its correction at 10 to 50, immediate acceptance dominating at 1000).
    for (double mean : {0.0, 0.5, 5.0, 9.99, 10.0, 12.0, 50.0, 1000.0}) {
        cases.push_back(PoissonCase("Dev_Poisson", [](double m) { return double(Dev_Poisson(m)); }, mean));
    }
    // Rand_Poisson: multiplication of uniforms below 12, Lorentzian rejection from 12.
    for (double mean : {0.0, 3.0, 11.99, 12.0, 50.0, 200.0}) {
        cases.push_back(PoissonCase("Rand_Poisson", [&seed](double m) { return Rand_Poisson(m, seed); }, mean));
    }
    // GS below 1; GD with its three hat settings (to 3.686, to 13.022, above).
    for (double a : {0.3, 1.0, 2.5, 3.686, 5.0, 13.022, 20.0}) cases.push_back(GammaCase(a));
    // Inversion (n min(p, 1-p) < 30) and BTPE, each with p below and above 0.5; n = 5000
    // and p = 0.45 puts most draws through BTPE's squeeze and Stirling bounds.
    cases.push_back(BinomialCase(0, 0.4));
    cases.push_back(BinomialCase(1, 0.6));
    cases.push_back(BinomialCase(20, 0.3));
    cases.push_back(BinomialCase(60, 0.55));
    cases.push_back(BinomialCase(100, 0.5));
    cases.push_back(BinomialCase(200, 0.4));
    cases.push_back(BinomialCase(1000, 0.8));
    cases.push_back(BinomialCase(5000, 0.45));

    constexpr int kDraws = 200000;
    constexpr double kAlpha = 0.001;
    INITIALIZE();
    std::vector<double> draws(kDraws);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double sum = 0.0;
        for (double &x : draws) {
            x = c.draw();
            sum += x;
        }
        bool in_support = true;
        for (double x : draws) {
            if (!(x >= c.lo && x <= c.hi) || (c.integer && x != std::floor(x))) in_support = false;
        }
        EXPECT_TRUE(in_support);
        const double mean = sum / kDraws;
        double ss = 0.0;
        for (double x : draws) ss += (x - mean) * (x - mean);
        const double var = ss / (kDraws - 1);
        EXPECT_LE(std::fabs(mean - c.mean), 4.5 * std::sqrt(c.var / kDraws) + 1e-12);
        EXPECT_LE(std::fabs(var - c.var), 4.5 * std::sqrt((c.mu4 - c.var * c.var) / kDraws) + 1e-12);
        const Fit fit = ChiSquare(c, draws);
        if (fit.df >= 1) {
            const double p_value = 1.0 - GammaP(fit.df / 2.0, fit.chi2 / 2.0);
            EXPECT_GT(p_value, kAlpha) << "chi2 " << fit.chi2 << " on " << fit.df << " df";
        }
    }
}

// Inverse of the standard normal distribution function by bisection on erfc (independent of
// the tables under test; accurate far beyond their seven printed digits).
double NormalQuantile(double p) {
    double lo = -40.0, hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double upper = 0.5 * std::erfc(mid / std::sqrt(2.0));  // 1 - Phi(mid)
        if (1.0 - p < upper) lo = mid; else hi = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(Deviates, PublishedTablesMatchTheirDefinitions) {
    // Seven printed digits: agreement to about one unit in the last place.
    auto close = [](double printed, double exact) {
        return std::fabs(printed - exact) <= 1.1e-6 * std::fabs(exact);
    };
    double a[32];
    a[0] = 0.0;
    for (int i = 1; i < 32; ++i) {
        a[i] = NormalQuantile(0.5 + i / 64.0);
        EXPECT_PRED2(close, kDevNormalA[i], a[i]) << "a[" << i << "]";
    }
    for (int i = 0; i < 31; ++i) {
        const double t = (a[i + 1] * a[i + 1] - a[i] * a[i]) / 2.0;
        EXPECT_PRED2(close, kDevNormalT[i], t) << "t[" << i << "]";
        EXPECT_PRED2(close, kDevNormalH[i], (a[i + 1] - a[i]) / (1.0 - t)) << "h[" << i << "]";
    }
    for (int j = 5; j < 31; ++j) {
        const double d = NormalQuantile(1.0 - std::ldexp(1.0, -(j + 2))) -
                         NormalQuantile(1.0 - std::ldexp(1.0, -(j + 1)));
        EXPECT_PRED2(close, kDevNormalD[j], d) << "d[" << j << "]";
    }
    double q = 0.0, term = 1.0;
    for (int k = 1; k <= 8; ++k) {
        term *= std::log(2.0) / k;
        q += term;
        EXPECT_NEAR(kDevExpQ[k - 1], q, 6e-8) << "q[" << k << "]";
    }
}

// Point the stream so that its next integer output is z (z in 1 .. m1 - 1), by stepping the
// wanted component seeds one multiplier back.
void SetNextOutput(std::int64_t z) {
    auto inverse = [](std::int64_t a, std::int64_t m) {
        std::int64_t r = 1, e = m - 2;
        while (e > 0) {
            if (e & 1) r = static_cast<std::int64_t>((static_cast<__int128>(r) * a) % m);
            a = static_cast<std::int64_t>((static_cast<__int128>(a) * a) % m);
            e >>= 1;
        }
        return r;
    };
    std::int64_t t1 = z + 1, t2 = 1;  // t1 - t2 = z
    if (t1 >= kRngM1) t1 = t2 = 5;     // z = m1 - 1 comes from t1 = t2
    std::int32_t s1 = static_cast<std::int32_t>(t1 * inverse(kRngA1, kRngM1) % kRngM1);
    std::int32_t s2 = static_cast<std::int32_t>(t2 * inverse(kRngA2, kRngM2) % kRngM2);
    CG_MEMORY(RngAccess::set, 0, s1, s2);
}

TEST(Deviates, ExtremeUniformsStayInsideTheTables) {
    INITIALIZE();
    SetNextOutput(1073741782);
    EXPECT_EQ(I4_UNI(), 1073741782);

    // The finest uniform just above 1/2: a negative normal whose tail search halves 26
    // times, one piece more than the tail table holds. It lands in the last piece,
    // between the quantiles 1 - 2^-31 and 1 - 2^-32.
    SetNextOutput(1073741782);
    const double y = Dev_Normal();
    EXPECT_LT(y, -6.12);
    EXPECT_GT(y, -6.24);

    // The largest uniform: its fraction after one doubling lies above the last entry of the
    // exponential's table (0.9999999), and the search must end at the table's end.
    SetNextOutput(2147483562);
    const double e = Dev_Exponential();
    EXPECT_GT(e, 0.0);
    EXPECT_LE(e, 0.6931472);
}

TEST(Deviates, ArgumentEdges) {
    INITIALIZE();
    EXPECT_EQ(Dev_Binomial(0, 0.3), 0);
    // p above 1/2 draws with 1 - p and reflects: the same uniforms give n minus the draw.
    INITIALIZE();
    const std::int32_t low = Dev_Binomial(40, 0.25);
    INITIALIZE();
    EXPECT_EQ(Dev_Binomial(40, 0.75), 40 - low);
    INITIALIZE();
    const std::int32_t low_btpe = Dev_Binomial(400, 0.25);
    INITIALIZE();
    EXPECT_EQ(Dev_Binomial(400, 0.75), 400 - low_btpe);
    // Outside the stated ranges: no hang, no garbage.
    EXPECT_EQ(Dev_Binomial(-5, 0.5), 0);
    EXPECT_EQ(Dev_Binomial(10, 0.0), 0);
    EXPECT_EQ(Dev_Binomial(10, 1.0), 10);
    EXPECT_EQ(Dev_Binomial(10, std::nan("")), 0);
    EXPECT_EQ(Dev_Poisson(std::nan("")), 0);
    EXPECT_EQ(Dev_Poisson(-3.0), 0);
    EXPECT_EQ(Dev_Poisson(1e12), 2147483647);
    EXPECT_EQ(Dev_Poisson(INFINITY), 2147483647);
    EXPECT_EQ(Dev_Gamma(0.0), 0.0);
    EXPECT_EQ(Dev_Gamma(-1.0), 0.0);
    EXPECT_EQ(Dev_Gamma(std::nan("")), 0.0);
    const std::int32_t near_limit = Dev_Poisson(2.1e9);
    EXPECT_GT(near_limit, 2000000000);
}

}  // namespace
}  // namespace tarn
