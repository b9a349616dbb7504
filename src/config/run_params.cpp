// Values of the parameters the fit takes as given (mortality, leaving primary infection,
// CD4 progression, initial-stage fractions, the last-stage diagnosis factor, the time grid)
// for one run; the sampling grid of the per-run re-estimation; the year table and the
// weights with which diagnoses before 1997 are counted for the Netherlands.
#include "config/run_params.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/arrays.h"
#include "base/log.h"
#include "config/run_state.h"

namespace tarn {
namespace {

// ---------------------------------------------------------------------------------------
// Sampling grid.  Each of the 20 rows of lhs_grid is a permutation of the ranks 1..n_runs
// (a Latin hypercube design: over the runs every sampled parameter visits each of its
// n_runs evenly spaced values exactly once, and the rows are shuffled independently so the
// parameters are not paired).  The permutations come from a private SplitMix64 generator
// started from a fixed seed, so every incidence run - and every process - gets the same
// design and a re-estimation series is reproducible and can be resumed.  The generator is
// local to this file on purpose: the library's two random families keep process-wide
// state that the bootstrap consumes, and drawing the design from them would make the
// bootstrap depend on whether a grid had been built.
inline constexpr std::uint64_t kLhsSeed = 0x4C48535F47524944ull;  // "LHS_GRID" in ASCII

struct SplitMix64 {
    std::uint64_t state;

    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform on 0..n-1 without modulo bias (rejection of the incomplete last block).
    std::uint64_t Below(std::uint64_t n) {
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        std::uint64_t x;
        do x = Next();
        while (x >= limit);
        return x % n;
    }
};

// ---------------------------------------------------------------------------------------
// The descriptors a run sets, in the order that also assigns the grid rows.
struct RunDescriptor {
    const char *name;
    ParamSpec *desc;
};

int ListDescriptors(ModelParams &p, const ModelSettings &s, RunDescriptor *out) {
    int n = 0;
    out[n++] = {"mu", &p.mu};
    out[n++] = {"alphaP", &p.alphaP};
    static const char *const kQNames[] = {"", "q_1", "q_2", "q_3", "q_4", "q_5", "q_6"};
    static const char *const kFNames[] = {"", "f_1", "f_2", "f_3", "f_4", "f_5", "f_6"};
    for (int k = 6; k >= 1; --k) out[n++] = {kQNames[k], &p.q[k]};
    for (int k = 6; k >= 2; --k) out[n++] = {kFNames[k], &p.f[k]};
    out[n++] = {"d4_fac", &p.d4_fac};
    // Only the interval starts are sampled; the end of the last interval is max_year.
    const int n_times = s.n_times < 0 ? 0 : (s.n_times > kMaxIntervals ? kMaxIntervals : s.n_times);
    for (int j = 1; j <= n_times; ++j) out[n++] = {"tc_d", &p.tc[j]};
    return n;
}
inline constexpr int kMaxRunDescriptors = 2 + 6 + 5 + 1 + kMaxIntervals;

// ---------------------------------------------------------------------------------------
// Stage survival.  Someone in stage s passes through s..5 with independent exponential
// durations of rates q_s..q_5; the probability of not yet having left stage 5 after t years
// is the survival function of that hypoexponential sum,
//     S_s(t) = sum_k exp(-q_k t) prod_{j != k} q_j / (q_j - q_k),   j, k in s..5.
// The closed form cancels catastrophically when two rates nearly coincide (with rates
// 1e-4 apart the terms reach 1e15) and is undefined when they are equal, which happens
// when sampled rates meet.  Then the survival is computed by uniformisation of the stage
// chain, which is exact for any rates up to the truncated Poisson tail.
inline constexpr int kSurvivalStages = 5;       // the weights always use five stages
inline constexpr double kReferenceYear = 1996.0;  // CD4 data are complete from 1997
inline constexpr double kMinRelativeGap = 0.05;   // closed form only for rates this far apart

// True when the rates of stages first..5 are far enough apart for the closed form.
bool RatesWellSeparated(const double *q, int first) {
    for (int j = first; j <= kSurvivalStages; ++j)
        for (int k = j + 1; k <= kSurvivalStages; ++k) {
            double scale = std::fmax(std::fabs(q[j]), std::fabs(q[k]));
            if (!(std::fabs(q[j] - q[k]) >= kMinRelativeGap * scale) || scale == 0.0) return false;
        }
    return true;
}

// P(still in one of the stages s..5 after time t) for a chain that starts in stage s.
double SurvivalByUniformisation(const double *q, int s, double t) {
    double lambda = 0.0;
    for (int k = s; k <= kSurvivalStages; ++k)
        if (q[k] > lambda) lambda = q[k];
    if (lambda == 0.0 || t <= 0.0) return 1.0;
    const double mean = lambda * t;

    double occ[kSurvivalStages + 2] = {};  // occupation after n jumps of the uniformised chain
    occ[s] = 1.0;
    double weight = std::exp(-mean);       // Poisson(mean) probability of n jumps
    double log_weight = -mean;             // kept in logs so a large mean does not underflow
    double sum = 0.0;
    const long max_jumps = static_cast<long>(mean + 40.0 * std::sqrt(mean) + 100.0);
    for (long n = 0; n <= max_jumps; ++n) {
        if (n > 0) {
            log_weight += std::log(mean) - std::log(static_cast<double>(n));
            weight = std::exp(log_weight);
            for (int k = kSurvivalStages; k >= s; --k) {
                double leave = occ[k] * (q[k] > 0.0 ? q[k] / lambda : 0.0);
                occ[k] -= leave;
                occ[k + 1] += leave;  // slot 6 collects those that left stage 5
            }
        }
        double alive = 0.0;
        for (int k = s; k <= kSurvivalStages; ++k) alive += occ[k];
        sum += weight * alive;
        if (n > mean && weight * alive < 1e-18) break;
    }
    return sum;
}

}  // namespace

void Params_FillLhsGrid(int **grid, int n_runs) {
    if (!grid || n_runs < 1) return;
    SplitMix64 gen{kLhsSeed};
    const int n = n_runs;
    for (int r = 1; r <= kLhsRows; ++r) {
        int *row = grid[r];
        for (int i = 1; i <= n; ++i) row[i] = i;
        for (int i = n; i >= 2; --i) {  // Fisher-Yates on row[1..i]
            int j = 1 + static_cast<int>(gen.Below(static_cast<std::uint64_t>(i)));
            int tmp = row[i];
            row[i] = row[j];
            row[j] = tmp;
        }
    }
}

void Params_SetRunValues(FitContext &ctx, int run, int *const *lhs_grid) {
    ModelParams &p = *ctx.params;
    const ModelSettings &s = *ctx.settings;
    Log_Print("### run %d ###\n", run);

    RunDescriptor list[kMaxRunDescriptors];
    const int n = ListDescriptors(p, s, list);

    // The grid has rows 1..20 and columns 1..n_runs; a run outside it, a missing grid or
    // fewer than two runs (the spacing divides by n_runs - 1) leaves sampled parameters at
    // their main values instead of reading outside the grid.
    const bool grid_ok = run >= 1 && lhs_grid && p.n_runs >= 2 && run <= p.n_runs;
    bool warned = false;
    int r = 0;
    for (int i = 0; i < n; ++i) {
        ParamSpec &P = *list[i].desc;
        if (run == -1) {
            if (P.lhs == 1) ++p.n_lhs_vars;
        } else if (run != 0 && P.lhs == 1) {
            ++r;
            if (grid_ok && r <= kLhsRows) {
                const double g = lhs_grid[r][run];
                P.value = (g - 1) * (P.range_max - P.range_min) / (p.n_runs - 1) + P.range_min;
            } else {
                if (!warned) {
                    if (!grid_ok)
                        Log_Print("### WARNING ###: run %d has no column in the sampling grid "
                                  "(n_runs %d); sampled parameters keep their main values\n",
                                  run, p.n_runs);
                    else
                        Log_Print("### WARNING ###: more than %d sampled parameters; those after "
                                  "the %dth keep their main values\n", kLhsRows, kLhsRows);
                    warned = true;
                }
                P.value = P.val_main;
            }
        } else {
            P.value = P.val_main;
        }
        Log_Print("%-15s lhs=%d  %lf \n", list[i].name, P.lhs, P.value);
    }
    if (run == -1 && p.n_lhs_vars > kLhsRows)
        Log_Print("### WARNING ###: %d parameters are marked for sampling; the sampling grid has "
                  "%d rows, so those after the %dth keep their main values\n",
                  p.n_lhs_vars, kLhsRows, kLhsRows);

    p.f[1].value = 1 - p.f[2].value - p.f[3].value - p.f[4].value - p.f[5].value - p.f[6].value;

    Params_PrepareStageSurvival(ctx);
}

void Params_PrepareStageSurvival(FitContext &ctx) {
    const ModelParams &p = *ctx.params;
    const ModelSettings &s = *ctx.settings;
    ModelResults &res = *ctx.results;

    // Rows of the weight table that exist (n_stages is 5; never more than the record holds)
    // and the size of the work arrays, which always cover the five stages of the formulas.
    const int n = p.n_stages < 0 ? 0 : (p.n_stages > kStageCols - 1 ? kStageCols - 1 : p.n_stages);
    const int nw = n > kSurvivalStages ? n : kSurvivalStages;
    double *v = vector(nw);
    double **M = matrix(nw, 1, nw);

    double q[kSurvivalStages + 1] = {};
    for (int k = 1; k <= kSurvivalStages; ++k) q[k] = p.q[k].value;

    for (int i = 1; i <= kMaxYears; ++i) {
        res.year[i] = static_cast<double>(s.min_year) + (i - 1);
        for (int st = 1; st <= n; ++st) res.stage_survival[i][st] = 1.0;
    }
    if (M)
        for (int a = 1; a <= kSurvivalStages; ++a)
            for (int k = 1; k <= kSurvivalStages; ++k)
                M[a][k] = (a == k) ? 0.0 : -q[a] / (q[k] - q[a]);  // diagonal never used

    // Only the Dutch data need the weights: their CD4 counts at diagnosis are complete from
    // 1997 on, and a diagnosis in stage s before that is seen as a CD4 diagnosis only if the
    // person has not yet progressed beyond AIDS by 1996.
    if (v && M && std::strncmp(s.country, "NL", 2) == 0) {
        for (int i = 1; i <= kMaxYears; ++i) {
            const double y = res.year[i];
            for (int k = 1; k <= kSurvivalStages; ++k) v[k] = (kReferenceYear - y) * q[k];
            if (!(y <= kReferenceYear)) continue;
            for (int st = 1; st <= kSurvivalStages && st <= n; ++st) {
                double sum = 0.0;
                if (RatesWellSeparated(q, st)) {
                    for (int k = st; k <= kSurvivalStages; ++k) {
                        double term = std::exp(-v[k]);
                        for (int j = st; j <= kSurvivalStages; ++j)
                            if (j != k) term *= M[j][k];
                        sum += term;
                    }
                } else {
                    sum = SurvivalByUniformisation(q, st, kReferenceYear - y);
                }
                res.stage_survival[i][st] = sum;
            }
        }
    }
    free_vector(v);
    free_matrix(M, 1);
}

}  // namespace tarn
