// The one door to the run state: the five process-wide records, allocated by
// InitializeModelRun and released by FinalizeModelRun.  Every function reaches them through
// State() (or the four shorthands), never through globals of its own.
#pragma once

#include "config/fit_context.h"
#include "config/run_context.h"
#include "config/model_results.h"
#include "config/obs_data.h"
#include "config/records.h"
#include "config/run_store.h"

namespace tarn {

struct RunState {
    ModelResults *results = nullptr;
    ModelParams *params = nullptr;
    ModelSettings *settings = nullptr;
    ObsData *obs = nullptr;
    RunStore *store = nullptr;
    // Sampling grid of the per-run re-estimation, imatrix [1..20][1..n_runs]; kept beside
    // the records (not in ModelParams) so that a block copy of the records owns nothing.
    int **lhs_grid = nullptr;

    bool complete() const { return results && params && settings && obs && store; }
    bool any() const { return results || params || settings || obs || store; }
};

RunState &State();

inline ModelSettings &Settings() { return *State().settings; }
inline ModelParams &Params() { return *State().params; }
inline ObsData &Obs() { return *State().obs; }
inline ModelResults &Results() { return *State().results; }
inline RunStore &Store() { return *State().store; }

// The context of the host's fit: the run state's records, messages on the host path, the
// process-wide random state, the objective Fit_LLTotal.
FitContext State_FitContext();
// The context of the host's run: that fit context, the run store and the sampling grid.
RunContext State_RunContext();

// Allocation of the records; tests replace the allocator to exercise the failure paths.
using RecordAllocator = void *(*)(unsigned long count, unsigned long size);
void State_SetAllocator(RecordAllocator allocator);  // nullptr restores calloc
// Allocates the five records zero-filled; returns false (and logs which) if any failed.
bool State_Allocate();
// Releases whatever records exist, together with what they own.
void State_Release();

// For entry points that need the run state: logs a warning naming the caller and returns
// false when the state is missing or incomplete.
bool State_Require(const char *caller);

}  // namespace tarn
