// The library reads each count file as: one header word (the first run of non-blank
// characters; whatever follows it on that line is read as a data line), then up to 49
// non-blank lines "year,value" ended by LF, CR LF or a lone CR.  The year is the integer the
// text before the first comma starts with, the value the number the text after it starts
// with (0 when there is none, or when it is not finite); a year outside the 50 slots from
// the first model year is dropped, a later line for a year overwrites an earlier one, and a
// missing file counts as all zeros.  The reader below follows exactly those rules, so that
// the check shows what the library will hold, and it says wherever that differs from what
// the file shows.  tests/host holds the two readers against each other on a table of files.
#include "data_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

constexpr int kMaxDataLines = 49;
constexpr int kYearSlots = 50;
constexpr std::size_t kMaxLineChars = 4095;   // the library looks at no more of a line
constexpr std::size_t kShownLines = 5;        // line-by-line warnings per file and kind
// No surveillance series of one country reaches ten million a year (the whole world counts
// well under two million new infections a year): a larger value is a slip of the keyboard
// or a unit error, and it dominates every deviance it enters.
constexpr double kPlausibleCount = 1e7;

struct SeriesFile {
    const char *name;
    const char *label;   // column heading
};

// The incidence-method files in the order of the table.
const SeriesFile kFiles[] = {
    {"HIV.csv", "HIV"},         {"HIV_CD4_1.csv", "CD4_1"}, {"HIV_CD4_2.csv", "CD4_2"},
    {"HIV_CD4_3.csv", "CD4_3"}, {"HIV_CD4_4.csv", "CD4_4"}, {"HIVAIDS.csv", "HIV/AIDS"},
    {"AIDS.csv", "AIDS"},       {"Inf.csv", "Inf"},         {"Dead.csv", "Dead"},
    {"Dead_Und.csv", "DeadUnd"}, {"Emig.csv", "Emig"},
};
enum { kHiv, kCd4First, kCd4Last = 4, kHivAids, kAids, kFileCount = 11 };

std::string Format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *f, ...) {
    va_list a, b;
    va_start(a, f);
    va_copy(b, a);
    int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, b);
    va_end(b);
    return s;
}

std::string Fmt(const char *f, double v) { return Format(f, v); }

template <class Year>
std::string YearList(const std::vector<Year> &years) {
    std::string s;
    std::size_t shown = 0;
    for (const Year &y : years) {
        if (shown == 8) { s += ", ..."; break; }
        if constexpr (std::is_same_v<Year, std::string>) s += (s.empty() ? "" : ", ") + y;
        else s += (s.empty() ? "" : ", ") + std::to_string(y);
        ++shown;
    }
    return s;
}

// The C formatted input's white space.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Trim(const std::string &t) {
    std::size_t a = 0, b = t.size();
    while (a < b && IsBlank(t[a])) ++a;
    while (b > a && IsBlank(t[b - 1])) --b;
    return t.substr(a, b - a);
}

// A line as shown in a message: control characters and NUL made visible, long ones cut.
std::string Shown(const std::string &t) {
    std::string s;
    for (char c : t) {
        if (s.size() > 60) { s += "..."; break; }
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) s += Format("\\x%02x", u);
        else s += c;
    }
    return s;
}

// The library's year: leading blanks, a sign, the leading digits (saturating).
long long LibraryYear(const std::string &t) {
    std::size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    long long y = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        if (y < 1000000000000LL) y = y * 10 + (t[i] - '0');
    return negative ? -y : y;
}

// The year the text starts with as a person reads it, whatever its size (the library's own
// reading saturates far outside any slot, where only "outside" matters): its sign and digits
// without leading zeros.  "0" when it has no digits.
std::string YearAsWritten(const std::string &t) {
    std::size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    while (i + 1 < t.size() && t[i] == '0' && t[i + 1] >= '0' && t[i + 1] <= '9') ++i;
    std::string digits;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) digits += t[i];
    if (digits.empty() || digits == "0") return "0";
    return (negative ? "-" : "") + digits;
}

