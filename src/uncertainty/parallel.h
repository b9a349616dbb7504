// Runs of a series fitted at the same time: bootstrap runs and the per-run re-estimation.
//
// Each run's fit depends only on what the series started from (the main fit) and on the
// run's own input (its drawn sample, or its sampled parameter values), so the fits can go
// in parallel.  Everything the user can see keeps the order of a single-threaded series:
//   - prepare(i), on the calling thread and in run order, sets up run i's copy of the
//     records (the bootstrap draws its sample here, from the one seed and stream);
//   - fit(i), on a worker thread, fits that copy; its messages are collected, not sent;
//   - on the calling thread and in run order again: announce(i) logs the run's heading,
//     the collected messages are delivered (echo, cancellation poll, host callback) and
//     finish(i) takes the run's records back and writes its files.
// The host's callbacks are therefore only ever called on the calling thread, with the
// messages of a single-threaded series in the same order, and progress advances as the runs
// finish in order.  While it waits for a worker the calling thread asks the host about
// cancellation about ten times a second; a cancelled fit on a worker winds down within one
// line search.
#pragma once

#include <functional>

#include "config/fit_context.h"

namespace tarn {

struct ParallelSeries {
    int first = 1, last = 0;    // the runs
    int threads = 1;
    bool stop_on_cancel = true; // false: a cancelled series still goes through every run
    std::function<void(int run)> announce;                     // calling thread
    std::function<bool(int run, FitContext &ctx)> prepare;     // calling thread; false: stop
    std::function<void(int run, FitContext &ctx)> fit;         // a worker thread
    std::function<bool(int run, FitContext &ctx)> finish;      // calling thread; false: stop
};

// Runs the series on copies of base's records as they are at the call: every run's copy
// starts from them.  Returns the run at which it stopped (a run
// cancelled, or refused by prepare/finish), or last + 1 when every run was finished; first - 1
// when the copies could not be allocated and nothing was done (run the series serially).
int Parallel_Run(const FitContext &base, const ParallelSeries &series);

}  // namespace tarn
