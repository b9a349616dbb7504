// Reading a line list's CSV text row by row: UTF-8 (a byte-order mark is skipped), fields
// separated by commas or by semicolons - the separator is found from the header line and
// stated - quoted fields with "" for a quote inside, line ends \n or \r\n.  The reader holds
// one row at a time, so a file of any length is read in constant memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_linelist {

class CsvReader {
public:
    CsvReader() = default;
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // Opens the file and reads its header line, finding the separator from it: the one of
    // ',' and ';' that occurs more often outside quotes (',' when neither does).  False with
    // a message in error ("FILE: no such file", "FILE: is empty").
    bool Open(const std::string &path, std::string &error);

    char Separator() const { return sep_; }
    const std::vector<std::string> &Header() const { return header_; }

    // The next data row into fields (views valid until the next call); false at the end of
    // the file, or with error set when the row is malformed (a quote not closed by the end
    // of the file) or the file cannot be read.  Blank lines are skipped; Row() counts the
    // data rows read so far, blank lines not included, so row 1 is the first after the header.
    bool Next(std::vector<std::string_view> &fields, std::string &error);
    std::int64_t Row() const { return row_; }

private:
    bool ReadLine(std::string &line);   // one physical line without its end; false at EOF
    bool Split(std::vector<std::string_view> &fields, std::string &error);

    std::FILE *f_ = nullptr;
    std::string path_;
    char sep_ = ',';
    std::vector<std::string> header_;
    std::string line_, cells_;          // the row's text and its unquoted cells
    std::vector<std::size_t> ends_;
    std::int64_t row_ = 0;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false, error_ = false;
};

// Separator detection alone, on a header line (exposed for the tests).
char Csv_DetectSeparator(std::string_view header);

}  // namespace tarn_linelist
