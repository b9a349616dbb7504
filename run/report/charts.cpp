/*
 * Turns the tables of a run into figures: titles, captions and panels of series, with no drawing
 * done here. Charts_Build asks Builder::Need whether Result_main.csv has a chart's required
 * columns and only then calls the function that builds it, so those functions read them without a
 * test of their own. On the main path, Make fills a series, the series go into a Panel and the
 * panels into a Figure; whether a band or a true curve was added then decides the wording of the
 * caption. Pool and adjustment charts have entry points of their own, and Charts_AllIds lists the
 * ids that name the chart files.
 */
#include "charts.h"

#include "adjust_charts.h"

#include <cmath>
#include <limits>

namespace tarn_report {

namespace {

using Kind = Series::Kind;
// Stands for "no value in this year", so that a vector keeps one entry per year and stays aligned
// with the x values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Okabe-Ito colours: told apart with every common colour-vision deficiency, and in grey print.
constexpr const char *kBlue = "#0072B2", *kVermillion = "#D55E00", *kGreen = "#009E73",
                     *kOrange = "#E69F00", *kSky = "#56B4E9", *kTruth = "#111111";
// Stages from the earliest (primary infection, high CD4) to the latest (AIDS).
constexpr const char *kStageColours[6] = {"#fde725", "#7ad151", "#22a884", "#2a788e", "#414487", "#440154"};
// One colour per time group, from light to dark as the time since infection grows; Breakdown
// indexes it with its group number.
constexpr const char *kTimeColours[3] = {"#fdd49e", "#fc8d59", "#b30000"};
// Indexed by stage number minus one. In Rates the band, the estimate and the true curve of a stage
// all take the same entry, which is what ties them together.
constexpr const char *kRateColours[4] = {kSky, kGreen, kOrange, kVermillion};

// The label and both vectors are taken by value and moved on, so a caller can hand over
// temporaries without another copy. Fields that only some kinds need (y2, lo, hi, dashed, width)
// are set by the caller afterwards.
Series Make(Kind kind, std::string label, const char *colour, std::vector<double> x, std::vector<double> y) {
    Series s;
    s.kind = kind;
    s.label = std::move(label);
    s.color = colour;
    s.x = std::move(x);
    s.y = std::move(y);
    return s;
}

// The id becomes part of the chart's file name and of its anchor in the page, so a new id must
// also be entered in Charts_AllIds, or old chart files with that name are not cleared.
Figure NewFigure(const char *id, const char *title, int columns = 1, int panel_height = 260) {
    Figure f;
    f.id = id;
    f.title = title;
    f.columns = columns;
    f.panel_height = panel_height;
    return f;
}

// What goes with a chart built from the run: its years and its notes.
struct Builder {
    // Both members are references: a Builder must not outlive the run and the notes it was made
    // from. This is also why its const methods can still append to notes.
    const RunFiles &run;
    std::vector<std::string> &notes;

