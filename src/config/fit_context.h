// The context of one fit: the four records it reads and writes, where its messages go, the
// random state of its random starts and the objective it minimises.
//
// Everything on the path of a fit (the fitting procedure, the fit driver, the minimisers,
// the objective, the model solution, the results writers) reaches the records only through
// the context it is handed, never through the run state.  The host's fit works on the run
// state's records (State_FitContext); a fit on a worker thread works on copies of its own
// (Fit_CopyContext), while the host thread leaves those copies alone.
#pragma once

#include "base/log.h"
#include "base/rand_seeded.h"
#include "config/model_results.h"
#include "config/obs_data.h"
#include "config/records.h"

namespace tarn {

struct FitContext {
    ModelSettings *settings = nullptr;
    ModelParams *params = nullptr;
    ObsData *obs = nullptr;
    ModelResults *results = nullptr;
    // Messages of the fit: an empty sink leaves them on the calling thread's path (Log_Print:
    // echo, cancellation poll, host callback).  A worker fit sets one that collects them, to
    // be delivered on the host thread with Log_Emit.
    LogSink sink;
    // State of the seeded generator for the random starts; nullptr: the process-wide one.
    RandSeededState *rand = nullptr;
    // The objective over p[1..n] with this context as its data; nullptr: Fit_LLTotal.
    // Tests put a cheap function with a known minimum here, benchmarks a counting wrapper.
    double (*objective)(double *p, void *ctx) = nullptr;
    // Model solutions made on this context (Model_Solve), and how many of them carried the
    // sensitivities of the counts as well (Model_SolveSensitivities): the cost of a fit.
    long model_solutions = 0;
    // The rules of possible counts suspended (the rates as proposed, no price): the first
    // phase of a gradient fit, on the smooth objective (see fit/gradient.cpp).
    bool rates_as_proposed = false;
    long sensitivity_solutions = 0;

    bool complete() const { return settings && params && obs && results; }
    RandSeededState &random() const { return rand ? *rand : Rand_SeededState(); }
};

// A context with its own heap copies of the four records of from (and a random state that
// copies from's), sink and objective taken over.  Returns nullptr (logged) when the memory
// is not there.  Release with Fit_FreeContext.
FitContext *Fit_CopyContext(const FitContext &from);
void Fit_FreeContext(FitContext *ctx);

// The four records of one context into another's (the random state and the counts stay
// each one's own): how a finished run's records become the run state's before its files are
// written, and how a worker's copy starts each fit from the records it was handed.
void Fit_TakeRecords(const FitContext &from, FitContext &to);

}  // namespace tarn
