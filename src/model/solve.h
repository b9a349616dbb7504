// The yearly solution of the incidence model and the outputs derived from it: expected
// counts per year, infection cohorts by time since infection, and the time from infection to
// diagnosis (closed-form mean, share diagnosed by year since infection, quartiles).
//
// Every integration runs from a start time + 1e-6 to an end time - 1e-6 with eps 1e-4 and a
// first step of 0.02, so that no evaluation falls on a year boundary or breakpoint.
//
// Every operation reads its inputs from the records of the fit context it is given and writes
// only the outputs of ModelResults; no setting or parameter is written.
#pragma once

#include "config/fit_context.h"

namespace tarn {

inline constexpr double kSolveEps = 1e-4;
inline constexpr double kSolveFirstStep = 0.02;
inline constexpr double kSolveOffset = 1e-6;

// Integrates the full model over the years 1..n_years and derives the yearly expected
// counts of ModelResults, with the spline weights as the records hold them.  Sets LL_penalty to 1e10 when the incidence curve went negative
// (it does not clear it; the likelihood does).  Returns false when a year could not be
// integrated: the integrator has reported it, the solution stops at that year and the
// states of that year and the later ones stay cleared.
bool Model_Solve(FitContext &ctx);
// The yearly counts of ModelResults (diagnoses by stage and their observed shares, AIDS
// diagnoses, infections, deaths) from the year-end states in slots 0..n_years; the last step
// of Model_Solve.
void Model_DeriveCounts(FitContext &ctx);
// Copies a full-model state y[1..3n+6] into year slot `slot` (0..50) of ctx's results.
void Model_StoreState(FitContext &ctx, int slot, const double *y);
// One infection cohort per year: undiagnosed by infection year and time since infection,
// mean time since infection of each year's diagnoses.  Needs N_HIV_M of the last solution.
void Model_SolveCohorts(FitContext &ctx);
// Expected time from infection to diagnosis for the rates delta[1..n] (as filled by
// Model_GetDelta); people who die undiagnosed count with 0.
double Model_GetTimeToDiag(const ModelParams &p, const double *delta);
// t_diag_pct[m][r]: percent of a cohort infected at the start of year r diagnosed in year m
// after infection, m = 1..15.
void Model_GetDiagByDuration(FitContext &ctx);
// Median and quartiles of the time from infection to diagnosis for the rates at time t.
void Model_GetDiagQuartiles(const FitContext &ctx, double &p50, double &p25, double &p75,
                            double t);

}  // namespace tarn
