// The fit context over the run state's records, for tests that drive the operations of a
// fit directly, and the run context around it for those that drive a series.  It is refreshed from the run state at every call (records come and go with
// InitializeModelRun and FinalizeModelRun); what a test sets on it beside the records (an
// objective with a known minimum, a message sink) stays until the test resets it.
#pragma once

#include "config/run_state.h"

namespace tarn::test {

inline FitContext &HostFit() {
    static FitContext ctx;
    const FitContext fresh = State_FitContext();
    ctx.settings = fresh.settings;
    ctx.params = fresh.params;
    ctx.obs = fresh.obs;
    ctx.results = fresh.results;
    return ctx;
}

// The run context over the run state: HostFit() as it stands (with whatever a test set on
// it), the run store and the sampling grid; refreshed at every call like HostFit().
inline RunContext &HostRun() {
    static RunContext run;
    run = State_RunContext();
    run.fit = HostFit();
    return run;
}

}  // namespace tarn::test
