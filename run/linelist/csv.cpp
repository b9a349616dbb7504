/*
 * Reads delimited text in blocks of 64 KiB and hands out one row of cells at a time. Open has to
 * succeed first: it sets up the stream and the buffer, takes the header line and settles the
 * separator from it. Each Next then gets a line from ReadLine and has Split unquote it, which
 * calls ReadLine again while a quote is open. The cells of a row share one string, which the next
 * row overwrites.
 */
#include "csv.h"

#include <cerrno>
#include <cstring>

namespace tarn_linelist {

namespace {
constexpr std::size_t kBuffer = 1 << 16;
// A row longer than this is not a line list's row; stopping keeps a file without line ends
// (or a quote never closed) from filling the memory.
constexpr std::size_t kMaxRow = 1 << 20;
}  // namespace

char Csv_DetectSeparator(std::string_view header) {
    std::size_t commas = 0, semis = 0;
    // A doubled quote flips this twice and so leaves it as it was.
    bool quoted = false;
    for (char ch : header) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted && ch == ',') ++commas;
        else if (!quoted && ch == ';') ++semis;
    }
    // A tie goes to the comma, which also covers a header of a single column.
    return semis > commas ? ';' : ',';
}

CsvReader::~CsvReader() {
    if (f_) std::fclose(f_);
}

bool CsvReader::ReadLine(std::string &line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == len_) {
            if (eof_) return any;
            len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
            pos_ = 0;
            // A short read means the end of the file or a failure; both stop further reads, and
            // error_ lets Next tell them apart.
            if (len_ < buf_.size()) {
                eof_ = true;
                if (std::ferror(f_)) error_ = true;
            }
            // Text after the last line end still counts as a line, because any is set by then; a
            // file that ends in a line end gives no extra empty one.
            if (len_ == 0) return any;
        }
        const char *start = buf_.data() + pos_;
        const void *nl = std::memchr(start, '\n', len_ - pos_);
        const std::size_t n = nl ? static_cast<const char *>(nl) - start : len_ - pos_;
        line.append(start, n);
        any = true;
        pos_ += n;
        // Returns without having met the line end; the size above kMaxRow, by one buffer at most,
        // is what tells the caller.
        if (line.size() > kMaxRow) return true;
        if (nl) {
            ++pos_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    }
}

bool CsvReader::Open(const std::string &path, std::string &error) {
    path_ = path;
    f_ = std::fopen(path.c_str(), "rb");
    if (!f_) {
        error = path + ": cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    buf_.resize(kBuffer);
    if (!ReadLine(line_)) {
        error = path + ": is empty (no header line)";
        return false;
    }
    // Removed before the split, or the mark would become part of the first column's name.
    if (line_.size() >= 3 && line_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_.erase(0, 3);
    sep_ = Csv_DetectSeparator(line_);
    std::vector<std::string_view> fields;
    if (!Split(fields, error)) {
        error = path + ": header: " + error;
        return false;
    }
    for (std::string_view v : fields) header_.emplace_back(v);
    return true;
}

// Splits line_ (which may grow by the following physical lines while a quote is open) into
// cells_, one cell after another, with ends_ marking where each ends.
bool CsvReader::Split(std::vector<std::string_view> &fields, std::string &error) {
    cells_.clear();
    ends_.clear();
    fields.clear();
    bool quoted = false, was_quoted = false;
    std::size_t i = 0;
    for (;;) {
        if (i == line_.size()) {
            if (!quoted) break;
            // A line end inside quotes belongs to the cell.
            std::string more;
            if (!ReadLine(more) || line_.size() > kMaxRow) {
                error = "a quoted cell is not closed";
                return false;
            }
            // The line end put back is always \n, since ReadLine has dropped it and a \r before
            // it. The index i still stands at the old end, so the \n is the next character read
            // into the cell.
            line_ += '\n';
            line_ += more;
            continue;
        }
        const char ch = line_[i++];
        if (quoted) {
            if (ch == '"') {
                if (i < line_.size() && line_[i] == '"') {
                    cells_ += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cells_ += ch;
            }
        } else if (ch == '"' && !was_quoted) {
            // Quoting opens once per cell: a quote after the closing one is kept as text, so "a"b"
            // reads as ab".
            quoted = was_quoted = true;
        } else if (ch == sep_) {
            ends_.push_back(cells_.size());
            was_quoted = false;
        } else {
            cells_ += ch;
        }
    }
    ends_.push_back(cells_.size());
    std::size_t from = 0;
    // The views are made only now because cells_ may move in memory while it grows. For a,"b;c"
    // split at commas, cells_ is ab;c and ends_ is 1, 4.
    for (std::size_t e : ends_) {
        fields.emplace_back(cells_.data() + from, e - from);
        from = e;
    }
    return true;
}

bool CsvReader::Next(std::vector<std::string_view> &fields, std::string &error) {
    // Cleared so that false with an empty error can only mean the end of the file.
    error.clear();
    for (;;) {
        if (!ReadLine(line_)) {
            if (error_) error = path_ + ": cannot be read";
            return false;
        }
        if (line_.size() > kMaxRow) {
            // The row is not counted yet, hence the + 1.
            error = path_ + ": row " + std::to_string(row_ + 1) + ": longer than 1 MiB";
            return false;
        }
        if (line_.find_first_not_of(" \t") == std::string::npos) continue;
        ++row_;
        if (!Split(fields, error)) {
            error = path_ + ": row " + std::to_string(row_) + ": " + error;
            return false;
        }
        return true;
    }
}

}  // namespace tarn_linelist
