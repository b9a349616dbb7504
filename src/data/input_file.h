// Reading the yearly input files: path building and the one line reader shared by the
// surveillance files and the London-method band files.
//
// Every input file is a header followed by lines "year,value".  The reader is written for
// files that come from spreadsheets and hand edits, so it accepts LF, CR LF and lone CR line
// ends, blank lines, trailing blanks and a missing final newline, and it never writes past a
// buffer whatever the file holds (binary data, NUL bytes, lines of any length).
#pragma once

#include <cstddef>
#include <cstdio>

#include "config/records.h"

namespace tarn {

inline constexpr int kMaxDataLines = 49;      // data lines read from one file
inline constexpr int kMaxInputPath = 259;     // characters of a full input path
inline constexpr int kMaxLineChars = 4095;    // characters of a line that are looked at

// One data line as read: the year as the C atoi would give it (leading blanks, sign,
// leading digits; 0 without digits; saturated far beyond any slot rather than overflowing)
// and the value as atof would give it in the "C" locale (0 when malformed or not finite).
struct DataLine {
    long long year;
    double value;
};

// Parses "year,value" from text[0..length); the value text is everything after the first
// comma, so trailing blanks, a CR or a second comma do not disturb the number before them.
DataLine Data_ParseLine(const char *text, std::size_t length);

// Builds the input_data_path of s followed directly by file_name (which starts with "/").  A path
// longer than 259 characters is not truncated into the name of some other file: a warning
// naming the file is logged and false returned, and the caller treats the file as missing.
bool Data_MakeInputPath(const ModelSettings &s, char (&path)[kMaxInputPath + 1],
                        const char *file_name);

// Reads an opened input file into slots[1..50], slot r being the year min_year + r - 1.
// The header (the first run of non-blank characters) is skipped; then at most 49 data lines
// are read, each stored when its year has a slot, a later line for a year overwriting an
// earlier one.  Blank lines are not data lines: they are skipped and not counted, as the
// header and line ends of the format already allow any white space between lines.  Text
// after the header word on the header line is read as a data line.  Slots without a line
// are left as they are (callers clear them first).
//
// Beyond the format's rules, a stored line whose year or value is not a plain number (a
// decimal comma, a semicolon, "nan", hexadecimal, an empty cell, text) is reported with a
// warning naming the file (name, for messages), the line and its text, the first five per
// file by line and the rest by count; so is a 50th data line that is not read.  Lines are
// numbered as an editor shows them (LF, CR LF and a lone CR each end one line).
void Data_ReadYearValues(std::FILE *file, int min_year, double (&slots)[kYearSlots],
                         const char *name = nullptr);

}  // namespace tarn
