// Simulation study of the two adjustments' estimators against known truth (a validation
// study, not a test; built with -DTARN_BUILD_VALIDATION=ON as build/adjust_study).
//
// Reporting delay: ten years of quarterly diagnoses, each case notified after a geometric
// number of quarters (at most 8) whose mean is stable, lengthens by half or fourfold over
// calendar time; the line list is
// what has been notified by the end of the tenth year.  For each of the last five years:
// the observed count and the counts adjusted without and with the trend, against the true
// number diagnosed (relative bias), and how often the 95 % limits of the inflation factor
// contain the true factor (the year's notified cases inflated by the true probabilities of
// notification, over its notified cases).  The estimates use the last five years' diagnoses,
// as the preparation does by default.
//
// CD4 imputation: ten years of 2000 diagnoses a year with sex, age group, transmission and
// AIDS at diagnosis, the CD4 category from a proportional-odds model, the count missing at
// random given the year, transmission and AIDS at diagnosis (about 40 % in the first years,
// 20 % in the last).  For each of the last five years the share in the lowest CD4 category
// (below 200): the complete cases' share (what scaling by the share with a count assumes)
// and the multiply imputed share (M = 20, Rubin's rules), against the population's share in
// that year (of a million simulated people), with the coverage of their 95 % limits.
//
//     build/adjust_study [data sets per setting, default 50] [seed, default 1]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "combine.h"
#include "delay.h"
#include "impute.h"
#include "random.h"

using namespace tarn_host;

