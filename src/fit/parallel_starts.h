// The starts of one main fit fitted side by side.
//
// Each start's fit depends only on its start point and on what the records held when the
// main fit began (the structure, the data, the dispersion and the fixed settings), never on
// what an earlier start left behind, so the starts can be fitted at the same time, each on
// its own copy of the records.  What the user sees keeps the order of one start after the
// other: a start's messages are collected on its thread and delivered on the calling thread,
// in start order, before that start's `done`; the records end as the last start left them;
// the model solutions of every copy are counted on the calling context.
#pragma once

#include <functional>

#include "config/fit_context.h"

namespace tarn {

struct ParallelStarts {
    int count = 0;     // starts 1..count
    int threads = 1;
    std::function<void(int start, FitContext &ctx)> fit;  // a worker thread, on a copy
    std::function<void(int start)> done;                  // calling thread, in start order
};

// Fits the starts of `starts` on copies of ctx's records (ctx is only read meanwhile), then
// takes the last start's records into ctx.  worker_seconds receives the processor time of
// the fits on the workers.  Returns false, with nothing done, when the copies could not be
// made or no thread could be started (fit the starts one after the other then).
bool Fit_StartsInParallel(FitContext &ctx, const ParallelStarts &starts, double &worker_seconds);

}  // namespace tarn
