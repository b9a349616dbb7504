// Confidence intervals kept run by run.  Each year's list of a quantity holds the values of
// the runs so far with two heaps around each limit's rank; a run's value goes in and the
// limits are read at a cost that stays the same however many runs the list holds, instead of
// a sort of 23 x n_years lists per run.
#include "uncertainty/conf_intervals.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "base/select.h"
#include "config/run_context.h"
#include "model/equations.h"
#include "model/solve.h"
#include "output/paths.h"

namespace tarn {
namespace {

// One quantity of the store: its lists per year and the two limits per year.
struct CiRef {
    double (*value)[kMaxBootstrap + 1];
    std::uint16_t (*heap)[2][kMaxBootstrap];
    CiListState *state;
    double *lb;
    double *ub;
};

CiRef Single(CiSeries &s) { return {s.value, s.heap, s.state, s.lb, s.ub}; }
CiRef Category(CiGroup &g, int j) { return {g.value[j], g.heap[j], g.state[j], g.lb[j], g.ub[j]}; }

// The lists in the order of kCiValues (which is also the order of the file's columns).
// Slots of CD4 categories beyond n_cd4 are left out (null sorted pointer).
void ListRefs(RunStore &st, int n_cd4, CiRef refs[kCiValues]) {
    int q = 0;
    refs[q++] = Single(st.N_HIV_Obs_M);
    for (int j = 1; j <= 4; ++j)
        refs[q++] = j <= n_cd4 ? Category(st.N_CD4_Obs_M, j) : CiRef{};
    refs[q++] = Single(st.N_AIDS_M);
    refs[q++] = Single(st.N_HIVAIDS_Obs_M);
    refs[q++] = Single(st.N_Inf_M);
    refs[q++] = Single(st.N_Alive);
    refs[q++] = Single(st.N_Alive_Diag_M);
    refs[q++] = Single(st.N_Und);
    refs[q++] = Single(st.N_Und_Alive_p);
    for (int j = 1; j <= 4; ++j)
        refs[q++] = j <= n_cd4 ? Category(st.delta, j) : CiRef{};
    refs[q++] = Single(st.t_diag);
    refs[q++] = Single(st.t_diag_p50);
    refs[q++] = Single(st.t_diag_p25);
    refs[q++] = Single(st.t_diag_p75);
    refs[q++] = Single(st.D_Avg_Time);
    refs[q++] = Single(st.N_Und_CD4_3_M);
    refs[q++] = Single(st.N_Und_CD4_4_M);
}

// Turns list v (held in arrival order with its heaps) into the sorted list itself: ranks
// 1..runs in order, the ranks above them zero as in a store never filled.
void MakePlain(double *v, std::uint16_t (*heap)[kMaxBootstrap], CiListState &st) {
    std::uint16_t order[kMaxBootstrap];
    double sorted[kMaxBootstrap + 1] = {};
    RankHeaps_Order(st.lower, heap[0], kMaxBootstrap, v, order);
    for (int r = 1; r <= st.runs; ++r) sorted[r] = v[order[r - 1]];
    std::memcpy(v, sorted, sizeof sorted);
    st.plain = 1;
}

// Puts x into list v as run i (the runs 1..i-1 in it) and sets its limits at ranks rl and ru
// (within 1..i).  The list is that of a sorted array into which every value went before its
// equals, with the first i - 1 ranks taken as filled: run 1 starts the list afresh, a list of
// a store never filled starts with zeros, and a run out of turn (a repeated run, or one after
// a run that was not stored) turns the list into that array itself.
void StoreValue(double *v, std::uint16_t (*heap)[kMaxBootstrap], CiListState &st, int i,
                double x, long rl, long ru, double &lb, double &ub) {
    if (i == 1) st = CiListState{};
    if (!st.plain && i != st.runs + 1) {
        if (st.runs == 0) {
            for (int j = 1; j < i; ++j) {
                v[j] = 0.0;
                RankHeaps_Add(st.lower, heap[0], kMaxBootstrap, v, j, rl);
                RankHeaps_Add(st.upper, heap[1], kMaxBootstrap, v, j, ru);
            }
            st.runs = static_cast<std::uint16_t>(i - 1);
        } else {
            MakePlain(v, heap, st);
        }
    }
    // A NaN orders with nothing: from then on the list is the array, scanned as it always was.
    if (!st.plain && std::isnan(x)) MakePlain(v, heap, st);
    st.runs = static_cast<std::uint16_t>(i);
    if (st.plain) {
        Ci_Insert(v, i - 1, x);
        lb = v[rl];
        ub = v[ru];
        return;
    }
    v[i] = x;
    RankHeaps_Add(st.lower, heap[0], kMaxBootstrap, v, i, rl);
    RankHeaps_Add(st.upper, heap[1], kMaxBootstrap, v, i, ru);
    lb = RankHeaps_Value(st.lower, heap[0], v);
    ub = RankHeaps_Value(st.upper, heap[1], v);
}

// The CD4 categories the store and the file hold (at most 4).
int CategoryCount(int n_cd4) { return n_cd4 < 0 ? 0 : (n_cd4 > 4 ? 4 : n_cd4); }

// Writes run's rows (one per year row 1..n_years, labelled year[k]) and inserts its values
// into the store year by year; collect(k, values) gives the run's values of year row k.
template <class Collect>
void WriteRunRows(std::FILE *f, RunStore &store, int n_cd4, int run, int n_years,
                  const double *year, double lower, double upper, Collect collect) {
    CiRef refs[kCiValues];
    ListRefs(store, n_cd4, refs);
    for (int k = 1; k <= n_years; ++k) {
        std::fprintf(f, "%d,%lf", run, year[k]);
        double values[kCiValues];
        collect(k, values);
        Ci_StoreValues(store, n_cd4, k, run, values, lower, upper);
        for (int q = 0; q < kCiValues; ++q)
            if (refs[q].value) std::fprintf(f, ",%lf,%lf", refs[q].lb[k], refs[q].ub[k]);
        std::fputs("\n", f);
    }
}

}  // namespace

void Ci_Insert(double *list, int m, double x) {
    int p = 1;
    while (p <= m && !(x <= list[p])) ++p;
    if (m >= 1 && p <= m)
        std::memmove(&list[p + 1], &list[p], static_cast<std::size_t>(m - p + 1) * sizeof(double));
    list[p] = x;
}

void Ci_CollectValues(const FitContext &ctx, int k, double v[kCiValues]) {
    const ModelResults &r = *ctx.results;
    const ObsData &o = *ctx.obs;
    const ModelParams &mp = *ctx.params;
    const int n_cd4 = CategoryCount(mp.n_cd4);

    const double n_alive = r.Cum_Inf_M[k] - o.cum_dead[k] - r.Cum_Und_Dead_M[k];
    const double n_und = r.Cum_Inf_M[k] - r.Cum_HIV_M[k] - r.Cum_Und_Dead_M[k];
    const int aids_col = (mp.n_stages >= 1 && mp.n_stages < kStageCols) ? mp.n_stages : 0;

    int q = 0;
    v[q++] = r.N_HIV_Obs_M[k];
    for (int j = 1; j <= 4; ++j) v[q++] = j <= n_cd4 ? r.N_CD4_Obs_M[k][j] : 0.0;
    v[q++] = r.N_AIDS_M[k];
    v[q++] = r.N_CD4_Obs_M[k][aids_col];
    v[q++] = r.N_Inf_M[k];
    v[q++] = n_alive;
    v[q++] = r.Cum_HIV_M[k] - o.cum_dead[k];
    v[q++] = n_und;
    // The 1e-8 (the results file uses 1e-20) keeps a year without infections finite.
    v[q++] = n_und * 100.0 / (n_alive + 1e-8);

    double delta[kRateSlots] = {};
    Model_GetDelta(ctx, delta, r.year[k]);
    for (int j = 1; j <= 4; ++j) v[q++] = j <= n_cd4 ? delta[j] : 0.0;
    v[q++] = Model_GetTimeToDiag(mp, delta);
    v[q++] = r.t_diag_p50[k];
    v[q++] = r.t_diag_p25[k];
    v[q++] = r.t_diag_p75[k];
    v[q++] = r.D_Avg_Time[k];
    v[q++] = r.N_Und_CD4_M[k][3];
    v[q++] = r.N_Und_CD4_M[k][4];
}

void Ci_StoreValues(RunStore &store, int n_cd4, int k, int i, const double values[kCiValues],
                    double lower, double upper) {
    // The lists hold 1000 runs; the run check keeps a series within them.
    if (k < 1 || k > kMaxYears || i < 1 || i > kMaxBootstrap) return;
    CiRef refs[kCiValues];
    ListRefs(store, CategoryCount(n_cd4), refs);
    // A rank outside 1..i (fractions outside 0 <= f < 1, refused before the run) is taken
    // as the nearest end of the list instead of reading past it.
    auto clamp = [i](long r) { return r < 1 ? 1L : (r > i ? static_cast<long>(i) : r); };
    const long rl = clamp(Stat_Rank(i, lower));
    const long ru = clamp(Stat_Rank(i, upper));
    for (int q = 0; q < kCiValues; ++q) {
        if (!refs[q].value) continue;
        StoreValue(refs[q].value[k], refs[q].heap[k], refs[q].state[k], i, values[q], rl, ru,
                   refs[q].lb[k], refs[q].ub[k]);
    }
}

std::vector<double> Ci_SortedValues(const CiSeries &s, int k) {
    std::vector<double> list;
    if (k < 1 || k > kMaxYears) return list;
    const CiListState &st = s.state[k];
    const double *v = s.value[k];
    if (st.plain) return std::vector<double>(v + 1, v + 1 + st.runs);
    std::uint16_t order[kMaxBootstrap];
    RankHeaps_Order(st.lower, s.heap[k][0], kMaxBootstrap, v, order);
    for (int r = 0; r < st.runs; ++r) list.push_back(v[order[r]]);
    return list;
}

void Ci_Update(const RunContext &run, int k, int i, double lower, double upper) {
    double values[kCiValues];
    Ci_CollectValues(run.fit, k, values);
    Ci_StoreValues(*run.store, run.fit.params->n_cd4, k, i, values, lower, upper);
}

void Ci_WriteHeader(std::FILE *f, int n_cd4) {
    std::fputs("run,year", f);
    std::fputs(",N_HIV_Obs_M_LB,N_HIV_Obs_M_UB", f);
    for (int j = 1; j <= n_cd4; ++j) std::fprintf(f, ",N_CD4_%d_Obs_M_LB,N_CD4_%d_Obs_M_UB", j, j);
    std::fputs(",N_AIDS_M_LB,N_AIDS_M_UB", f);
    std::fputs(",N_HIVAIDS_Obs_M_LB,N_HIVAIDS_Obs_M_UB", f);
    std::fputs(",N_Inf_M_LB,N_Inf_M_UB", f);
    std::fputs(",N_Alive_LB,N_Alive_UB", f);
    std::fputs(",N_Alive_Diag_M_LB,N_Alive_Diag_M_UB", f);
    std::fputs(",N_Und_LB,N_Und_UB", f);
    std::fputs(",N_Und_Alive_p_LB,N_Und_Alive_p_UB", f);
    for (int j = 1; j <= n_cd4; ++j) std::fprintf(f, ",delta%d_LB,delta%d_UB", j, j);
    std::fputs(",t_diag_LB,t_diag_UB", f);
    std::fputs(",t_diag_p50_LB,t_diag_p50_UB", f);
    std::fputs(",t_diag_p25_LB,t_diag_p25_UB", f);
    std::fputs(",t_diag_p75_LB,t_diag_p75_UB", f);
    std::fputs(",D_Avg_Time_LB,D_Avg_Time_UB", f);
    std::fputs(",N_Und_CD4_3_M_LB,N_Und_CD4_3_M_UB", f);
    std::fputs(",N_Und_CD4_4_M_LB,N_Und_CD4_4_M_UB", f);
    std::fputs("\n", f);
}

void Ci_WriteFile(const RunContext &ctx, int run) {
    const ModelSettings &s = *ctx.fit.settings;
    // The run's values are not inserted when the file cannot be opened: the lists stay
    // those of the rows written.
    std::FILE *f = Output_OpenTable(s, "Result_main_ConfIntervals.csv", run == 1,
                                    run == 1 ? "results" : "confidence bounds");
    if (!f) return;
    const int n_cd4 = CategoryCount(ctx.fit.params->n_cd4);
    if (run == 1) Ci_WriteHeader(f, n_cd4);
    const int n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    WriteRunRows(f, *ctx.store, n_cd4, run, n_years, ctx.fit.results->year, s.ci_lower_perc,
                 s.ci_upper_perc,
                 [&ctx](int k, double *values) { Ci_CollectValues(ctx.fit, k, values); });
    std::fclose(f);
}

bool Ci_WriteSeries(const char *dir, RunStore &store, int n_cd4, int n_years, const double *year,
                    int runs, const double *const *values, double lower, double upper) {
    char path[kPathBufferSize];
    std::FILE *f = Path_Make(dir, path, "Result_main_ConfIntervals.csv")
                       ? Output_OpenForWriting(path, "w")
                       : nullptr;
    if (!f) {
        Log_Print("Cannot open results file for writing.");
        return false;
    }
    n_cd4 = CategoryCount(n_cd4);
    Ci_WriteHeader(f, n_cd4);
    for (int i = 1; i <= runs; ++i)
        WriteRunRows(f, store, n_cd4, i, n_years, year, lower, upper,
                     [&](int k, double *v) {
                         std::memcpy(v, values[i - 1] + static_cast<std::size_t>(k - 1) * kCiValues,
                                     sizeof(double) * kCiValues);
                     });
    const bool written = !std::ferror(f);
    return std::fclose(f) == 0 && written;
}

}  // namespace tarn
