/*
 * Builds the adjustments' HTML by copying each population's delay fit and CD4 rows into chart
 * data, rendering the figures to SVG and joining the strings in population order. The index p
 * looks up a population's results in both steps, so pops must keep the order those steps number
 * them by.
 */
#include "adjust_report.h"

#include <cmath>

#include "adjust_charts.h"

namespace tarn_linelist {

namespace {

std::string Rendered(const std::vector<tarn_report::Figure> &figures) {
    std::string s;
    for (const tarn_report::Figure &f : figures) s += tarn_report::Svg_Render(f);
    return s;
}

std::string DelayFigures(const Population &pop, size_t p, const tarn_host::DelayFit &f, int months_per_unit) {
    tarn_report::DelayChartData d;
    for (const tarn_host::DelayYear &y : f.years)
        d.years.push_back({y.year, y.observed, y.adjusted, y.factor, y.factor_lower, y.factor_upper});
    d.distribution = f.distribution;
    d.delay_label = months_per_unit == 1 ? "Delay (months)" : "Delay (quarters)";
    // The suffix comes from the index ("-2" for p = 2), so it differs between populations even
    // when their names match.
    return Rendered(tarn_report::AdjustCharts_Delay(d, "-" + std::to_string(p), ": " + pop.name));
}

std::string ImputeFigures(const Population &pop, size_t p, const std::vector<ImputeStep::YearRow> &rows) {
    std::vector<tarn_report::Cd4Row> shown;
    for (const ImputeStep::YearRow &r : rows) {
        tarn_report::Cd4Row c;
        c.year = r.year;
        c.with = r.with;
        c.without = r.without;
        for (int k = 0; k < 4; ++k) {
            // Each group is divided by its own total: with 40 and without 0, observed is divided
            // by 40 and all four imputed values are NAN, not zero shares.
            c.observed[k] = r.with > 0 ? r.observed[k] / r.with : NAN;
            c.imputed[k] = r.without > 0 ? r.imputed[k] / r.without : NAN;
        }
        shown.push_back(c);
    }
    return Rendered(tarn_report::AdjustCharts_Cd4(shown, "-" + std::to_string(p), ": " + pop.name));
}

}  // namespace

std::string AdjustReport_Html(const std::vector<Population> &pops, const DelayStep &delay, const ImputeStep &impute) {
    if (!delay.Enabled() && !impute.Enabled()) return "";
    std::string html = "<h2>Adjustments</h2>\n";
    for (size_t p = 0; p < pops.size(); ++p) {
        if (pops[p].folder.empty()) continue;  // a stratum without a used row
        html += "<h3>" + tarn_report::Svg_Escape(pops[p].name) + "</h3>\n";
        // A null fit leaves out the delay charts only; the heading and any CD4 charts remain.
        if (const tarn_host::DelayFit *f = delay.Fit(p)) html += DelayFigures(pops[p], p, *f, delay.MonthsPerUnit());
        if (impute.Enabled()) html += ImputeFigures(pops[p], p, impute.Years(p));
    }
    return html;
}

}  // namespace tarn_linelist
