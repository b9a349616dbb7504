// A simulator of line lists that follows the incidence model person by person, so that the
// counts prepared from its rows can be held against the model's expected counts.
//
// Each person is infected at a time drawn from the incidence curve (the scenario's spline,
// M- or B-spline, with its weights), spends an exponential time in primary infection (rate
// alphaP), enters CD4 stage k with probability f_k and then moves on as the model's
// equations say: from undiagnosed stage k (1..4) to stage k+1 at rate q_k, to diagnosed at
// the stage's diagnosis rate delta_k(t) (piecewise linear increments over the breakpoint
// intervals, the extra d4 in stage 4 from the second interval on; the fixed AIDS rate in
// the AIDS stage), and dies at rate mu in every compartment and at q_5 from AIDS.  After
// diagnosis the person keeps progressing (the model's D_k): reaching the AIDS stage is the
// AIDS diagnosis, death the death of a diagnosed person.  Time-varying diagnosis rates are
// drawn exactly by thinning against their largest value over the period.
//
// A diagnosed person becomes one row: the date of diagnosis, a CD4 count drawn uniformly
// inside the range of the stage at diagnosis (measured with the scenario's CD4 probability
// of that year), AIDS at diagnosis when diagnosed in the AIDS stage, the dates of AIDS and
// death when they come before the date of extraction (the end of the model period).
//
// SimOptions is the place for further features of real line lists (reporting delays,
// missing values): each is an option whose default leaves the rows as they are.  With a
// reporting delay, each row also has its date of notification; with missing CD4 counts at
// random given covariates, each row has its age group and every person a count, deleted as
// the option's model says.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scenario_json.h"  // same folder

