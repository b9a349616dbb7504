// The cases diagnosed but not yet notified by the extraction, drawn for a completed data set.
// A cell of y notified diagnoses, each notified by the extraction with probability F, is a
// Poisson count of mean lambda F; its unreported part is Poisson of mean lambda (1 - F),
// independent of y (the thinning of a Poisson process; Lawless 1994, the predictive
// distribution of the occurred-but-not-reported).  A proper imputation (Rubin 1987) draws the
// rate before it draws the count: lambda from its posterior under the Jeffreys prior,
// Gamma(y + 1/2, rate F), then U ~ Poisson(lambda (1 - F)).  Marginally U is negative binomial
// with size y + 1/2 and success probability F:
//   E U = (y + 1/2)(1 - F) / F,   Var U = E U + (y + 1/2)(1 - F)^2 / F^2.
// A year's diagnoses are a partition into cells (the CD4 categories, without a count, the
// bands of AIDS at diagnosis) and every file a sum of cells, so the draw is of the cells.  A
// Jeffreys prior on each cell would add half a case's prior mass per cell, empty cells
// included: over the fifteen cells of a year a bias of about 7.5 (1 - F) / F cases.  The
// draw therefore takes the year's rate from Gamma(Y + 1/2, rate F) (Y the year's notified
// diagnoses, the prior on the total), its shares among the cells from Dirichlet(y_c) over the
// cells with cases, and each cell's unreported count as Poisson of lambda share_c (1 - F).
// The year's unreported total is then exactly the negative binomial above with y = Y, a cell
// without a notified case stays empty, and each cell's own draw is nearly Gamma(y_c) by the
// beta-gamma algebra.
// The gamma and Poisson draws are written out here, on the adjustments' own generator, so a
// seed gives the same counts on every machine.
#pragma once

#include <cstdint>

#include "random.h"

namespace tarn_host {

// A Gamma(shape, rate 1) draw, shape > 0 (Marsaglia and Tsang 2000; below 1 by the boost
// Gamma(shape + 1) U^(1/shape)).
double Adjust_DrawGamma(double shape, AdjustRandom &rng);

// A Poisson draw of mean `mean` >= 0: the count of exponential gaps within the mean, in
// pieces of at most 500 so that the product of uniforms never underflows.
double Adjust_DrawPoisson(double mean, AdjustRandom &rng);

// Completes one year's cells: `cells` holds the notified diagnoses of each (whole numbers >= 0)
// seen with probability of notification `probability` in (0, 1]; each gets its drawn
// unreported cases added, a whole number.  Nothing changes and nothing is drawn from rng when
// the probability is 1 or no cell has a case.
void Adjust_CompleteCells(double *cells, int count, double probability, AdjustRandom &rng);

// The most cells Adjust_CompleteCells takes (a longer array is completed in its first 64).
inline constexpr int kAdjustMaxCells = 64;

// The random stream of the unreported cases of completed data set `data_set`, apart from the
// imputation's and the delay coefficients' streams of the same seed.
std::uint64_t Adjust_UnreportedStream(int data_set);

}  // namespace tarn_host
