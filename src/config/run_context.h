// The context of a whole run below the library interface: the fit context of the run's
// records, and beside it what the run's series keep outside the four records, the run store
// of the bootstrap's interval tables and the sampling grid of the per-run re-estimation.
//
// The driver builds it from the run state (State_RunContext) and hands it down; the data
// import, the London method, the bootstrap, the intervals and the resume file reach the run
// through it, never through the run state.  Like the FitContext it owns nothing.
#pragma once

#include "config/fit_context.h"
#include "config/run_store.h"

namespace tarn {

struct RunContext {
    FitContext fit;
    // Per year, the values of every bootstrap run so far in ascending order.
    RunStore *store = nullptr;
    // imatrix [1..20][1..n_runs], or nullptr when it could not be allocated; read only.
    int *const *lhs_grid = nullptr;

    bool complete() const { return fit.complete() && store; }
};

}  // namespace tarn
