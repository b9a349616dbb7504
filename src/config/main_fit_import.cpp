// The main-fit import.  Its reader follows the layout of "Param_BS.csv" exactly as the
// parameter writer produces it: the spline weights "theta_1".. come in one block, followed
// by the diagnosis-rate parameters "beta_1"..; the first two columns (run number, run time)
// are numbers like the others and are skipped with the rest of the leading columns.
#include "config/main_fit_import.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/csv_line.h"
#include "base/file_path.h"
#include "config/fit_context.h"

namespace tarn {
namespace {

constexpr int kHeaderChars = 2003;   // the header is read into 2004 characters

// Reads one number followed by an optional comma; false (target untouched) when no number
// can be read.
bool ReadNumber(std::FILE *f, double &target) {
    double x;
    if (std::fscanf(f, "%lf", &x) != 1) return false;
    const int c = std::fgetc(f);
    if (c != ',' && c != EOF) std::ungetc(c, f);
    target = x;
    return true;
}

// 1-based position of the first header field that begins with "theta_1", 0 when none does.
int ThetaColumn(const char *header) {
    const std::vector<std::string> fields = Csv_Fields(header);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].compare(0, 7, "theta_1") == 0) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

void Params_DeltaFromBeta(FitContext &ctx, bool print) {
    ModelParams &p = *ctx.params;
    const int stages = p.n_stages < kMaxStages ? p.n_stages : kMaxStages;
    const int intervals = p.n_intervals < kMaxIntervals ? p.n_intervals : kMaxIntervals;
    for (int st = 1; st <= stages; ++st)
        for (int j = 1; j <= intervals; ++j) {
            const int b = p.delta_p[st][j];
            if (b >= 1 && b <= kMaxBeta) p.delta_m[st][j].value = p.beta[b].value;
            if (print) std::printf("delta_m[%d][%d] = %lf\n", st, j, p.delta_m[st][j].value);
        }
}

void Params_ImportMainFit(FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    ModelParams &p = *ctx.params;

    char path[kPathBufferSize];
    const bool have_path = Path_Make(s.output_results_path, path, "Param_BS.csv");
    std::FILE *f = have_path ? std::fopen(path, "r") : nullptr;
    if (f) {
        char header[kHeaderChars + 1] = "";
        if (std::fscanf(f, "%2003s", header) != 1) header[0] = '\0';
        const int n = ThetaColumn(header);
        if (n > 0) {
            double skipped = 0.0;
            for (int i = 1; i < n; ++i) ReadNumber(f, skipped);
            const int n_splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
            for (int i = 1; i <= n_splines; ++i) {
                ReadNumber(f, p.theta[i].value);
                std::printf("theta[%d] = %lf \n", i, p.theta[i].value);
            }
            const int n_beta = p.n_beta < kMaxBeta ? p.n_beta : kMaxBeta;
            for (int j = 1; j <= n_beta; ++j) {
                ReadNumber(f, p.beta[j].value);
                std::printf("beta[%d] = %lf \n", j, p.beta[j].value);
            }
        }
        std::fclose(f);
    }

    Params_DeltaFromBeta(ctx, true);
    std::fflush(stdout);
}

}  // namespace tarn
