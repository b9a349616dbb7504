#include "rules.h"

#include <cmath>

#include "dates.h"

namespace tarn_linelist {

int Rules_Cd4Category(double cd4) {
    if (cd4 >= 500) return 1;
    if (cd4 >= 350) return 2;
    if (cd4 >= 200) return 3;
    return 4;
}

int Rules_LondonBand(double cd4) {
    static const double kStarts[9] = {0, 40, 80, 120, 160, 200, 250, 300, 350};
    int band = 1;
    for (int b = 1; b < 9; ++b)
        if (cd4 >= kStarts[b]) band = b + 1;
    return band;
}

namespace {

// b happened before a: by the day when both name one, else by the calendar year (a year
// alone does not say whether a death in the year of diagnosis came before it).
bool Before(const CaseDate &b, const CaseDate &a) {
    if (Date_Exact(a) && Date_Exact(b)) return b.t < a.t;
    return b.year < a.year;
}

}  // namespace

CaseCounts Rules_Apply(CaseRecord &rec, const RuleSettings &s) {
    CaseCounts cc;
    const CaseDate &dx = rec.diagnosis;
    if (dx.Known()) cc.year = dx.year;
    if (rec.problem.reason != Exclusion::kNone) return cc;
    if (!dx.Known()) {
        rec.problem = {Exclusion::kDiagnosisMissing, kDateOfDiagnosis, "the date of diagnosis is missing"};
        return cc;
    }
    if (s.first_year > 0 && dx.year < s.first_year) {
        rec.problem = {Exclusion::kBeforePeriod, kDateOfDiagnosis,
                       "diagnosed in " + std::to_string(dx.year) + ", before the model period (from " +
                           std::to_string(s.first_year) + ")"};
        return cc;
    }
    if (s.extraction.Known() && Before(s.extraction, dx)) {
        rec.problem = {Exclusion::kAfterExtraction, kDateOfDiagnosis, "diagnosed after the date of extraction"};
        return cc;
    }
    if (rec.death.Known() && Before(rec.death, dx)) {
        rec.problem = {Exclusion::kDeathBeforeDiagnosis, kDateOfDeath, "died before the date of diagnosis"};
        return cc;
    }
    if (rec.emigration.Known() && Before(rec.emigration, dx)) {
        rec.problem = {Exclusion::kEventBeforeDiagnosis, kDateOfEmigration,
                       "emigrated before the date of diagnosis"};
        return cc;
    }
    cc.used = true;

    // AIDS at diagnosis: the flag decides where it was recorded; where it was not, an AIDS
    // diagnosis that came with the HIV diagnosis - before it, or within the window after it.
    // When either date is a year alone the window cannot be measured, and the same calendar
    // year counts.
    bool at_dx = rec.aids_at_diagnosis == 1;
    if (rec.aids_at_diagnosis < 0 && rec.aids.Known()) {
        if (Date_Exact(rec.aids) && Date_Exact(dx))
            at_dx = Date_DaysBetween(dx, rec.aids) <= s.aids_window_days;
        else
            at_dx = rec.aids.year <= dx.year;
    }
    cc.hiv_aids = at_dx;

    // A CD4 count describes the stage at diagnosis only when it was measured near it.
    bool cd4_ok = !std::isnan(rec.cd4);
    if (cd4_ok && rec.cd4_date.Known()) {
        if (Date_Exact(rec.cd4_date) && Date_Exact(dx))
            cd4_ok = std::fabs(Date_DaysBetween(dx, rec.cd4_date)) <= s.cd4_window_days;
        else
            cd4_ok = rec.cd4_date.year == dx.year;
    }
    cc.has_cd4 = cd4_ok;
    if (!at_dx && cd4_ok) cc.cd4_category = Rules_Cd4Category(rec.cd4);
    if (at_dx) cc.london_band = cd4_ok ? Rules_LondonBand(rec.cd4) : 0;

    // Events after diagnosis, each in its own year.  AIDS recorded at diagnosis without a
    // date, or dated before the HIV diagnosis, is an AIDS diagnosis of the year of diagnosis.
    auto Until = [&](const CaseDate &d) {
        return d.Known() && !(s.extraction.Known() && Before(s.extraction, d)) ? d.year : 0;
    };
    if (rec.aids.Known()) cc.aids_year = Until(rec.aids.year < dx.year ? dx : rec.aids);
    else if (at_dx) cc.aids_year = dx.year;
    cc.death_year = Until(rec.death);
    cc.emigration_year = Until(rec.emigration);
    return cc;
}

Tally::Tally(std::vector<int> by) : by_(std::move(by)) {
    pops_.emplace_back();
    pops_[0].name = pops_[0].folder = "total";
}

std::string Rules_FolderPart(const std::string &label) {
    if (label.empty()) return "unknown";
    std::string out;
    for (unsigned char ch : label) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '.' || ch == '+' || ch == '-';
        out += keep ? static_cast<char>(ch) : '_';
    }
    if (out == "." || out == "..") out = "_";
    return out.substr(0, 60);
}

int Tally::Stratum(const CaseRecord &rec) {
    key_.clear();
    for (int c : by_) {
        key_ += rec.group[c];
        key_ += '\x1f';
    }
    auto it = index_.find(key_);
    if (it != index_.end()) return it->second;
    Population p;
    for (std::size_t i = 0; i < by_.size(); ++i) {
        const std::string &label = rec.group[by_[i]];
        const std::string col = Case_ColumnName(by_[i]);
        p.name += (i ? ", " : "") + col + "=" + (label.empty() ? "unknown" : label);
        p.folder += (i ? "_" : "") + col + "-" + Rules_FolderPart(label);
    }
    pops_.push_back(std::move(p));
    const int i = static_cast<int>(pops_.size()) - 1;
    index_.emplace(key_, i);
    return i;
}

namespace {

void AddTo(Population &p, const CaseRecord &rec, const CaseCounts &cc) {
    const bool in_years = cc.year >= kFirstYear && cc.year <= kLastYear;
    YearTally &row = in_years ? p.years[cc.year - kFirstYear] : p.unknown_year;
    ++row.read;
    if (!cc.used) {
        ++row.excluded[static_cast<int>(rec.problem.reason)];
        return;
    }
    ++row.used;
    if (p.first_diagnosis == 0 || cc.year < p.first_diagnosis) p.first_diagnosis = cc.year;
    if (cc.year > p.last_diagnosis) p.last_diagnosis = cc.year;
    row.hiv += 1;
    if (cc.has_cd4) ++row.with_cd4;
    if (cc.hiv_aids) row.hiv_aids += 1;
    if (cc.cd4_category > 0) row.cd4[cc.cd4_category] += 1;
    if (cc.london_band >= 0) row.london[cc.london_band] += 1;
    auto At = [&](int year) -> YearTally * {
        return year >= kFirstYear && year <= kLastYear ? &p.years[year - kFirstYear] : nullptr;
    };
    if (YearTally *y = At(cc.aids_year)) y->aids += 1;
    if (YearTally *y = At(cc.death_year)) y->dead += 1;
    if (YearTally *y = At(cc.emigration_year)) y->emig += 1;
}

}  // namespace

int Tally::Add(const CaseRecord &rec, const CaseCounts &cc) {
    AddTo(pops_[0], rec, cc);
    if (by_.empty() || rec.problem.reason == Exclusion::kUnknownCode) return 0;
    const int s = Stratum(rec);
    AddTo(pops_[s], rec, cc);
    return s;
}

}  // namespace tarn_linelist
