// The bootstrap's table of empirical 95 % limits, "Result_CI.csv".
//
// Both ways of building it read the numbers from "Result_BS.csv" with the same routines, so
// they select among the same six-decimal values: Boot_WriteCI re-reads the whole file, the
// in-memory table reads each run's rows once, right after they were appended.
#include "uncertainty/boot_ci.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/log.h"
#include "config/fit_context.h"
#include "base/arrays.h"
#include "output/paths.h"
#include "base/select.h"

namespace tarn {

const char *const kBootCiNames[kBootCiVars] = {
    "N_HIV_Obs_M",   "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M",  "N_CD4_4_Obs_M",
    "N_HIVAIDS_Obs_M", "N_AIDS_M",    "N_Diag_Dead_M", "N_Und_Dead_M",   "N_Inf_M",
    "Cum_Inf_M",     "delta1",        "delta2",        "delta3",         "delta4",
    "t_diag",        "D_Avg_Time",    "N_Alive",       "N_Alive_Diag_M", "N_Und",
    "N_Und_T_1",     "N_Und_T_2",     "N_Und_T_3",     "N_Und_500",      "N_Und_350"};

namespace {

// Positions of a row of "Result_BS.csv" that the run table holds: header column p at
// position p, 1..111 (the run number, column 0, is not stored).
constexpr int kRowSlots = static_cast<int>(kTensorDepth);
constexpr std::size_t kMaxToken = 64;   // longer header names are cut (none matches then)

int YearRows(const ModelSettings &s) {
    const int n = s.n_years;
    return n < 0 ? 0 : (n < kMaxYears ? n : kMaxYears - 1);
}

// Reads the header line: each name is a run of characters other than ',', '^' and newline,
// followed by one delimiter character.  Sets the column of every quantity whose name
// appears (a later equal name wins) and returns the number of header columns.
int ReadHeader(std::FILE *f, int column[kBootCiVars]) {
    for (int q = 0; q < kBootCiVars; ++q) column[q] = -1;
    int p = 0;
    for (;;) {
        std::string token;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != ',' && c != '^' && c != '\n')
            if (token.size() < kMaxToken) token.push_back(static_cast<char>(c));
        for (int q = 0; q < kBootCiVars; ++q)
            if (token == kBootCiNames[q]) {
                column[q] = p;
                break;
            }
        ++p;
        if (c == '\n' || c == EOF) break;
    }
    // A column past the run table's 111 positions has no slot to be read into.
    for (int q = 0; q < kBootCiVars; ++q)
        if (column[q] > kRowSlots) column[q] = -1;
    return p;
}

// One row: "%d" into run, then ",%lf" up to w times into row[1..111] (the read that meets
// the end of the line stores nothing), then white space.  False at the end of the file.
bool ReadRow(std::FILE *f, int w, int &run, double row[kRowSlots + 1]) {
    if (std::fscanf(f, "%d", &run) != 1) return false;
    for (int p = 1; p <= w; ++p) {
        double x;
        if (std::fscanf(f, ",%lf", &x) != 1) break;
        if (p <= kRowSlots) row[p] = x;
    }
    if (std::fscanf(f, " ") < 0) return true;
    return true;
}

std::FILE *OpenResultBS(const char *dir) {
    char path[kPathBufferSize];
    if (!Path_Make(dir, path, "Result_BS.csv")) return nullptr;
    return std::fopen(path, "r");
}

// Writes "Result_CI.csv" of the folder dir for n runs, year row k (1..n_years) labelled
// year[k]; limits(k, q, v, lo, hi, lcl, ucl) sets the limits of quantity q of year row k at
// ranks lo and hi, with v[1..n] at hand for a selection.  True when the file was written in
// full.
template <class Limits>
bool WriteCiFile(const char *dir, int n_years, const double *year, int n,
                 const int column[kBootCiVars], Limits limits) {
    const long lo = Stat_Rank(n, kBootCiLower);
    const long hi = Stat_Rank(n, kBootCiUpper);
    // Without the selection vector (its allocation has said so) there are no limits to
    // write: the earlier Result_CI.csv stays as it was.
    double *v = vector(n);
    if (!v) return false;

    char path[kPathBufferSize];
    const bool have_path = Path_Make(dir, path, "Result_CI.csv");
    std::FILE *f = have_path ? Output_OpenForWriting(path, "w") : nullptr;
    if (!f) {
        Log_Print("Cannot open Results_CI file for writing.");
        Log_NoteWriteFailure();
        free_vector(v);
        return false;
    }
    std::fputs("run,year", f);
    for (int q = 0; q < kBootCiVars; ++q)
        std::fprintf(f, ",%s_lcl,%s_ucl", kBootCiNames[q], kBootCiNames[q]);
    std::fputs("\n", f);

    for (int k = 1; k <= n_years; ++k) {
        std::fprintf(f, "%d,%lf", n, year[k]);
        for (int q = 0; q < kBootCiVars; ++q) {
            double lcl = 0.0, ucl = 0.0;
            // A quantity missing from the header of "Result_BS.csv" has no values: its
            // limits are written as 0.
            if (column[q] >= 1 && n >= 1) limits(k, q, v, lo, hi, lcl, ucl);
            std::fprintf(f, ",%lf,%lf", lcl, ucl);
        }
        std::fputs("\n", f);
    }
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    free_vector(v);
    const bool closed = std::fclose(f) == 0;
    if (!closed || !written) Log_NoteWriteFailure();
    return closed && written;
}

// Once per series, when its table first reads the header.
void WarnMissingColumns(const int column[kBootCiVars]) {
    int missing = 0;
    for (int q = 0; q < kBootCiVars; ++q) missing += column[q] < 1;
    if (missing > 0)
        Log_Print("### WARNING ###: the header of Result_BS.csv lacks %d of the 25 quantities of "
                  "Result_CI.csv (first: %s); their limits are written as 0\n", missing,
                  [&] {
                      for (int q = 0; q < kBootCiVars; ++q)
                          if (column[q] < 1) return kBootCiNames[q];
                      return "";
                  }());
}

}  // namespace

