// The report page: one self-contained HTML file with the charts inline as SVG, the tables
// of the run and its notes.  No script, no font or image fetched from anywhere (a content
// security policy forbids it); laid out to print on A4.
#pragma once

#include <string>
#include <vector>

#include "run_files.h"
#include "svg.h"

namespace tarn_report {

struct PageInput {
    const RunFiles *run = nullptr;
    std::vector<Figure> figures;
    std::vector<std::string> svgs;        // Svg_Render of each figure
    std::vector<std::string> problems;    // malformed files and what they leave out
    std::vector<std::string> notes;       // absent files and what they leave out
    std::string generator;                // "tarn 1.3.0"
    std::string written;                  // date and time of writing
};

std::string Page_Html(const PageInput &in);

// The style sheet of the page, for other pages drawn in the same look (the selection report).
const char *Page_Style();

}  // namespace tarn_report
