// Comma-separated tables as the tests read them: the example data sets' truth and count
// files and the result files a run writes.  A header line of column names, then one row of
// cells per line; CR LF line ends and empty lines (such as a trailing one) are tolerated.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn::test {

inline std::vector<std::string> SplitCsv(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
    return out;
}

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::size_t empty_lines = 0;  // skipped lines after the header

    // Index of a column, -1 when there is none of that name.
    int Col(const std::string &name) const {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        return -1;
    }
    // Throw rather than read past a row for a missing column or a short row.
    double Number(std::size_t row, std::size_t col) const {
        return std::stod(rows.at(row).at(col));
    }
    double Number(std::size_t row, const std::string &name) const {
        return Number(row, ColAt(name));
    }
    std::vector<double> Column(const std::string &name) const {
        const std::size_t c = ColAt(name);
        std::vector<double> v;
        for (std::size_t r = 0; r < rows.size(); ++r) v.push_back(Number(r, c));
        return v;
    }
    std::vector<double> RowNumbers(std::size_t row) const {
        std::vector<double> v;
        for (std::size_t c = 0; c < rows.at(row).size(); ++c) v.push_back(Number(row, c));
        return v;
    }

private:
    std::size_t ColAt(const std::string &name) const {
        const int c = Col(name);
        if (c < 0) throw std::out_of_range("no column " + name);
        return static_cast<std::size_t>(c);
    }
};

// An unreadable or empty file gives a table without header or rows.
inline CsvTable ReadCsvTable(const std::string &path) {
    CsvTable t;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    auto next = [&] {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    if (!next()) return t;
    t.header = SplitCsv(line);
    while (next()) {
        if (line.empty())
            ++t.empty_lines;
        else
            t.rows.push_back(SplitCsv(line));
    }
    return t;
}

}  // namespace tarn::test
