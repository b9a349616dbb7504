// The summary's warning about implausible estimates: negative diagnosis rates, named by CD4
// stage and years, from the rate columns of the main results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "summary.h"

namespace {

using tarn_host::CsvTable;

std::string NegativeRateLines(const CsvTable &main) {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    if (!f) return "(no stream)";
    tarn_host::Summary_NegativeRates(f, main);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(Summary, YearsAreShownAsRanges) {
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
    for (const auto &c : cases) EXPECT_EQ(tarn_host::Summary_YearRanges(c.years), c.shown);
}

TEST(Summary, NegativeDiagnosisRatesAreNamedByStageAndYears) {
    CsvTable main;
    main.columns = {"year", "delta1", "delta2", "delta3", "delta4", "N_Inf_M"};
    for (int y = 1980; y <= 1990; ++y) {
        const double d2 = y == 1990 ? -1e-6 : 0.1;
        const double d4 = (y >= 1981 && y <= 1984) || y == 1987 ? -0.02 : 0.3;
        // A rate of exactly 0 (every stage at the first breakpoint) is not negative.
        const double d1 = y == 1980 ? 0.0 : 0.05;
        main.rows.push_back({double(y), d1, d2, 0.2, d4, -5.0});
    }
    const std::string lines = NegativeRateLines(main);
    EXPECT_EQ(lines,
              "  Warning:           the estimated diagnosis rate of CD4 stage 2 is negative in "
              "1990 (implausible: the data do not determine it there; read the estimates of "
              "those years with care)\n"
              "  Warning:           the estimated diagnosis rate of CD4 stage 4 is negative in "
              "1981-1984, 1987 (implausible: the data do not determine it there; read the "
              "estimates of those years with care)\n");

    // Plausible rates, or a table without rate columns, give no line.
    for (auto &row : main.rows)
        for (int c = 1; c <= 4; ++c) row[c] = 0.1;
    EXPECT_EQ(NegativeRateLines(main), "");
    EXPECT_EQ(NegativeRateLines(CsvTable{{"year", "N_Inf_M"}, {{1980, 10}}}), "");
}

}  // namespace
