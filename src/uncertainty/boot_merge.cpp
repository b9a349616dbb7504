// The library's half of a merge of bootstrap shards.  The per-run rows of a series do not
// depend on the runs before them, so pieces of a series computed apart only need their rows
// put one after the other; the two summary files do depend on every run so far.  They are
// rebuilt here with the very code the series writes them with: "Result_CI.csv" from the
// six-decimal rows of "Result_BS.csv" (what a run reads back after each run), and
// "Result_main_ConfIntervals.csv" by replaying the run store from the values each run
// recorded at full precision in the resume file, so both come out byte for byte as one run
// over the whole series writes them.
#include "uncertainty/boot_merge.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "config/records.h"
#include "config/run_store.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/conf_intervals.h"
#include "uncertainty/resume_file.h"

namespace tarn {

bool Boot_MergeSeries(const char *dir, double lower, double upper) {
    if (!dir) {
        Log_Print("### WARNING ###: a series can only be merged in a named folder\n");
        return false;
    }
    if (!(lower >= 0.0 && lower < 1.0) || !(upper >= 0.0 && upper < 1.0)) {
        Log_Print("### WARNING ###: the confidence-interval percentiles must be fractions "
                  "0 <= f < 1 (0.025 for 2.5 %%): lower %g, upper %g; the series is not "
                  "merged\n", lower, upper);
        return false;
    }
    struct stat st;
    if (::stat(dir[0] ? dir : ".", &st) != 0 || !S_ISDIR(st.st_mode)) {
        Log_Print("### WARNING ###: %s is not a folder; the series is not merged\n", dir);
        return false;
    }
    ResumeData d;
    if (!Resume_ReadFolder(dir, d)) {
        Log_Print("### WARNING ###: %s has no %s this version can read; the series is not "
                  "merged\n", dir, kResumeFileName);
        return false;
    }
    // Runs 1..n, each with its finished record, in run order.
    const int n = static_cast<int>(d.runs.size());
    for (int i = 0; i < n; ++i)
        if (d.runs[i].run != i + 1 || !d.runs[i].done) {
            Log_Print("### WARNING ###: %s of %s does not record runs 1 to %d, each finished, in "
                      "run order (record %d is run %d%s); the series is not merged\n",
                      kResumeFileName, dir, n, i + 1, d.runs[i].run,
                      d.runs[i].done ? "" : ", unfinished");
            return false;
        }
    if (n < 1 || n > kMaxBootstrap) {
        Log_Print("### WARNING ###: %s of %s records %d runs; a series has 1 to %d; the series "
                  "is not merged\n", kResumeFileName, dir, n, kMaxBootstrap);
        return false;
    }
    const int n_years = d.main.n_years;
    BootCiTable table;
    if (!BootCi_LoadFolder(table, dir, n_years, n)) {
        Log_Print("### WARNING ###: Result_BS.csv of %s does not hold the %d year rows of runs "
                  "1 to %d in run order; the series is not merged\n", dir, n_years, n);
        return false;
    }
    // The year rows as the run labels them (the records' years, slot 0 unused).
    double year[kYearSlots] = {};
    for (int k = 1; k <= n_years; ++k) year[k] = static_cast<double>(d.main.min_year) + (k - 1);

    // The store is large (every run's value of every quantity and year): on the heap.
    RunStore *store = static_cast<RunStore *>(std::calloc(1, sizeof(RunStore)));
    if (!store) {
        Log_Print("Cannot allocate memory for the confidence intervals of the series");
        return false;
    }
    std::vector<const double *> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values[i] = d.runs[i].values.data();
    const bool ci = BootCi_WriteFolder(table, dir, year);
    const bool conf = ci && Ci_WriteSeries(dir, *store, d.main.n_cd4, n_years, year, n,
                                           values.data(), lower, upper);
    std::free(store);
    return ci && conf;
}

}  // namespace tarn
