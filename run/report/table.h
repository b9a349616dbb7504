// The comma-separated results files of a run, read strictly: a header of column names, then
// rows of numbers, every row as wide as the header.  A report drawn from a file cut short or
// edited by hand must say so instead of drawing zeros.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarn_report {

struct Table {
    std::string name;                        // file name, for messages ("Result_main.csv")
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;   // every row has columns.size() values

    int Column(const std::string &column) const;   // -1 when absent
    bool Has(const std::string &column) const { return Column(column) >= 0; }
    // The values of a column, one per row (empty when the column is absent).
    std::vector<double> Values(const std::string &column) const;
};

// Reads file into out.  On failure returns false and sets error to what is wrong, naming the
// file and, for a bad value, its line and column: "Result_main.csv, line 7: 110 values where
// the header names 111 columns (the file may be cut short)".  The numbers are those the
// library writes ("%lf", including "nan" and "inf"); CR LF line ends and empty lines are
// accepted.
bool Table_Read(const std::filesystem::path &file, Table &out, std::string &error);

// A file of several tables one after another, each with its own header, separated by an
// empty line (the preparation's reporting-delay.csv), read as strictly as Table_Read.
bool Table_ReadBlocks(const std::filesystem::path &file, std::vector<Table> &out, std::string &error);

// The first of names that the table lacks, or "" when it has them all.
std::string Table_Missing(const Table &t, const std::vector<std::string> &names);

}  // namespace tarn_report
