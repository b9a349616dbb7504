// The warning about negative diagnosis rates: named by CD4 stage and years (as ranges), from
// the rates at the start of each model year; none under the robust strategy, whose rates are
// never negative.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/fit_context.h"
#include "../common/log_capture.h"
#include "base/year_ranges.h"
#include "config/run_state.h"
#include "fit/rate_check.h"
#include "tarn.h"

namespace tarn {
namespace {

TEST(YearRanges, ConsecutiveYearsAreJoined) {
    const struct {
        std::vector<int> years;
        const char *shown;
    } cases[] = {
        {{}, ""},
        {{1990}, "1990"},
        {{1981, 1982, 1983, 1984}, "1981-1984"},
        {{1981, 1983}, "1981, 1983"},
        {{1981, 1982, 1987, 1990, 1991}, "1981-1982, 1987, 1990-1991"},
    };
    for (const auto &c : cases) EXPECT_EQ(Text_YearRanges(c.years), c.shown);
}

// Breakpoints 1980, 1984, 1990 closed at 1996.  Stage 2 falls by 0.1 over 1980-1984 and rises
// by 0.5 after: negative at the starts of 1981-1985.  Stage 4 rises and falls back below zero
// from 1993 on; a rate of exactly 0 (every stage in 1980) is not negative.
TEST(RateCheck, NegativeRatesAreNamedByStageAndYears) {
    InitializeModelRun();
    ModelSettings &s = Settings();
    ModelParams &p = Params();
    s.min_year = 1980;
    s.max_year = 1997;
    s.n_years = 17;
    p.n_intervals = 3;
    const double tc[] = {1980, 1984, 1990};
    for (int j = 1; j <= 3; ++j) p.tc[j].value = tc[j - 1];
    for (int j = 4; j <= kMaxTc; ++j) p.tc[j].value = 1996;
    for (int j = 1; j <= 3; ++j) p.delta_m[5][j].value = 12.0;
    const double stage2[] = {-0.1, 0.5, 0.0}, stage4[] = {0.2, 0.1, -0.5};
    for (int j = 1; j <= 3; ++j) {
        p.delta_m[1][j].value = 0.1;
        p.delta_m[2][j].value = stage2[j - 1];
        p.delta_m[4][j].value = stage4[j - 1];
    }
    p.d4_fac.value = 0.0;
    {
        test::LogCapture log;
        EXPECT_EQ(Fit_WarnNegativeRates(test::HostFit()), 2);
        const std::string tail = ", where the data do not determine it: negative expected "
                                 "diagnoses (the robust fit strategy avoids them)\n";
        EXPECT_EQ(log.Count("### WARNING ###: the diagnosis rate of CD4 stage 2 is negative in "
                            "1981-1985" + tail), 1);
        EXPECT_EQ(log.Count("### WARNING ###: the diagnosis rate of CD4 stage 4 is negative in "
                            "1994-1996" + tail), 1);
    }
    s.fit_strategy = 1;
    {
        test::LogCapture log;
        EXPECT_EQ(Fit_WarnNegativeRates(test::HostFit()), 0);
        EXPECT_EQ(log.CountPrefix("### WARNING ###"), 0);
    }
    FinalizeModelRun();
}

}  // namespace
}  // namespace tarn