    // False (with a note) when Result_main.csv lacks one of the columns.
    bool Need(const char *chart, const std::vector<std::string> &columns) const {
        // Reads run.main without a test, so the caller must have made sure that the main table is
        // there. One missing column is enough to drop the chart, and the note names the column
        // that Table_Missing returned.
        std::string m = Table_Missing(*run.main, columns);
        if (m.empty()) return true;
        notes.push_back(std::string("The chart \"") + chart + "\" is left out: Result_main.csv has no column \"" + m + "\".");
        return false;
    }
    // Shared by AddTruth and Rates, so that the true curves are named alike in every legend.
    std::string TruthLabel() const { return "truth (" + run.truth_name + ")"; }
    // The bootstrap interval of a quantity as a band series; false when there is none.
    bool AddBand(Panel &p, const std::string &quantity, const char *colour, const std::string &label = "") const {
        // A null result means that the run has no interval for this quantity. The panel is then
        // left as it was, and the false return lets the caption say so.
        const Band *b = run.BandOf(quantity);
        if (!b) return false;
        // A band keeps its lower edge in y and its upper edge in y2. Without a label from the
        // caller, the legend shows the band's own note, which says what kind of interval it is.
        Series s = Make(Kind::kBand, label.empty() ? b->note : label, colour, run.years, b->lo);
        s.y2 = b->hi;
        p.series.push_back(std::move(s));
        return true;
    }
    // The true curve of a column, when the truth has it.
    bool AddTruth(Panel &p, const std::string &column, std::vector<double> values = {}) const {
        // A caller may pass values it has worked out itself, as Undiagnosed does for the true
        // share; the column name is used only when none were passed.
        if (values.empty()) values = run.Truth(column);
        if (values.empty()) return false;
        Series s = Make(Kind::kLine, TruthLabel(), kTruth, run.years, std::move(values));
        s.dashed = true;
        s.width = 1.6;
        p.series.push_back(std::move(s));
        return true;
    }
    // any_band must cover all panels of the figure, because there is one caption for all of them.
    // The text starts with a semicolon, as it continues a sentence begun by the caller.
    std::string BandCaption(bool any_band) const {
        if (any_band)
            return "; shaded: the " + run.band_note + " over " + run.RunsText();
        return "; no bootstrap in this run, hence no interval";
    }
    std::string TruthCaption(bool any_truth) const {
        return any_truth ? "; dashed: the true values of " + run.truth_name : "";
    }
};

// The simplest of the charts and the pattern for the others: band, estimate, true curve, and then
// a caption that depends on which of them were found.
Figure Incidence(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("incidence", "New HIV infections per year");
    Panel p;
    p.y_label = "infections per year";
    bool band = b.AddBand(p, "N_Inf_M", kBlue);
    p.series.push_back(Make(Kind::kLine, "model estimate (" + run.fit_name + ")", kBlue, b.run.years, b.run.Main("N_Inf_M")));
    bool truth = b.AddTruth(p, "N_Inf_M");
    f.panels.push_back(std::move(p));
    // By now the panel has been moved into the figure, so the caption relies on the two flags kept
    // from the calls above and not on the panel.
    f.caption = "Estimated number of new HIV infections in each year, from the " + run.fit_name + b.BandCaption(band) +
                b.TruthCaption(truth) + ".";
    return f;
}

// Two panels share one caption, so the flags of both are merged: the caption mentions an interval
// or a true curve when at least one panel has it.
Figure Undiagnosed(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("undiagnosed", "People living with undiagnosed HIV", 2);
    Panel n;
    n.title = "Number undiagnosed at the end of the year";
    n.y_label = "people";
    bool band = b.AddBand(n, "N_Und", kVermillion);
    n.series.push_back(Make(Kind::kLine, "model estimate (" + run.fit_name + ")", kVermillion, run.years, run.Main("N_Und")));
    bool truth = b.AddTruth(n, "N_Und");
    Panel pc;
    pc.title = "As % of all living with HIV";
    pc.y_label = "% undiagnosed";
    pc.percent = true;
    // The call stands on the left of the || on purpose: with band first, a true value from the
    // first panel would skip the call, and this panel would lose its interval.
    band = b.AddBand(pc, "N_Und_Alive_p", kVermillion) || band;
    pc.series.push_back(Make(Kind::kLine, "model estimate (" + run.fit_name + ")", kVermillion, run.years, run.Main("N_Und_Alive_p")));
    // The true share: true undiagnosed over all living with HIV, counting the observed deaths
    // of the diagnosed as the model does.
    std::vector<double> t_und = run.Truth("N_Und"), t_inf = run.Truth("Cum_Inf_M"),
                        t_dead_und = run.Truth("Cum_Und_Dead_M"), dead = run.Main("Cum_Dead_D");
    // The share needs all three true columns and the model's Cum_Dead_D. That last column is not
    // among those Charts_Build requires, so its length is compared here; when it does not match,
    // the panel simply has no true curve.
    if (!t_und.empty() && !t_inf.empty() && !t_dead_und.empty() && dead.size() == t_und.size()) {
        std::vector<double> share(t_und.size());
        for (std::size_t i = 0; i < share.size(); ++i) {
            // Example: 1000 infections so far, 200 deaths of the diagnosed and 50 of the
            // undiagnosed leave 750 alive; 150 undiagnosed are then 20 %. When nobody is left
            // alive the share has no meaning, and NaN also avoids the division by zero.
            double alive = t_inf[i] - dead[i] - t_dead_und[i];
            share[i] = alive > 0 ? 100 * t_und[i] / alive : kNaN;
        }
        // The column name is empty because the values come with the call. As above, the call comes
        // first so that it is made whatever truth already holds.
        truth = b.AddTruth(pc, "", share) || truth;
    }
    f.panels.push_back(std::move(n));
    f.panels.push_back(std::move(pc));
    f.caption = "People infected with HIV and not yet diagnosed at the end of each year, as a number and as a "
                "share of all people living with HIV, diagnosed or not" + b.BandCaption(band) + b.TruthCaption(truth) + ".";
    return f;
}

// Shows the same undiagnosed people split in two ways, as stacked series. Both panels compare with
// the same true column, N_Und, so the flag from the first panel answers for the second as well.
Figure Breakdown(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("undiagnosed-breakdown", "Undiagnosed by CD4 stage and by time since infection", 2);
    f.legend_by_panel = true;
    Panel st;
    st.title = "By stage";
    st.y_label = "people";
    // The columns, the names below and kStageColours are matched by position only. A change of
    // order in one of them must be made in all three.
    const char *stage_cols[6] = {"N_Und_PrimInf", "N_Und_CD4_1_M", "N_Und_CD4_2_M", "N_Und_CD4_3_M", "N_Und_CD4_4_M", "N_Und_HIVAIDS_M"};
    const char *stage_names[6] = {"primary infection", "CD4 category 1 (highest)", "CD4 category 2", "CD4 category 3",
                                  "CD4 category 4 (lowest)", "AIDS"};
    for (int k = 0; k < 6; ++k)
        st.series.push_back(Make(Kind::kStack, stage_names[k], kStageColours[k], run.years, run.Main(stage_cols[k])));
    bool truth = b.AddTruth(st, "N_Und");
    Panel tm;
    tm.title = "By time since infection";
    tm.y_label = "people";
    // Entry g belongs to column N_Und_T_(g+1): the first name, for infections within the year,
    // goes with N_Und_T_1.
    const char *time_names[3] = {"infected within the year", "infected 1 to 4 years before", "infected 5 or more years before"};
    for (int g = 0; g < 3; ++g)
        tm.series.push_back(Make(Kind::kStack, time_names[g], kTimeColours[g], run.years,
                                 run.Main("N_Und_T_" + std::to_string(g + 1))));
    b.AddTruth(tm, "N_Und");
    f.panels.push_back(std::move(st));
    f.panels.push_back(std::move(tm));
    f.caption = "The undiagnosed at the end of each year (" + run.fit_name + "), stacked by stage of infection and by the time "
                "since their infection" + std::string(truth ? "; dashed: the true total of " + run.truth_name : "") + ".";
    return f;
}

// The years of a series that enter the fit, as shaded ranges, and a flag per year.
std::vector<std::pair<double, double>> FittedRanges(const std::vector<double> &years, const std::vector<bool> &fitted) {
    // Neighbouring fitted years grow into one range, and a gap starts a new one. With the years
    // 1990 to 1993 and the flags yes, yes, no, yes, the result is 1990–1991 and 1993–1993. Both
    // ends are included, so a single year gives a range whose ends are equal. The flags must be as
    // many as the years.
    std::vector<std::pair<double, double>> r;
    for (std::size_t i = 0; i < years.size(); ++i) {
        if (!fitted[i]) continue;
        if (!r.empty() && i > 0 && fitted[i - 1]) r.back().second = years[i];
        else r.emplace_back(years[i], years[i]);
    }
    return r;
}

// One panel per data series. For each, the log's fit windows are turned into a flag per year, and
// these flags drive both the grey ranges and the choice between filled and open points.
Figure Diagnoses(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("diagnoses", "Observed and fitted diagnoses", 3, 200);
    struct Spec {
        const char *title, *observed, *fitted;
    };
    // The order matters: the loop below picks the fit window by position, with 0 for all
    // diagnoses, 1 to 4 for the CD4 categories, 5 for AIDS at HIV diagnosis and 6 for AIDS
    // diagnoses.
    const Spec specs[7] = {
        {"All new HIV diagnoses", "N_HIV_D", "N_HIV_Obs_M"},
        {"CD4 category 1 (highest)", "N_CD4_1_D", "N_CD4_1_Obs_M"},
        {"CD4 category 2", "N_CD4_2_D", "N_CD4_2_Obs_M"},
        {"CD4 category 3", "N_CD4_3_D", "N_CD4_3_Obs_M"},
        {"CD4 category 4 (lowest)", "N_CD4_4_D", "N_CD4_4_Obs_M"},
        {"AIDS at HIV diagnosis", "N_HIVAIDS_D", "N_HIVAIDS_Obs_M"},
        {"AIDS diagnoses", "N_AIDS_D", "N_AIDS_M"},
    };
    const RunLog *log = run.log ? &*run.log : nullptr;
    // Both ends of a window belong to it, and a window that was not read contains no year.
    auto inside = [](const std::optional<Window> &w, double y) { return w && w->first <= y && y <= w->second; };
    // All four windows are needed. With just some of them, the panels without one would look as if
    // none of their years were fitted, so then no panel makes the distinction.
    bool windows_known = log && log->win_hiv && log->win_cd4 && log->win_hiv_aids && log->win_aids;
    bool band = false, truth = false;
    for (int k = 0; k < 7; ++k) {
        Panel p;
        p.title = specs[k].title;
        p.y_label = "diagnoses per year";
        std::vector<bool> fitted(run.years.size(), false);
        if (windows_known)
            for (std::size_t i = 0; i < run.years.size(); ++i) {
                // Example for the first panel: with an HIV window of 1980 to 2015 and a CD4 window
                // of 1984 to 2015, only 1980 to 1983 are marked as fitted.
                double y = run.years[i];
                // All diagnoses enter the fit only outside the CD4 window, where the split by
                // category is not used.
                if (k == 0) fitted[i] = inside(log->win_hiv, y) && !inside(log->win_cd4, y);
                else if (k <= 4) fitted[i] = inside(log->win_cd4, y);
                else if (k == 5) fitted[i] = inside(log->win_hiv_aids, y);
                else fitted[i] = inside(log->win_aids, y);
            }
        p.shaded = FittedRanges(run.years, fitted);
        p.shaded_label = "years in the fit";
        // Here too the call comes before the flag, so that each of the seven panels gets its band
        // even after an earlier one has set the flag.
        band = b.AddBand(p, specs[k].fitted, kBlue) || band;
        p.series.push_back(Make(Kind::kLine, "fitted (" + run.fit_name + ")", kBlue, run.years, run.Main(specs[k].fitted)));
        truth = b.AddTruth(p, specs[k].fitted) || truth;
        std::vector<double> obs = run.Main(specs[k].observed);
        if (windows_known) {
            // Each year's count goes to at most one of the two vectors and the other keeps NaN, so
            // both can use the full list of years as x. A zero inside the window is kept, since it
            // is a real observation for the fit.
            std::vector<double> in(obs.size(), kNaN), out(obs.size(), kNaN);
            // Outside its fit window a zero is mostly a year the series was not recorded
            // (a missing line reads as 0, CD4 counts before they were reported): not drawn.
            for (std::size_t i = 0; i < obs.size(); ++i) {
                if (fitted[i]) in[i] = obs[i];
                else if (obs[i] != 0) out[i] = obs[i];
            }
            p.series.push_back(Make(Kind::kPoints, "observed, fitted", kTruth, run.years, in));
            p.series.push_back(Make(Kind::kOpenPoints, "observed, not fitted", kTruth, run.years, out));
        } else {
            // Without the windows nothing is known about which years were fitted, so all counts,
            // zeros included, are shown as one kind of point.
            p.series.push_back(Make(Kind::kPoints, "observed", kTruth, run.years, obs));
        }
        f.panels.push_back(std::move(p));
    }
    f.caption = "Diagnoses per year as observed (points) and as expected by the " + run.fit_name + " (line), one panel per data "
                "series; grey: the years each series enters the fit (zero counts outside them are not drawn)" +
                std::string(windows_known ? "" : " (not shown: the fit windows are read from tarn.log)") +
                b.BandCaption(band) + b.TruthCaption(truth) + ".";
    return f;
}

// All four stages share one panel. The series go in by kind and not by stage: first the bands,
// then the estimates, then the true curves.
Figure Rates(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("diagnosis-rates", "Diagnosis rates by stage");
    Panel p;
    p.y_label = "diagnoses per person-year";
    bool band = false, truth = false;
    for (int k = 1; k <= 4; ++k) {
        std::string col = "delta" + std::to_string(k);
        // The label is given here to add "per stage"; otherwise the legend would show each band's
        // own note.
        band = b.AddBand(p, col, kRateColours[k - 1], run.band_note + " (per stage)") || band;
    }
    const char *names[4] = {"CD4 category 1 (highest)", "CD4 category 2", "CD4 category 3", "CD4 category 4 (lowest)"};
    for (int k = 1; k <= 4; ++k)
        p.series.push_back(Make(Kind::kLine, names[k - 1], kRateColours[k - 1], run.years, run.Main("delta" + std::to_string(k))));
    for (int k = 1; k <= 4; ++k) {
        std::vector<double> t = run.Truth("delta" + std::to_string(k));
        if (t.empty()) continue;
        if (!truth) {   // one legend entry for the four true curves, each drawn in its stage's colour
            // A series without points: it exists for its legend entry only. The true curves
            // themselves have an empty label, and the truth flag makes sure that the key is added
            // once, before the first of them.
            Series key = Make(Kind::kLine, b.TruthLabel() + ", in the stage's colour", "#555", {}, {});
            key.dashed = true;
            p.series.push_back(std::move(key));
        }
        Series s = Make(Kind::kLine, "", kRateColours[k - 1], run.years, t);
        s.dashed = true;
        s.width = 1.5;
        p.series.push_back(std::move(s));
        truth = true;
    }
    f.panels.push_back(std::move(p));
    f.caption = "Yearly rate at which people with undiagnosed HIV are diagnosed, by CD4 stage (" + run.fit_name + ")" +
                b.BandCaption(band) + (truth ? "; dashed: the true rates of " + run.truth_name : "") + ".";
    return f;
}

// The two bands mean different things, so each gets an explicit label, and the caption is worded
// here and not by BandCaption.
Figure TimeToDiagnosis(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("time-to-diagnosis", "Time from infection to diagnosis");
    Panel p;
    p.y_label = "years";
    // The spread comes from two columns of the main table, with the 25th percentile as the lower
    // edge and the 75th as the upper. It is there even when the run has no bootstrap.
    Series iqr = Make(Kind::kBand, "25th to 75th percentile", kGreen, run.years, run.Main("t_diag_p25"));
    iqr.y2 = run.Main("t_diag_p75");
    p.series.push_back(std::move(iqr));
    bool band = b.AddBand(p, "t_diag", kBlue, run.band_note + " of the mean");
    p.series.push_back(Make(Kind::kLine, "median", kGreen, run.years, run.Main("t_diag_p50")));
    p.series.push_back(Make(Kind::kLine, "mean", kBlue, run.years, run.Main("t_diag")));
    bool truth = b.AddTruth(p, "t_diag");
    f.panels.push_back(std::move(p));
    // Two kinds of band here: the spread of the times themselves and the uncertainty of the mean.
    f.caption = "Time from infection to diagnosis at the diagnosis rates of each year (" + run.fit_name + "): mean, median, and "
                "in green the 25th to 75th percentile of the times" +
                (band ? "; in blue the " + run.band_note + " of the mean over " + run.RunsText()
                      : std::string("; no bootstrap in this run, hence no interval of the mean")) +
                (truth ? "; dashed: the true mean of " + run.truth_name : "") + ".";
    return f;
}

// Makes up to four panels, two CD4 groups for each of two data types. A data type without a table
// is passed over silently, while a table without the needed columns leaves a note. The figure can
// come back with no panels, which Charts_Build checks.
Figure London(const Builder &b) {
    const RunFiles &run = b.run;
    Figure f = NewFigure("london", "London method: undiagnosed by CD4 group", 2, 220);
    const char *types[2] = {"AIDS data", "HIV symptom data"};
    for (int t = 0; t < 2; ++t) {
        if (!run.lm[t]) continue;
        const Table &lm = *run.lm[t];
        for (const char *group : {"200", "350"}) {
            // For the 200 group this gives N_200_M for the estimate and N_200_M_lcl and
            // N_200_M_ucl for its limits.
            std::string base = std::string("N_") + group;
            if (!Table_Missing(lm, {base + "_M", base + "_M_lcl", base + "_M_ucl"}).empty()) {
                b.notes.push_back(lm.name + " lacks the " + group + " group's columns; that panel is left out.");
                continue;
            }
            Panel p;
            p.title = std::string(types[t]) + ", " + group + " group";
            p.y_label = "people undiagnosed";
            // The years come from this table's own column and not from run.years, since the table
            // need not cover the same years as the main results.
            Series s = Make(Kind::kErrorBars, "estimate with 95 % limits", kBlue, lm.Values("year"), lm.Values(base + "_M"));
            s.lo = lm.Values(base + "_M_lcl");
            s.hi = lm.Values(base + "_M_ucl");
            p.series.push_back(std::move(s));
            f.panels.push_back(std::move(p));
        }
    }
    f.caption = "Undiagnosed estimated by the London method from diagnoses by CD4 band and their diagnosis rates, per "
                "data type: the 200 group sums CD4 bands 1 to 5, the 350 group bands 1 to 8; bars: 95 % limits of its "
                "parametric bootstrap.";
    return f;
}

}  // namespace

const std::vector<std::string> &Charts_AllIds() {
    // Built once, at the first call, and then shared. Report_RemoveEarlier deletes chart files by
    // these names, so every id given to NewFigure must be here; those of the adjustment charts
    // come from AdjustCharts_Ids.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> v = {"incidence", "undiagnosed", "undiagnosed-breakdown", "diagnoses",
                                      "diagnosis-rates", "time-to-diagnosis", "london", "pool-variance"};
        for (const std::string &id : AdjustCharts_Ids()) v.push_back(id);
        return v;
    }();
    return ids;
}

