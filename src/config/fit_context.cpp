#include "config/fit_context.h"

#include <cstdlib>
#include <new>

namespace tarn {

namespace {
// One block: the context first, so the block's address is the context's.
struct FitCopy {
    FitContext ctx;
    ModelSettings settings;
    ModelParams params;
    ObsData obs;
    ModelResults results;
    RandSeededState rand;
};
}  // namespace

FitContext *Fit_CopyContext(const FitContext &from) {
    if (!from.complete()) return nullptr;
    void *block = std::malloc(sizeof(FitCopy));
    if (!block) {
        Log_Print("### WARNING ###: could not allocate the records of a fit\n");
        return nullptr;
    }
    FitCopy *copy = new (block) FitCopy;
    // The records are plain data with no owning pointer: a block copy is a deep copy.
    copy->settings = *from.settings;
    copy->params = *from.params;
    copy->obs = *from.obs;
    copy->results = *from.results;
    copy->rand = from.random();
    copy->ctx.settings = &copy->settings;
    copy->ctx.params = &copy->params;
    copy->ctx.obs = &copy->obs;
    copy->ctx.results = &copy->results;
    copy->ctx.rand = &copy->rand;
    copy->ctx.sink = from.sink;
    copy->ctx.objective = from.objective;
    return &copy->ctx;
}

void Fit_TakeRecords(const FitContext &from, FitContext &to) {
    *to.settings = *from.settings;
    *to.params = *from.params;
    *to.obs = *from.obs;
    *to.results = *from.results;
}

void Fit_FreeContext(FitContext *ctx) {
    if (!ctx) return;
    FitCopy *copy = reinterpret_cast<FitCopy *>(ctx);
    copy->~FitCopy();
    std::free(copy);
}

}  // namespace tarn
