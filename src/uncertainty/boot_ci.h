// "Result_CI.csv": empirical 2.5 % and 97.5 % limits of 25 quantities of "Result_BS.csv"
// over all bootstrap runs so far, rewritten after every run.
//
// Boot_WriteCI reads the whole "Result_BS.csv" back each time (runs x years x 111 numbers).
// The bootstrap itself keeps the same table in memory (BootCiTable): after each run it reads
// only that run's rows back from the file, which gives the very numbers the whole re-read
// would give (the six-decimal text), and reads the same ranks off its lists; so the file is
// the same byte for byte at a cost per run that stays flat as the series grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/rank_heaps.h"
#include "config/fit_context.h"

namespace tarn {

inline constexpr int kBootCiVars = 25;

// Names of the 25 quantities in table order (column names of "Result_BS.csv").
extern const char *const kBootCiNames[kBootCiVars];

// The fractions of the limits of "Result_CI.csv" (ranked with Stat_Rank: among n values the
// floor(n * 0.025) + 1-th and floor(n * 0.975) + 1-th smallest).
inline constexpr double kBootCiLower = 0.025;
inline constexpr double kBootCiUpper = 0.975;

// Reads "Result_BS.csv" for runs 1..n and rewrites "Result_CI.csv" (the output folder, the
// years and their labels those of ctx).
void Boot_WriteCI(const FitContext &ctx, int n);

// One list of the table (one quantity of one year row): its values in run order and the two
// heaps of each limit's rank (base/rank_heaps.h), which give the limits after a run at a cost
// that does not grow with the run count.
struct BootCiList {
    std::vector<double> x = std::vector<double>(1, 0.0);   // x[r]: run r's value (x[0] unused)
    std::vector<std::uint16_t> heap[2];   // the heaps of the lower and of the upper limit
    RankHeaps rank[2];
    bool by_selection = false;   // a NaN (which orders with nothing) or more runs than heaps take
    bool negative_zero = false;  // a -0, which equals 0 but is written "-0.000000"
};

// The 25 quantities of every run so far, per year row, in run order, and per year row and
// quantity the same values in a BootCiList, so that the limits after a run are two look-ups
// instead of two selections over every run.  Where the selection over the run order could
// give a different value than the list's rank (a list that has met a NaN; a limit that falls
// on a zero in a list that holds a -0, since which zero the selection leaves there depends
// on its swaps), the limits are taken by that selection as before, so the file is the same
// byte for byte.
struct BootCiTable {
    int column[kBootCiVars] = {};  // position in the header of "Result_BS.csv", -1 unset
    bool have_header = false;
    int n_years = 0;
    int runs = 0;
    std::vector<double> values;    // [(run - 1) * n_years + (k - 1)] * 25 + q
    std::vector<BootCiList> lists; // [(k - 1) * 25 + q]
};

// Forgets every run; the header is read again with the next rows.
void BootCi_Clear(BootCiTable &t, int n_years);
// Reads the rows of runs 1..n (the header included) from "Result_BS.csv" into the table,
// as Boot_WriteCI would; false when the file cannot be read or holds fewer runs.
bool BootCi_LoadFile(const FitContext &ctx, BootCiTable &t, int n);
// Reads the rows of run `run` that start at byte `offset` of "Result_BS.csv" (the file's
// size before that run was appended; 0 for run 1, whose rows follow the header).
bool BootCi_AppendRun(const FitContext &ctx, BootCiTable &t, int run, long offset);
// Rewrites "Result_CI.csv" from the table's runs.
void BootCi_Write(const FitContext &ctx, const BootCiTable &t);

// The same two on the files of the folder dir instead of the output folder: a series'
// files read with n_years year rows, and Result_CI.csv written with year row k labelled
// year[k] (one-based), so that a whole series can be summarised outside a run.
// BootCi_WriteFolder is true when the file was written in full.
bool BootCi_LoadFolder(BootCiTable &t, const char *dir, int n_years, int n);
bool BootCi_WriteFolder(const BootCiTable &t, const char *dir, const double *year);

// Size in bytes of an output file (-1 when it does not exist), for BootCi_AppendRun.
long BootCi_FileSize(const FitContext &ctx, const char *file_name);

}  // namespace tarn
