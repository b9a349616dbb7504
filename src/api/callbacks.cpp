// Registration of the host's two callbacks: the progress function that receives every
// message and the cancellation query that every message polls.
#include "base/log.h"

extern "C" {

TARN_API void TARN_CALL registerProgressProvider(ProgressProvider provider) {
    tarn::Log_State().progress = provider;
}

TARN_API void TARN_CALL unRegisterProgressProvider(void) { tarn::Log_State().progress = nullptr; }

TARN_API void TARN_CALL registerCancellationPending(CancellationPending query) {
    tarn::Log_State().cancel = query;
}

TARN_API void TARN_CALL unRegisterCancellationPending(void) { tarn::Log_State().cancel = nullptr; }

}  // extern "C"
