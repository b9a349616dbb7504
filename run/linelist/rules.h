// The rules that turn one diagnosed person into counts, and the yearly counts of each
// population.  Each rule is documented in docs/linelist.md; in short, for a row that is
// used, with y its year of diagnosis:
//   HIV.csv        y += 1
//   HIVAIDS.csv    y += 1 when AIDS is recorded at diagnosis (aids_at_diagnosis = 1; where
//                  the flag is empty, an AIDS date at most aids_window_days after the
//                  diagnosis, or before it)
//   HIV_CD4_k.csv  y += 1 for a diagnosis without AIDS at diagnosis whose CD4 count was
//                  measured at diagnosis (within cd4_window_days when dated), k its category
//   AIDS.csv       the year of the AIDS diagnosis += 1 (AIDS at diagnosis: year y)
//   Dead.csv, Emig.csv  the year of death, of emigration += 1
//   HIV_CD4_LM_1_i.csv  y += 1 for a diagnosis with AIDS at diagnosis, i its CD4 band
//                  (0: no CD4 count)
// Inf.csv and Dead_Und.csv cannot be observed in a line list and stay 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "case.h"

namespace tarn_linelist {

// The model's CD4 categories at diagnosis: 1 (500 and more), 2 (350 to below 500), 3 (200
// to below 350), 4 (below 200).  A count of exactly 500, 350 or 200 goes to the higher
// category (1, 2, 3): each boundary is the lowest count of its category.
int Rules_Cd4Category(double cd4);
// The London method's bands: 1..5 split CD4 below 200 at 40, 80, 120 and 160; 6..8 split
// 200 to below 350 at 250 and 300; 9 is 350 and more.  As for the categories, a boundary
// count belongs to the band it starts.
int Rules_LondonBand(double cd4);

struct RuleSettings {
    int aids_window_days = 91;
    int cd4_window_days = 91;
    CaseDate extraction;         // kMissing: no diagnosis is after the extraction
    int first_year = 0;          // 0: no diagnosis is before the period
};

// What one row adds.  year 0: nothing (the row is excluded, or the event did not happen).
struct CaseCounts {
    int year = 0;                // year of diagnosis (0 when unknown)
    bool used = false;
    bool hiv_aids = false;       // AIDS at diagnosis
    int cd4_category = 0;        // 1..4 for a diagnosis counted in HIV_CD4_k.csv, else 0
    bool has_cd4 = false;        // a CD4 count at diagnosis (with or without AIDS)
    int london_band = -1;        // 0..9 for a diagnosis with AIDS at diagnosis, else -1
    int aids_year = 0, death_year = 0, emigration_year = 0;
};

// Applies the rules in the order of Exclusion to a record whose cells were read (a
// problem of reading comes first).  Sets rec.problem when the row is excluded.
CaseCounts Rules_Apply(CaseRecord &rec, const RuleSettings &s);

// Yearly counts of one population, from kFirstYear to kLastYear.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2100;
inline constexpr int kYears = kLastYear - kFirstYear + 1;

struct YearTally {
    double hiv = 0, hiv_aids = 0, aids = 0, dead = 0, emig = 0;
    double cd4[5] = {};          // 1..4
    double london[10] = {};      // bands 0..9, data type 1
    // Rows whose diagnosis falls in this year (the bookkeeping of the summary).
    std::int64_t read = 0, used = 0, with_cd4 = 0;
    std::int64_t excluded[static_cast<int>(Exclusion::kCount)] = {};
};

struct Population {
    std::string name;            // "total", "transmission=MSM", "sex=F, transmission=HET"
    std::string folder;          // "total", "transmission-MSM", "sex-F_transmission-HET"
    std::vector<YearTally> years = std::vector<YearTally>(kYears);
    YearTally unknown_year;      // rows excluded before a year of diagnosis was known
    int first_diagnosis = 0, last_diagnosis = 0;   // years of the rows used (0: none)
};

// The total and the strata of the grouping columns `by`, filled row by row.
class Tally {
public:
    explicit Tally(std::vector<int> by);
    // Adds one row: to the total, and to its stratum when it has one (a row excluded for an
    // unknown code has none: it is counted in the total alone).  Returns the stratum's index
    // in Populations(), 0 when the row went to the total alone.
    int Add(const CaseRecord &rec, const CaseCounts &cc);
    std::vector<Population> &Populations() { return pops_; }
    const std::vector<int> &By() const { return by_; }

private:
    int Stratum(const CaseRecord &rec);
    std::vector<int> by_;
    std::vector<Population> pops_;             // [0] the total
    std::unordered_map<std::string, int> index_;
    std::string key_;
};

// A label as a part of a folder name: letters, digits, '.', '+' and '-' kept, anything else
// '_'; an empty label is "unknown".
std::string Rules_FolderPart(const std::string &label);

}  // namespace tarn_linelist
