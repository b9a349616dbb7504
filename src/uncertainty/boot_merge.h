// The summaries of a bootstrap series computed in pieces: once the pieces' rows and run
// records are laid out in one folder as one run over the whole series leaves them, the two
// files that summarise all runs so far ("Result_CI.csv", "Result_main_ConfIntervals.csv") are
// written from them as that run would have written them last.
#pragma once

namespace tarn {

// From the folder dir holding a whole series ("Result_BS.csv" with the rows of runs 1..n in
// run order, "Resume_BS.txt" with the main fit and the finished records of runs 1..n), writes
// dir's "Result_CI.csv" and "Result_main_ConfIntervals.csv" with the percentile fractions
// lower and upper.  Reads and changes nothing of the run state.  False, with a warning that
// says why, when the folder does not hold such a series, the fractions are not 0 <= f < 1,
// or a file cannot be written.
bool Boot_MergeSeries(const char *dir, double lower, double upper);

}  // namespace tarn
