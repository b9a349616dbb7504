// tarn combine: the national totals of several populations' runs.  A count of the total is
// the sum of the populations' counts; its bootstrap limits come from the totals of the runs
// taken run by run (run i of every population added), not from adding the populations'
// limits, which would treat the populations as moving up and down together and make the
// interval too wide.  This needs the same number of runs in every population and series
// drawn from different seeds (runs drawn from the same random numbers would move together).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "series.h"

namespace tarn_host {

// Which columns of the yearly results add up across populations: the counts.  Rates,
// times and percentages do not (the percentages are recomputed from the summed counts, the
// rates and times are left out as "nan").
enum class ColumnKind { kKey, kCount, kPercent, kNone };
ColumnKind Combine_ColumnKind(const std::string &column);

// Sums the tables row by row (same columns and years); the key columns are the first
// table's, percentages recomputed from the sums, rates and times NaN.
tarn_report::Table Combine_Sum(const std::vector<const tarn_report::Table *> &parts);

// The value of rank floor(f n) + 1 (at most n) among the n values in ascending order: the
// library's rule for its bootstrap limits.
double Combine_Percentile(std::vector<double> values, double f);

// Checks that the runs fit together; the reason when they do not.
bool Combine_Check(const std::vector<PopulationRun> &pops, std::string &error);

// The command: returns the program's exit code.
int Combine_Run(const std::vector<std::string> &dirs, const std::string &out_dir);

}  // namespace tarn_host
