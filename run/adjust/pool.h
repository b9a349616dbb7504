// The fits of M completed data sets (the imputations of the CD4 counts) as one result.
//
// Each completed data set is fitted as usual, main fit and bootstrap, into its own results
// folder.  The pooled result is written in the files of a single run:
//   Result_main.csv  every column the mean over the M main fits (Rubin's point estimate);
//   Result_CI.csv    the limits of each quantity from the bootstrap runs of all M data sets
//                    pooled, at the ranks a single run uses (floor(0.025 n) + 1 and
//                    floor(0.975 n) + 1 of the n pooled values); `run` is n.
//   Result_BS.csv    the pooled bootstrap runs, numbered 1 .. n data set after data set.
//   Result_pool.csv  per year (`sets` is M) for the new infections and the undiagnosed,
//                    Rubin's within variance W (the mean of each data set's bootstrap
//                    variance), between variance B (of the main fits) and the fraction of
//                    missing information (1 + 1/M) B / (W + (1 + 1/M) B) (0 when both are 0):
//                    NAME_within, NAME_between, NAME_fmi.
//   pooled-folders.txt  the results folders pooled, one absolute path a line.
// The pooled runs are draws from the mixture of the M data sets' sampling distributions,
// whose spread is the within-imputation variance plus (M - 1) / M of the between-imputation
// variance, W + (1 - 1/M) B: Rubin's total W + (1 + 1/M) B but for 2B / M, which is small
// beside W + B for M of 10 or more.  Splitting a budget of R bootstrap runs into R / M per
// data set gives the same mixture as R runs for each, at 1/M of the cost; the Monte-Carlo
// error of the limits is that of R.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_host {

// False, with a message naming the folder and file, when a folder lacks its files or the
// folders' files do not have the same columns and years.
bool Adjust_PoolResults(const std::vector<std::filesystem::path> &folders, const std::filesystem::path &out,
                        std::string &error);

}  // namespace tarn_host
