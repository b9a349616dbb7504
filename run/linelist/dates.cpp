/*
 * Converts between the text of a cell and a decimal year marked with its precision. Date_Parse
 * needs four leading digits, chooses the form from the length and the character after them, and
 * tests the range of years last, for all forms together. Date_Text undoes the same day formula, so
 * the half-day offset has to stay the same in both.
 */
#include "dates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarn_linelist {

namespace {

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; Date_Parse tests it before calling.
int DaysIn(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

// A run of exactly n digits at s[i]; its value in v.
bool Digits(std::string_view s, std::size_t i, std::size_t n, int &v) {
    if (i + n > s.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
        v = v * 10 + (s[k] - '0');
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool Date_Parse(std::string_view text, CaseDate &out, std::string &what) {
    out = CaseDate{};
    const std::string_view s = Trim(text);
    if (s.empty()) return true;
    // Cut to 40 bytes so that a long cell does not swamp the message.
    const std::string shown(s.substr(0, 40));
    auto Bad = [&](const char *why) {
        what = shown + why;
        return false;
    };
    int y = 0, m = 0, d = 0;
    if (!Digits(s, 0, 4, y)) return Bad(" is not a date (YYYY-MM-DD, YYYY-MM, YYYY or a decimal year)");
    if (s.size() == 4) {
        out.precision = CaseDate::kYear;
        out.t = y + 0.5;
    } else if (s[4] == '-' && Digits(s, 5, 2, m) && (s.size() == 7 || (s.size() == 10 && s[7] == '-' &&
                                                                          Digits(s, 8, 2, d)))) {
        if (m < 1 || m > 12) return Bad(" is not a date (no such month)");
        int before = 0;
        for (int k = 1; k < m; ++k) before += DaysIn(y, k);
        const double year_days = Leap(y) ? 366.0 : 365.0;
        if (s.size() == 7) {
            // A month alone: its middle, as a year alone is taken at its middle.
            out.precision = CaseDate::kDecimal;
            // For 1996-03, 60 days come before and half of March is 15.5, so t is 1996 + 75.5 /
            // 366, about 1996.206.
            out.t = y + (before + DaysIn(y, m) / 2.0) / year_days;
        } else {
            if (d < 1 || d > DaysIn(y, m)) return Bad(" is not a date (no such day)");
            out.precision = CaseDate::kDay;
            // For 1996-03-14 this is 1996 + (60 + 14 - 0.5) / 366, about 1996.201.
            out.t = y + (before + d - 0.5) / year_days;
        }
    } else if (s[4] == '.' && s.size() > 5) {
        // Digits only, so strtod below never meets a sign or an exponent.
        for (std::size_t k = 5; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return Bad(" is not a date (YYYY-MM-DD, YYYY-MM, YYYY or a decimal year)");
        out.precision = CaseDate::kDecimal;
        out.t = std::strtod(std::string(s).c_str(), nullptr);
    } else {
        return Bad(" is not a date (YYYY-MM-DD, YYYY-MM, YYYY or a decimal year)");
    }
    if (y < kFirstDateYear || y > kLastDateYear) {
        // The other refusals return before out is filled; clearing it here means that false always
        // leaves the date missing.
        out = CaseDate{};
        return Bad(" is not a date of this surveillance (years 1900 to 2100)");
    }
    // Taken from t and not from y: a decimal such as 1996.99999999999999999 rounds to 1997.0, and
    // the year has to agree with t.
    out.year = static_cast<int>(std::floor(out.t));
    return true;
}

std::string Date_Text(const CaseDate &d) {
    char b[32];
    if (d.precision == CaseDate::kYear) {
        std::snprintf(b, sizeof b, "%04d", d.year);
    } else if (d.precision == CaseDate::kDay) {
        // Zero-based day of the year. For 1996-03-14 the product is about 73.5, so 73; less 31 and
        // 29 leaves 13 in month 3, printed as day 14. The half day keeps rounding from reaching a
        // neighbouring day.
        int doy = static_cast<int>(std::floor((d.t - d.year) * (Leap(d.year) ? 366 : 365)));
        int m = 1;
        while (m < 12 && doy >= DaysIn(d.year, m)) doy -= DaysIn(d.year, m++);
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, m, doy + 1);
    } else if (d.precision == CaseDate::kDecimal) {
        std::snprintf(b, sizeof b, "%.3f", d.t);
    } else {
        return "";
    }
    return b;
}

double Date_DaysBetween(const CaseDate &a, const CaseDate &b) { return (b.t - a.t) * 365.25; }

// A month alone passes too, since Date_Parse marks it kDecimal.
bool Date_Exact(const CaseDate &d) { return d.precision == CaseDate::kDay || d.precision == CaseDate::kDecimal; }

}  // namespace tarn_linelist
