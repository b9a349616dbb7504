/*
 * Builds the report as one HTML text with its style sheet and charts inside it. Page_Html writes
 * the head, the links and the notices, and then calls one function per section, each of which
 * appends to the same stream and reads the run without changing it. Sections whose data are absent
 * either write nothing or say in a sentence what is not available. The figures arrive already
 * drawn, in one list that two indexes cut into run, pool and adjustment charts. Text from files
 * and folders goes through Svg_Escape, while the SVG texts and the fixed titles are written as
 * they are.
 */
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "scale.h"

namespace tarn_report {

namespace {

// The style is part of the page, because the page's own security policy allows inline styles and
// no outside ones. A font can therefore only be one that the reader's system has. In print the
// links at the top are hidden and figures are kept from breaking across pages.
constexpr const char *kStyle = R"CSS(
@page { size: A4; margin: 14mm 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 14px; line-height: 1.4;
       color: #1a1a1a; background: #fff; max-width: 780px; margin: 0 auto; padding: 16px 20px 40px; }
h1 { font-size: 24px; margin: 8px 0 2px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 2px solid #0072B2; padding-bottom: 3px; }
.meta { color: #555; margin: 0 0 12px; font-size: 13px; }
.notice { border-left: 4px solid #E69F00; background: #fff8e6; padding: 6px 10px; margin: 6px 0; }
.notice.problem { border-left-color: #D55E00; background: #fdeee6; }
figure { margin: 18px 0; break-inside: avoid; page-break-inside: avoid; }
figure svg { display: block; width: 100%; height: auto; }
table { border-collapse: collapse; margin: 6px 0 12px; font-size: 13px; }
th, td { padding: 3px 8px; border-bottom: 1px solid #ddd; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
td.num { white-space: nowrap; }
td .lim { color: #666; font-size: 12px; }
.settings-list { columns: 2; column-gap: 24px; font-size: 12px; }
.settings-list div { break-inside: avoid; display: flex; justify-content: space-between; border-bottom: 1px dotted #ccc; }
.settings-list span.v { font-family: "DejaVu Sans Mono", monospace; margin-left: 8px; text-align: right; }
ul.warnings li { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; }
footer { margin-top: 30px; color: #666; font-size: 12px; }
nav a { color: #0072B2; margin-right: 10px; }
@media print { body { max-width: none; padding: 0; } nav { display: none; } h2 { break-after: avoid; } }
)CSS";

using tarn_report::Svg_Escape;

// Number format for the tables. NaN becomes "n/a" and infinities get a sign, so a gap in the data
// shows as such and Axis_Label only ever sees finite values.
std::string Fixed(double v, int decimals) {
    if (!std::isfinite(v)) return std::isnan(v) ? "n/a" : (v > 0 ? "∞" : "−∞");
    return Axis_Label(v, decimals);
}

// An absent column gives NaN, which Fixed prints as "n/a". FitTable can therefore ask for a
// statistic without first testing whether the file has it.
double Cell(const Table &t, std::size_t row, const char *column) {
    int c = t.Column(column);
    return c < 0 ? NAN : t.rows[row][c];
}

// A value with its limits when the bootstrap gave some: "503 (421 – 588)".
std::string WithLimits(const RunFiles &run, const std::string &quantity, std::size_t i, double v, int decimals) {
    // The value stands alone when the quantity has no band, when the band is shorter than the list
    // of years, or when there is no finite lower limit for this year. The result contains markup,
    // so it must not be escaped again.
    std::string s = Fixed(v, decimals);
    if (const Band *b = run.BandOf(quantity); b && i < b->lo.size() && std::isfinite(b->lo[i]))
        s += " <span class=\"lim\">(" + Fixed(b->lo[i], decimals) + " – " + Fixed(b->hi[i], decimals) + ")</span>";
    return s;
}

// One row per year, with the estimates first and the true values, when known, after them. Without
// a main table or years the section is left out altogether.
void KeyTable(std::ostringstream &o, const RunFiles &run) {
    if (!run.main || run.years.empty()) return;
    struct Col {
        const char *column, *title;
        int decimals;
    };
    // The last number is the count of decimals: people are shown as whole numbers, the percentage
    // with one decimal and the time to diagnosis with two.
    const Col cols[] = {{"N_Inf_M", "New infections", 0},
                        {"N_Und", "Undiagnosed", 0},
                        {"N_Und_Alive_p", "% of PLHIV undiagnosed", 1},
                        {"t_diag", "Mean years to diagnosis", 2}};
    o << "<section id=\"key\"><h2>Key estimates, last five years</h2>\n<table><tr><th>Year</th>";
    // The header and the rows test the same columns in the same order; a change to one loop must
    // be made in the other, or the cells no longer stand under their titles.
    for (const Col &c : cols)
        if (run.main->Has(c.column)) o << "<th class=\"num\">" << c.title << "</th>";
    bool truth = run.truth && run.truth->Has("N_Inf_M");
    if (truth) o << "<th class=\"num\">True new infections</th>";
    if (run.truth && run.truth->Has("N_Und")) o << "<th class=\"num\">True undiagnosed</th>";
    o << "</tr>\n";
    // With 30 years the rows start at index 25; with 3 years they start at 0. The comparison comes
    // before the subtraction because the type is unsigned and 3 - 5 would wrap round to a huge
    // number.
    std::size_t n = run.years.size(), from = n > 5 ? n - 5 : 0;
    std::vector<double> t_inf = run.Truth("N_Inf_M"), t_und = run.Truth("N_Und");
    for (std::size_t i = from; i < n; ++i) {
        o << "<tr><td>" << Fixed(run.years[i], 0) << "</td>";
        for (const Col &c : cols)
            if (run.main->Has(c.column))
                o << "<td class=\"num\">" << WithLimits(run, c.column, i, run.main->Values(c.column)[i], c.decimals) << "</td>";
        if (truth) o << "<td class=\"num\">" << Fixed(t_inf[i], 0) << "</td>";
        if (!t_und.empty()) o << "<td class=\"num\">" << Fixed(t_und[i], 0) << "</td>";
        o << "</tr>\n";
    }
    o << "</table>\n<p class=\"meta\">Estimates of the " << Svg_Escape(run.fit_name);
    // The closing sentence says what the brackets hold. band_note describes the usual interval;
    // the loop below adds a remark for each column whose band has a different note.
    if (run.bootstrap_runs > 0) {
        o << "; in brackets the " << Svg_Escape(run.band_note) << " over " << Svg_Escape(run.RunsText());
        for (const Col &c : cols)   // limits of another kind (other percentiles) say so
            if (const Band *b = run.BandOf(c.column); b && b->note != run.band_note)
                o << " (" << c.title << ": the " << Svg_Escape(b->note) << ")";
    }
    else
        o << "; no bootstrap in this run, hence no limits";
    o << ". PLHIV: people living with HIV, diagnosed or not.</p></section>\n";
}

// How close the fit came to a known truth: per quantity, the mean and largest difference
// relative to the true value, and how many years the truth lies inside the interval.
void TruthTable(std::ostringstream &o, const RunFiles &run) {
    // Needs both a known truth and the main fit; otherwise nothing is written, not even a heading.
    if (!run.truth || !run.main) return;
    struct Q {
        const char *column, *title;
    };
    const Q qs[] = {{"N_Inf_M", "New infections"}, {"N_Und", "Undiagnosed"}, {"N_HIV_Obs_M", "Expected diagnoses"},
                    {"N_AIDS_M", "Expected AIDS diagnoses"}, {"t_diag", "Mean time to diagnosis"}};
    // The rows are collected apart from the page, so that the heading and the table are written
    // only if at least one quantity could be compared.
    std::ostringstream rows;
    for (const Q &q : qs) {
        std::vector<double> t = run.Truth(q.column), m = run.Main(q.column);
        if (t.empty() || m.empty()) continue;
        const Band *b = run.BandOf(q.column);
        // All of these start afresh for each quantity: n counts the years compared, banded those
        // of them with a finite lower limit, and inside those of the latter where the truth lies
        // within the limits.
        double sum = 0, worst = 0;
        int n = 0, inside = 0, banded = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Years where the true value is near zero say nothing about relative error.
            if (!std::isfinite(t[i]) || !std::isfinite(m[i]) || std::fabs(t[i]) < 1e-9) continue;
            // Relative to the true value and without sign: a fit of 210 against a truth of 200
            // gives 0.05, shown as 5.0 %. Estimates that are too high and too low therefore do not
            // cancel out in the mean.
            double rel = std::fabs(m[i] - t[i]) / std::fabs(t[i]);
            sum += rel;
            worst = std::max(worst, rel);
            ++n;
            if (b && std::isfinite(b->lo[i])) {
                ++banded;
                // The comparison adds 1 or 0, and a true value exactly on a limit counts as
                // inside.
                inside += b->lo[i] <= t[i] && t[i] <= b->hi[i];
            }
        }
        // No year could be used, so the quantity gets no row; this also keeps the mean below from
        // dividing by zero.
        if (n == 0) continue;
        // The last cell reads, for example, "12 of 15", where 15 counts only the years that have
        // limits. It is a dash when the quantity has none.
        rows << "<tr><td>" << q.title << " <code>" << q.column << "</code></td><td class=\"num\">" << n
             << "</td><td class=\"num\">" << Fixed(100 * sum / n, 1) << " %</td><td class=\"num\">" << Fixed(100 * worst, 1)
             << " %</td><td class=\"num\">" << (banded ? std::to_string(inside) + " of " + std::to_string(banded) : "–")
             << "</td></tr>\n";
    }
    if (rows.str().empty()) return;
    o << "<section id=\"truth\"><h2>Comparison with the truth</h2>\n<p>Main fit against the known truth of "
      << Svg_Escape(run.truth_name) << ", over the years where the true value is not zero.</p>\n"
      << "<table><tr><th>Quantity</th><th class=\"num\">Years</th><th class=\"num\">Mean difference</th>"
      << "<th class=\"num\">Largest difference</th><th class=\"num\">Truth inside the interval</th></tr>\n"
      << rows.str() << "</table></section>\n";
}

// Reads one line of Param_BS.csv, that of the main fit, and adds what tarn.log says about
// convergence. The section always appears: without the file it says that the statistics are not
// available.
void FitTable(std::ostringstream &o, const RunFiles &run) {
    o << "<section id=\"fit\"><h2>Fit statistics</h2>\n";
    if (!run.params) {
        o << "<p>No usable Param_BS.csv: the fit statistics are not available.</p></section>\n";
        return;
    }
    const Table &p = *run.params;
    // The main fit is looked up by its run number, 0, so it need not be the first line. If there
    // is no run column, or no line with 0, the first line is used.
    std::size_t r0 = 0;   // line 0: the main fit
    if (int rc = p.Column("run"); rc >= 0)
        for (std::size_t i = 0; i < p.rows.size(); ++i)
            if (p.rows[i][rc] == 0) { r0 = i; break; }
    // Both texts are written as they are, since some values contain markup of their own. A caller
    // that passes text from a file must escape it first, as is done for the random seed.
    auto row = [&](const std::string &name, const std::string &value) {
        o << "<tr><th>" << name << "</th><td class=\"num\">" << value << "</td></tr>\n";
    };
    o << "<table>\n";
    if (run.log) {
        // The state is put together from parts, for example "converged after 2 failed attempts;
        // the run was cancelled". Failed attempts are mentioned only when the fit converged in the
        // end.
        const RunLog &l = *run.log;
        std::string state = l.main_fit == RunLog::Fit::kConverged      ? "converged"
                            : l.main_fit == RunLog::Fit::kNotConverged ? "did NOT converge"
                                                                       : "unknown (no convergence message in tarn.log)";
        if (l.failed_fits > 0 && l.main_fit == RunLog::Fit::kConverged)
            state += " after " + std::to_string(l.failed_fits) + " failed attempt" + (l.failed_fits == 1 ? "" : "s");
        if (l.cancelled) state += "; the run was cancelled";
        row("Main fit", state);
        // A negative count means that the log gave no number of knots, so the row is left out; 0
        // is a proper value and is shown.
        if (l.knots >= 0) row("Internal knots in the end", std::to_string(l.knots));
    }
    double ll = Cell(p, r0, "LL_Total"), per_df = Cell(p, r0, "X2_Total");
    row("Deviance (total objective)", Fixed(ll, 2));
    // The file's total and its value per degree of freedom give the degrees of freedom by
    // division: 250 at 1.25 each is 200. Rounding takes out what the division leaves behind the
    // decimal point. A zero or missing value would give no usable number, so the row is then left
    // out.
    if (std::isfinite(per_df) && per_df != 0 && std::isfinite(ll)) row("Degrees of freedom", Fixed(std::round(ll / per_df), 0));
    row("Deviance per degree of freedom", Fixed(per_df, 3));
    row("Pearson X²", Fixed(Cell(p, r0, "X2_Pearson"), 2));
    row("Pearson X² per degree of freedom", Fixed(Cell(p, r0, "X2_Pearson_n"), 3));
    struct Part {
        const char *ll, *n, *title;
    };
    // Each entry pairs a deviance column with the column for the number of years behind it. The
    // row depends on the first alone; the number in brackets is added only if the second is there
    // too.
    const Part parts[] = {{"LL_HIV", "N_LL_HIV", "all diagnoses"},          {"LL_CD4_1", "N_LL_CD4_1", "CD4 category 1"},
                          {"LL_CD4_2", "N_LL_CD4_2", "CD4 category 2"},       {"LL_CD4_3", "N_LL_CD4_3", "CD4 category 3"},
                          {"LL_CD4_4", "N_LL_CD4_4", "CD4 category 4"},       {"LL_HIVAIDS", "N_LL_HIVAIDS", "AIDS at diagnosis"},
                          {"LL_AIDS", "N_LL_AIDS", "AIDS diagnoses"}};
    for (const Part &q : parts)
        if (p.Has(q.ll))
            row(std::string("Deviance, ") + q.title,
                Fixed(Cell(p, r0, q.ll), 2) + (p.Has(q.n) ? " <span class=\"lim\">(" + Fixed(Cell(p, r0, q.n), 0) + " years)</span>" : ""));
    const char *disp[4][2] = {{"r_Pos", "all diagnoses"}, {"r_PosCD4", "CD4 categories"},
                              {"r_AIDSPos", "AIDS at diagnosis"}, {"r_AIDS", "AIDS diagnoses"}};
    for (auto &d : disp)
        if (p.Has(d[0])) {
            // The values can differ by many powers of ten, so they are printed with four
            // significant digits: 12.3456 becomes 12.35. From 1e9 upwards the remark is added,
            // because a negative binomial with so large an r is practically a Poisson
            // distribution.
            double r = Cell(p, r0, d[0]);
            char b[48];
            std::snprintf(b, sizeof b, "%.4g", r);
            row(std::string("Dispersion r, ") + d[1], std::string(b) + (r >= 1e9 ? " <span class=\"lim\">(Poisson-like)</span>" : ""));
        }
    if (run.bootstrap_runs > 0) {
        // The seed and the sampling scheme belong to the bootstrap, so they are shown only when
        // there were bootstrap runs and the log names them.
        row("Bootstrap runs behind the limits", std::to_string(run.bootstrap_runs));
        if (run.log && !run.log->seed.empty())
            row("Random seed", run.log->seed == "0" ? "0 (taken from the clock)" : Svg_Escape(run.log->seed));
        // A sentence, not a number: it wraps in its cell instead of widening the table.
        if (run.log && !run.log->bs_scheme.empty())
            o << "<tr><th>Bootstrap samples</th><td>" << Svg_Escape(run.log->bs_scheme) << "</td></tr>\n";
    }
    o << "</table>\n<p class=\"meta\">From line 0 of Param_BS.csv (the main fit)" << (run.log ? " and tarn.log" : "")
      << ". A deviance well above 1 per degree of freedom points to overdispersion or a poor fit.</p></section>\n";
}

// Keeps two cases apart that would otherwise look the same: no log, so that nothing is known about
// warnings, and a log that holds none.
void Warnings(std::ostringstream &o, const RunFiles &run) {
    o << "<section id=\"warnings\"><h2>Warnings of the run</h2>\n";
    if (!run.log) {
        o << "<p>No tarn.log: the warnings of the run are not known.</p></section>\n";
        return;
    }
    if (run.log->warnings.empty()) {
        o << "<p>tarn.log holds no warnings.</p></section>\n";
        return;
    }
    o << "<ul class=\"warnings\">\n";
    // Each entry carries its count, so a message that came up 40 times takes one line with "(40
    // times)" behind it. The text comes from the log and is escaped.
    for (const auto &[text, count] : run.log->warnings)
        o << "<li>" << Svg_Escape(text) << (count > 1 ? " <b>(" + std::to_string(count) + " times)</b>" : "") << "</li>\n";
    o << "</ul></section>\n";
}

// Like Warnings, it tells a missing log from a log without the listing. The labels and values are
// shown in the order in which the log reader stored them.
void Settings(std::ostringstream &o, const RunFiles &run) {
    o << "<section id=\"settings\"><h2>Settings of the run</h2>\n";
    if (!run.log || run.log->settings.empty()) {
        o << "<p>" << (run.log ? "tarn.log holds no settings listing." : "No tarn.log: the settings are not known.")
          << "</p></section>\n";
        return;
    }
    o << "<p class=\"meta\">As the library listed them in tarn.log before fitting.</p>\n<div class=\"settings-list\">\n";
    for (const auto &[label, value] : run.log->settings)
        o << "<div><span>" << Svg_Escape(label) << "</span><span class=\"v\">" << Svg_Escape(value) << "</span></div>\n";
    o << "</div></section>\n";
}

// Figures [from, to) of the page, each with its anchor.
void Figures(std::ostringstream &o, const PageInput &in, std::size_t from, std::size_t to) {
    // svgs[i] must be the drawing of figures[i], so both lists need the same order and length. The
    // drawing is markup and goes in unescaped. The "fig-" anchors are the targets of the links at
    // the top of the page.
    for (std::size_t i = from; i < to; ++i)
        o << "<figure id=\"fig-" << Svg_Escape(in.figures[i].id) << "\">\n" << in.svgs[i] << "</figure>\n";
}

// The account of a pooled result: what it pools and how, and per year how much of the
// variance comes from the differences between the data sets.
void PoolSection(std::ostringstream &o, const PageInput &in, std::size_t from, std::size_t to) {
    // The caller has checked that run.pool is set. The section comes in up to four parts: the
    // account of the method, the table of variances, the pool's charts and the list of folders.
    const RunFiles &run = *in.run;
    const PoolFiles &pool = *run.pool;
    o << "<section id=\"pool\"><h2>Pooling</h2>\n<p>This result pools the fits of " << pool.sets
      << " completed data sets. Each estimate is the mean of their " << pool.sets
      << " main fits (Rubin's rules); its limits are the 2.5th and 97.5th percentiles of the bootstrap runs of all "
      << pool.sets << " data sets together";
    if (run.bootstrap_runs > 0) o << " (" << run.bootstrap_runs << " runs)";
    o << ", so that they carry the uncertainty of the imputation as well as that of the fit. The observed counts "
         "in the charts are the means over the data sets.</p>\n";
    if (pool.variance) {
        const Table &t = *pool.variance;
        struct Q {
            const char *column, *title;
        };
        const Q qs[] = {{"N_Inf_M", "New infections"}, {"N_Und", "Undiagnosed"}};
        // Holds copies of the three columns of a quantity, so that the row loop below does not
        // have to fetch whole columns again for every cell.
        struct Shown {
            const char *title;
            std::vector<double> within, between, fmi;
        };
        std::vector<Shown> shown;
        for (const Q &q : qs) {
            // The names are put together from the quantity, such as N_Und_within, N_Und_between
            // and N_Und_fmi. A quantity is shown only with all three, because its header always
            // spans three columns.
            const std::string c = q.column;
            if (t.Has(c + "_within") && t.Has(c + "_between") && t.Has(c + "_fmi"))
                shown.push_back({q.title, t.Values(c + "_within"), t.Values(c + "_between"), t.Values(c + "_fmi")});
        }
        if (!shown.empty()) {
            // The header has two lines: the year spans both, and each quantity spans the three
            // columns named in the second line. A new figure per quantity needs a change of the
            // colspan, the second line and the row loop together.
            o << "<table><tr><th rowspan=\"2\">Year</th>";
            for (const Shown &q : shown) o << "<th colspan=\"3\" style=\"text-align: center\">" << q.title << "</th>";
            o << "</tr>\n<tr>";
            for (std::size_t i = 0; i < shown.size(); ++i)
                o << "<th class=\"num\">within</th><th class=\"num\">between</th><th class=\"num\">missing information</th>";
            o << "</tr>\n";
            const std::vector<double> years = t.Values("year");
            // As in the key table, at most the last five years are shown, and a shorter list is
            // shown whole.
            const std::size_t n = years.size(), first = n > 5 ? n - 5 : 0;
            for (std::size_t i = first; i < n; ++i) {
                o << "<tr><td>" << Fixed(years[i], 0) << "</td>";
                // The file holds variances and a fraction. The root brings a variance back to the
                // unit of the estimate, so 400 is shown as 20.0, and a fraction of 0.25 as 25.0 %.
                for (const Shown &q : shown)
                    o << "<td class=\"num\">" << Fixed(std::sqrt(q.within[i]), 1) << "</td><td class=\"num\">"
                      << Fixed(std::sqrt(q.between[i]), 1) << "</td><td class=\"num\">" << Fixed(100 * q.fmi[i], 1)
                      << " %</td>";
                o << "</tr>\n";
            }
            o << "</table>\n<p class=\"meta\">The last five years. Within: the standard deviation of a data set's "
                 "bootstrap runs (the root of their mean variance W); between: the standard deviation of the main fits "
                 "across the data sets (the root of B); missing information: (1 + 1/M) B / (W + (1 + 1/M) B), the "
                 "share of the total variance that the imputation adds (Rubin 1987).</p>\n";
        }
    }
    // The charts stand outside the test for the variance table, so the ones in this slice are
    // shown even when there is no table.
    Figures(o, in, from, to);
    if (!pool.folders.empty()) {
        o << "<p class=\"meta\">The results folders pooled:</p>\n<ol class=\"meta\">\n";
        for (const std::string &f : pool.folders) o << "<li><code>" << Svg_Escape(f) << "</code></li>\n";
        o << "</ol>\n";
    }
    o << "</section>\n";
}

// The adjustments the data were prepared with: the inflation of the last years' diagnoses
// for the reporting delay, year by year, and the charts of both adjustments.
void AdjustSection(std::ostringstream &o, const PageInput &in, std::size_t from, std::size_t to) {
    // The caller has checked that run.adjust is set. The delay and the CD4 part are each optional,
    // and the opening sentence is worded after the ones that are there.
    const AdjustFiles &a = *in.run->adjust;
    o << "<section id=\"adjust\"><h2>Adjustments of the data</h2>\n<p>The counts of "
      << (in.run->pool ? "these data sets" : "this run") << " were prepared with ";
    o << (a.delay && a.cd4 ? "an adjustment for the reporting delay and an imputation of the missing CD4 counts"
          : a.delay      ? "an adjustment for the reporting delay"
                         : "an imputation of the missing CD4 counts");
    o << " (<code>tarn prepare</code>; its files in <code>" << Svg_Escape(a.folder.string()) << "</code>).</p>\n";
    if (a.delay) {
        // The rows are gathered first, because an empty result calls for a sentence in place of
        // the table: it means that every year has a factor of exactly 1.
        std::ostringstream rows;
        for (const DelayRow &y : a.delay->years)
            if (y.factor != 1.0)
                rows << "<tr><td>" << y.year << "</td><td class=\"num\">" << Fixed(y.notified, 0) << "</td><td class=\"num\">"
                     << Fixed(y.adjusted, 1) << "</td><td class=\"num\">" << Fixed(y.factor, 3) << " <span class=\"lim\">("
                     << Fixed(y.lower, 3) << " – " << Fixed(y.upper, 3) << ")</span></td></tr>\n";
        if (rows.str().empty())
            o << "<p>The reporting delay inflates no year's diagnoses (every factor is 1).</p>\n";
        else
            o << "<table><tr><th>Year</th><th class=\"num\">Notified</th><th class=\"num\">Adjusted</th>"
                 "<th class=\"num\">Inflation factor</th></tr>\n" << rows.str()
              << "</table>\n<p class=\"meta\">The years whose diagnoses were inflated: each by the inverse of the "
                 "probability of a diagnosis of that year being notified by the extraction, in brackets its 95 % limits "
                 "(reporting-delay.csv; earlier years have the factor 1).</p>\n";
    }
    Figures(o, in, from, to);
    o << "</section>\n";
}

}  // namespace

// Gives other code the same style sheet that Page_Html puts into the page.
const char *Page_Style() { return kStyle; }

// Puts the page together in reading order: head, links, notices, key estimates, comparison with
// the truth, charts, and then the sections that depend on the kind of result. A pooled result gets
// the pooling section; a single run gets fit statistics, warnings and settings.
std::string Page_Html(const PageInput &in) {
    const RunFiles &run = *in.run;
    // Cuts the list into three slices: run charts, pool charts and adjustment charts. With 10
    // figures and the indexes 7 and 8 they hold 7, 1 and 2. Both indexes are held to the length of
    // the list, and the second is never below the first, so no slice can run past the end or
    // backwards. An index beyond the end simply leaves the later slices empty.
    const std::size_t pool_from = std::min(in.pool_from, in.figures.size()),
                      adjust_from = std::max(pool_from, std::min(in.adjust_from, in.figures.size()));
    std::ostringstream o;
    // The policy lets the browser load nothing from elsewhere and run no scripts: only inline
    // styles and images held in the page itself are allowed. Anything added to the page later has
    // to fit within these limits or it will not show.
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Tarn report: " << Svg_Escape(run.dir.filename().string()) << "</title>\n<style>" << kStyle
      << "</style>\n</head>\n<body>\n";
    o << "<header><h1>" << (run.pool ? "Tarn pooled report" : "Tarn run report")
      << "</h1>\n<p class=\"meta\">Results in <code>" << Svg_Escape(run.dir.string()) << "</code><br>Written by "
      << Svg_Escape(in.generator) << " on " << Svg_Escape(in.written);
    if (run.truth) o << "; compared with the known truth of <code>" << Svg_Escape(run.truth_name) << "</code>";
    o << ".</p></header>\n";
    // Only the run's own charts are linked one by one; those of the pool and the adjustments are
    // reached through the link to their section. The link names must match the ids that the
    // sections write.
    o << "<nav>";
    for (std::size_t i = 0; i < pool_from; ++i)
        o << "<a href=\"#fig-" << Svg_Escape(in.figures[i].id) << "\">" << Svg_Escape(in.figures[i].title) << "</a> ";
    if (run.pool) o << "<a href=\"#pool\">Pooling</a> ";
    if (run.adjust) o << "<a href=\"#adjust\">Adjustments</a> ";
    if (!run.pool) o << "<a href=\"#fit\">Fit statistics</a> <a href=\"#settings\">Settings</a>";
    o << "</nav>\n";
    // Problems come before notes and have their own colour. The section is left out when there are
    // neither.
    if (!in.problems.empty() || !in.notes.empty()) {
        o << "<section id=\"notices\">\n";
        for (const std::string &p : in.problems) o << "<p class=\"notice problem\"><b>Problem:</b> " << Svg_Escape(p) << "</p>\n";
        for (const std::string &n : in.notes) o << "<p class=\"notice\">" << Svg_Escape(n) << "</p>\n";
        o << "</section>\n";
    }
    // Both tables check their own data and write nothing when it is absent, so they can be called
    // for every kind of result.
    KeyTable(o, run);
    TruthTable(o, run);
    o << "<section id=\"charts\"><h2>Charts</h2>\n";
    Figures(o, in, 0, pool_from);
    o << "</section>\n";
    // The slices must follow the order in which the figures were put in the list: pool charts
    // before adjustment charts. Each slice is written only if its section is.
    if (run.pool) PoolSection(o, in, pool_from, adjust_from);
    if (run.adjust) AdjustSection(o, in, adjust_from, in.figures.size());
    // A pooled result has no fit, log or settings of its own: its data sets' folders do.
    if (!run.pool) {
        // The fit statistics also need the main table here, whereas the warnings and settings come
        // from the log alone and are written in either case.
        if (run.main) FitTable(o, run);
        Warnings(o, run);
        Settings(o, run);
    }
    o << "<footer>Each chart is also in this folder as <code>report-NAME.svg</code>. The numbers behind them are in "
         "Result_main.csv and the other results files of the run.</footer>\n</body>\n</html>\n";
    return o.str();
}

}  // namespace tarn_report