std::vector<Figure> Charts_Pool(const RunFiles &run) {
    // Both the pool and its variance table are optional; without either there is no chart and no
    // note.
    if (!run.pool || !run.pool->variance) return {};
    const Table &t = *run.pool->variance;
    Figure f = NewFigure("pool-variance", "Fraction of missing information");
    Panel p;
    p.y_label = "share of the variance";
    p.percent = true;
    const struct {
        const char *column, *label, *colour;
    } lines[] = {{"N_Inf_M_fmi", "new infections", kBlue}, {"N_Und_fmi", "undiagnosed", kVermillion}};
    for (const auto &l : lines) {
        std::vector<double> v = t.Values(l.column);
        if (v.empty()) continue;
        // The table holds fractions and the panel shows percent: 0.25 becomes 25. This works on a
        // copy, so the table itself stays unchanged.
        for (double &x : v) x *= 100;
        p.series.push_back(Make(Kind::kLine, l.label, l.colour, t.Values("year"), std::move(v)));
    }
    // With neither column in the table the panel would be empty, so no figure is returned at all.
    if (p.series.empty()) return {};
    f.panels.push_back(std::move(p));
    f.caption = "Per year, the share of the variance of the pooled estimate that comes from the differences between "
                "the " + std::to_string(run.pool->sets) + " data sets: (1 + 1/M) B of W + (1 + 1/M) B, with B the "
                "variance of their main fits and W the mean variance of each one's bootstrap runs (Rubin 1987).";
    return {f};
}