// The library's value: the decimal number the text starts with, in the "C" locale, after
// leading blanks and at most one '+'; 0 for none, for an out-of-range one and for infinity
// or NaN.  Hexadecimal is not read (the text "0x1a3" gives its leading 0).
double LibraryValue(const std::string &t) {
    std::size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    if (i < t.size() && t[i] == '+') {
        ++i;
        if (i < t.size() && t[i] == '-') return 0.0;
    }
    // The longest prefix of the form [-]digits[.digits][e[+-]digits] (a lone point or an
    // exponent without digits is not part of it), as the standard decimal conversion takes.
    std::size_t j = i;
    if (j < t.size() && t[j] == '-') ++j;
    std::size_t digits = 0;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++digits;
    if (j < t.size() && t[j] == '.') {
        std::size_t k = j + 1, frac = 0;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++frac;
        if (digits + frac > 0) j = k, digits += frac;
    }
    if (digits == 0) return 0.0;   // also "nan", "inf", "infinity" and blank
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
        std::size_t e = 0;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++e;
        if (e > 0) j = k;
    }
    const std::string number = t.substr(i, j - i);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(number.c_str(), &end);
    if (errno == ERANGE && std::fabs(v) > 1.0) return 0.0;   // overflow: from_chars fails
    if (errno == ERANGE) return 0.0;                          // underflow too
    return std::isfinite(v) ? v : 0.0;
}

// A value as a person reads it: a plain decimal number and nothing else.
bool PlainNumber(const std::string &t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t e = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++e;
        if (e == 0) return false;
    }
    return i == t.size();
}

bool PlainYear(const std::string &t) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// Collects the line-by-line warnings of one file, at most a few per kind.
class FileWarnings {
public:
    FileWarnings(std::string name, std::vector<std::string> &out, int &misread)
        : name_(std::move(name)), out_(out), misread_(misread) {}
    ~FileWarnings() {
        for (auto &[kind, more] : more_) {
            out_.push_back(name_ + ": " + std::to_string(more) + " more line(s) like the above (" +
                           kind + ")");
            if (more_misread_[kind]) ++misread_;
        }
    }
    // misread: the library's reading differs from what the line shows.  Every warning that
    // is printed counts once.
    void Line(int line_no, const std::string &kind, const std::string &text, bool misread) {
        if (++count_[kind] > static_cast<int>(kShownLines)) {
            ++more_[kind];
            more_misread_[kind] = more_misread_[kind] || misread;
            return;
        }
        if (misread) ++misread_;
        out_.push_back(name_ + " line " + std::to_string(line_no) + ": " + text);
    }
    void File(const std::string &text, bool misread) {
        if (misread) ++misread_;
        out_.push_back(name_ + ": " + text);
    }

private:
    std::string name_;
    std::vector<std::string> &out_;
    int &misread_;
    std::map<std::string, int> count_, more_;
    std::map<std::string, bool> more_misread_;
};

}  // namespace

