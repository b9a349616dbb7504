/*
 * Splits a line at its commas, with no treatment of quotes, and builds the number reader on that
 * same split so both agree on the fields.
 */
#include "base/csv_line.h"

#include <algorithm>
#include <cstdlib>

namespace tarn {

std::vector<std::string> Csv_Fields(const std::string &line) {
    std::vector<std::string> fields;
    // Ends when no comma is left, after pushing the rest of the line. For "a," i becomes 2, the
    // line's length, where substr is still valid and gives the empty last field.
    for (std::size_t i = 0;;) {
        const std::size_t j = line.find(',', i);
        fields.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return fields;
}

std::size_t Csv_FieldCount(const std::string &line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

std::vector<double> Csv_Numbers(const std::string &line) {
    std::vector<double> numbers;
    for (const std::string &field : Csv_Fields(line))
        numbers.push_back(std::strtod(field.c_str(), nullptr));
    return numbers;
}

}  // namespace tarn