std::vector<Figure> Charts_Adjust(const RunFiles &run) {
    std::vector<Figure> out;
    if (!run.adjust) return out;
    // The delay charts come first and the CD4 charts are added behind them; either part can be
    // absent.
    if (run.adjust->delay) out = AdjustCharts_Delay(*run.adjust->delay, "", "");
    if (run.adjust->cd4)
        for (Figure &f : AdjustCharts_Cd4(*run.adjust->cd4, "", "")) out.push_back(std::move(f));
    return out;
}

std::vector<Figure> Charts_Build(const RunFiles &run, std::vector<std::string> &notes) {
    std::vector<Figure> out;
    Builder b{run, notes};
    // Need and the chart functions read the main table directly, so this test must come before all
    // of them. The calls below also fix the order of the charts in the report.
    if (run.main) {
        if (b.Need("New HIV infections per year", {"N_Inf_M"})) out.push_back(Incidence(b));
        if (b.Need("People living with undiagnosed HIV", {"N_Und", "N_Und_Alive_p"})) out.push_back(Undiagnosed(b));
        if (b.Need("Undiagnosed by CD4 stage and by time since infection",
                   {"N_Und_PrimInf", "N_Und_CD4_1_M", "N_Und_CD4_2_M", "N_Und_CD4_3_M", "N_Und_CD4_4_M",
                    "N_Und_HIVAIDS_M", "N_Und_T_1", "N_Und_T_2", "N_Und_T_3"}))
            out.push_back(Breakdown(b));
        if (b.Need("Observed and fitted diagnoses",
                   {"N_HIV_D", "N_HIV_Obs_M", "N_CD4_1_D", "N_CD4_1_Obs_M", "N_CD4_2_D", "N_CD4_2_Obs_M", "N_CD4_3_D",
                    "N_CD4_3_Obs_M", "N_CD4_4_D", "N_CD4_4_Obs_M", "N_HIVAIDS_D", "N_HIVAIDS_Obs_M", "N_AIDS_D", "N_AIDS_M"}))
            out.push_back(Diagnoses(b));
        if (b.Need("Diagnosis rates by stage", {"delta1", "delta2", "delta3", "delta4"})) out.push_back(Rates(b));
        if (b.Need("Time from infection to diagnosis", {"t_diag", "t_diag_p50", "t_diag_p25", "t_diag_p75"}))
            out.push_back(TimeToDiagnosis(b));
    }
    // The London tables are files of their own, so this chart is possible even without the main
    // table.
    if (run.lm[0] || run.lm[1]) {
        Figure f = London(b);
        if (!f.panels.empty()) out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tarn_report
