/*
 * Translates rows of the user's file into CaseRecords. Build runs once on the header and settles,
 * for each documented column, its place in the file and its table of codes. Read then uses both
 * for every row: it takes the grouping columns first, then the dates, the CD4 count and the AIDS
 * flag. A bad cell doesn't stop a row; the record carries the first problem found in that order.
 */
#include "mapping.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "dates.h"

namespace tarn_linelist {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The highest CD4 count taken as a measurement; above it the cell is an error of entry.
constexpr double kMaxCd4 = 5000.0;

// Later problems of a row are dropped, so a bad grouping code hides a bad date in the same row.
void Problem(CaseRecord &rec, Exclusion why, int column, std::string what) {
    if (rec.problem.reason != Exclusion::kNone) return;
    rec.problem = {why, column, std::move(what)};
}

std::string Shown(std::string_view v) { return std::string(v.substr(0, 40)); }

}  // namespace

bool Mapping::Build(const std::vector<std::string> &header, const tarn_host::LinelistSettings &s,
                    std::string &error) {
    for (int c = 0; c < kColumnCount; ++c) {
        auto it = s.columns.find(Case_ColumnName(c));
        const std::string want = it != s.columns.end() ? it->second : Case_ColumnName(c);
        header_of_[c] = want;
        file_col_[c] = -1;
        for (std::size_t i = 0; i < header.size(); ++i) {
            // The match is exact but for blanks around the header. The loop goes on after a match
            // to find a second one.
            if (Trim(header[i]) != want) continue;
            if (file_col_[c] >= 0) {
                error = "the header has the column " + want + " twice";
                return false;
            }
            file_col_[c] = static_cast<int>(i);
        }
        // Only a column the user mapped must exist; another one stays at -1 and Read sees its
        // cells as empty.
        if (file_col_[c] < 0 && it != s.columns.end()) {
            error = "[linelist] columns " + std::string(Case_ColumnName(c)) + " = \"" + want +
                    "\": the header has no such column";
            return false;
        }
        recoded_[c] = false;
        recode_[c].clear();
        auto r = s.recode.find(Case_ColumnName(c));
        if (r == s.recode.end()) continue;
        recoded_[c] = true;
        for (const auto &[code, values] : r->second) {
            recode_[c][code] = code;   // a code stands for itself
            // If code M lists "male" and "1", then M, male and 1 all give M. A value entered again
            // takes the code assigned last.
            for (const std::string &v : values) recode_[c][v] = code;
        }
    }
    if (file_col_[kDateOfDiagnosis] < 0) {
        error = "the header has no column " + header_of_[kDateOfDiagnosis] +
                " (the date of diagnosis is needed; [linelist] columns maps another name to it)";
        return false;
    }
    return true;
}

// The lookup needs a std::string, so key_ is reused as a buffer. Because of it, two threads must
// not call Read on the same Mapping, const or not. The pointer returned goes into recode_ and
// holds until the next Build.
const std::string *Mapping::Code(int column, std::string_view value) const {
    key_.assign(value.data(), value.size());
    auto it = recode_[column].find(key_);
    return it == recode_[column].end() ? nullptr : &it->second;
}

void Mapping::Read(const std::vector<std::string_view> &cells, CaseRecord &rec) const {
    rec.problem = CaseProblem{};
    auto Cell = [&](int c) -> std::string_view {
        const int i = file_col_[c];
        return i >= 0 && static_cast<std::size_t>(i) < cells.size() ? Trim(cells[i]) : std::string_view();
    };
    for (int c = 0; c < kColumnCount; ++c) {
        if (!Case_IsGrouping(c)) continue;
        const std::string_view v = Cell(c);
        // An empty cell is a missing value, not an unknown code, even in a recoded column.
        if (!recoded_[c] || v.empty()) {
            rec.group[c].assign(v.data(), v.size());
            continue;
        }
        if (const std::string *code = Code(c, v)) {
            rec.group[c] = *code;
        } else {
            rec.group[c].clear();
            Problem(rec, Exclusion::kUnknownCode, c, Shown(v) + " is not one of the codes of [linelist] recode");
        }
    }
    struct DateField {
        int column;
        CaseDate CaseRecord::*field;
    };
    static const DateField kDates[] = {
        {kDateOfDiagnosis, &CaseRecord::diagnosis}, {kDateOfCd4, &CaseRecord::cd4_date},
        {kDateOfAids, &CaseRecord::aids},           {kDateOfDeath, &CaseRecord::death},
        {kDateOfEmigration, &CaseRecord::emigration}, {kDateOfNotification, &CaseRecord::notification}};
    std::string what;
    for (const DateField &d : kDates)
        if (!Date_Parse(Cell(d.column), rec.*d.field, what)) Problem(rec, Exclusion::kDateNotADate, d.column, what);

    rec.cd4 = NAN;
    if (std::string_view v = Cell(kCd4AtDiagnosis); !v.empty()) {
        // strtod needs a terminated string, which a view into the row doesn't promise.
        key_.assign(v.data(), v.size());
        char *end = nullptr;
        errno = 0;
        const double x = std::strtod(key_.c_str(), &end);
        // "350" passes. "350 cells" leaves text at end, "1e999" sets errno, and "nan" and "inf",
        // which strtod accepts, fail isfinite. 5000 itself is allowed.
        if (end == key_.c_str() || *end != '\0' || errno != 0 || !std::isfinite(x) || x < 0 || x > kMaxCd4)
            Problem(rec, Exclusion::kValueNotValid, kCd4AtDiagnosis,
                    Shown(v) + " is not a CD4 count (cells per microlitre, 0 to 5000)");
        else
            rec.cd4 = x;
    }
    rec.aids_at_diagnosis = -1;
    if (std::string_view v = Cell(kAidsAtDiagnosis); !v.empty()) {
        // Unlike in the grouping columns, a value outside the recode table is no problem yet: it
        // goes on as it is, so a plain 0 or 1 still counts.
        if (recoded_[kAidsAtDiagnosis])
            if (const std::string *code = Code(kAidsAtDiagnosis, v)) v = *code;
        if (v == "1") rec.aids_at_diagnosis = 1;
        else if (v == "0") rec.aids_at_diagnosis = 0;
        else Problem(rec, Exclusion::kValueNotValid, kAidsAtDiagnosis, Shown(v) + " is not 0 or 1");
    }
}

}  // namespace tarn_linelist
