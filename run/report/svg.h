// Charts as SVG: a figure of one or more panels sharing a calendar-year axis, each panel
// with its own value axis and any mix of lines, points, intervals and stacked areas.  The
// same text serves as a file of its own and inline in the report page.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarn_report {

struct Series {
    enum class Kind {
        kLine,        // y by x; a NaN breaks the line
        kPoints,      // a marker per finite y
        kOpenPoints,  // hollow markers (observed but not fitted)
        kBand,        // the area between y (lower) and y2 (upper)
        kStack,       // stacked area: this layer's values in y, drawn on top of earlier ones
        kErrorBars,   // a marker at y with a bar from lo to hi (in y2 pairs: see lo, hi)
    };
    Kind kind = Kind::kLine;
    std::string label;      // legend text; series with the same label share one entry
    std::string color;      // CSS colour
    bool dashed = false;
    double width = 2;       // line width
    std::vector<double> x, y, y2, lo, hi;
};

struct Panel {
    std::string title;                  // above the panel (small multiples); may be empty
    std::string y_label;                // with the unit: "infections per year"
    std::vector<Series> series;
    std::vector<std::pair<double, double>> shaded;   // x ranges shaded grey (fit windows)
    std::string shaded_label;           // legend text of the shading
    bool from_zero = true;              // counts start at 0
    bool percent = false;               // tick labels with "%"
};

struct Figure {
    std::string id;                     // file name stem and HTML id: "incidence"
    std::string title;                  // "New HIV infections per year"
    std::string caption;                // one line of what it shows
    std::string x_label = "Year";
    std::vector<Panel> panels;
    int columns = 1;                    // panels per row
    bool legend_by_panel = false;       // a legend row per panel (panels with series of their own)
    int width = 720;                    // pixels (fits an A4 page at 96 dpi)
    int panel_height = 260;
};

// The figure as a complete SVG document (root element with xmlns).  Series paths carry
// class "series", axis titles class "axis-label", the plotting area of each panel a rect of
// class "plot-area" and the legend the group class "legend"; text is escaped.
std::string Svg_Render(const Figure &f);

// Text made safe for XML and HTML content and attribute values.
std::string Svg_Escape(const std::string &s);

}  // namespace tarn_report
