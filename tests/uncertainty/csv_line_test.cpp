// One line of the library's comma-separated files taken apart: the column positions of a
// header depend on every field being kept, an empty one too, and a row's numbers must line
// up with them.
#include "base/csv_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

struct CsvCase {
    const char *line;
    std::vector<std::string> fields;
    std::vector<double> numbers;
};

TEST(CsvLine, FieldsAndNumbersLineUpWithTheColumns) {
    const CsvCase cases[] = {
        {"", {""}, {0}},
        {"run,year,N_HIV_M", {"run", "year", "N_HIV_M"}, {0, 0, 0}},
        {"3,1990.000000,-0.500000", {"3", "1990.000000", "-0.500000"}, {3, 1990, -0.5}},
        {"1,,2", {"1", "", "2"}, {1, 0, 2}},            // an empty field keeps its place
        {"1,2,", {"1", "2", ""}, {1, 2, 0}},            // and so does a last one
        {"1,x7,2", {"1", "x7", "2"}, {1, 0, 2}},        // not a number: 0, the rest in place
    };
    for (const CsvCase &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Csv_Fields(c.line), c.fields);
        EXPECT_EQ(Csv_FieldCount(c.line), c.fields.size());
        EXPECT_EQ(Csv_Numbers(c.line), c.numbers);
    }
}

}  // namespace
}  // namespace tarn
