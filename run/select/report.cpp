// select-report.html: the ranking of the candidates, the incidence and undiagnosed curves of
// the best few overlaid, and the fit of the best against the observed counts.  Drawn with the
// run report's charts and style.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>

#include "page.h"
#include "select.h"
#include "svg.h"
#include "table.h"
#include "tarn.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

using namespace tarn_report;

// The best few are overlaid: more curves than this cannot be told apart.
constexpr int kOverlaid = 4;
// Indexed by position in best, which stops growing at kOverlaid. Raising that limit needs more
// colours here, since the missing entries would be null pointers.
const char *const kColours[kOverlaid] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7"};

// NaN and infinities become a dash, as for the deviance per degree of freedom when there are no
// more fitted counts than parameters.
std::string Num(double v, const char *format) {
    if (!std::isfinite(v)) return "–";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// Does not check that the table has the year and the named column; the caller does that before it
// keeps a table.
Series Line(const Table &t, const std::string &column, const std::string &label, const char *colour,
            bool dashed) {
    Series s;
    s.label = label;
    s.color = colour;
    s.dashed = dashed;
    s.x = t.Values("year");
    s.y = t.Values(column);
    return s;
}

}  // namespace

// Needs rows that Select_Rank has already numbered. The page is built in memory and written at the
// end. Only a failed write returns false with error set: a results file that cannot be read costs
// its candidate the curves, not the report.
bool Select_WriteReport(const fs::path &file, const std::vector<SelectRow> &rows, int criterion,
                        const std::string &config_name, std::string &error) {
    const std::vector<const SelectRow *> order = Select_Ordered(rows, criterion);
    auto rank = [&](const SelectRow *r) { return criterion == 1 ? r->rank_aic : r->rank_bic; };

    // The results of the best few.
    std::vector<std::pair<const SelectRow *, Table>> best;
    for (const SelectRow *r : order) {
        // Ranked rows come first in order, so the first rank of 0 means that no ranked candidate
        // is left.
        if (rank(r) == 0 || static_cast<int>(best.size()) == kOverlaid) break;
        Table t;
        std::string why;
        // A candidate whose table cannot be read or lacks a column is passed over and the next
        // ranked one takes its place. It still has its row in the ranking table.
        if (Table_Read(r->dir / "Result_main.csv", t, why) &&
            Table_Missing(t, {"year", "N_Inf_M", "N_Und", "N_HIV_D", "N_HIV_Obs_M", "N_AIDS_D", "N_AIDS_M"}) == "")
            best.emplace_back(r, std::move(t));
    }
    std::vector<Figure> figures;
    if (!best.empty()) {
        Figure curves;
        curves.id = "best-curves";
        curves.title = "Incidence and undiagnosed of the best models";
        curves.caption = "The main fits of the best-ranked candidates; solid: the best.";
        Panel inc, und;
        inc.title = "New HIV infections per year";
        inc.y_label = "infections per year";
        und.title = "Living with undiagnosed HIV";
        und.y_label = "people";
        for (std::size_t i = 0; i < best.size(); ++i) {
            // The label carries the rank, not the position in best, so it agrees with the ranking
            // table when a candidate was passed over: with rank 2 unreadable, the curves can be
            // labelled 1, 3, 4 and 5.
            const std::string label = std::to_string(rank(best[i].first)) + ". " + best[i].first->model.name;
            inc.series.push_back(Line(best[i].second, "N_Inf_M", label, kColours[i], i > 0));
            und.series.push_back(Line(best[i].second, "N_Und", label, kColours[i], i > 0));
        }
        curves.panels = {inc, und};
        figures.push_back(curves);

        Figure fit;
        fit.id = "best-fit";
        fit.title = "Fit of the best model: " + best.front().first->model.name;
        fit.caption = "Observed counts (points) and the best model's expected counts (line).";
        const Table &t = best.front().second;
        // The first entry spells out its tuple type so that the type of the list can be deduced;
        // the second can then be plain braces.
        for (auto [title, observed, expected] :
             {std::tuple<const char *, const char *, const char *>{"New HIV diagnoses", "N_HIV_D", "N_HIV_Obs_M"},
              {"AIDS diagnoses", "N_AIDS_D", "N_AIDS_M"}}) {
            Panel p;
            p.title = title;
            p.y_label = "per year";
            Series obs = Line(t, observed, "observed", "#1a1a1a", false);
            obs.kind = Series::Kind::kPoints;
            p.series = {obs, Line(t, expected, "model", kColours[0], false)};
            fit.panels.push_back(p);
        }
        fit.columns = 2;
        fit.panel_height = 220;
        figures.push_back(fit);
    }

    std::time_t now = std::time(nullptr);
    char when[64] = "";
    // If the time cannot be converted, when stays the empty string it was set to and the page is
    // still written.
    if (std::tm tm{}; gmtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm);
    std::ostringstream o;
    // The page has to stand alone: its policy blocks scripts and outside files and lets in only
    // inline styles and data: images, which is why the style sheet is written into the head. Names
    // and states go through Svg_Escape so that characters special to HTML show as text.
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Tarn model selection: " << Svg_Escape(config_name) << "</title>\n<style>" << Page_Style()
      << "#ranking table { font-size: 12px; } #ranking td { white-space: nowrap; }"
      << "</style>\n</head>\n<body>\n<header><h1>Tarn model selection</h1>\n<p class=\"meta\">Candidates of <code>"
      << Svg_Escape(config_name) << "</code>, ranked by " << (criterion == 1 ? "AIC" : "BIC")
      << ".<br>Written by tarn " << Svg_Escape(GetLibraryVersion()) << " on " << when << ".</p></header>\n";
    o << "<section id=\"ranking\"><h2>Ranking</h2>\n<p>AIC = −2 log L + 2 k, BIC = −2 log L + k ln n, with "
         "the full log-likelihood L of the n fitted counts at the main fit and k the free parameters: "
         "diagnosis-rate parameters, estimated spline weights and, under the negative binomial, the two "
         "estimated dispersions. A candidate whose fit failed, did not converge or dropped a knot is listed "
         "with its state and not ranked.</p>\n<table>\n<tr><th>#</th><th>Model</th><th>State</th>"
                  "<th class=\"num\">k</th><th class=\"num\">n</th><th class=\"num\">log L</th>"
         "<th class=\"num\">Dev./df</th><th class=\"num\">AIC</th><th class=\"num\">ΔAIC</th>"
         "<th class=\"num\">BIC</th><th class=\"num\">ΔBIC</th></tr>\n";
    for (const SelectRow *r : order) {
        const FitMeasures &m = r->fit;
        o << "<tr><td>" << (rank(r) ? std::to_string(rank(r)) : "–") << "</td><td>" << Svg_Escape(r->model.name)
          << "</td><td>" << Svg_Escape(r->state) << "</td>";
        // The test is on read, not on the rank: a candidate that dropped a knot shows its
        // measures, with dashes for the rank and both deltas.
        if (m.read) {
            o << "<td class=\"num\">" << m.params.Total() << "</td><td class=\"num\">" << m.points
              << "</td><td class=\"num\">" << Num(m.log_likelihood, "%.2f") << "</td><td class=\"num\">"
              << Num(m.deviance_per_df, "%.3f") << "</td><td class=\"num\">" << Num(m.aic, "%.2f")
              << "</td><td class=\"num\">" << (r->ranked ? Num(r->delta_aic, "%.2f") : "–")
              << "</td><td class=\"num\">" << Num(m.bic, "%.2f") << "</td><td class=\"num\">"
              << (r->ranked ? Num(r->delta_bic, "%.2f") : "–") << "</td></tr>\n";
        } else {
            // The empty cell spans the eight columns from k to ΔBIC that follow the first three; a
            // column added to the header changes this number too.
            o << "<td colspan=\"8\"></td></tr>\n";
        }
    }
    o << "</table>\n<p class=\"meta\">Model kK-sS-pP-DIST: K internal knots, spline type S, "
         "diagnosis-rate period set P, the distribution (poisson, nb: negative binomial)";
    // Lists each period set once, where it first turns up in the ranking. The index is the 1-based
    // set number, so slot 0 stays unused: meeting set 3 first grows the vector to 4 entries.
    std::vector<bool> shown;
    for (const SelectRow *r : order) {
        const std::size_t set = static_cast<std::size_t>(r->model.period_set);
        if (set >= shown.size()) shown.resize(set + 1, false);
        if (shown[set]) continue;
        shown[set] = true;
        std::string years;
        for (int y : r->model.breakpoints) years += (years.empty() ? "" : ", ") + std::to_string(y);
        o << "; period set " << set << " starts " << years;
    }
    o << ".</p>\n</section>\n";
    // The charts section is opened only when there are figures, and the closing tag after the loop
    // depends on the same test; the two must change together.
    if (figures.empty()) o << "<p class=\"notice problem\">No candidate could be ranked: no curves to show.</p>\n";
    else o << "<section id=\"charts\"><h2>Charts</h2>\n";
    for (const Figure &f : figures) o << "<figure id=\"fig-" << Svg_Escape(f.id) << "\">\n" << Svg_Render(f) << "</figure>\n";
    if (!figures.empty()) o << "</section>\n";
    o << "<footer>The table is also in selection.csv; each candidate's results are in its folder under "
         "models/.</footer>\n</body>\n</html>\n";

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << o.str();
    out.close();
    // A failed open, write or close leaves the stream in a failed state, so one test covers all
    // three. It has to come after close, because buffered text may reach the disk only then.
    if (!out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace tarn_host
