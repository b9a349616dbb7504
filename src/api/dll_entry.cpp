// The Windows load entry point: thread attach/detach notifications are not needed, so they
// are switched off, and loading always succeeds.  On other platforms the shared object
// needs no entry point.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
