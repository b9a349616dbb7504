// One row of a line list as the reader hands it on: one person diagnosed with HIV, with the
// dates of what happened to them and the labels that put them into a population.
//
// The reader (csv.h, mapping.h) fills one CaseRecord per data row and passes it to the rules
// (rules.h) at once; no record outlives its row, so the memory of a preparation grows with
// the populations and years, never with the rows.  Every field has already been mapped
// from the user's column names and recoded to the documented codes (docs/linelist.md); a
// value that could not be read leaves the field missing and says why in `problem`.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace tarn_linelist {

// A calendar date as the model uses time: a decimal year.  A full date d of year Y is
// Y + (day of year of d - 0.5) / (days in Y), the middle of its day; a year alone is the
// middle of that year, Y + 0.5, since nothing is known about where in the year it fell.
struct CaseDate {
    enum Precision : std::uint8_t { kMissing = 0, kYear = 1, kDecimal = 2, kDay = 3 };
    double t = NAN;               // decimal year (NaN when missing)
    std::int32_t year = 0;        // the calendar year the date falls in
    Precision precision = kMissing;
    bool Known() const { return precision != kMissing; }
};

// The line list's columns, in the documented order (the default column names are these
// names).  kCount is the number of columns a record can carry.
enum Column : int {
    kId = 0,
    kSex,
    kAgeGroup,
    kTransmission,
    kRegionOfOrigin,
    kDateOfDiagnosis,
    kCd4AtDiagnosis,
    kDateOfCd4,
    kAidsAtDiagnosis,
    kDateOfAids,
    kDateOfDeath,
    kDateOfEmigration,
    kDateOfNotification,
    kColumnCount
};

// The documented name of a column ("date_of_diagnosis"); also its default header.
const char *Case_ColumnName(int column);
// The column of a documented name, or -1.
int Case_FindColumn(const std::string &name);
// The grouping columns: those --by may name (sex, age_group, transmission, region_of_origin).
bool Case_IsGrouping(int column);

// Why a row is not counted.  The order is the order in which the rules test them, and the
// order of the summary's columns.
enum class Exclusion : std::uint8_t {
    kNone = 0,
    kDiagnosisMissing,       // no date of diagnosis: the row cannot be put in any year
    kDateNotADate,           // a date cell that is not a date (2031-02-30, "soon")
    kValueNotValid,          // a CD4 count or a 0/1 flag that cannot be read
    kUnknownCode,            // a grouping label outside the recodes (when codes are listed)
    kBeforePeriod,           // diagnosed before the model period
    kAfterExtraction,        // diagnosed after the date of extraction
    kDeathBeforeDiagnosis,   // a date of death before the date of diagnosis
    kEventBeforeDiagnosis,   // emigration before diagnosis
    kCount
};
// The summary's name of a reason ("death_before_diagnosis").
const char *Case_ExclusionName(Exclusion e);

// The first problem met in a row: the reason, the column it was found in (-1 when the rule
// concerns the row as a whole) and the message for the user ("2031-02-30 is not a date").
struct CaseProblem {
    Exclusion reason = Exclusion::kNone;
    int column = -1;
    std::string what;
};

struct CaseRecord {
    std::int64_t row = 0;               // data row in the file: 1 = the first line after the header
    // Labels after recoding; empty when the cell is empty (the population "unknown").
    std::string group[kColumnCount];    // indexed by the grouping columns only
    CaseDate diagnosis, cd4_date, aids, death, emigration, notification;
    double cd4 = NAN;                   // cells per microlitre at diagnosis; NaN: not measured
    std::int8_t aids_at_diagnosis = -1; // 1 yes, 0 no, -1 not recorded
    CaseProblem problem;                // reason kNone: the row can be counted
};

}  // namespace tarn_linelist
