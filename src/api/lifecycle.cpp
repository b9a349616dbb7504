// InitializeModelRun and FinalizeModelRun: the run state's birth and release.
#include "api/run_status.h"
#include "base/log.h"
#include "config/defaults.h"
#include "config/run_state.h"

using namespace tarn;

extern "C" {

TARN_API void TARN_CALL InitializeModelRun(void) {
    try {
        // From inside a callback of a run: releasing the records would pull them from under
        // the fit that is using them.
        if (Log_RefuseDuringRun("InitializeModelRun")) return;
        // A second initialisation without FinalizeModelRun starts from a fresh state
        // instead of leaking the old one.
        if (State().any()) {
            Log_Print("### WARNING ###: InitializeModelRun called again without "
                      "FinalizeModelRun; the previous run state is released\n");
            State_Release();
        }
        Api_RunStatus() = TarnRunStatus{};
        Api_MainFitKnots() = -1;
        Log_Print("Initializing memory...");
        bool ok = State_Allocate();
        Log_Print("done.\n");
        Log_Print("Setting default values...");
        if (ok) {
            FitContext ctx = State_FitContext();
            Settings_SetDefaults(ctx);
        }
        else
            Log_Print("\n### WARNING ###: the run state is incomplete; no run is possible\n");
        Log_Print("done.\n");
    } catch (...) {
        // Nothing may cross the C boundary.
    }
}

TARN_API void TARN_CALL FinalizeModelRun(void) {
    try {
        if (Log_RefuseDuringRun("FinalizeModelRun")) return;
        if (!State().any()) {
            Log_Print("### WARNING ###: FinalizeModelRun called without InitializeModelRun; "
                      "call ignored\n");
            return;
        }
        State_Release();
        Api_RunStatus() = TarnRunStatus{};
        Api_MainFitKnots() = -1;
        Log_Print("\n");
        Log_Print("%s", kStarLine);
        Log_Print("   Done!\n");
        Log_Print("%s", kStarLine);
    } catch (...) {
    }
}

}  // extern "C"
