// Values of the fixed (or sampled) model parameters for one run, the year table and the
// stage-survival weights; the sampling grid of the per-run re-estimation.
#pragma once

#include "config/fit_context.h"

namespace tarn {

// run -1: count the sampled descriptors only; 0: main values; i >= 1: run i of the grid.
// lhs_grid (imatrix [1..20][1..n_runs], read only for runs >= 1) has n_runs columns; a run
// outside 1..n_runs, a missing grid, n_runs < 2 or a sampled descriptor past the 20th row
// keeps its main value (with a warning).
void Params_SetRunValues(FitContext &ctx, int run, int *const *lhs_grid);
void Params_PrepareStageSurvival(FitContext &ctx);
// Fills grid [1..20][1..n_runs] with a Latin hypercube design: each of the 20 rows a
// permutation of 1..n_runs, from a fixed seed so runs are reproducible.  The driver calls it
// right after it allocates the run state's lhs_grid in every incidence run; nothing else
// writes the grid.
void Params_FillLhsGrid(int **grid, int n_runs);

}  // namespace tarn
