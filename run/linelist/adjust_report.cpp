#include "adjust_report.h"

#include <cmath>

#include "svg.h"

namespace tarn_linelist {

namespace {

using tarn_report::Figure;
using tarn_report::Panel;
using tarn_report::Series;

Series Make(Series::Kind kind, const std::string &label, const std::string &color) {
    Series s;
    s.kind = kind;
    s.label = label;
    s.color = color;
    return s;
}

std::string DelayFigures(const Population &pop, size_t p, const tarn_host::DelayFit &f, int months_per_unit) {
    Figure counts;
    counts.id = "delay-" + std::to_string(p);
    counts.title = "Diagnoses notified and adjusted for the reporting delay: " + pop.name;
    counts.caption = "Points: diagnoses notified by the extraction; line: inflated by the inverse of the "
                     "probability of notification; band: 95 % limits of the adjustment (delta method).";
    Panel panel;
    panel.y_label = "diagnoses per year";
    Series seen = Make(Series::Kind::kPoints, "notified", "#444444");
    Series adjusted = Make(Series::Kind::kLine, "adjusted", "#1f77b4");
    Series band = Make(Series::Kind::kBand, "95 % limits", "#1f77b4");
    for (const tarn_host::DelayYear &y : f.years) {
        seen.x.push_back(y.year);
        seen.y.push_back(y.observed);
        adjusted.x.push_back(y.year);
        adjusted.y.push_back(y.adjusted);
        band.x.push_back(y.year);
        band.y.push_back(y.observed * y.factor_lower);
        band.y2.push_back(y.observed * y.factor_upper);
    }
    panel.series = {band, adjusted, seen};
    counts.panels.push_back(panel);

    Figure dist;
    dist.id = "delay-distribution-" + std::to_string(p);
    dist.title = "Reporting delay at the extraction: " + pop.name;
    dist.caption = "The estimated probability of each delay from diagnosis to notification (reverse-time hazards).";
    dist.x_label = months_per_unit == 1 ? "Delay (months)" : "Delay (quarters)";
    Panel d;
    d.y_label = "probability";
    Series prob = Make(Series::Kind::kLine, "probability of the delay", "#d62728");
    for (size_t k = 0; k < f.distribution.size(); ++k) {
        prob.x.push_back(static_cast<double>(k));
        prob.y.push_back(f.distribution[k]);
    }
    d.series = {prob};
    dist.panels.push_back(d);
    return tarn_report::Svg_Render(counts) + tarn_report::Svg_Render(dist);
}

std::string ImputeFigures(const Population &pop, size_t p, const std::vector<ImputeStep::YearRow> &rows) {
    Figure miss;
    miss.id = "cd4-missing-" + std::to_string(p);
    miss.title = "Diagnoses without a CD4 count: " + pop.name;
    miss.caption = "The share of the diagnoses without AIDS at diagnosis that have no CD4 count at diagnosis.";
    Panel m;
    m.y_label = "share without a count";
    m.percent = true;
    Series share = Make(Series::Kind::kLine, "without a CD4 count", "#444444");
    for (const auto &r : rows) {
        const double all = r.with + r.without;
        share.x.push_back(r.year);
        share.y.push_back(all > 0 ? 100.0 * r.without / all : NAN);
    }
    m.series = {share};
    miss.panels.push_back(m);

    Figure dist;
    dist.id = "cd4-imputed-" + std::to_string(p);
    dist.title = "CD4 categories, observed and imputed: " + pop.name;
    dist.caption = "Per category, its share among the diagnoses with a count (observed) and among those imputed "
                   "(the mean over the completed data sets).";
    dist.columns = 2;
    const char *names[] = {"CD4 500 and above", "CD4 350-499", "CD4 200-349", "CD4 below 200"};
    for (int k = 0; k < 4; ++k) {
        Panel c;
        c.title = names[k];
        c.y_label = "share";
        c.percent = true;
        Series seen = Make(Series::Kind::kLine, "observed", "#444444");
        Series imputed = Make(Series::Kind::kLine, "imputed", "#2ca02c");
        imputed.dashed = true;
        for (const auto &r : rows) {
            seen.x.push_back(r.year);
            seen.y.push_back(r.with > 0 ? 100.0 * r.observed[k] / r.with : NAN);
            imputed.x.push_back(r.year);
            imputed.y.push_back(r.without > 0 ? 100.0 * r.imputed[k] / r.without : NAN);
        }
        c.series = {seen, imputed};
        dist.panels.push_back(c);
    }
    dist.panel_height = 180;
    return tarn_report::Svg_Render(miss) + tarn_report::Svg_Render(dist);
}

}  // namespace

std::string AdjustReport_Html(const std::vector<Population> &pops, const DelayStep &delay, const ImputeStep &impute) {
    if (!delay.Enabled() && !impute.Enabled()) return "";
    std::string html = "<h2>Adjustments</h2>\n";
    for (size_t p = 0; p < pops.size(); ++p) {
        if (pops[p].folder.empty()) continue;  // a stratum without a used row
        html += "<h3>" + tarn_report::Svg_Escape(pops[p].name) + "</h3>\n";
        if (const tarn_host::DelayFit *f = delay.Fit(p)) html += DelayFigures(pops[p], p, *f, delay.MonthsPerUnit());
        if (impute.Enabled()) html += ImputeFigures(pops[p], p, impute.Years(p));
    }
    return html;
}

}  // namespace tarn_linelist