namespace tarn::test {

// What the simulator needs of a scenario (the examples' scenario.json).
struct SimScenario {
    int min_year = 1980, max_year = 2016;
    int spline_type = 2;                 // 1 M-spline, 2 B-spline (order 4)
    std::vector<double> knots, theta;    // t_1..t_{K+4}, theta_1..theta_K
    std::vector<double> tc;              // breakpoints T_1..T_n (T_{n+1} = max_year)
    std::vector<std::vector<int>> delta_p;   // [stage 1..5][interval]
    std::vector<double> beta;
    double d4_fac = 0, aids_rate = 12.0;
    double alphaP = 0, mu = 0;
    double q[6] = {}, f[6] = {};         // 1..5
    // CD4 measured with a probability rising linearly from `start` in start_year to `full`
    // in full_year (0 before start_year).
    int p_cd4_start_year = 1996, p_cd4_full_year = 2010;
    double p_cd4_start = 0.25, p_cd4_full = 0.8;
};

inline SimScenario Sim_LoadScenario(const std::string &path) {
    const std::string text = ReadText(path);
    const Json j = JsonParser(text).Parse();
    SimScenario s;
    const Json &st = j["settings"];
    s.min_year = static_cast<int>(st["min_year"].num);
    s.max_year = static_cast<int>(st["max_year"].num);
    s.spline_type = static_cast<int>(st["spline_type"].num);
    s.tc = st["tc"].nums();
    for (const Json &row : st["delta_p"].items) {
        std::vector<int> r;
        for (double v : row.nums()) r.push_back(static_cast<int>(v));
        s.delta_p.push_back(r);
    }
    s.d4_fac = st["d4_fac"].num;
    s.knots = j["derived"]["knots"].nums();
    s.theta = j["truth"]["theta"].nums();
    s.beta = j["truth"]["beta"].nums();
    const Json &pr = j["progression"];
    s.alphaP = pr["alphaP"].num;
    s.mu = pr["mu"].num;
    const std::vector<double> q = pr["q"].nums(), f = pr["f"].nums();
    for (std::size_t k = 0; k < 5 && k < q.size(); ++k) s.q[k + 1] = q[k];
    for (std::size_t k = 0; k < 5 && k < f.size(); ++k) s.f[k + 1] = f[k];
    const Json &pc = j["simulation"]["p_cd4"];
    s.p_cd4_start_year = static_cast<int>(pc["start_year"].num);
    s.p_cd4_full_year = static_cast<int>(pc["full_year"].num);
    s.p_cd4_start = pc["start"].num;
    s.p_cd4_full = pc["full"].num;
    return s;
}

// The incidence curve lambda(t): the spline of order 4 on the scenario's knots.
inline double Sim_Incidence(const SimScenario &s, double t) {
    const int order = 4, K = static_cast<int>(s.theta.size());
    const std::vector<double> &k = s.knots;   // k[0] is t_1
    if (t <= s.min_year || t >= s.max_year) return 0;
    // The bases of the order below, prev[i] for the knot interval starting at k[i].
    std::vector<double> prev(K + order, 0.0);
    for (int i = 0; i + 1 < static_cast<int>(k.size()); ++i)
        if (k[i] <= t && t < k[i + 1] && k[i + 1] != k[i])
            prev[i] = s.spline_type == 1 ? 1.0 / (k[i + 1] - k[i]) : 1.0;
    for (int j = 2; j <= order; ++j) {
        std::vector<double> cur(K + order, 0.0);
        for (int i = 0; i + j < static_cast<int>(k.size()); ++i) {
            if (!(k[i] <= t && t < k[i + j])) continue;
            const double next = prev[i + 1];
            if (s.spline_type == 1) {
                if (k[i + j] == k[i]) continue;
                cur[i] = j * ((t - k[i]) * prev[i] + (k[i + j] - t) * next) / ((j - 1) * (k[i + j] - k[i]));
            } else {
                double v = 0;
                if (k[i + j - 1] != k[i]) v += (t - k[i]) / (k[i + j - 1] - k[i]) * prev[i];
                if (k[i + j] != k[i + 1]) v += (k[i + j] - t) / (k[i + j] - k[i + 1]) * next;
                cur[i] = v;
            }
        }
        prev = cur;
    }
    double lambda = 0;
    for (int i = 0; i < K; ++i) lambda += s.theta[i] * prev[i];
    return lambda;
}

// The diagnosis rate of stage k (1..5) at time t, as the model's rate lookup gives it.
inline double Sim_DiagnosisRate(const SimScenario &s, int k, double t) {
    const int n = static_cast<int>(s.tc.size());
    int i = 0;
    while (i < n && s.tc[i] <= t) ++i;   // T_i <= t < T_{i+1}, i one-based
    if (i < 1) return 0;
    auto D = [&](int stage, int interval) {   // d_{stage, interval}, both one-based
        if (stage == 5) {
            const int b = s.delta_p[4][interval - 1];
            return b > 0 ? s.beta[b - 1] : s.aids_rate;
        }
        const int b = s.delta_p[stage - 1][interval - 1];
        return b > 0 ? s.beta[b - 1] : 0.0;
    };
    if (k == 5) return D(5, i);
    const double t_next = i < n ? s.tc[i] : s.max_year;
    double rate = 0;
    for (int j = 1; j < i; ++j) rate += D(k, j);
    rate += D(k, i) * (t - s.tc[i - 1]) / (t_next - s.tc[i - 1]);
    if (k == 4 && i >= 2) rate += s.d4_fac;
    return rate;
}

inline double Sim_ProbabilityCd4(const SimScenario &s, int year) {
    if (year < s.p_cd4_start_year) return 0;
    if (year >= s.p_cd4_full_year) return s.p_cd4_full;
    return s.p_cd4_start + (s.p_cd4_full - s.p_cd4_start) * (year - s.p_cd4_start_year) /
                               static_cast<double>(s.p_cd4_full_year - s.p_cd4_start_year);
}

// One diagnosed person.
struct SimCase {
    std::int64_t id = 0;
    std::string sex, transmission;
    std::string age_group;               // only with missing CD4 counts at random (SimOptions)
    double infection = 0, diagnosis = 0;
    int stage = 0;                       // stage at diagnosis, 1..5 (5: AIDS)
    double cd4 = NAN;                    // NaN: not measured
    double aids = NAN, death = NAN;      // NaN: not before the extraction
    double notification = NAN;           // NaN: no reporting delay simulated
};

struct SimGroup {
    std::string transmission;            // the label of the group's rows
    SimScenario scenario;
    double scale = 1.0;                  // incidence multiplied by this
};

struct SimOptions {
    std::uint64_t seed = 1;
    double p_male = 0.7;                 // share of rows with sex M (else F)
    // The CD4 ranges drawn for the stages 1..5 (the AIDS stage: a count below 200).
    double cd4_lo[6] = {0, 500, 350, 200, 0, 0};
    double cd4_hi[6] = {0, 900, 500, 350, 200, 200};
    // Reporting delay: each case is notified an exponential time after its diagnosis whose
    // mean (in years) moves linearly from delay_mean_first at the start of the period to
    // delay_mean_last at its end (the extraction); a case not yet notified then is not in
    // the line list.  Both 0: no delay, and no notification column.
    double delay_mean_first = 0, delay_mean_last = 0;
    // With a reporting delay, keep the cases not yet notified at the extraction too (their
    // notification date after it): the complete line list of the same epidemic, from which
    // the truncated one is the rows notified by the extraction.
    bool keep_late = false;
    // CD4 counts missing at random given covariates: with both 0 or more (the default -1
    // keeps the scenario's yearly probability of a count), every person is given a count and
    // an age group at diagnosis, and the count is then deleted with probability
    //   expit(logit(b(t)) + age effect + 0.5 [AIDS at diagnosis] + 0.2 [sex F]),
    // b(t) moving linearly from cd4_missing_first at the start of the period to
    // cd4_missing_last at its end, the age effects -1.5, -0.3, 1.0, 2.0 for the groups 18-21,
    // 22-25, 26-29 and 30+.  The age at diagnosis is an age at infection of 18 plus an
    // exponential of mean 1.5 years, plus the years to diagnosis: the age at infection varies
    // little, so that the age group carries the years since infection, which the count at
    // diagnosis mostly depends on (the later the diagnosis, the older and the lower the
    // count).  Missingness depends on the age group: the observed counts of a year are too
    // high, but missing at random given the age group.  The ages and deletions come from a
    // stream of their own: two line lists of one seed and other shares missing hold the same
    // people with the same counts (both 0: none missing).
    double cd4_missing_first = -1, cd4_missing_last = -1;
    bool Cd4MissingAtRandom() const { return cd4_missing_first >= 0 && cd4_missing_last >= 0; }
};

class Simulator {
public:
    explicit Simulator(const SimOptions &o) : o_(o), rng_(o.seed), aux_(o.seed ^ 0x5DEECE66Dull) {}

