// The account of a preparation: per population and year the rows read, used and excluded
// with their reasons and the share with a CD4 count - as a CSV (prepare-summary.csv), as
// the lines printed at the end, and as prepare-report.html in the style of the run report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"
#include "rules.h"

namespace tarn_linelist {

struct PrepareFacts {
    std::string linelist;          // the file as named
    char separator = ',';
    std::int64_t rows = 0;
    std::string extraction;        // the date of extraction in force, as given or found
    bool extraction_found = false; // taken from the latest date of the file
    Period period;
    std::string by;                // "transmission,sex" or ""
    std::string generator, written;
};

// One excluded row as listed in prepare-excluded.csv and the report (the first ones).
struct ExcludedRow {
    std::int64_t row = 0;
    std::string reason, column, what;
};

// The years of a population that the summary lists: the model period, and any other year
// that has rows (excluded ones, or diagnoses before the period).
std::vector<int> Summary_Years(const Population &p, const Period &period);

// A CSV cell in quotes ("" for a quote; a line end becomes a blank).
std::string Summary_CsvQuoted(const std::string &text);

bool Summary_WriteCsv(const std::filesystem::path &file, const std::vector<Population> &pops,
                      const Period &period, std::string &error);
// The lines printed at the end: one per population, then the total by year.
std::string Summary_Text(const PrepareFacts &facts, const std::vector<Population> &pops);
std::string Summary_Html(const PrepareFacts &facts, const std::vector<Population> &pops,
                         const std::vector<ExcludedRow> &first_excluded, std::int64_t excluded);

}  // namespace tarn_linelist
