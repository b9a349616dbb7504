// Values of the fixed (or sampled) model parameters for one run, the year table and the
// stage-survival weights; the sampling grid of the per-run re-estimation.
#pragma once

namespace tarn {

// run -1: count the sampled descriptors only; 0: main values; i >= 1: run i of the grid.
void Params_SetRunValues(int run);
void Params_PrepareStageSurvival();
// Fills lhs_grid (allocated by the driver) with a Latin hypercube design: each of the 20
// rows a permutation of 1..n_runs, from a fixed seed so runs are reproducible.
void Params_FillLhsGrid();

}  // namespace tarn