void Boot_WriteCI(const FitContext &ctx, int n) {
    if (n < 1) return;
    const ModelSettings &s = *ctx.settings;
    const int n_years = YearRows(s);
    int column[kBootCiVars];

    std::FILE *in = OpenResultBS(s.output_results_path);
    if (!in) {
        Log_Print("Cannot open Result_BS file for reading.");
        return;
    }
    double ***table = f3tensor(n, n_years < 1 ? 1 : n_years);
    if (!table) {
        std::fclose(in);
        return;
    }
    const int w = ReadHeader(in, column);
    double row[kRowSlots + 1];
    bool more = true;
    for (int r = 1; r <= n && more; ++r) {
        for (int k = 1; k <= n_years; ++k) {
            int run = 0;
            for (double &x : row) x = 0.0;
            if (!ReadRow(in, w, run, row)) {
                more = false;
                break;
            }
            // The row's own run number selects the slot; a run outside 1..n has none.
            r = run;
            if (run < 1 || run > n) continue;
            for (int p = 1; p <= kRowSlots; ++p) table[run][k][p] = row[p];
        }
        if (r < 1) r = 1;
    }
    std::fclose(in);

    WriteCiFile(s.output_results_path, n_years, ctx.results->year, n, column,
                [&](int k, int q, double *v, long lo, long hi, double &lcl, double &ucl) {
                    for (int r = 1; r <= n; ++r) v[r] = table[r][k][column[q]];
                    ucl = Stat_Select(hi, n, v);
                    lcl = Stat_Select(lo, n, v);
                });
    free_f3tensor(table);
}

void BootCi_Clear(BootCiTable &t, int n_years) {
    t.have_header = false;
    t.n_years = n_years;
    t.runs = 0;
    t.values.clear();
    t.lists.assign(static_cast<std::size_t>(n_years < 0 ? 0 : n_years) * kBootCiVars, {});
    for (int q = 0; q < kBootCiVars; ++q) t.column[q] = -1;
}

namespace {

void StoreRow(BootCiTable &t, int run, int k, const double row[kRowSlots + 1]) {
    const std::size_t base =
        (static_cast<std::size_t>(run - 1) * t.n_years + static_cast<std::size_t>(k - 1)) *
        kBootCiVars;
    for (int q = 0; q < kBootCiVars; ++q)
        t.values[base + q] = t.column[q] >= 1 ? row[t.column[q]] : 0.0;
}

// Puts x into list l as run `run` (the runs before it in the list) with the heaps split at
// the limits' ranks among `run` values.
void AddToList(BootCiList &l, int run, double x) {
    l.x.push_back(x);
    if (std::isnan(x)) l.by_selection = true;
    if (x == 0.0 && std::signbit(x)) l.negative_zero = true;
    if (l.by_selection) return;
    if (run > kRankHeapsMaxValues) {
        l.by_selection = true;
        return;
    }
    // The heaps grow by doubling, each into storage of its own.
    const int cap = static_cast<int>(l.heap[0].size());
    if (run > cap) {
        const int grown = std::min(std::max(2 * cap, 64), kRankHeapsMaxValues);
        for (int h = 0; h < 2; ++h) {
            std::vector<std::uint16_t> more(static_cast<std::size_t>(grown));
            RankHeaps_Move(l.rank[h], l.heap[h].data(), cap, more.data(), grown);
            l.heap[h].swap(more);
        }
    }
    const int slots = static_cast<int>(l.heap[0].size());
    RankHeaps_Add(l.rank[0], l.heap[0].data(), slots, l.x.data(), run, Stat_Rank(run, kBootCiLower));
    RankHeaps_Add(l.rank[1], l.heap[1].data(), slots, l.x.data(), run, Stat_Rank(run, kBootCiUpper));
}

// Puts run `run`'s values (already in t.values) into the lists.
void SortRun(BootCiTable &t, int run) {
    // A table that was not cleared for its years gets empty lists: they hold fewer values
    // than runs, and its limits are selected.
    const std::size_t lists = static_cast<std::size_t>(t.n_years) * kBootCiVars;
    if (t.lists.size() != lists) {
        t.lists.resize(lists);
        for (BootCiList &l : t.lists) l.by_selection = true;
    }
    for (int k = 1; k <= t.n_years; ++k) {
        const std::size_t row =
            (static_cast<std::size_t>(run - 1) * t.n_years + static_cast<std::size_t>(k - 1)) *
            kBootCiVars;
        for (int q = 0; q < kBootCiVars; ++q) {
            BootCiList &l = t.lists[static_cast<std::size_t>(k - 1) * kBootCiVars + q];
            // A list that missed a run has no rank to split at.
            if (static_cast<int>(l.x.size()) != run) l.by_selection = true;
            AddToList(l, run, t.values[row + q]);
        }
    }
}

}  // namespace

