// Reading a stored main fit back when a bootstrap series is resumed: the spline weights and
// diagnosis-rate parameters of line 0 (the main fit) of "Param_BS.csv".
#pragma once

namespace tarn {

struct FitContext;

// Reads theta[1..n_splines] and beta[1..n_beta] (values only) into ctx's parameters from
// the first data line of "Param_BS.csv" in the output folder of ctx's settings, starting at
// the column "theta_1", and rebuilds delta_m from beta.  The values read go to standard
// output only.  A missing file changes no weight; a header
// without "theta_1" imports nothing; a number that cannot be read leaves its target as it
// was.  delta_m is rebuilt in every case.
void Params_ImportMainFit(FitContext &ctx);

// delta_m[s][j].value = beta[delta_p[s][j]].value for every cell with a parameter; with
// print, each cell's value goes to standard output ("delta_m[%d][%d] = %lf").
void Params_DeltaFromBeta(FitContext &ctx, bool print);

}  // namespace tarn
