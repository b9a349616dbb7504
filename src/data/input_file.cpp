#include "data/input_file.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "config/run_state.h"

namespace tarn {
namespace {

// The characters the C formatted input treats as white space, in the "C" locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *SkipBlanks(const char *p, const char *end) {
    while (p < end && IsBlank(*p)) ++p;
    return p;
}

// A year far outside any slot; digits beyond it no longer change the outcome.
constexpr long long kYearSaturation = 1000000000000LL;

long long ParseYear(const char *p, const char *end) {
    p = SkipBlanks(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        ++p;
    }
    long long year = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        if (year < kYearSaturation) year = year * 10 + (*p - '0');
    }
    return negative ? -year : year;
}

double ParseValue(const char *p, const char *end) {
    p = SkipBlanks(p, end);
    // from_chars reads the decimal point whatever the process locale, but knows no '+'.
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') return 0.0;
    }
    double value = 0.0;
    auto [stop, error] = std::from_chars(p, end, value, std::chars_format::general);
    (void)stop;
    // Out of range, no number, or an infinity/NaN spelled out: a malformed count reads as 0,
    // never as a value that would poison every deviance it enters.
    if (error != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

// One line of the file; the characters past kMaxLineChars are consumed but not kept.
struct LineBuffer {
    char text[kMaxLineChars + 1];
    std::size_t length;
};

// Reads the next line, ended by LF, CR or the end of the file (so CR LF yields a line and a
// blank one).  False at the end of the file with nothing read.
bool NextLine(std::FILE *file, LineBuffer &line) {
    line.length = 0;
    int c = std::getc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && c != '\r') {
        if (line.length < kMaxLineChars) line.text[line.length++] = static_cast<char>(c);
        c = std::getc(file);
    }
    line.text[line.length] = '\0';
    return true;
}

}  // namespace

DataLine Data_ParseLine(const char *text, std::size_t length) {
    const char *end = text + length;
    const char *comma = static_cast<const char *>(std::memchr(text, ',', length));
    DataLine line;
    line.year = ParseYear(text, comma ? comma : end);
    line.value = comma ? ParseValue(comma + 1, end) : 0.0;
    return line;
}

bool Data_MakeInputPath(char (&path)[kMaxInputPath + 1], const char *file_name) {
    const ModelSettings &s = Settings();
    std::size_t dir_length = strnlen(s.input_data_path, sizeof s.input_data_path);
    std::size_t name_length = std::strlen(file_name);
    if (dir_length + name_length > static_cast<std::size_t>(kMaxInputPath)) {
        path[0] = '\0';
        Log_Print("### WARNING ###: the path of input file %s is longer than %d characters; "
                  "the file is treated as missing\n",
                  file_name[0] == '/' ? file_name + 1 : file_name, kMaxInputPath);
        return false;
    }
    std::memcpy(path, s.input_data_path, dir_length);
    std::memcpy(path + dir_length, file_name, name_length);
    path[dir_length + name_length] = '\0';
    return true;
}

void Data_ReadYearValues(std::FILE *file, int min_year, double (&slots)[kYearSlots]) {
    LineBuffer line;
    bool header_skipped = false;
    int data_lines = 0;
    while (data_lines < kMaxDataLines && NextLine(file, line)) {
        const char *p = line.text;
        const char *end = line.text + line.length;
        if (!header_skipped) {
            p = SkipBlanks(p, end);
            if (p == end) continue;              // blank lines before the header
            while (p < end && !IsBlank(*p)) ++p;  // the header word
            header_skipped = true;
        }
        if (SkipBlanks(p, end) == end) continue;  // blank line: not a data line
        DataLine d = Data_ParseLine(p, static_cast<std::size_t>(end - p));
        ++data_lines;
        long long slot = d.year - static_cast<long long>(min_year) + 1;
        if (slot >= 1 && slot <= kMaxYears) slots[slot] = d.value;
    }
}

}  // namespace tarn
