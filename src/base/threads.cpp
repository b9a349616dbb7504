/*
 * Picks a thread count from the setting or, when that is 0, the calling thread's CPU affinity
 * mask, capped by jobs.
 */
#include "base/threads.h"

#include <sched.h>

#include <thread>

namespace tarn {
namespace {

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    // This returns 0 when the count cannot be determined.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int Threads_ForJobs(int setting, int jobs) {
    int n = setting > 0 ? setting : (setting == 0 ? AvailableCores() : 1);
    if (n > jobs) n = jobs;
    return n < 1 ? 1 : n;
}

}  // namespace tarn