Series Data_ReadCountFile(const fs::path &path, int first_year, std::vector<std::string> &warn,
                          int &misread) {
    Series s;
    std::ifstream in(path, std::ios::binary);
    if (!in) return s;
    s.present = true;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FileWarnings w(path.filename().string(), warn, misread);

    // Files that are not text the reader can take at all: say what they are.
    auto starts = [&](const char *magic, std::size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    const bool utf16 = starts("\xff\xfe", 2) || starts("\xfe\xff", 2) ||
                       (bytes.size() >= 4 && (bytes[1] == '\0' || bytes[0] == '\0'));
    if (starts("PK\x03\x04", 4) || starts("\xd0\xcf\x11\xe0", 4)) {
        w.File("is a spreadsheet workbook (Excel or similar), not comma-separated text; the "
               "library finds no values in it (all read as 0). Save the sheet as CSV", true);
        return s;
    }
    if (utf16) {
        w.File("is saved as UTF-16 (\"Unicode\") text; the library reads bytes, finds no year in "
               "it and reads all values as 0. Save it as CSV in UTF-8 or plain ASCII", true);
        return s;
    }

    // Lines as the library cuts them: at LF, at CR (so CR LF gives an empty line) and at
    // the end of the file.
    std::vector<std::string> lines;
    {
        std::string cur;
        bool any = false;
        for (char c : bytes) {
            any = true;
            if (c == '\n' || c == '\r') {
                lines.push_back(cur);
                cur.clear();
                any = false;
            } else if (cur.size() < kMaxLineChars) {
                cur += c;
            }
        }
        if (any) lines.push_back(cur);
    }

    std::vector<std::string> outside;   // as written: they may not fit any integer type
    std::vector<int> duplicates;
    int semicolon = 0, tab = 0, quoted = 0, first_odd = 0;
    int data_lines = 0;
    bool header_done = false;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const int line_no = static_cast<int>(li) + 1;
        std::string text = lines[li];
        bool header_rest = false;   // already said: the rest of the header line
        if (!header_done) {
            std::size_t a = 0;
            while (a < text.size() && IsBlank(text[a])) ++a;
            if (a == text.size()) continue;   // blank lines before the header
            std::size_t b = a;
            while (b < text.size() && !IsBlank(text[b])) ++b;
            const std::string header = text.substr(a, b - a);
            header_done = true;
            text = text.substr(b);
            if (LibraryYear(header) >= first_year && LibraryYear(header) < first_year + kYearSlots)
                w.Line(line_no, "header", "\"" + Shown(header) +
                       "\" looks like data, but the first word of a file is always taken as its "
                       "header: year " + std::to_string(LibraryYear(header)) +
                       " of this line is lost (read as 0)", true);
            if (Trim(text).empty()) continue;
            w.Line(line_no, "header", "the header \"" + Shown(Trim(lines[li])) +
                   "\" contains a blank: only \"" + Shown(header) + "\" is skipped and the rest, \"" +
                   Shown(Trim(text)) + "\", is read as a data line (one of the 49). Write the "
                   "header without blanks, e.g. year,count", false);
            header_rest = true;
        }
        if (Trim(text).empty()) continue;   // blank lines are not data lines
        const std::size_t comma = text.find(',');
        const std::string year_text = Trim(text.substr(0, comma));
        const std::string value_text = comma == std::string::npos ? "" : Trim(text.substr(comma + 1));
        const long long year = LibraryYear(text.substr(0, comma));
        const double value = comma == std::string::npos ? 0.0 : LibraryValue(text.substr(comma + 1));
        const bool in_slots = year >= first_year && year < first_year + kYearSlots;
        ++s.lines;
        if (data_lines == kMaxDataLines) {
            if (in_slots) {
                w.Line(line_no, "beyond 49", "year " + std::to_string(year) +
                       " comes after the 49 data lines the library reads and is not read" +
                       (s.by_year.count(static_cast<int>(year)) ? "" : " (it counts as 0)"),
                       true);
            } else if (s.lines == kMaxDataLines + 1) {
                w.File("only the first 49 data lines are read; line " + std::to_string(line_no) +
                       " and later are ignored", false);
            }
            continue;
        }
        ++data_lines;
        const std::string shown = "\"" + Shown(Trim(text)) + "\"";
        if (!first_odd && (!PlainYear(year_text) || !PlainNumber(value_text))) first_odd = line_no;
        if (!year_text.empty() && year_text[0] == '"') {
            ++quoted;
        } else if (comma == std::string::npos && text.find(';') != std::string::npos) {
            ++semicolon;
        } else if (comma == std::string::npos && text.find('\t') != std::string::npos) {
            ++tab;
        } else if (!PlainYear(year_text)) {
            if (year == 0 && year_text.find_first_of("0123456789") == std::string::npos) {
                if (!header_rest)
                    w.Line(line_no, "no year", shown + " has no year and is ignored (a title or a "
                       "second header?)", false);
            } else if (in_slots)
                w.Line(line_no, "year", shown + ": \"" + Shown(year_text) +
                       "\" is not a plain year; the library reads year " + std::to_string(year) +
                       " and value " + Fmt("%g", value) +
                       (year_text.find(';') != std::string::npos
                            ? " (semicolons and decimal commas? save with commas between "
                              "fields and points in numbers)"
                            : ""),
                       true);
            else
                w.Line(line_no, "year", shown + ": \"" + Shown(year_text) +
                       "\" is read as year " + YearAsWritten(year_text) + " and ignored", true);
        } else if (in_slots && comma == std::string::npos) {
            w.Line(line_no, "value", shown + " has no comma: its value is read as 0", true);
        } else if (in_slots && !PlainNumber(value_text)) {
            w.Line(line_no, "value", shown + ": the value \"" + Shown(value_text) +
                   "\" is read as " + Fmt("%g", value) +
                   (value_text.empty() ? " (empty cell)" : ""), true);
        } else if (in_slots && value == 0 &&
                   value_text.substr(0, value_text.find_first_of("eE")).find_first_of("123456789") !=
                       std::string::npos) {
            w.Line(line_no, "value", shown + ": the value \"" + Shown(value_text) +
                   "\" is out of range and read as 0", true);
        }
        if (!in_slots) {
            const std::string written = YearAsWritten(text.substr(0, comma));
            if (year != 0 && std::find(outside.begin(), outside.end(), written) == outside.end())
                outside.push_back(written);
            continue;
        }
        if (s.by_year.count(static_cast<int>(year))) duplicates.push_back(static_cast<int>(year));
        s.by_year[static_cast<int>(year)] = value;
        if (value < 0)
            w.Line(line_no, "negative", "negative count " + Fmt("%g", value) + " in " +
                   std::to_string(year), true);
        else if (value >= kPlausibleCount)
            w.Line(line_no, "implausible", Fmt("%g", value) + " in " + std::to_string(year) +
                   " is implausibly large for a yearly count (10 million or more)", false);
    }
    if (quoted > 0)
        w.File(std::to_string(quoted) + " of " + std::to_string(data_lines) +
               " data lines have their fields in quotes (\"1996\",\"312\"), first at line " +
               std::to_string(first_odd) + "; such a line is read as year 0 and ignored. "
               "Save the file without quotes: 1996,312", true);
    if (semicolon + tab > 0)
        w.File(std::to_string(semicolon + tab) + " of " + std::to_string(data_lines) +
               " data lines separate year and value by " +
               (semicolon >= tab ? "a semicolon" : "a tab") +
               " instead of a comma; their value is read as 0. Save the file as "
               "comma-separated text: 1996,312", true);
    if (!outside.empty())
        w.File("year(s) " + YearList(outside) + " lie outside " + std::to_string(first_year) +
               ".." + std::to_string(first_year + kYearSlots - 1) + " and are ignored", false);
    if (!duplicates.empty())
        w.File("year(s) " + YearList(duplicates) + " appear more than once; the last line counts",
               false);
    return s;
}

