// The fit context over the run state's records, for tests that drive the operations of a
// fit directly.  It is refreshed from the run state at every call (records come and go with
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

}  // namespace tarn::test
