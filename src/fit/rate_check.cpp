// A negative diagnosis rate gives the stage negative expected diagnoses: the fit's total of a
// year is then made of counts no data set can have, and a bootstrap drawn from it is not
// valid.  The warning goes to the log, so it reaches every front end, the log file and the
// report alike.
#include "fit/rate_check.h"

#include <vector>

#include "base/log.h"
#include "base/year_ranges.h"
#include "model/equations.h"

namespace tarn {

int Fit_WarnNegativeRates(const FitContext &ctx) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    ModelContext c;
    Model_PrepareContext(c, ctx);
    const int n_cd4 = p.n_cd4 < 0 ? 0 : (p.n_cd4 < kMaxStages ? p.n_cd4 : kMaxStages - 1);
    const int n_years = s.n_years < 0 ? 0 : (s.n_years < kMaxYears ? s.n_years : kMaxYears - 1);

    std::vector<std::vector<int>> years(static_cast<std::size_t>(n_cd4) + 1);
    for (int k = 1; k <= n_years; ++k) {
        double delta[kRateSlots] = {};
        const int year = s.min_year + k - 1;
        Model_GetDelta(c, delta, static_cast<double>(year));
        for (int st = 1; st <= n_cd4; ++st)
            if (delta[st] < 0.0) years[static_cast<std::size_t>(st)].push_back(year);
    }
    int warned = 0;
    for (int st = 1; st <= n_cd4; ++st) {
        const std::vector<int> &y = years[static_cast<std::size_t>(st)];
        if (y.empty()) continue;
        ++warned;
        // The message is cut at the log's line length: the variable part comes first.
        Log_Print("### WARNING ###: the diagnosis rate of CD4 stage %d is negative in %s, "
                  "where the data do not determine it: negative expected diagnoses (the robust "
                  "fit strategy avoids them)\n",
                  st, Text_YearRanges(y).c_str());
    }
    return warned;
}

}  // namespace tarn
