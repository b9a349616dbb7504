#include "data/input_file.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "config/records.h"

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

// Reads the next line, ended by LF, CR LF, a lone CR or the end of the file.  False at the
// end of the file with nothing read.
bool NextLine(std::FILE *file, LineBuffer &line) {
    line.length = 0;
    int c = std::getc(file);
    if (c == EOF) return false;
    while (c != EOF && c != '\n' && c != '\r') {
        if (line.length < kMaxLineChars) line.text[line.length++] = static_cast<char>(c);
        c = std::getc(file);
    }
    if (c == '\r') {
        int next = std::getc(file);
        if (next != '\n' && next != EOF) std::ungetc(next, file);
    }
    line.text[line.length] = '\0';
    return true;
}

// A year as a person writes it: an optional sign and digits, nothing else.
bool PlainYear(const char *p, const char *end) {
    p = SkipBlanks(p, end);
    while (end > p && IsBlank(end[-1])) --end;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return false;
    for (; p < end; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A value as a person reads it: a plain decimal number ([sign] digits [. digits]
// [e [sign] digits]) between blanks, nothing else.  Anything else - "nan", "inf", "0x1a3",
// "312,5", an empty cell - is read by the rules of the format, which give 0 or the number
// the text starts with, and that reading is then not what the file shows.
bool PlainValue(const char *p, const char *end) {
    p = SkipBlanks(p, end);
    while (end > p && IsBlank(end[-1])) --end;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    int digits = 0;
    while (p < end && IsDigit(*p)) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        int e = 0;
        while (p < end && IsDigit(*p)) ++p, ++e;
        if (e == 0) return false;
    }
    return p == end;
}

// Whether the number in [p, end) has a digit 1..9 before its exponent.
bool NonZeroMantissa(const char *p, const char *end) {
    for (; p < end && *p != 'e' && *p != 'E'; ++p)
        if (*p >= '1' && *p <= '9') return true;
    return false;
}

// The text of a line for a message: at most 40 characters, control characters as '?'.
void ShownText(const char *p, const char *end, char (&out)[48]) {
    p = SkipBlanks(p, end);
    std::size_t n = 0;
    for (; p < end && n < 40; ++p) {
        unsigned char u = static_cast<unsigned char>(*p);
        out[n++] = (u < 0x20 || u == 0x7f) ? '?' : *p;
    }
    if (p < end) {
        out[n++] = '.';
        out[n++] = '.';
        out[n++] = '.';
    }
    out[n] = '\0';
}

// Line-by-line warnings of one file: the first few are named, the rest counted.
constexpr int kNamedLines = 5;

}  // namespace

DataLine Data_ParseLine(const char *text, std::size_t length) {
    const char *end = text + length;
    const char *comma = static_cast<const char *>(std::memchr(text, ',', length));
    DataLine line;
    line.year = ParseYear(text, comma ? comma : end);
    line.value = comma ? ParseValue(comma + 1, end) : 0.0;
    return line;
}

bool Data_MakeInputPath(const ModelSettings &s, char (&path)[kMaxInputPath + 1],
                        const char *file_name) {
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

void Data_ReadYearValues(std::FILE *file, int min_year, double (&slots)[kYearSlots],
                         const char *name) {
    LineBuffer line;
    bool header_skipped = false;
    int data_lines = 0;
    int line_no = 0;
    int odd_lines = 0;   // lines read otherwise than they show
    int stored = 0;      // lines that landed in a slot
    if (!name) name = "input file";
    while (NextLine(file, line)) {
        ++line_no;
        const char *p = line.text;
        const char *end = line.text + line.length;
        if (!header_skipped) {
            p = SkipBlanks(p, end);
            if (p == end) continue;              // blank lines before the header
            const char *word = p;
            while (p < end && !IsBlank(*p)) ++p;  // the header word
            header_skipped = true;
            const long long year = Data_ParseLine(word, static_cast<std::size_t>(p - word)).year;
            if (year >= min_year && year < static_cast<long long>(min_year) + kMaxYears) {
                char shown[48];
                ShownText(word, p, shown);
                Log_Print("### WARNING ###: %s line %d: the header \"%s\" looks like data; the "
                          "first word of a file is always skipped as its header\n",
                          name, line_no, shown);
            }
        }
        if (SkipBlanks(p, end) == end) continue;  // blank line: not a data line
        DataLine d = Data_ParseLine(p, static_cast<std::size_t>(end - p));
        long long slot = d.year - static_cast<long long>(min_year) + 1;
        if (data_lines == kMaxDataLines) {
            // Not read, by the format's limit; worth a word only when the line has a
            // model year (a title row or a header with a blank can push the last year here).
            if (slot < 1 || slot > kMaxYears) continue;
            Log_Print("### WARNING ###: %s line %d: year %lld is not read: only the first %d "
                      "data lines of a file are\n", name, line_no, d.year, kMaxDataLines);
            break;
        }
        ++data_lines;
        if (slot < 1 || slot > kMaxYears) continue;
        slots[slot] = d.value;
        ++stored;

        // The value stored is what the format's rules give; say so where that is not what
        // the line shows (a decimal comma, a semicolon, NaN, hexadecimal, an empty cell), and
        // where it cannot be a count.
        const char *comma = static_cast<const char *>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
        // A plain number read as 0 although it has a non-zero digit lies outside the range
        // of a double (1e400, 1e-400).
        const bool plain = comma && PlainYear(p, comma) && PlainValue(comma + 1, end) &&
                           !(d.value == 0.0 && NonZeroMantissa(comma + 1, end));
        if (plain && d.value >= 0.0) continue;
        ++odd_lines;
        if (odd_lines <= kNamedLines) {
            char shown[48];
            ShownText(p, end, shown);
            if (plain)
                Log_Print("### WARNING ###: %s line %d: \"%s\": a negative count\n", name, line_no,
                          shown);
            else
                Log_Print("### WARNING ###: %s line %d: \"%s\" is not \"year,number\"; read as "
                          "year %lld, value %lf\n", name, line_no, shown, d.year, d.value);
        }
    }
    if (odd_lines > kNamedLines)
        Log_Print("### WARNING ###: %s: %d more lines are read otherwise than they show\n", name,
                  odd_lines - kNamedLines);
    // A file whose lines all miss the model's years: another text encoding (UTF-16), a
    // workbook saved under a .csv name, quoted fields, or years of another period.
    if (data_lines > 0 && stored == 0)
        Log_Print("### WARNING ###: %s: none of its %d data lines has a year from %d to %d; "
                  "nothing is read from it\n", name, data_lines, min_year, min_year + kMaxYears - 1);
}

}  // namespace tarn
