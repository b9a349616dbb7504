/*
 * Turns a Figure into the text of one standalone SVG picture: title, legend, a grid of panels and
 * a wrapped caption. Svg_Render works in two stages, since the total height stands in the opening
 * tag: it first derives the axes, stacks, legend rows and caption lines, then writes the elements
 * from back to front. The panels share one year axis, and each has its own value axis. What can be
 * placed on those axes is decided in one place, Coordinates, which both the drawing and the count
 * of values left out consult, so the caption and the picture agree.
 */
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "scale.h"

namespace tarn_report {

namespace {

using Kind = Series::Kind;

constexpr double kFont = 12;          // tick labels and legend
// No font is measured here. The legend wrapping, the tick label margin and the caption width all
// rest on this estimate, so it has to change together with kFont.
constexpr double kCharWidth = 6.6;    // average width of a character at kFont (DejaVu Sans)
constexpr double kTitleHeight = 24;
constexpr double kLegendRow = 18;
constexpr double kPanelTitle = 18;
constexpr double kXAxisSpace = 22;    // tick labels under a panel
constexpr double kXLabelSpace = 16;   // the x axis title under the bottom row
constexpr double kPanelGap = 14;
constexpr double kMarker = 2.8;       // marker radius

// One decimal is a tenth of a drawing unit, fine enough for the eye, and it keeps long paths
// short.
std::string F(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// UTF-8 text length in characters (for the rough width estimates of the layout).
std::size_t Chars(const std::string &s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes of "±"
    // count as one.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Greedy wrapping at blanks, with widths in characters. Runs of blanks become one, a word longer
// than width gets a line of its own unbroken, and blank text gives no lines at all.
std::vector<std::string> Wrap(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        if (!line.empty() && Chars(line) + 1 + Chars(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A value the axis can place: finite and on the axis.  The axes cover every value of the
// data up to the size they can hold (values beyond +-1e300, years beyond +-1e6); the rest
// would map to coordinates of no meaning (1e308 times the plot height is infinite) and is
// left out, and the caption says how many were.
bool OnAxis(double v, const Axis &a) { return std::isfinite(v) && v >= a.lo && v <= a.hi; }

// The vectors of one series that a point at an index needs, each with its axis.
struct Coordinates {
    // These are borrowed pointers: the series, the stacks and the axes must stay alive and must
    // not move while a Coordinates is in use. Svg_Render fills its stacks and yaxes completely
    // before it builds the first one.
    std::vector<std::pair<const std::vector<double> *, const Axis *>> parts;

    // A vector that ends before k makes the point a gap, so series whose vectors differ in length
    // are drawn up to the shortest one and never read past an end.
    bool Drawable(std::size_t k) const {
        for (auto [v, axis] : parts)
            if (k >= v->size() || !OnAxis((*v)[k], *axis)) return false;
        return true;
    }
    // A value there that is not a gap (NaN or absent) but cannot be placed either.
    bool Undrawable(std::size_t k) const {
        for (auto [v, axis] : parts)
            if (k < v->size() && !std::isnan((*v)[k]) && !OnAxis((*v)[k], *axis)) return true;
        return false;
    }
};

// Runs of consecutive indices below n where every part can be placed.
std::vector<std::pair<std::size_t, std::size_t>> DrawableRuns(const Coordinates &c, std::size_t n) {
    // Each run is half open, [start, end). With indices 0, 1 and 3 drawable and n = 4, the result
    // is (0, 2) and (3, 4).
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t i = 0;
    while (i < n) {
        while (i < n && !c.Drawable(i)) ++i;
        std::size_t start = i;
        while (i < n && c.Drawable(i)) ++i;
        if (i > start) runs.emplace_back(start, i);
    }
    return runs;
}

// A circle made of two half arcs: from the left edge 2r to the right, then 2r back. For x = 100
// and r = 2.8 it starts at 97.2. As path text, all the markers of a series fit in one element.
std::string MarkerPath(double x, double y, double r) {
    return "M" + F(x - r) + " " + F(y) + "a" + F(r) + " " + F(r) + " 0 1 0 " + F(2 * r) + " 0a" + F(r) +
           " " + F(r) + " 0 1 0 " + F(-2 * r) + " 0";
}

struct Layout {
    double left, width, top, height;   // the plotting area
};

// The stacked layers of a panel as lower and upper values per layer.
struct Stacked {
    // Both have one entry per series of the panel, empty for a series that is not stacked, so the
    // index of a series is also the index of its layer.
    std::vector<std::vector<double>> lower, upper;
};

// Each layer stands on the sum of the stacked layers before it, by index and not by year, so the
// stacked series of a panel need the same years in the same order. Layers {1, 2} and {3, 4} give
// the edges 0 to 1 and 0 to 2, then 1 to 4 and 2 to 6.
Stacked StackOf(const Panel &p) {
    Stacked s;
    std::vector<double> base;
    for (const Series &se : p.series) {
        if (se.kind != Kind::kStack) {
            s.lower.emplace_back();
            s.upper.emplace_back();
            continue;
        }
        // A layer longer than those before it starts from 0 at the extra indices.
        if (base.size() < se.y.size()) base.resize(se.y.size(), 0.0);
        std::vector<double> lo = base, hi = base;
        // A gap counts as nothing in the stack; an infinite layer puts every layer above
        // it off the axis, where it is counted as not drawn.
        for (std::size_t i = 0; i < se.y.size(); ++i) hi[i] = base[i] + (std::isnan(se.y[i]) ? 0 : se.y[i]);
        base = hi;
        s.lower.push_back(std::move(lo));
        s.upper.push_back(std::move(hi));
    }
    return s;
}

// Takes in everything the panel may draw, error bar ends and band edges included. For a stack the
// edges count rather than the raw values, and the lower edge of the first layer brings 0 onto the
// axis. A panel with no finite value still gets an axis, from 0 to 1.
Axis ValueAxis(const Panel &p, const Stacked &st) {
    Range r = Range_Empty();
    for (std::size_t i = 0; i < p.series.size(); ++i) {
        const Series &s = p.series[i];
        if (s.kind == Kind::kStack) {
            r.Add(st.upper[i]);
            r.Add(st.lower[i]);
        } else {
            r.Add(s.y);
            r.Add(s.y2);
            r.Add(s.lo);
            r.Add(s.hi);
        }
    }
    return Axis_Values(r.min, r.max, p.from_zero);
}

// What a series draws at each index: its year and the values its kind uses.
Coordinates CoordinatesOf(const Series &s, const std::vector<double> &stack_lo, const std::vector<double> &stack_hi,
                          const Axis &xa, const Axis &ya) {
    Coordinates c;
    c.parts.emplace_back(&s.x, &xa);
    switch (s.kind) {
        case Kind::kStack:
            c.parts.emplace_back(&stack_lo, &ya);
            c.parts.emplace_back(&stack_hi, &ya);
            break;
        case Kind::kBand:
            c.parts.emplace_back(&s.y, &ya);
            c.parts.emplace_back(&s.y2, &ya);
            break;
        default:
            // The ends of error bars are left out here on purpose: a point whose bar cannot be
            // drawn still gets its marker.
            c.parts.emplace_back(&s.y, &ya);
    }
    return c;
}

// Used both to measure the left margin and to write the labels, so the space reserved matches the
// text.
std::string TickText(double v, int decimals, bool percent) {
    return Axis_Label(v, decimals) + (percent ? "%" : "");
}

// One legend entry. shade marks the grey background windows and is tested before kind when the
// entry is drawn.
struct LegendItem {
    std::string label, color;
    Kind kind;
    bool dashed, shade;
    std::size_t panel = 0;   // the panel that brought it
};

}  // namespace

// The quotes are replaced too, because the result also goes into attribute values. Each input
// character is looked at once, so the "&" of a replacement is not escaped again, and UTF-8 bytes
// pass through unchanged.
std::string Svg_Escape(const std::string &s) {
    std::string o;
    o.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&#39;"; break;
            default: o += c;
        }
    }
    return o;
}

std::string Svg_Render(const Figure &f) {
    // At least one column and no more than there are panels, so 3 columns asked for 2 panels
    // become 2. The row count rounds up: 5 panels in 2 columns take 3 rows.
    const int columns = std::max(1, std::min<int>(f.columns, std::max<size_t>(1, f.panels.size())));
    const int rows = static_cast<int>((f.panels.size() + columns - 1) / columns);
    const double W = f.width;

    // The x axis is shared: the years of every series of every panel.
    Range xr = Range_Empty();
    for (const Panel &p : f.panels) {
        for (const Series &s : p.series) xr.Add(s.x);
    }
    // Panels side by side are narrower, so the year axis aims at fewer ticks to keep the labels
    // apart.
    const Axis xa = Axis_Years(xr.min, xr.max, columns > 1 ? 5 : 8);

    std::vector<Stacked> stacks;
    std::vector<Axis> yaxes;
    // The longest tick label of the whole figure sets the left margin of every panel, which keeps
    // the plotting areas of a column aligned.
    std::size_t label_chars = 1;
    for (const Panel &p : f.panels) {
        stacks.push_back(StackOf(p));
        yaxes.push_back(ValueAxis(p, stacks.back()));
        for (double t : yaxes.back().ticks)
            label_chars = std::max(label_chars, Chars(TickText(t, yaxes.back().decimals, p.percent)));
    }

    // Legend entries, one per label, in order of appearance.
    std::vector<LegendItem> legend;
    // The first entry with a label wins, with its colour, its kind and its panel. A series with an
    // empty label is drawn but not listed.
    auto add_legend = [&](const LegendItem &it) {
        if (it.label.empty()) return;
        for (const LegendItem &l : legend)
            if (l.label == it.label) return;
        legend.push_back(it);
    };
    for (std::size_t pi = 0; pi < f.panels.size(); ++pi) {
        const Panel &p = f.panels[pi];
        // The colour and the kind given here have no effect, since a shade entry is drawn in the
        // fixed grey of the windows.
        if (!p.shaded.empty()) add_legend({p.shaded_label, "#000", Kind::kBand, false, true, pi});
        for (const Series &s : p.series) add_legend({s.label, s.color, s.kind, s.dashed, false, pi});
    }
    // Legend rows: items laid out left to right, wrapped at the figure width.
    std::vector<std::vector<std::pair<double, std::size_t>>> legend_rows(1);
    {
        double x = 10;
        for (std::size_t i = 0; i < legend.size(); ++i) {
            // The symbol with its gap takes 30 units and the space after the text 18, so a label
            // of 10 characters needs 30 + 66 + 18 = 114.
            double w = 30 + Chars(legend[i].label) * kCharWidth + 18;
            bool new_group = f.legend_by_panel && i > 0 && legend[i].panel != legend[i - 1].panel;
            // A row that is still empty takes its item whatever the width, otherwise an overlong
            // label would leave a blank row above it.
            if ((x + w > W - 10 || new_group) && !legend_rows.back().empty()) {
                legend_rows.emplace_back();
                x = 10;
            }
            legend_rows.back().emplace_back(x, i);
            x += w;
        }
    }
    // Two rows take 2 * 18 + 6 = 42 units. An empty legend has to be tested for, because
    // legend_rows starts with one row.
    const double legend_height = legend.empty() ? 0 : legend_rows.size() * kLegendRow + 6;

    // Values no axis can place are left out; the reader is told how many.
    std::size_t not_drawn = 0;
    for (std::size_t pi = 0; pi < f.panels.size(); ++pi)
        for (std::size_t si = 0; si < f.panels[pi].series.size(); ++si) {
            const Series &s = f.panels[pi].series[si];
            const Coordinates c = CoordinatesOf(s, stacks[pi].lower[si], stacks[pi].upper[si], xa, yaxes[pi]);
            std::size_t n = s.x.size();
            for (std::size_t i = 0; i < n; ++i) {
                // One index of one series counts at most once, even when both its year and its
                // value are off the axes. Gaps are not counted.
                bool off = c.Undrawable(i);
                // An error bar's ends that cannot be placed leave the bar out.
                if (s.kind == Kind::kErrorBars)
                    for (const std::vector<double> *v : {&s.lo, &s.hi})
                        off = off || (i < v->size() && !std::isnan((*v)[i]) && !OnAxis((*v)[i], yaxes[pi]));
                not_drawn += off;
            }
        }
    std::string caption_text = f.caption;
    if (not_drawn > 0)
        caption_text += " Not drawn: " + std::to_string(not_drawn) + (not_drawn == 1 ? " value" : " values") +
                        " that " + (not_drawn == 1 ? "is" : "are") +
                        " infinite or too large to plot (beyond \u00b11e300, or a year beyond \u00b11e6).";
    // The wrapping has to come before the height is computed, as the number of caption lines goes
    // into H. The sentence on values not drawn is wrapped along with the rest.
    const std::vector<std::string> caption = Wrap(caption_text, static_cast<std::size_t>((W - 20) / kCharWidth));

    // The gaps lie only between columns: a width of 680 with 2 columns gives (680 - 14) / 2 = 333
    // per cell.
    const double cell_w = (W - (columns - 1) * kPanelGap) / columns;
    const double left = 22 + label_chars * kCharWidth + 8;   // y title + tick labels
    const bool has_titles = std::any_of(f.panels.begin(), f.panels.end(),
                                          [](const Panel &p) { return !p.title.empty(); });
    const double cell_h = f.panel_height;
    // One title anywhere reserves the title strip in every panel, so the plots of a row stay
    // level. A panel height of 200 then leaves 200 - 18 - 22 = 160 for the plot.
    const double plot_h = cell_h - (has_titles ? kPanelTitle : 6) - kXAxisSpace;
    const double grid_top = kTitleHeight + legend_height;
    const double H = grid_top + rows * cell_h + kXLabelSpace + 8 + caption.size() * 16 + 6;

    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" id=\"chart-" << Svg_Escape(f.id)
      << "\" width=\"" << W << "\" height=\"" << F(H) << "\" viewBox=\"0 0 " << W << " " << F(H)
      << "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" font-size=\"" << kFont
      << "\" role=\"img\">\n";
    // This element names the picture for screen readers and is not painted; the visible title is
    // the text element below.
    o << "<title>" << Svg_Escape(f.title) << "</title>\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    o << "<text class=\"chart-title\" x=\"10\" y=\"17\" font-size=\"15\" font-weight=\"bold\" fill=\"#111\">"
      << Svg_Escape(f.title) << "</text>\n";

    // Legend.
    if (!legend.empty()) {
        o << "<g class=\"legend\">\n";
        for (std::size_t r = 0; r < legend_rows.size(); ++r) {
            // The vertical middle of the row; symbols are centred on it and the text baseline sits
            // 4 units lower.
            double y = kTitleHeight + r * kLegendRow + 10;
            for (auto [x, i] : legend_rows[r]) {
                const LegendItem &it = legend[i];
                if (it.shade) {
                    o << "<rect x=\"" << F(x) << "\" y=\"" << F(y - 6) << "\" width=\"24\" height=\"12\" fill=\"#e6e6e6\" stroke=\"#bbb\"/>";
                } else if (it.kind == Kind::kBand || it.kind == Kind::kStack) {
                    o << "<rect x=\"" << F(x) << "\" y=\"" << F(y - 6) << "\" width=\"24\" height=\"12\" fill=\""
                      << it.color << "\" fill-opacity=\"" << (it.kind == Kind::kBand ? "0.25" : "0.85") << "\"/>";
                } else if (it.kind == Kind::kLine) {
                    o << "<line x1=\"" << F(x) << "\" y1=\"" << F(y) << "\" x2=\"" << F(x + 24) << "\" y2=\"" << F(y)
                      << "\" stroke=\"" << it.color << "\" stroke-width=\"2\""
                      << (it.dashed ? " stroke-dasharray=\"5 3\"" : "") << "/>";
                } else {
                    bool open = it.kind == Kind::kOpenPoints;
                    if (it.kind == Kind::kErrorBars)
                        o << "<line x1=\"" << F(x + 12) << "\" y1=\"" << F(y - 6) << "\" x2=\"" << F(x + 12) << "\" y2=\"" << F(y + 6)
                          << "\" stroke=\"" << it.color << "\" stroke-width=\"1.2\"/>";
                    // A little larger than the markers in the plot, so that open and filled ones
                    // can be told apart in the legend.
                    o << "<path d=\"" << MarkerPath(x + 12, y, kMarker + 0.6) << "\" fill=\"" << (open ? "#fff" : it.color)
                      << "\" stroke=\"" << it.color << "\" stroke-width=\"1.2\"/>";
                }
                o << "<text x=\"" << F(x + 30) << "\" y=\"" << F(y + 4) << "\" fill=\"#222\">" << Svg_Escape(it.label)
                  << "</text>\n";
            }
        }
        o << "</g>\n";
    }

    for (std::size_t pi = 0; pi < f.panels.size(); ++pi) {
        const Panel &p = f.panels[pi];
        const Axis &ya = yaxes[pi];
        // Panels fill the grid row by row, from left to right.
        const int row = static_cast<int>(pi) / columns, col = static_cast<int>(pi) % columns;
        const double cx = col * (cell_w + kPanelGap), cy = grid_top + row * cell_h;
        Layout L{cx + left, cell_w - left - 10, cy + (has_titles ? kPanelTitle : 6), plot_h};
        const Linear X{xa.lo, xa.hi, L.left, L.left + L.width};
        // The range runs from bottom to top because y grows downwards in SVG: ya.lo lands on the
        // lower edge of the plot and ya.hi on the upper one.
        const Linear Y{ya.lo, ya.hi, L.top + L.height, L.top};
        auto clamp_x = [&](double v) { return std::clamp(v, xa.lo, xa.hi); };

        o << "<g class=\"panel\">\n";
        if (!p.title.empty())
            o << "<text class=\"panel-title\" x=\"" << F(L.left) << "\" y=\"" << F(cy + 13)
              << "\" font-weight=\"bold\" fill=\"#222\">" << Svg_Escape(p.title) << "</text>\n";
        o << "<rect class=\"plot-area\" x=\"" << F(L.left) << "\" y=\"" << F(L.top) << "\" width=\"" << F(L.width)
          << "\" height=\"" << F(L.height) << "\" fill=\"#fff\" stroke=\"#999\"/>\n";
        for (auto [a, b] : p.shaded) {
            // Written as a negation so that a NaN bound is skipped as well as a window with first
            // > last. A window that only partly overlaps the axis is cut at the edges by clamp_x.
            if (!(a <= b) || b < xa.lo || a > xa.hi) continue;
            // A window of whole years covers each year from its start to its end.
            double x0 = X(clamp_x(a - 0.5)), x1 = X(clamp_x(b + 0.5));
            o << "<rect class=\"fit-window\" x=\"" << F(x0) << "\" y=\"" << F(L.top) << "\" width=\"" << F(x1 - x0)
              << "\" height=\"" << F(L.height) << "\" fill=\"#e6e6e6\"/>\n";
        }
        // Grid and value axis.
        for (double t : ya.ticks) {
            double y = Y(t);
            // The zero line is darker only when the axis goes below it; on an axis that starts at
            // 0 the frame already marks it.
            bool zero = t == 0 && ya.lo < 0;
            o << "<line x1=\"" << F(L.left) << "\" y1=\"" << F(y) << "\" x2=\"" << F(L.left + L.width) << "\" y2=\""
              << F(y) << "\" stroke=\"" << (zero ? "#777" : "#ddd") << "\" stroke-width=\"1\"/>"
              << "<text class=\"tick\" x=\"" << F(L.left - 5) << "\" y=\"" << F(y + 4) << "\" text-anchor=\"end\" fill=\"#333\">"
              << Svg_Escape(TickText(t, ya.decimals, p.percent)) << "</text>\n";
        }
        for (double t : xa.ticks) {
            double x = X(t);
            o << "<line x1=\"" << F(x) << "\" y1=\"" << F(L.top + L.height) << "\" x2=\"" << F(x) << "\" y2=\""
              << F(L.top + L.height + 4) << "\" stroke=\"#555\"/>"
              << "<text class=\"tick\" x=\"" << F(x) << "\" y=\"" << F(L.top + L.height + 16)
              << "\" text-anchor=\"middle\" fill=\"#333\">" << Axis_Label(t, 0) << "</text>\n";
        }
        const double ymid = L.top + L.height / 2;
        // The text is turned about its own anchor point, so it stays centred on the middle of the
        // plot.
        o << "<text class=\"axis-label y-label\" x=\"" << F(cx + 12) << "\" y=\"" << F(ymid)
          << "\" text-anchor=\"middle\" transform=\"rotate(-90 " << F(cx + 12) << " " << F(ymid) << ")\" fill=\"#222\">"
          << Svg_Escape(p.y_label) << "</text>\n";
        // The year title goes under the last panel of each column, also where the bottom row is
        // not full. With 5 panels in 2 columns, panel 3 has none below it (3 + 2 >= 5) and gets
        // the title, while panel 2 does not (4 < 5).
        if (row == rows - 1 || (row == rows - 2 && pi + columns >= f.panels.size()))
            o << "<text class=\"axis-label x-label\" x=\"" << F(L.left + L.width / 2) << "\" y=\""
              << F(L.top + L.height + kXAxisSpace + 12) << "\" text-anchor=\"middle\" fill=\"#222\">"
              << Svg_Escape(f.x_label) << "</text>\n";

        // Data: areas first, then lines, then markers on top.
        for (int pass = 0; pass < 3; ++pass) {
            // Every pass goes through all the series and takes just its own group, so within a
            // group the order of the series decides which lies on top.
            for (std::size_t si = 0; si < p.series.size(); ++si) {
                const Series &s = p.series[si];
                const bool area = s.kind == Kind::kBand || s.kind == Kind::kStack;
                const bool marks = s.kind == Kind::kPoints || s.kind == Kind::kOpenPoints || s.kind == Kind::kErrorBars;
                if ((pass == 0) != area || (pass == 2) != marks) continue;
                const std::size_t n = s.x.size();
                const Coordinates c = CoordinatesOf(s, stacks[pi].lower[si], stacks[pi].upper[si], xa, ya);
                std::string d;
                if (s.kind == Kind::kLine) {
                    // Each run opens with "M", which lifts the pen, so a gap breaks the line
                    // instead of being bridged. With the third of five values missing, the path
                    // reads M L M L.
                    for (auto [a, b] : DrawableRuns(c, n))
                        for (std::size_t i = a; i < b; ++i) d += (i == a ? "M" : "L") + F(X(s.x[i])) + " " + F(Y(s.y[i]));
                    if (d.empty()) continue;   // nothing finite to draw (a legend entry only)
                    o << "<path class=\"series line\" d=\"" << d << "\" fill=\"none\" stroke=\"" << s.color
                      << "\" stroke-width=\"" << F(s.width) << "\" stroke-linejoin=\"round\""
                      << (s.dashed ? " stroke-dasharray=\"6 4\"" : "") << "/>\n";
                } else if (area) {
                    // A band carries its own edges, y below and y2 above; a stacked layer takes
                    // the summed ones.
                    const std::vector<double> &lo = s.kind == Kind::kStack ? stacks[pi].lower[si] : s.y;
                    const std::vector<double> &hi = s.kind == Kind::kStack ? stacks[pi].upper[si] : s.y2;
                    for (auto [a, b] : DrawableRuns(c, n)) {
                        for (std::size_t i = a; i < b; ++i) d += (i == a ? "M" : "L") + F(X(s.x[i])) + " " + F(Y(hi[i]));
                        // Out along the upper edge and back along the lower one, then closed, for
                        // each run by itself. The test i-- > a compares before it decrements, so
                        // the loop also ends properly at a = 0 with an unsigned index.
                        for (std::size_t i = b; i-- > a;) d += "L" + F(X(s.x[i])) + " " + F(Y(lo[i]));
                        d += "Z";
                    }
                    if (d.empty()) continue;
                    o << "<path class=\"series area\" d=\"" << d << "\" fill=\"" << s.color << "\" fill-opacity=\""
                      << (s.kind == Kind::kBand ? "0.25" : "0.85") << "\" stroke=\"none\"/>\n";
                } else {
                    std::string bars;
                    for (std::size_t i = 0; i < n; ++i) {
                        if (!c.Drawable(i)) continue;
                        d += MarkerPath(X(s.x[i]), Y(s.y[i]), kMarker);
                        // A bar needs both ends on the axis. If one is missing or cannot be
                        // placed, the marker stands without a bar.
                        if (s.kind == Kind::kErrorBars && i < s.lo.size() && i < s.hi.size() &&
                            OnAxis(s.lo[i], ya) && OnAxis(s.hi[i], ya))
                            bars += "M" + F(X(s.x[i])) + " " + F(Y(s.lo[i])) + "V" + F(Y(s.hi[i]));
                    }
                    // The bars are written before the markers so that the markers cover them,
                    // which also keeps the inside of a marker clear.
                    if (!bars.empty())
                        o << "<path class=\"series bars\" d=\"" << bars << "\" stroke=\"" << s.color
                          << "\" stroke-width=\"1.2\" fill=\"none\"/>\n";
                    if (d.empty()) continue;
                    o << "<path class=\"series points\" d=\"" << d << "\" fill=\""
                      << (s.kind == Kind::kOpenPoints ? "#fff" : s.color) << "\" stroke=\"" << s.color
                      << "\" stroke-width=\"1.2\"/>\n";
                }
            }
        }
        o << "</g>\n";
    }

    // The baseline of the first caption line. H allows 16 units for each line, which leaves 12
    // below the last baseline.
    double y = grid_top + rows * cell_h + kXLabelSpace + 18;
    o << "<text class=\"caption\" x=\"10\" y=\"" << F(y) << "\" fill=\"#333\" font-style=\"italic\">";
    // SVG text does not wrap by itself, so each line is a tspan that goes back to x = 10 and moves
    // down 16 from the one before.
    for (std::size_t i = 0; i < caption.size(); ++i)
        o << "<tspan x=\"10\" dy=\"" << (i == 0 ? "0" : "16") << "\">" << Svg_Escape(caption[i]) << "</tspan>";
    o << "</text>\n</svg>\n";
    return o.str();
}

}  // namespace tarn_report
