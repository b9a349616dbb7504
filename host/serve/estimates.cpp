/*
 * Turns the main fit's CSV into one YearEstimate per usable row, in file order. Columns are found
 * by their header names, so their position and any extra columns do not matter. A missing or
 * unreadable file, or a header lacking one of the three names, gives an empty list rather than an
 * error.
 */
#include "estimates.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "workspace.h"

namespace tarn_serve {
namespace {

std::vector<std::string> Cells(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) out.push_back(cell);
    return out;
}

int Column(const std::vector<std::string> &header, const char *name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::vector<YearEstimate> Estimates_Read(const std::filesystem::path &results) {
    std::vector<YearEstimate> out;
    std::string text;
    const std::filesystem::path file = Workspace_FileIn(results, "Result_main.csv");
    if (file.empty() || !Workspace_Read(file, text, 16u << 20)) return out;
    std::stringstream ss(text);
    std::string line;
    if (!std::getline(ss, line)) return out;
    // With Windows line ends the last header cell would otherwise be "N_Und\r" and match no name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> header = Cells(line);
    const int cy = Column(header, "year"), ci = Column(header, "N_Inf_M"), cu = Column(header, "N_Und");
    if (cy < 0 || ci < 0 || cu < 0) return out;
    // The cells a row must have to be indexed below: columns 0, 3 and 5 need 6. Shorter rows, such
    // as blank lines, are skipped.
    const std::size_t need = static_cast<std::size_t>(std::max(cy, std::max(ci, cu))) + 1;
    while (std::getline(ss, line)) {
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < need) continue;
        YearEstimate e;
        // Text that is no number reads as 0; a '\r' after the last number ends the parse
        // harmlessly.
        e.year = std::atoi(cells[cy].c_str());
        e.infections = std::strtod(cells[ci].c_str(), nullptr);
        e.undiagnosed = std::strtod(cells[cu].c_str(), nullptr);
        out.push_back(e);
    }
    return out;
}

}  // namespace tarn_serve
