// The report page: one self-contained HTML file with the charts inline as SVG, the tables
// of the run and its notes.  No script, no font or image fetched from anywhere (a content
// security policy forbids it); laid out to print on A4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_files.h"
#include "svg.h"

namespace tarn_report {

struct PageInput {
    const RunFiles *run = nullptr;
    // The run's charts, then those of the pooling from pool_from on and those of the data's
    // adjustments from adjust_from on (each index figures.size() when there are none).
    std::vector<Figure> figures;
    std::vector<std::string> svgs;        // Svg_Render of each figure
    std::size_t pool_from = SIZE_MAX, adjust_from = SIZE_MAX;
    std::vector<std::string> problems;    // malformed files and what they leave out
    std::vector<std::string> notes;       // absent files and what they leave out
    std::string generator;                // "tarn 1.3.0"
    std::string written;                  // date and time of writing
};

std::string Page_Html(const PageInput &in);

// The style sheet of the page, for other pages drawn in the same look (the selection report,
// the preparation's page).
const char *Page_Style();

}  // namespace tarn_report
