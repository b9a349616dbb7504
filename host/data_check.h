// Looking at the input files before a run: what the library will read from them, and what
// a user would want to know about them (missing files, years it will ignore, counts that
// do not add up, fit windows without data).
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace tarn_host {

struct DataReport {
    std::string table;                    // per file and per year: what was read
    std::vector<std::string> warnings;    // worth a look; the run can go on
    std::vector<std::string> errors;      // the run cannot give a meaningful result
};

// Reads the files the configuration names exactly as the library reads them.
DataReport Data_Check(const RunConfig &c);

}  // namespace tarn_host