namespace {

int Poisson(AdjustRandom &rng, double mean) {
    // Inversion by exponential spacings: fine for the means of a quarter (about 100).
    int k = 0;
    for (double s = -std::log(rng.Uniform()); s < mean; s -= std::log(rng.Uniform())) ++k;
    return k;
}

double Expit(double e) { return 1.0 / (1.0 + std::exp(-e)); }

constexpr int kFirstYear = 2011, kYears = 10, kLastFive = 5;

struct Tally {
    double sum = 0, sum2 = 0, hits = 0, n = 0;
    void Add(double v, bool hit) { sum += v, sum2 += v * v, hits += hit, n += 1; }
    double Mean() const { return sum / n; }
    double Se() const { return std::sqrt(std::max(0.0, (sum2 / n - Mean() * Mean()) / (n - 1))); }
    double Coverage() const { return hits / n; }
};

void DelayStudy(int datasets, std::uint64_t seed, double slow_first, double slow_last) {
    const int quarters = 4 * kYears, longest = 8;
    Tally observed[kLastFive], flat[kLastFive], trend[kLastFive], flat_cover[kLastFive], trend_cover[kLastFive];
    for (int ds = 0; ds < datasets; ++ds) {
        AdjustRandom rng(seed, 1000 + ds);
        std::vector<DelayCase> cases;
        std::vector<double> diagnosed(kYears, 0), notified_by_quarter(quarters, 1);
        for (int q = 0; q < quarters; ++q) {
            const double mean = 80 + 2.0 * q;
            const double slow = slow_first + (slow_last - slow_first) * q / (quarters - 1);  // chance of one quarter more
            const int age = quarters - 1 - q;
            const double notified = age >= longest ? 1 : 1 - std::pow(slow, age + 1);
            notified_by_quarter[q] = notified;
            const int n = Poisson(rng, mean);
            diagnosed[q / 4] += n;
            for (int i = 0; i < n; ++i) {
                int d = 0;
                while (d < longest && rng.Uniform() < slow) ++d;
                if (q + d > quarters - 1) continue;
                const int month = kFirstYear * 12 + 3 * q + static_cast<int>(rng.Uniform() * 3);
                cases.push_back({month, month + 3 * d, 0, 1.0});
            }
        }
        DelayOptions o;
        o.extraction_month = (kFirstYear + kYears) * 12 - 1;
        o.longest_delay = longest;
        o.window_years = 5;  // the preparation's default
        std::vector<DelayFit> without, with;
        std::string error;
        o.trend = false;
        if (!Adjust_EstimateDelay(cases, o, without, error)) { std::fprintf(stderr, "%s\n", error.c_str()); std::exit(1); }
        o.trend = true;
        if (!Adjust_EstimateDelay(cases, o, with, error)) { std::fprintf(stderr, "%s\n", error.c_str()); std::exit(1); }
        // The true factor of a year: its notified cases inflated by the true probabilities of
        // notification, over its notified cases (what the limits are about: the estimate of
        // the delay distribution, not the chance of which cases happen to be notified).
        std::vector<double> inflated(kYears, 0);
        for (const DelayPeriod &p : without[0].periods) {
            const int q = (p.first_month - kFirstYear * 12) / 3;
            inflated[q / 4] += p.observed / notified_by_quarter[q];
        }
        for (int j = 0; j < kLastFive; ++j) {
            const int y = kYears - kLastFive + j;
            const DelayYear &a = without[0].years[y], &b = with[0].years[y];
            const double truth = diagnosed[y], factor = inflated[y] / a.observed;
            observed[j].Add(a.observed / truth - 1, false);
            flat[j].Add(a.adjusted / truth - 1, false);
            trend[j].Add(b.adjusted / truth - 1, false);
            flat_cover[j].Add(0, a.factor_lower <= factor && factor <= a.factor_upper);
            trend_cover[j].Add(0, b.factor_lower <= factor && factor <= b.factor_upper);
        }
    }
    std::printf("Reporting delay, a further quarter's chance %.2f in the first quarter, %.2f in the last (mean delay\n"
                "%.2f to %.2f quarters): %d data sets; relative bias of the yearly count (Monte-Carlo s.e.)\n"
                "and coverage of the inflation factor's 95 %% limits\n\n",
                slow_first, slow_last, slow_first / (1 - slow_first), slow_last / (1 - slow_last), datasets);
    std::printf("| year | observed | adjusted, no trend | adjusted, trend | coverage, no trend | coverage, trend |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int j = 0; j < kLastFive; ++j)
        std::printf("| %d | %+.1f %% (%.1f) | %+.1f %% (%.1f) | %+.1f %% (%.1f) | %.0f %% | %.0f %% |\n",
                    kFirstYear + kYears - kLastFive + j, 100 * observed[j].Mean(), 100 * observed[j].Se(),
                    100 * flat[j].Mean(), 100 * flat[j].Se(), 100 * trend[j].Mean(), 100 * trend[j].Se(),
                    100 * flat_cover[j].Coverage(), 100 * trend_cover[j].Coverage());
    std::printf("\n");
}

// One diagnosed person of year index y (0 .. 9): covariates and P(CD4 below 200).
struct Person {
    bool male, aids;
    int age, route;
    double eta;
};

Person DrawPerson(AdjustRandom &rng, int y) {
    Person p;
    p.male = rng.Uniform() < 0.7;
    p.age = static_cast<int>(rng.Uniform() * 3);
    p.route = static_cast<int>(rng.Uniform() * 3);
    p.aids = rng.Uniform() < 0.12;
    const double u = y / 9.0;
    p.eta = 0.5 * u - 0.8 * u * u + 0.2 * p.male + 0.4 * p.age + (p.route == 1 ? -0.5 : p.route == 2 ? 0.8 : 0) + 2.0 * p.aids;
    return p;
}

constexpr double kCuts[] = {-0.8, 0.3, 1.4};

void ImputationStudy(int datasets, std::uint64_t seed) {
    const int per_year = 2000, M = 20;
    const char *routes[] = {"HET", "MSM", "PWID"}, *ages[] = {"15-29", "30-49", "50+"};
    Tally cc[kLastFive], mi[kLastFive];
    double missing_first = 0, missing_last = 0;
    // The truth: the population's share below 200 in each year, from a million people a year.
    std::vector<double> expected_low(kYears, 0);
    {
        AdjustRandom rng(seed, 4999);
        for (int y = 0; y < kYears; ++y)
            for (int i = 0; i < 1000000; ++i) expected_low[y] += (1 - Expit(kCuts[2] - DrawPerson(rng, y).eta)) / 1e6;
    }
    for (int ds = 0; ds < datasets; ++ds) {
        AdjustRandom rng(seed, 5000 + ds);
        // One pattern per case keeps the study plain; a preparation would group them.
        CategoryTable t;
        t.covariates = {{"sex", {}}, {"age_group", {}}, {"transmission", {}}, {"aids", {}}};
        std::vector<double> year_missing(kYears, 0);
        for (int y = 0; y < kYears; ++y)
            for (int i = 0; i < per_year; ++i) {
                const Person person = DrawPerson(rng, y);
                const bool male = person.male, aids = person.aids;
                const int age = person.age, route = person.route;
                const double u = y / 9.0;
                const double v = rng.Uniform();
                int k = 0;
                while (k < 3 && v >= Expit(kCuts[k] - person.eta)) ++k;
                // Missing at random given year, transmission and AIDS: injecting drug users
                // and people with AIDS at diagnosis (both low counts) lack a count more often.
                const double miss = Expit(-0.9 - 0.8 * u + (route == 2 ? 0.9 : 0) + (aids ? 0.8 : 0));
                const bool lost = rng.Uniform() < miss;
                year_missing[y] += lost;
                t.years.push_back(kFirstYear + y);
                t.covariates[0].values.push_back(male ? "M" : "F");
                t.covariates[1].values.push_back(ages[age]);
                t.covariates[2].values.push_back(routes[route]);
                t.covariates[3].values.push_back(aids ? "1" : "0");
                t.observed.emplace_back(4, 0.0);
                t.missing.push_back(lost ? 1 : 0);
                if (!lost) t.observed.back()[k] = 1;
            }
        missing_first += year_missing[0] / per_year / datasets;
        missing_last += year_missing[kYears - 1] / per_year / datasets;
        ImputeOptions o;
        o.imputations = M;
        o.seed = seed + ds;
        ImputeResult r;
        std::string error;
        if (!Adjust_ImputeCategories(t, o, r, error)) { std::fprintf(stderr, "%s\n", error.c_str()); std::exit(1); }
        for (int j = 0; j < kLastFive; ++j) {
            const int y = kYears - kLastFive + j;
            double seen = 0, seen_low = 0;
            std::vector<double> low(M, 0);
            for (int i = y * per_year; i < (y + 1) * per_year; ++i) {
                for (int k = 0; k < 4; ++k) seen += t.observed[i][k];
                seen_low += t.observed[i][3];
                for (int m = 0; m < M; ++m) low[m] += t.observed[i][3] + r.draws[m][4 * i + 3];
            }
            const double truth = expected_low[y];
            const double p = seen_low / seen, se = std::sqrt(p * (1 - p) / seen);
            cc[j].Add(p - truth, std::fabs(p - truth) <= 1.959964 * se);
            std::vector<double> q(M), u(M);
            for (int m = 0; m < M; ++m) q[m] = low[m] / per_year, u[m] = q[m] * (1 - q[m]) / per_year;
            const RubinEstimate e = Adjust_CombineRubin(q, u, 0.95);
            mi[j].Add(e.estimate - truth, e.lower <= truth && truth <= e.upper);
        }
    }
    std::printf("CD4 imputation: %d data sets, %d diagnoses a year, %.0f %% missing in the first year and %.0f %% in "
                "the last;\nbias of the share below 200 cells/uL in percentage points (Monte-Carlo s.e.) and coverage "
                "of its 95 %% limits\n\n", datasets, per_year, 100 * missing_first, 100 * missing_last);
    std::printf("| year | complete cases: bias | coverage | imputed (M = %d): bias | coverage |\n|---|---|---|---|---|\n", M);
    for (int j = 0; j < kLastFive; ++j)
        std::printf("| %d | %+.2f (%.2f) | %.0f %% | %+.2f (%.2f) | %.0f %% |\n", kFirstYear + kYears - kLastFive + j,
                    100 * cc[j].Mean(), 100 * cc[j].Se(), 100 * cc[j].Coverage(), 100 * mi[j].Mean(), 100 * mi[j].Se(),
                    100 * mi[j].Coverage());
}

}  // namespace

int main(int argc, char **argv) {
    const int datasets = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (datasets < 2 || datasets > 100000) {
        std::fprintf(stderr, "usage: adjust_study [data sets, 2 or more] [seed]\n");
        return 2;
    }
    DelayStudy(datasets, seed, 0.45, 0.45);  // stable delays
    DelayStudy(datasets, seed, 0.40, 0.55);  // lengthening by half
    DelayStudy(datasets, seed, 0.30, 0.65);  // a fourfold lengthening
    ImputationStudy(datasets, seed);
    return 0;
}
