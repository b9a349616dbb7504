/*
 * Holds the run's records and sampling grid in one process-wide struct of pointers and hands out
 * contexts that only copy those pointers. Allocation comes first, then contexts, then release: a
 * context built too early holds nulls, and one kept past release points at freed memory. Entry
 * points can ask the guard at the end whether all five records exist.
 */
#include "config/run_state.h"

#include <cstdlib>

#include "base/arrays.h"
#include "base/log.h"

namespace tarn {

namespace {
RecordAllocator g_allocator = nullptr;

void *Allocate(unsigned long size, const char *name) {
    // The result later goes to std::free, so a replacement allocator must return zeroed memory
    // that free accepts.
    void *p = g_allocator ? g_allocator(1, size) : std::calloc(1, size);
    if (!p) Log_Print("\n### WARNING ###: could not allocate the %s record\n", name);
    return p;
}
}  // namespace

RunState &State() {
    static RunState state;
    return state;
}

FitContext State_FitContext() {
    const RunState &st = State();
    FitContext ctx;
    ctx.settings = st.settings;
    ctx.params = st.params;
    ctx.obs = st.obs;
    ctx.results = st.results;
    return ctx;
}

RunContext State_RunContext() {
    RunContext ctx;
    ctx.fit = State_FitContext();
    ctx.store = State().store;
    ctx.lhs_grid = State().lhs_grid;
    return ctx;
}

void State_SetAllocator(RecordAllocator allocator) { g_allocator = allocator; }

// A failure does not stop the remaining allocations; whatever was obtained stays for
// State_Release. Old pointers are overwritten unfreed, so release them first.
bool State_Allocate() {
    RunState &st = State();
    // The order of allocation is that of the records' roles in the run.
    st.results = static_cast<ModelResults *>(Allocate(sizeof(ModelResults), "ModelResults"));
    st.params = static_cast<ModelParams *>(Allocate(sizeof(ModelParams), "ModelParams"));
    st.settings = static_cast<ModelSettings *>(Allocate(sizeof(ModelSettings), "ModelSettings"));
    st.obs = static_cast<ObsData *>(Allocate(sizeof(ObsData), "ObsData"));
    st.store = static_cast<RunStore *>(Allocate(sizeof(RunStore), "RunStore"));
    return st.complete();
}

void State_Release() {
    RunState &st = State();
    // Null after a partial allocation is fine here, as free ignores it.
    std::free(st.obs);
    st.obs = nullptr;
    std::free(st.results);
    st.results = nullptr;
    free_imatrix(st.lhs_grid);
    st.lhs_grid = nullptr;
    std::free(st.params);
    st.params = nullptr;
    std::free(st.settings);
    st.settings = nullptr;
    std::free(st.store);
    st.store = nullptr;
}

bool State_Require(const char *caller) {
    const RunState &st = State();
    if (st.complete()) return true;
    // Four records out of five land here; none at all, also after a release, takes the else
    // branch.
    if (st.any())
        Log_Print("### WARNING ###: %s: the run state is incomplete (a record could not be "
                  "allocated); call ignored\n", caller);
    else
        Log_Print("### WARNING ###: %s called before InitializeModelRun; call ignored\n", caller);
    return false;
}

}  // namespace tarn
