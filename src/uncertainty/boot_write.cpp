// A bootstrap run's rows and records, written on the host's thread in run order: the rows of
// "Result_BS.csv", "Result_main_ConfIntervals.csv" (with the run-store insertions) and
// "Param_BS.csv", the rewritten "Result_CI.csv", and the run's record in the resume file.
#include "uncertainty/bootstrap.h"

#include <vector>

#include "output/params.h"
#include "output/results.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/conf_intervals.h"

namespace tarn {
namespace {

// The run store's 23 values of every year row of the current fit, for the resume record.
std::vector<double> CollectRunValues(const FitContext &ctx, int n_years) {
    std::vector<double> v(static_cast<std::size_t>(n_years) * kCiValues, 0.0);
    for (int k = 1; k <= n_years; ++k)
        Ci_CollectValues(ctx, k, &v[static_cast<std::size_t>(k - 1) * kCiValues]);
    return v;
}

}  // namespace

void Boot_WriteRun(RunContext &run, int i, BootCiTable &ci, const GeneratorState &after_draw,
                   bool prepared) {
    FitContext &ctx = run.fit;
    const int n_years = Boot_YearRows(*ctx.settings);
    // The run's rows start where the file ended before them (run 1 starts a new file).
    const long offset = i == 1 ? 0 : BootCi_FileSize(ctx, "Result_BS.csv");
    if (prepared) Output_WritePreparedResults(ctx, i, 2);
    else Output_WriteResults(ctx, i, 2);
    Ci_WriteFile(run, i);
    Output_WriteParams(ctx, i, 2);
    if (offset >= 0 && BootCi_AppendRun(ctx, ci, i, offset)) {
        BootCi_Write(ctx, ci);
    } else {
        // The rows could not be read back on their own (a file changed under the series):
        // the whole file is read as the table's reference does.
        BootCi_Clear(ci, n_years);
        Boot_WriteCI(ctx, i);
        BootCi_LoadFile(ctx, ci, i);
    }
    const std::vector<double> values = CollectRunValues(ctx, n_years);
    Resume_WriteRunDone(ctx, i, values.data(), n_years, after_draw);
}

}  // namespace tarn
