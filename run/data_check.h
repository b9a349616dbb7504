// Looking at the input files before a run: what the library will read from them, and what
// a user would want to know about them (missing files, years it will ignore, counts that
// do not add up, fit windows without data).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config.h"

namespace tarn_host {

struct DataReport {
    std::string table;                    // per file and per year: what was read
    std::vector<std::string> warnings;    // worth a look; the run can go on
    std::vector<std::string> errors;      // the run cannot give a meaningful result
    // How many of the warnings are about values the library reads otherwise than the file
    // shows (as 0, as part of another number, or lost): `tarn run` stops on them.
    int misread = 0;
};

// One count file as the library will hold it.
struct Series {
    bool present = false;
    int lines = 0;                     // non-blank lines after the header
    std::map<int, double> by_year;     // what the library keeps, by calendar year
};

// Reads one count file (a surveillance series or a London-method band file) by the
// library's rules, for the model starting in first_year, and appends a warning for each
// line that is read otherwise than it shows (counted in misread) or that needs a look.
Series Data_ReadCountFile(const std::filesystem::path &path, int first_year,
                          std::vector<std::string> &warnings, int &misread);

// Reads the files the configuration names exactly as the library reads them.
DataReport Data_Check(const RunConfig &c);

}  // namespace tarn_host
