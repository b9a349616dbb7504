/*
 * Reads the main-fit and bootstrap tables of every folder into memory, checks that they line up,
 * and then writes the pooled files one after another, so a failure part-way leaves the earlier
 * ones on disk. The first folder's Result_CI.csv serves for its header, which names the quantities
 * that get limits. Main tables are joined by row and column index, which the checks on headers and
 * years allow, while bootstrap rows are grouped by the value of their year. A failure travels up
 * as false with a text in `error`.
 */
#include "pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "combine.h"
#include "percentile.h"

namespace tarn_host {

namespace {

namespace fs = std::filesystem;

// A numeric CSV file. ReadTable accepts a row when it has as many cells as the header, so an index
// from Column is valid in each row.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
};

// Splits at bare commas, with no quoting. An empty cell in the middle is kept ("a,,b" gives three
// cells), but one after a final comma is dropped ("a,b," gives two), as getline finds nothing left
// to read.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) out.push_back(cell);
    return out;
}

// Appends to `t`, so it expects an empty table; after a failure `t` may hold the rows read so far.
// A file with just a header succeeds with no rows.
bool ReadTable(const fs::path &file, Table &t, std::string &error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        error = file.string() + " is empty";
        return false;
    }
    // The file is opened in binary mode, so a CRLF ending leaves its '\r' here; kept, it would
    // become part of the last column's name and defeat the comparisons by name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    t.header = Split(line);
    for (long long n = 2; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> cells = Split(line);
        if (cells.size() != t.header.size()) {
            error = file.string() + ": line " + std::to_string(n) + " has " + std::to_string(cells.size()) +
                    " cells, the header " + std::to_string(t.header.size());
            return false;
        }
        std::vector<double> row(cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            char *end = nullptr;
            row[i] = std::strtod(cells[i].c_str(), &end);
            // The first test catches an empty cell, the second trailing text such as "12abc". The
            // third refuses "nan", "inf" and overflowing numbers, which strtod accepts; a NaN
            // would break the ordering that the sort and the maps keyed by year and run rely on.
            if (end == cells[i].c_str() || *end != '\0' || !std::isfinite(row[i])) {
                error = file.string() + ": line " + std::to_string(n) + ", column " + t.header[i] + ": \"" +
                        cells[i].substr(0, 40) + "\" is not a number";
                return false;
            }
        }
        t.rows.push_back(std::move(row));
    }
    return true;
}

// Returns the first match when a name occurs twice, and -1 when there is none.
int Column(const Table &t, const std::string &name) {
    for (size_t i = 0; i < t.header.size(); ++i)
        if (t.header[i] == name) return static_cast<int>(i);
    return -1;
}

bool WriteText(const fs::path &file, const std::string &text, std::string &error) {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + file.string();
    return ok;
}

std::string Joined(const std::vector<std::string> &cells) {
    std::string s;
    for (size_t i = 0; i < cells.size(); ++i) s += (i ? "," : "") + cells[i];
    return s + "\n";
}

}  // namespace

