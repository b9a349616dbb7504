/*
 * Turns comma-separated text into tables of doubles and refuses a ragged or non-numeric line with
 * a message that says where it stands. Both public readers open the file through Open and pass the
 * stream to ReadTable, which finds the header and then takes rows until its input or block ends. A
 * row is first parsed in place; if that does not yield a full row, Split and Number go over the
 * same line again and either accept it or supply the error. For a file of blocks one stream and
 * one line counter are carried from call to call, so reported line numbers count from the top of
 * the file.
 */
#include "table.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace tarn_report {

// With duplicate column names the leftmost one wins.
int Table::Column(const std::string &column) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == column) return static_cast<int>(i);
    return -1;
}

std::vector<double> Table::Values(const std::string &column) const {
    std::vector<double> v;
    int c = Column(column);
    if (c < 0) return v;
    v.reserve(rows.size());
    // The index is not checked per row: it relies on every row being as wide as columns, which
    // ReadTable enforces before it stores a row.
    for (const std::vector<double> &r : rows) v.push_back(r[c]);
    return v;
}

namespace {

// Empty cells are kept, so "1,,2" gives three cells and "1,2," gives three with the last one
// empty. An empty line would still give one cell. Quotes have no special meaning.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return cells;
}

// A whole cell as a number, surrounding blanks allowed; false for anything else.
bool Number(const std::string &cell, double &v) {
    const char *s = cell.c_str();
    char *end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    // strtod consumed nothing: the cell is empty, blank or starts with something that is not a
    // number.
    if (end == s) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

// Quotes a cell for an error message, cut to 40 characters so that a damaged line cannot flood it.
std::string Shown(const std::string &cell) {
    return cell.size() > 40 ? "\"" + cell.substr(0, 40) + "...\"" : "\"" + cell + "\"";
}

// One table from in: a header, then rows up to the end, or in a file of blocks up to the
// first empty line after the header.  line_no counts the lines read so far.
bool ReadTable(std::istream &in, Table &out, bool block, long &line_no, std::string &error) {
    std::string line;
    bool header = false;
    // Fetches the next non-empty line into line. It sees header by reference: until that is set,
    // empty lines are skipped even in block mode, so extra blank lines between blocks do no harm;
    // afterwards one empty line ends the block.
    auto next = [&]() {
        while (std::getline(in, line)) {
            ++line_no;
            // The file is opened in binary and getline removes only the LF. The CR has to go
            // before the emptiness test, or a blank CR LF line would not count as empty.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) return true;
            if (block && header) return false;   // the end of this block
        }
        return false;
    };
    if (!next()) {
        error = out.name + ": the file is empty (no header line)";
        return false;
    }
    header = true;
    out.columns = Split(line);
    for (const std::string &c : out.columns)
        if (c.empty()) {
            error = out.name + ", line " + std::to_string(line_no) +
                    ": the header has an empty column name";
            return false;
        }
    while (next()) {
        // The common cell (a number as the library writes it) is read in place; anything
        // else goes through the full check below, which also names what is wrong.
        std::vector<double> row;
        row.reserve(out.columns.size());
        const char *p = line.data(), *end = line.data() + line.size();
        bool plain = true;
        while (plain) {
            const char *comma = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
            const char *cell_end = comma ? comma : end;
            double v = 0;
            const auto [stop, ec] = std::from_chars(p, cell_end, v);
            // An empty cell, a leading blank or a plus sign makes from_chars fail or stop early,
            // and a cell beyond the header's width is refused here too; each sends the line to the
            // slower check.
            if (ec != std::errc() || stop != cell_end || row.size() == out.columns.size()) plain = false;
            else row.push_back(v);
            if (!comma) break;
            p = comma + 1;
        }
        // A line with too few cells can still be plain, so the width is tested as well; such a
        // line falls through to get its error message.
        if (plain && row.size() == out.columns.size()) {
            out.rows.push_back(std::move(row));
            continue;
        }
        std::vector<std::string> cells = Split(line);
        if (cells.size() != out.columns.size()) {
            error = out.name + ", line " + std::to_string(line_no) + ": " +
                    std::to_string(cells.size()) + " values where the header names " +
                    std::to_string(out.columns.size()) + " columns" +
                    (cells.size() < out.columns.size() ? " (the file may be cut short)" : "");
            return false;
        }
        // The fast attempt may have left some values behind. For "1, 2,3" it stored 1 and stopped
        // at " 2"; assign discards that and makes room for all three cells.
        row.assign(cells.size(), 0.0);
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (!Number(cells[i], row[i])) {
                error = out.name + ", line " + std::to_string(line_no) + ", column " +
                        out.columns[i] + ": " + Shown(cells[i]) + " is not a number";
                return false;
            }
        out.rows.push_back(std::move(row));
    }
    // getline ends the loop in the same way at the end of the file and on a read error; only bad()
    // tells them apart, so that a partial read is not taken for a whole table.
    if (in.bad()) {
        error = out.name + ": reading failed after line " + std::to_string(line_no);
        return false;
    }
    if (out.rows.empty()) {
        error = out.name + (block ? ", line " + std::to_string(line_no) + ": a table with a header but no rows"
                                  : ": the file has a header but no rows");
        return false;
    }
    return true;
}

bool Open(const fs::path &file, std::ifstream &in, std::string &error) {
    in.open(file, std::ios::binary);
    if (in) return true;
    error = file.filename().string() + ": cannot be opened (" + std::strerror(errno) + ")";
    return false;
}

}  // namespace

// The name is set before reading because ReadTable builds its messages from it. After a failure
// out may hold the rows read so far, so go by the return value.
bool Table_Read(const fs::path &file, Table &out, std::string &error) {
    out = Table{};
    out.name = file.filename().string();
    std::ifstream in;
    long line_no = 0;
    return Open(file, in, error) && ReadTable(in, out, false, line_no, error);
}

bool Table_ReadBlocks(const fs::path &file, std::vector<Table> &out, std::string &error) {
    out.clear();
    std::ifstream in;
    if (!Open(file, in, error)) return false;
    long line_no = 0;
    // ReadTable consumes the empty line that closes a block, so the stream now stands at the next
    // header, at further blank lines or at the end.
    while (in.peek() != std::char_traits<char>::eof()) {
        Table t;
        t.name = file.filename().string();
        if (!ReadTable(in, t, true, line_no, error)) {
            // Empty lines at the end of the file close the last block; they open no other.
            if (t.columns.empty() && !out.empty() && !in.bad()) return true;
            return false;
        }
        out.push_back(std::move(t));
    }
    // Reached with no tables only for a file of zero bytes, where the loop body never ran; a file
    // of blank lines fails inside ReadTable.
    if (out.empty()) {
        error = file.filename().string() + ": the file is empty (no header line)";
        return false;
    }
    return true;
}

// The order of names decides which one is reported when several are absent.
std::string Table_Missing(const Table &t, const std::vector<std::string> &names) {
    for (const std::string &n : names)
        if (!t.Has(n)) return n;
    return "";
}

}  // namespace tarn_report
