// The library's half of merging a bootstrap series computed in pieces (shards): a host lays
// the pieces' rows and run records out in one folder, the library writes the summaries of
// the whole series there, with its own selection and ranks.  It uses no run state, so it may
// be called at any time, also before InitializeModelRun and between runs.
#include "tarn.h"
#include "base/log.h"
#include "uncertainty/boot_merge.h"

extern "C" {

TARN_API int32_t TARN_CALL tarnMergeSeries(const char *dir, double ci_lower, double ci_upper) {
    try {
        return tarn::Boot_MergeSeries(dir, ci_lower, ci_upper) ? 0 : -1;
    } catch (...) {
        tarn::Log_Print("Cannot allocate memory for the confidence intervals of the series");
        return -1;
    }
}

}  // extern "C"