namespace {

struct WindowDef {
    const char *key;
    const std::optional<Window> *window;
    std::vector<int> files;   // series fitted inside the window
};

}  // namespace

DataReport Data_Check(const RunConfig &c) {
    DataReport r;
    const int first = c.FirstYear();
    const int last = c.LastYear();
    const int last_modelled = last - 1;   // results and fit cover first .. last - 1
    std::error_code ec;

    if (c.incidence != 1 && c.london.value_or(0) != 1)
        r.warnings.push_back("neither the incidence method nor the London method is enabled: "
                             "the run would only prepare the configuration");

    if (!fs::is_directory(c.input_dir, ec)) {
        r.errors.push_back("input folder " + c.input_dir.string() + " does not exist");
        return r;
    }

    std::vector<Series> series(kFileCount);
    int present = 0;
    for (int f = 0; f < kFileCount; ++f) {
        series[f] = Data_ReadCountFile(c.input_dir / kFiles[f].name, first, r.warnings, r.misread);
        if (series[f].present) ++present;
    }
    if (c.incidence == 1) {
        if (present == 0)
            r.errors.push_back("none of the input files (HIV.csv, HIV_CD4_1.csv, ...) is in " +
                               c.input_dir.string());
        for (int f = 0; f < kFileCount && present > 0; ++f)
            if (!series[f].present)
                r.warnings.push_back(std::string(kFiles[f].name) + " is missing in " +
                                     c.input_dir.string() + ": its counts are taken as zero");
    }
    if (c.london.value_or(0) == 1) {
        const bool type_on[3] = {false, c.london_aids.value_or(0) != 0,
                                 c.london_symptoms.value_or(0) != 0};
        if (!type_on[1] && !type_on[2])
            r.warnings.push_back("[london] enabled = true, but neither aids_data nor symptom_data "
                                 "is true: the London method has no data type to estimate");
        for (int t = 1; t <= 2; ++t) {
            if (!type_on[t]) continue;
            for (int band = 0; band <= 9; ++band) {
                std::string name = "HIV_CD4_LM_" + std::to_string(t) + "_" + std::to_string(band) + ".csv";
                // The band files follow the same format and the same reader.
                Series lm = Data_ReadCountFile(c.input_dir / name, first, r.warnings, r.misread);
                if (!lm.present)
                    r.warnings.push_back("London method data type " + std::to_string(t) + ": " +
                                         name + " is missing");
            }
        }
    }

    // Per file: lines, years and total within the model period.
    std::ostringstream t;
    t << "Input folder: " << c.input_dir.string() << "\n";
    t << "Model period: " << first << " to " << last << " (results for " << first << ".."
      << last_modelled << ")\n\n";
    for (int f = 0; f < kFileCount; ++f) {
        const Series &s = series[f];
        std::string line;
        if (!s.present) {
            line = Format("  %-14s missing\n", kFiles[f].name);
        } else if (s.by_year.empty()) {
            line = Format("  %-14s %2d lines, no year in the model period\n", kFiles[f].name,
                          s.lines);
        } else {
            double total = 0;
            for (auto &[y, v] : s.by_year)
                if (y <= last_modelled) total += v;
            line = Format("  %-14s %2d lines, years %d-%d, total %.0f\n", kFiles[f].name,
                          s.lines, s.by_year.begin()->first, s.by_year.rbegin()->first, total);
        }
        t << line;
    }

    const WindowDef windows[] = {
        {"hiv", &c.win_hiv, {kHiv}},
        {"cd4", &c.win_cd4, {1, 2, 3, 4}},
        {"hiv_aids", &c.win_hiv_aids, {kHivAids}},
        {"aids", &c.win_aids, {kAids}},
    };
    auto in_window = [](const std::optional<Window> &w, int y) {
        return w && y >= (*w)[0] && y <= (*w)[1];
    };

    // Per year: what the library will hold.
    t << "\n  year";
    for (const SeriesFile &f : kFiles) {
        char h[16];
        std::snprintf(h, sizeof h, " %8s", f.label);
        t << h;
    }
    t << "  fitted\n";
    for (int y = first; y <= last && last > first; ++y) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "  %4d", y);
        t << cell;
        for (int f = 0; f < kFileCount; ++f) {
            auto it = series[f].by_year.find(y);
            if (it == series[f].by_year.end()) std::snprintf(cell, sizeof cell, " %8s", "-");
            else std::snprintf(cell, sizeof cell, " %8.6g", it->second);
            t << cell;   // %8.6g never exceeds 13 characters
        }
        std::string fitted;
        if (y <= last_modelled)
            for (const WindowDef &w : windows)
                if (in_window(*w.window, y)) fitted += (fitted.empty() ? "" : " ") + std::string(w.key);
        if (y == last) fitted = "(end of period, not modelled)";
        t << "  " << fitted << "\n";
    }
    r.table = t.str();

    if (c.incidence != 1) return r;

    // Counts that must add up, year by year.
    auto value = [&](int f, int y) {
        auto it = series[f].by_year.find(y);
        return it == series[f].by_year.end() ? 0.0 : it->second;
    };
    std::vector<int> cd4_over, hivaids_over;
    for (int y = first; y <= last_modelled; ++y) {
        double hiv = value(kHiv, y), ha = value(kHivAids, y);
        double cd4 = 0;
        for (int k = kCd4First; k <= kCd4Last; ++k) cd4 += value(k, y);
        if (ha > hiv) hivaids_over.push_back(y);
        else if (cd4 > hiv - ha + 1e-9) cd4_over.push_back(y);
    }
    if (!cd4_over.empty())
        r.warnings.push_back("CD4 categories 1-4 together exceed the HIV diagnoses without AIDS "
                             "(HIV.csv minus HIVAIDS.csv) in " + YearList(cd4_over) +
                             ": the share with a CD4 count comes out above 1");
    if (!hivaids_over.empty())
        r.warnings.push_back("HIVAIDS.csv exceeds HIV.csv in " + YearList(hivaids_over) +
                             ": more diagnoses with AIDS than diagnoses");

    // Fit windows.
    int fitted_windows = 0;
    for (const WindowDef &w : windows) {
        const std::string name = std::string("[fit_windows] ") + w.key;
        if (!*w.window) continue;
        double lo = (**w.window)[0], hi = (**w.window)[1];
        if (hi < lo) {
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] is empty (last before first): the series is not fitted");
            continue;
        }
        if (hi < first || lo > last_modelled) {
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] has no modelled year (" + std::to_string(first) + ".." +
                                 std::to_string(last_modelled) + "): the series is not fitted");
            continue;
        }
        if (lo < first || hi > last_modelled)
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] reaches outside the modelled years " + std::to_string(first) +
                                 ".." + std::to_string(last_modelled) + "; only those are fitted");
        std::vector<int> no_line;
        double total = 0;
        for (int y = first; y <= last_modelled; ++y) {
            if (!in_window(*w.window, y)) continue;
            for (int f : w.files) {
                if (!series[f].present) continue;
                if (!series[f].by_year.count(y)) no_line.push_back(y);
                total += value(f, y);
            }
        }
        bool any_file = false;
        for (int f : w.files) any_file = any_file || series[f].present;
        if (!any_file || total <= 0) {
            r.warnings.push_back(name + ": no counts in the window (files missing or all zero): "
                                 "the fit sees only zeros there");
            continue;
        }
        ++fitted_windows;
        if (!no_line.empty())
            r.warnings.push_back(name + ": no data line for " + YearList(no_line) +
                                 " inside the window: those years are fitted as zero counts");
    }
    if (fitted_windows == 0)
        r.warnings.push_back("no fit window holds any data: the incidence method has nothing to fit");

    // Diagnosis-rate periods.
    if (!c.breakpoints.empty()) {
        if (c.breakpoints[0].year != first)
            r.warnings.push_back("[diagnosis_rates] breakpoints: the first period always starts at "
                                 "first_year (" + std::to_string(first) + "); " +
                                 Fmt("%g", c.breakpoints[0].year) + " is replaced");
        for (const Breakpoint &b : c.breakpoints)
            if (b.year < first || b.year > last)
                r.warnings.push_back("[diagnosis_rates] breakpoints: " + Fmt("%g", b.year) +
                                     " lies outside the model period");
    }
    if (c.spline_type.value_or(2) == 0)
        r.warnings.push_back("[incidence] spline_type = 0 evaluates no incidence curve: the model "
                             "has no infections");
    if (c.spline_type.value_or(2) == 3)
        r.warnings.push_back("[incidence] spline_type = 3 makes incidence proportional to the "
                             "number already infected, and the model starts with nobody "
                             "infected: it has no infections and fits nothing (use 2 or 1)");
    if (c.auto_fix_leading.value_or(0) == 1)
        r.warnings.push_back("[incidence] auto_fix_leading = true: the first extra leading weight "
                             "fixed at 0 is always kept (it is compared with 1e7, not with the "
                             "fit before it); only further ones are tested (likelihood ratio, "
                             "one degree of freedom). On the bundled example this raises the "
                             "deviance from 128 to 1046: compare with a run without it");
    // The AIDS stage is diagnosed at 12 a year; a larger extra rate in CD4 category 4 (a
    // mean time to diagnosis under a month) makes the equations stiff and a run very slow.
    if (c.delta4_factor.value_or(0) > 12)
        r.warnings.push_back("[diagnosis_rates] delta4_factor = " + Fmt("%g", *c.delta4_factor) +
                             " is an extra diagnosis rate of more than 12 a year (the AIDS "
                             "stage's): implausible, and it makes the run very slow");
    if (c.matrix.empty())
        r.warnings.push_back("[diagnosis_rates] matrix is not set: no diagnosis rate is estimated");
    return r;
}

}  // namespace tarn_host
