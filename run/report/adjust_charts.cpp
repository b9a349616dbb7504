/*
 * Turns plain rows of adjustment results into figures ready to be drawn; it reads no files and
 * does no estimation. Each builder fills its series point by point, hands them to a panel, puts
 * the panel into a figure and returns its two figures in a fixed order. Nothing is kept between
 * calls except the constant list of ids, which has to agree with the ids the builders write.
 */
#include "adjust_charts.h"

#include <cmath>

namespace tarn_report {

namespace {

Series Make(Series::Kind kind, const std::string &label, const std::string &color) {
    Series s;
    s.kind = kind;
    s.label = label;
    s.color = color;
    return s;
}

}  // namespace

// Both figures are returned even when there are no years or no distribution; their series are then
// empty.
std::vector<Figure> AdjustCharts_Delay(const DelayChartData &d, const std::string &id_suffix,
                                       const std::string &title_suffix) {
    Figure counts;
    counts.id = "delay" + id_suffix;
    counts.title = "Diagnoses notified and adjusted for the reporting delay" + title_suffix;
    counts.caption = "Points: diagnoses notified by the extraction; line: inflated by the inverse of the "
                     "probability of notification; band: 95 % limits of the adjustment (delta method).";
    Panel panel;
    panel.y_label = "diagnoses per year";
    Series seen = Make(Series::Kind::kPoints, "notified", "#444444");
    Series adjusted = Make(Series::Kind::kLine, "adjusted", "#1f77b4");
    Series band = Make(Series::Kind::kBand, "95 % limits", "#1f77b4");
    // The limits are factors on the notified count, so they multiply it and not the adjusted one:
    // 80 notified with limits 1.1 and 1.5 gives a band from 88 to 120. The adjusted value is
    // plotted as the row gives it.
    for (const DelayRow &y : d.years) {
        seen.x.push_back(y.year);
        seen.y.push_back(y.notified);
        adjusted.x.push_back(y.year);
        adjusted.y.push_back(y.adjusted);
        band.x.push_back(y.year);
        band.y.push_back(y.notified * y.lower);
        band.y2.push_back(y.notified * y.upper);
    }
    panel.series = {band, adjusted, seen};
    // The panel is copied here, so its series must be complete by now; later changes to it would
    // not reach the figure.
    counts.panels.push_back(panel);

    Figure dist;
    dist.id = "delay-distribution" + id_suffix;
    dist.title = "Reporting delay at the extraction" + title_suffix;
    dist.caption = "The estimated probability of each delay from diagnosis to notification (reverse-time hazards).";
    dist.x_label = d.delay_label;
    Panel p;
    p.y_label = "probability";
    Series prob = Make(Series::Kind::kLine, "probability of the delay", "#d62728");
    // The position in the vector is the delay itself, so the first point lies at 0.
    for (size_t k = 0; k < d.distribution.size(); ++k) {
        prob.x.push_back(static_cast<double>(k));
        prob.y.push_back(d.distribution[k]);
    }
    p.series = {prob};
    dist.panels.push_back(p);
    return {counts, dist};
}

std::vector<Figure> AdjustCharts_Cd4(const std::vector<Cd4Row> &rows, const std::string &id_suffix,
                                     const std::string &title_suffix) {
    Figure miss;
    miss.id = "cd4-missing" + id_suffix;
    miss.title = "Diagnoses without a CD4 count" + title_suffix;
    miss.caption = "The share of the diagnoses without AIDS at diagnosis that have no CD4 count at diagnosis.";
    Panel m;
    m.y_label = "share without a count";
    m.percent = true;
    Series share = Make(Series::Kind::kLine, "without a CD4 count", "#444444");
    for (const Cd4Row &r : rows) {
        const double all = r.with + r.without;
        share.x.push_back(r.year);
        // With 30 counted and 10 uncounted diagnoses this is 25. A year without diagnoses becomes
        // NaN, which avoids dividing zero by zero and keeps it apart from a true 0 %.
        share.y.push_back(all > 0 ? 100.0 * r.without / all : NAN);
    }
    m.series = {share};
    miss.panels.push_back(m);

    Figure dist;
    dist.id = "cd4-imputed" + id_suffix;
    dist.title = "CD4 categories, observed and imputed" + title_suffix;
    dist.caption = "Per category, its share among the diagnoses with a count (observed) and among those imputed "
                   "(the mean over the completed data sets).";
    dist.columns = 2;
    // The order is that of the share arrays in Cd4Row: index 0 is the highest category, index 3
    // the lowest.
    const char *names[] = {"CD4 500 and above", "CD4 350-499", "CD4 200-349", "CD4 below 200"};
    for (int k = 0; k < 4; ++k) {
        Panel c;
        c.title = names[k];
        c.y_label = "share";
        c.percent = true;
        Series seen = Make(Series::Kind::kLine, "observed", "#444444");
        Series imputed = Make(Series::Kind::kLine, "imputed", "#2ca02c");
        imputed.dashed = true;
        for (const Cd4Row &r : rows) {
            seen.x.push_back(r.year);
            // Shares arrive as 0 to 1 and are plotted as percentages. The test on the group's size
            // is made here too, so rows whose empty groups hold 0 still give NaN.
            seen.y.push_back(r.with > 0 ? 100.0 * r.observed[k] : NAN);
            imputed.x.push_back(r.year);
            imputed.y.push_back(r.without > 0 ? 100.0 * r.imputed[k] : NAN);
        }
        c.series = {seen, imputed};
        dist.panels.push_back(c);
    }
    dist.panel_height = 180;
    return {miss, dist};
}

// These must be changed together with the id literals in the two builders. The list is built on
// the first call and the reference stays valid afterwards.
const std::vector<std::string> &AdjustCharts_Ids() {
    static const std::vector<std::string> ids = {"delay", "delay-distribution", "cd4-missing", "cd4-imputed"};
    return ids;
}

}  // namespace tarn_report