bool BootCi_LoadFile(const FitContext &ctx, BootCiTable &t, int n) {
    const ModelSettings &s = *ctx.settings;
    return BootCi_LoadFolder(t, s.output_results_path, YearRows(s), n);
}

bool BootCi_LoadFolder(BootCiTable &t, const char *dir, int n_years, int n) {
    BootCi_Clear(t, n_years);
    if (n < 1) return true;
    std::FILE *in = OpenResultBS(dir);
    if (!in) return false;
    const int w = ReadHeader(in, t.column);
    t.have_header = true;
    t.values.assign(static_cast<std::size_t>(n) * t.n_years * kBootCiVars, 0.0);
    double row[kRowSlots + 1];
    int rows = 0;
    for (int r = 1; r <= n; ++r) {
        for (int k = 1; k <= t.n_years; ++k) {
            int run = 0;
            for (double &x : row) x = 0.0;
            if (!ReadRow(in, w, run, row)) {
                std::fclose(in);
                return false;
            }
            if (run != r) {   // rows out of run order: not a file this series wrote
                std::fclose(in);
                return false;
            }
            StoreRow(t, run, k, row);
            ++rows;
        }
    }
    std::fclose(in);
    t.runs = n;
    for (int r = 1; r <= n; ++r) SortRun(t, r);
    return rows == n * t.n_years;
}

bool BootCi_AppendRun(const FitContext &ctx, BootCiTable &t, int run, long offset) {
    if (run != t.runs + 1) return false;
    std::FILE *in = OpenResultBS(ctx.settings->output_results_path);
    if (!in) return false;
    int w = 0;
    if (!t.have_header) {
        w = ReadHeader(in, t.column);
        t.have_header = true;
        WarnMissingColumns(t.column);
    } else {
        // The header is read once per series; its column count bounds every row.
        int scratch[kBootCiVars];
        w = ReadHeader(in, scratch);
    }
    if (offset > 0 && std::fseek(in, offset, SEEK_SET) != 0) {
        std::fclose(in);
        return false;
    }
    t.values.resize(static_cast<std::size_t>(run) * t.n_years * kBootCiVars, 0.0);
    double row[kRowSlots + 1];
    for (int k = 1; k <= t.n_years; ++k) {
        int r = 0;
        for (double &x : row) x = 0.0;
        if (!ReadRow(in, w, r, row) || r != run) {
            std::fclose(in);
            t.values.resize(static_cast<std::size_t>(t.runs) * t.n_years * kBootCiVars);
            return false;
        }
        StoreRow(t, run, k, row);
    }
    std::fclose(in);
    t.runs = run;
    SortRun(t, run);
    return true;
}

void BootCi_Write(const FitContext &ctx, const BootCiTable &t) {
    BootCi_WriteFolder(t, ctx.settings->output_results_path, ctx.results->year);
}

bool BootCi_WriteFolder(const BootCiTable &t, const char *dir, const double *year) {
    const int n = t.runs;
    if (n < 1) return false;
    return WriteCiFile(dir, t.n_years, year, n, t.column,
                       [&](int k, int q, double *v, long lo, long hi, double &lcl, double &ucl) {
        const std::size_t l = static_cast<std::size_t>(k - 1) * kBootCiVars + q;
        if (l < t.lists.size() && !t.lists[l].by_selection &&
            t.lists[l].x.size() == static_cast<std::size_t>(n) + 1) {
            const BootCiList &list = t.lists[l];
            // The heaps are split at the ranks lo and hi of n values.
            const double a = RankHeaps_Value(list.rank[0], list.heap[0].data(), list.x.data());
            const double b = RankHeaps_Value(list.rank[1], list.heap[1].data(), list.x.data());
            if (!list.negative_zero || (a != 0.0 && b != 0.0)) {
                lcl = a;
                ucl = b;
                return;
            }
        }
        for (int r = 1; r <= n; ++r)
            v[r] = t.values[(static_cast<std::size_t>(r - 1) * t.n_years +
                             static_cast<std::size_t>(k - 1)) * kBootCiVars + q];
        ucl = Stat_Select(hi, n, v);
        lcl = Stat_Select(lo, n, v);
    });
}

long BootCi_FileSize(const FitContext &ctx, const char *file_name) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, file_name)) return -1;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}

}  // namespace tarn
