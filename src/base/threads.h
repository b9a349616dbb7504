// How many threads a set of independent fits uses (bootstrap runs, re-estimation runs, the
// starts of one main fit): the setting, or every core this process may use.
#pragma once

namespace tarn {

// The threads for `jobs` independent fits: the setting (0 = every core this process may
// use, below 0 = one), at most one per job, at least 1.
int Threads_ForJobs(int setting, int jobs);

}  // namespace tarn