    // Every diagnosed person of the group, in order of infection, handed to out.
    void Run(const SimGroup &g, const std::function<void(const SimCase &)> &out) {
        const SimScenario &s = g.scenario;
        const double end = s.max_year;
        // Infections by thinning against the curve's maximum over a fine grid (with room).
        double top = 0;
        for (double t = s.min_year; t < end; t += 0.01) top = std::max(top, Sim_Incidence(s, t));
        top *= 1.05 * g.scale;
        double dmax[6] = {};
        for (int k = 1; k <= 5; ++k)
            for (double t = s.min_year; t < end; t += 0.01) dmax[k] = std::max(dmax[k], Sim_DiagnosisRate(s, k, t));
        double t = s.min_year;
        for (;;) {
            t += Exp(top);
            if (t >= end) break;
            if (U() * top >= g.scale * Sim_Incidence(s, t)) continue;
            Person(g, t, end, dmax, out);
        }
    }

    // A date as the line list writes it: the day that the decimal year falls in.
    static std::string Date(double t) {
        const int y = static_cast<int>(std::floor(t));
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int days = leap ? 366 : 365;
        int doy = static_cast<int>(std::floor((t - y) * days));   // 0-based
        static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int m = 0;
        for (; m < 12; ++m) {
            const int dm = kDays[m] + (m == 1 && leap ? 1 : 0);
            if (doy < dm) break;
            doy -= dm;
        }
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m + 1, doy + 1);
        return b;
    }

    static const char *Header(bool notification = false, bool age_group = false) {
        static const char *kHeaders[2][2] = {
            {"id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_aids,date_of_death\n",
             "id,sex,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_aids,date_of_death,"
             "date_of_notification\n"},
            {"id,sex,age_group,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_aids,"
             "date_of_death\n",
             "id,sex,age_group,transmission,date_of_diagnosis,cd4_at_diagnosis,aids_at_diagnosis,date_of_aids,"
             "date_of_death,date_of_notification\n"}};
        return kHeaders[age_group ? 1 : 0][notification ? 1 : 0];
    }
    // The columns of Header(notification, age_group): the age group when the case has one.
    static void WriteRow(std::FILE *f, const SimCase &c) {
        char cd4[16] = "";
        if (!std::isnan(c.cd4)) std::snprintf(cd4, sizeof cd4, "%.0f", std::floor(c.cd4));
        std::fprintf(f, "%lld,%s,%s%s%s,%s,%s,%d,%s,%s", static_cast<long long>(c.id), c.sex.c_str(),
                     c.age_group.c_str(), c.age_group.empty() ? "" : ",", c.transmission.c_str(), Date(c.diagnosis).c_str(), cd4, c.stage == 5 ? 1 : 0,
                     std::isnan(c.aids) ? "" : Date(c.aids).c_str(), std::isnan(c.death) ? "" : Date(c.death).c_str());
        if (!std::isnan(c.notification)) std::fprintf(f, ",%s", Date(c.notification).c_str());
        std::fputc('\n', f);
    }

private:
    double U() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    double Exp(double rate) { return rate > 0 ? -std::log(1.0 - U()) / rate : INFINITY; }

