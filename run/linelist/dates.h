// Dates of a line list: an ISO date (1996-03-14), a year and month (1996-03, the middle of
// the month), a year alone (1996, the middle of the year) or a decimal year (1996.204).  An
// empty cell is a missing date; anything else is not a date and is said so.
#pragma once

#include <string>
#include <string_view>

#include "case.h"

namespace tarn_linelist {

// The years a line list's dates may fall in.
inline constexpr int kFirstDateYear = 1900;
inline constexpr int kLastDateYear = 2100;

// Reads a cell (blanks around it ignored).  True with the date (precision kMissing for an
// empty cell); false with the reason in what ("2031-02-30 is not a date").
bool Date_Parse(std::string_view text, CaseDate &out, std::string &what);

// Days from a to b (b - a), from their decimal years; 365.25 days a year is close enough for
// windows of weeks and months.
double Date_DaysBetween(const CaseDate &a, const CaseDate &b);

// A date as the line list writes it: YYYY-MM-DD for a day, YYYY for a year alone, the
// decimal year (three decimals) otherwise.
std::string Date_Text(const CaseDate &d);

// Both dates name their day (or a decimal year): a window in days can be applied to them.
bool Date_Exact(const CaseDate &d);

}  // namespace tarn_linelist
