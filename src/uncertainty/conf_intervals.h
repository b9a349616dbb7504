// Per-run confidence intervals of a bootstrap series: the run store (RunStore) keeps, per
// year, the values of every run so far ordered around the limits' ranks, so that the
// empirical percentile limits over all runs are read off directly after each run; "Result_main_ConfIntervals.csv"
// gets one row per year and run with the current limits of 23 quantities.
#pragma once

#include <cstdio>
#include <vector>

#include "config/run_context.h"

namespace tarn {

// The quantities of one year that a run puts into the store, in storage order: N_HIV_Obs_M,
// N_CD4_1..4_Obs_M, N_AIDS_M, N_HIVAIDS_Obs_M, N_Inf_M, N_Alive, N_Alive_Diag_M, N_Und,
// N_Und_Alive_p, delta1..4, t_diag, t_diag_p50, t_diag_p25, t_diag_p75, D_Avg_Time,
// N_Und_CD4_3_M, N_Und_CD4_4_M.
inline constexpr int kCiValues = 23;

// Inserts x into the ascending list[1..m] (a new value goes before values equal to it): the
// store's order, and the way a list that has met a NaN takes its values.
void Ci_Insert(double *list, int m, double x);

// The run's values of year row k from the model state of ctx (ModelResults, the observed
// cumulative deaths, the diagnosis rates at the year).  The rate vector is a local buffer,
// so there is no allocation that could fail half-way through a year.
void Ci_CollectValues(const FitContext &ctx, int k, double values[kCiValues]);

// Inserts run i's values of year row k into a store of n_cd4 CD4 categories (the lists hold
// runs 1..i-1) and sets the year's limits from the ranks of the two fractions.  A rank
// outside the lists (more than 1000 runs, fractions outside 0 <= f < 1, which the run check
// refuses) is brought to the nearest filled rank.
void Ci_StoreValues(RunStore &store, int n_cd4, int k, int i, const double values[kCiValues],
                    double lower, double upper);

// The values of year row k of a quantity of the store in the order of its sorted list
// (ranks 1..runs at 0..runs-1).
std::vector<double> Ci_SortedValues(const CiSeries &s, int k);

// Ci_CollectValues and Ci_StoreValues on the run's store.
void Ci_Update(const RunContext &run, int k, int i, double lower, double upper);

// Writes run i's rows of "Result_main_ConfIntervals.csv" (run 1 replaces the file and writes
// the header) and updates the store year by year.
void Ci_WriteFile(const RunContext &ctx, int run);

// Writes "Result_main_ConfIntervals.csv" of the folder dir for a whole series of `runs` runs
// as the series itself writes it run by run: values[i - 1] holds run i's values of year rows
// 1..n_years ([(k - 1) * kCiValues + q]), year[k] labels year row k, and store (empty) takes
// the insertions.  False, with "Cannot open results file for writing." when it cannot be
// opened, when the file was not written in full.
bool Ci_WriteSeries(const char *dir, RunStore &store, int n_cd4, int n_years, const double *year,
                    int runs, const double *const *values, double lower, double upper);

// The header line of "Result_main_ConfIntervals.csv" (with its "\n"), for n_cd4 categories.
void Ci_WriteHeader(std::FILE *file, int n_cd4);

}  // namespace tarn
