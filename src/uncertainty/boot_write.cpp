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
std::vector<double> CollectRunValues(int n_years) {
    std::vector<double> v(static_cast<std::size_t>(n_years) * kCiValues, 0.0);
    for (int k = 1; k <= n_years; ++k) Ci_CollectValues(k, &v[static_cast<std::size_t>(k - 1) * kCiValues]);
    return v;
}

}  // namespace

void Boot_WriteRun(FitContext &ctx, int run, BootCiTable &ci, const GeneratorState &after_draw,
                   bool prepared) {
    // The run's rows start where the file ended before them (run 1 starts a new file).
    const long offset = run == 1 ? 0 : BootCi_FileSize("Result_BS.csv");
    if (prepared) Output_WritePreparedResults(ctx, run, 2);
    else Output_WriteResults(ctx, run, 2);
    Ci_WriteFile(run);
    Output_WriteParams(ctx, run, 2);
    if (offset >= 0 && BootCi_AppendRun(ci, run, offset)) {
        BootCi_Write(ci);
    } else {
        // The rows could not be read back on their own (a file changed under the series):
        // the whole file is read as the table's reference does.
        BootCi_Clear(ci, Boot_YearRows());
        Boot_WriteCI(run);
        BootCi_LoadFile(ci, run);
    }
    const std::vector<double> values = CollectRunValues(Boot_YearRows());
    Resume_WriteRunDone(run, values.data(), Boot_YearRows(), after_draw);
}

}  // namespace tarn