    void Person(const SimGroup &g, double t, double end, const double *dmax,
                const std::function<void(const SimCase &)> &out) {
        const SimScenario &s = g.scenario;
        const double infection = t;
        // Primary infection: left at alphaP, or death at mu.
        const double leave = Exp(s.alphaP + s.mu);
        t += leave;
        if (t >= end || U() * (s.alphaP + s.mu) >= s.alphaP) return;
        double u = U(), acc = 0;
        int k = 1;
        for (; k < 5; ++k) {
            acc += s.f[k];
            if (u < acc) break;
        }
        // Undiagnosed: progression, diagnosis (thinned) and death compete.
        for (;;) {
            const double q = k == 5 ? 0.0 : s.q[k];
            const double die = s.mu + (k == 5 ? s.q[5] : 0.0);
            const double bound = q + dmax[k] + die;
            t += Exp(bound);
            if (t >= end) return;
            const double x = U() * bound;
            if (x < q) {
                ++k;
            } else if (x < q + die) {
                return;
            } else if (x < q + die + Sim_DiagnosisRate(s, k, t)) {
                break;
            }
        }
        SimCase c;
        c.id = ++next_id_;
        c.sex = U() < o_.p_male ? "M" : "F";
        c.transmission = g.transmission;
        c.diagnosis = t;
        c.stage = k;
        if (o_.Cd4MissingAtRandom()) c.cd4 = o_.cd4_lo[k] + U() * (o_.cd4_hi[k] - o_.cd4_lo[k]);
        else if (U() < Sim_ProbabilityCd4(s, static_cast<int>(std::floor(t))))
            c.cd4 = o_.cd4_lo[k] + U() * (o_.cd4_hi[k] - o_.cd4_lo[k]);
        if (k == 5) c.aids = t;
        // Diagnosed: progression to AIDS and death.
        for (;;) {
            const double q = k == 5 ? s.q[5] + s.mu : s.q[k] + s.mu;
            t += Exp(q);
            if (t >= end) break;
            if (k == 5 || U() * q < s.mu) {
                c.death = t;
                break;
            }
            if (++k == 5) c.aids = t;
        }
        if (o_.Cd4MissingAtRandom()) MissAtRandom(c, infection, s.min_year, end);
        if (o_.delay_mean_first > 0 || o_.delay_mean_last > 0) {
            const double share = (c.diagnosis - s.min_year) / (end - s.min_year);
            const double mean = o_.delay_mean_first + share * (o_.delay_mean_last - o_.delay_mean_first);
            c.notification = c.diagnosis + (mean > 0 ? Exp(1.0 / mean) : 0.0);
            if (c.notification >= end && !o_.keep_late) return;  // not yet notified at the extraction
        }
        out(c);
    }

    // The age group at diagnosis and the deletion of the count (SimOptions), from aux_.
    void MissAtRandom(SimCase &c, double infection, double start, double end) {
        auto V = [&] { return std::uniform_real_distribution<double>(0.0, 1.0)(aux_); };
        const double age = 18.0 - 1.5 * std::log(1.0 - V()) + (c.diagnosis - infection);
        const int band = age < 22 ? 0 : age < 26 ? 1 : age < 30 ? 2 : 3;
        static const char *kBands[4] = {"18-21", "22-25", "26-29", "30+"};
        static const double kEffect[4] = {-1.5, -0.3, 1.0, 2.0};
        c.age_group = kBands[band];
        const double share = (c.diagnosis - start) / (end - start);
        const double b = o_.cd4_missing_first + share * (o_.cd4_missing_last - o_.cd4_missing_first);
        const double u = V();
        if (b <= 0) return;
        const double eta = std::log(b / (1 - b)) + kEffect[band] + (c.stage == 5 ? 0.5 : 0.0) + (c.sex == "F" ? 0.2 : 0.0);
        if (u < 1.0 / (1.0 + std::exp(-eta))) c.cd4 = NAN;
    }

    SimOptions o_;
    std::mt19937_64 rng_;
    std::mt19937_64 aux_;                // SimOptions' missing CD4 counts
    std::int64_t next_id_ = 0;
};

}  // namespace tarn::test