bool Adjust_PoolResults(const std::vector<fs::path> &folders, const fs::path &out, std::string &error) {
    // One data set has no spread between main fits, which the between variance needs.
    if (folders.size() < 2) {
        error = "pooling needs the results of two completed data sets or more";
        return false;
    }
    std::vector<Table> mains(folders.size()), boots(folders.size());
    Table ci;
    for (size_t m = 0; m < folders.size(); ++m) {
        if (!ReadTable(folders[m] / "Result_main.csv", mains[m], error) ||
            !ReadTable(folders[m] / "Result_BS.csv", boots[m], error))
            return false;
        // The bootstrap header is held to the first main header as well, so one column index
        // serves both kinds of table in all folders.
        if (mains[m].header != mains[0].header || mains[m].rows.size() != mains[0].rows.size() ||
            boots[m].header != mains[0].header) {
            error = folders[m].string() + ": its results do not have the columns and years of " + folders[0].string();
            return false;
        }
        for (size_t r = 0; r < mains[m].rows.size(); ++r)
            if (mains[m].rows[r][1] != mains[0].rows[r][1]) {
                error = folders[m].string() + ": its years are not those of " + folders[0].string();
                return false;
            }
    }
    // The quantities with limits are those of a single run's Result_CI.csv.
    if (!ReadTable(folders[0] / "Result_CI.csv", ci, error)) return false;
    const Table &first = mains[0];
    // The steps below take the run from column 0 and the year from column 1 by position.
    if (Column(first, "year") != 1 || first.header.empty() || first.header[0] != "run") {
        error = (folders[0] / "Result_main.csv").string() + ": the first columns are not run and year";
        return false;
    }
    const double n_sets = static_cast<double>(folders.size());

    // The point estimate: the mean over the data sets, column by column.
    std::string text = Joined(first.header);
    char cell[64];
    for (size_t r = 0; r < first.rows.size(); ++r) {
        text += "0";
        for (size_t c = 1; c < first.header.size(); ++c) {
            double mean = 0;
            // Each value is divided before it is added: 10 and 13 from two data sets give 5 + 6.5
            // = 11.5. The year is printed from the first table instead, so this rounding cannot
            // touch it.
            for (const Table &t : mains) mean += t.rows[r][c] / n_sets;
            std::snprintf(cell, sizeof cell, ",%lf", c == 1 ? first.rows[r][1] : mean);
            text += cell;
        }
        text += "\n";
    }
    if (!WriteText(out / "Result_main.csv", text, error)) return false;

    // The limits: per year and quantity, the pooled runs' values at the single run's ranks.
    std::vector<std::string> quantities;
    // After run and year the columns come in pairs, lower limit then upper, hence the step of 2.
    // "N_Und_lcl" yields the quantity "N_Und".
    for (size_t c = 2; c + 1 < ci.header.size(); c += 2) {
        const std::string &h = ci.header[c];
        if (h.size() < 4 || h.compare(h.size() - 4, 4, "_lcl") != 0) {
            error = (folders[0] / "Result_CI.csv").string() + ": column " + h + " is not a lower limit";
            return false;
        }
        quantities.push_back(h.substr(0, h.size() - 4));
    }
    std::vector<int> columns;
    for (const std::string &q : quantities) {
        const int c = Column(first, q);
        if (c < 0) {
            error = (folders[0] / "Result_BS.csv").string() + " has no column " + q;
            return false;
        }
        columns.push_back(c);
    }
    std::map<double, std::vector<std::vector<double>>> by_year;  // year -> quantity -> values
    size_t runs = 0;
    for (const Table &t : boots) {
        for (const auto &row : t.rows) {
            auto &values = by_year[row[1]];
            // Makes one empty list per quantity on a year's first row and changes nothing on later
            // rows.
            values.resize(columns.size());
            for (size_t q = 0; q < columns.size(); ++q) values[q].push_back(row[columns[q]]);
        }
    }
    // The earliest year sets the expected number of runs. It stays 0 when there are no bootstrap
    // rows or no quantities, and stopping there is what lets the loop below use second[0].
    if (!by_year.empty()) runs = by_year.begin()->second.empty() ? 0 : by_year.begin()->second[0].size();
    if (runs == 0) {
        error = "the completed data sets have no bootstrap runs to pool";
        return false;
    }
    text = Joined(ci.header);
    for (const auto &row : first.rows) {
        auto it = by_year.find(row[1]);
        if (it == by_year.end() || it->second[0].size() != runs) {
            error = "the bootstrap runs of the completed data sets do not cover every year alike";
            return false;
        }
        std::snprintf(cell, sizeof cell, "%zu,%lf", runs, row[1]);
        text += cell;
        for (std::vector<double> &v : it->second) {
            // Each quantity is sorted on its own, so the two limits of a year need not come from
            // the same runs. With 250 pooled values the ranks are 7 and 244, that is v[6] and
            // v[243], ranks counting from 1.
            std::sort(v.begin(), v.end());
            std::snprintf(cell, sizeof cell, ",%lf,%lf", v[Percentile_Rank(runs, 0.025) - 1],
                          v[Percentile_Rank(runs, 0.975) - 1]);
            text += cell;
        }
        text += "\n";
    }
    if (!WriteText(out / "Result_CI.csv", text, error)) return false;

    // The pooled runs themselves, numbered 1 .. n data set after data set: the limits at any
    // level (the packages' estimates tables) come from them as from a single run's.
    text = Joined(first.header);
    size_t offset = 0;
    for (const Table &t : boots) {
        std::map<double, size_t> number;  // the data set's run -> its number in the pool
        // The first pass collects the distinct run ids and the second numbers them in ascending
        // order, closing gaps. Runs 1, 2, 4 of one data set become 1, 2, 3, and runs 1, 2 of the
        // next become 4, 5. All years of a run share its number.
        for (const auto &row : t.rows) number.emplace(row[0], 0);
        size_t k = offset;
        for (auto &[run, n] : number) n = ++k;
        for (const auto &row : t.rows) {
            text += std::to_string(number[row[0]]);
            for (size_t c = 1; c < row.size(); ++c) {
                std::snprintf(cell, sizeof cell, ",%lf", row[c]);
                text += cell;
            }
            text += "\n";
        }
        offset = k;
    }
    if (!WriteText(out / "Result_BS.csv", text, error)) return false;

    // How much of the pooled variance the imputation adds, per year, for the estimates the
    // report shows: Rubin's within variance W (the mean over the data sets of the variance of
    // each one's bootstrap runs), between variance B (of their main fits) and the fraction of
    // missing information (1 + 1/M) B / T.
    const char *shown[] = {"N_Inf_M", "N_Und"};
    // A shown quantity that the tables lack is left out of the file without an error.
    std::vector<std::pair<std::string, int>> pooled;
    for (const char *q : shown)
        if (const int c = Column(first, q); c >= 0) pooled.emplace_back(q, c);
    text = "sets,year";
    for (const auto &[name, c] : pooled) text += "," + name + "_within," + name + "_between," + name + "_fmi";
    text += "\n";
    // Row indices per data set and year, so the variances below need no search through the
    // bootstrap tables.
    std::vector<std::map<double, std::vector<size_t>>> rows_of_year(folders.size());
    for (size_t m = 0; m < folders.size(); ++m)
        for (size_t i = 0; i < boots[m].rows.size(); ++i) rows_of_year[m][boots[m].rows[i][1]].push_back(i);
    for (size_t r = 0; r < first.rows.size(); ++r) {
        const double year = first.rows[r][1];
        std::snprintf(cell, sizeof cell, "%zu,%lf", folders.size(), year);
        text += cell;
        for (const auto &[name, c] : pooled) {
            std::vector<double> estimates, variances;
            for (size_t m = 0; m < folders.size(); ++m) {
                estimates.push_back(mains[m].rows[r][c]);
                const std::vector<size_t> &rows = rows_of_year[m][year];
                double sum = 0, sum2 = 0;
                for (size_t i : rows) sum += boots[m].rows[i][c];
                // The guards on n avoid dividing by zero when a data set has no run, or a single
                // one, for the year; its variance then counts as 0. Runs of 4, 6 and 8 give mean
                // 6, squares summing to 8 and variance 4.
                const double n = static_cast<double>(rows.size()), mean = n > 0 ? sum / n : 0;
                for (size_t i : rows) sum2 += (boots[m].rows[i][c] - mean) * (boots[m].rows[i][c] - mean);
                variances.push_back(n > 1 ? sum2 / (n - 1) : 0);
            }
            const RubinEstimate e = Adjust_CombineRubin(estimates, variances, 0.95);
            // With M = 5, W = 4 and B = 1 the imputation adds 1.2 to a total of 5.2, a fraction of
            // about 0.23.
            const double added = (1 + 1 / n_sets) * e.between;
            std::snprintf(cell, sizeof cell, ",%lf,%lf,%lf", e.within, e.between, e.total > 0 ? added / e.total : 0.0);
            text += cell;
        }
        text += "\n";
    }
    if (!WriteText(out / "Result_pool.csv", text, error)) return false;

    text.clear();
    for (const fs::path &f : folders) {
        std::error_code ec;
        const fs::path a = fs::absolute(f, ec);
        // Falls back on the path as given when it cannot be made absolute. The normalising works
        // on the text alone: "." and ".." go, symlinks stay.
        text += (ec ? f : a).lexically_normal().string() + "\n";
    }
    return WriteText(out / "pooled-folders.txt", text, error);
}

}  // namespace tarn_host
