// One line of a comma-separated file of the library (a header or a row of numbers), taken
// apart the one way every reader of those files takes it apart.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarn {

// The fields of the line: the texts between commas, empty ones kept ("a,,b" has three
// fields, "" one).
std::vector<std::string> Csv_Fields(const std::string &line);

// How many fields the line has (its commas and one), without taking it apart.
std::size_t Csv_FieldCount(const std::string &line);

// The numbers of a row, one per field (strtod; a field that is not a number counts 0).
std::vector<double> Csv_Numbers(const std::string &line);

}  // namespace tarn
