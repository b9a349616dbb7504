// The per-case rules, one row at a time: what a row adds to the counts, or why it is left out.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "dates.h"
#include "mapping.h"
#include "rules.h"

namespace tarn_linelist {
namespace {

// Turns short text rows into case records and compares what they add to the counts with expected
// values held in a table. A row is split into cells, Mapping::Read fills a CaseRecord from them,
// and Rules_Apply derives the counts; a reason for leaving the row out ends up in the record's
// problem. The mapping has to be built from the header and recode settings before it reads, so the
// order of these names must match the order of cells in the rows. Two further tests check
// Mapping::Read and Rules_LondonBand on their own.
const std::vector<std::string> kHeader = {"transmission",   "date_of_diagnosis", "cd4_at_diagnosis",
                                          "date_of_cd4",    "aids_at_diagnosis", "date_of_aids",
                                          "date_of_death",  "date_of_emigration"};

// The returned views point into store, so the caller must keep store alive and unchanged while it
// uses them; row itself may be a temporary, since its text is copied.
std::vector<std::string_view> Cells(const std::string &row, std::vector<std::string> &store) {
    store.clear();
    std::stringstream ss(row);
    // getline yields no field after a final comma: "MSM,2010-03-01,500,,0,,," gives seven cells,
    // and the padding below supplies the eighth.
    for (std::string f; std::getline(ss, f, ',');) store.push_back(f);
    while (store.size() < kHeader.size()) store.emplace_back();
    // The views are taken after the last insertion, because growing the vector could move the
    // strings they point to.
    return {store.begin(), store.end()};
}

struct RowCase {
    const char *what;
    const char *row;            // transmission,dx,cd4,cd4 date,aids flag,aids date,death,emigration
    Exclusion excluded;         // kNone: used
    const char *column;         // the column named for an exclusion ("" none)
    // year is checked for excluded rows too and is 0 when the diagnosis date could not be read;
    // the other five are compared for used rows alone. cd4_category is 0 when no count is usable
    // or when the case has AIDS at diagnosis, which goes to hiv_aids and london_band instead.
    // london_band is -1 without AIDS at diagnosis and 0 with AIDS but no CD4 count.
    int year, cd4_category, hiv_aids, london_band, aids_year, death_year;
};

// Dates are chosen around the 91-day window: 2010-03-01 to 2010-05-30 is 90 days and keeps the CD4
// count, to 2010-06-29 is 120 days and drops it, though the diagnosis still counts. AIDS dated
// 2009 before a 2010 diagnosis is counted in 2010, whereas AIDS 100 days after 2010-11-01 falls in
// 2011 and leaves the case in its CD4 category.
const RowCase kCases[] = {
    // CD4 categories: each boundary is the lowest count of its category.
    {"cd4 exactly 500", "MSM,2010-03-01,500,,0,,,", Exclusion::kNone, "", 2010, 1, 0, -1, 0, 0},
    {"cd4 499", "MSM,2010-03-01,499,,0,,,", Exclusion::kNone, "", 2010, 2, 0, -1, 0, 0},
    {"cd4 exactly 350", "MSM,2010-03-01,350,,0,,,", Exclusion::kNone, "", 2010, 2, 0, -1, 0, 0},
    {"cd4 349.5", "MSM,2010-03-01,349.5,,0,,,", Exclusion::kNone, "", 2010, 3, 0, -1, 0, 0},
    {"cd4 exactly 200", "MSM,2010-03-01,200,,0,,,", Exclusion::kNone, "", 2010, 3, 0, -1, 0, 0},
    {"cd4 199", "MSM,2010-03-01,199,,0,,,", Exclusion::kNone, "", 2010, 4, 0, -1, 0, 0},
    {"cd4 0", "MSM,2010-03-01,0,,0,,,", Exclusion::kNone, "", 2010, 4, 0, -1, 0, 0},
    {"no cd4 count", "MSM,2010-03-01,,,0,,,", Exclusion::kNone, "", 2010, 0, 0, -1, 0, 0},
    // The CD4 count's window around diagnosis (91 days by default).
    {"cd4 measured 90 days after", "MSM,2010-03-01,600,2010-05-30,0,,,", Exclusion::kNone, "", 2010, 1, 0, -1, 0, 0},
    {"cd4 measured 120 days after", "MSM,2010-03-01,600,2010-06-29,0,,,", Exclusion::kNone, "", 2010, 0, 0, -1, 0, 0},
    {"cd4 measured 60 days before", "MSM,2010-03-01,600,2009-12-31,0,,,", Exclusion::kNone, "", 2010, 1, 0, -1, 0, 0},
    // AIDS at diagnosis: the flag decides; without it, the window; AIDS before HIV counts.
    {"aids flag", "MSM,2010-03-01,150,,1,,,", Exclusion::kNone, "", 2010, 0, 1, 4, 2010, 0},
    {"aids flag, no cd4", "MSM,2010-03-01,,,1,2010-03-01,,", Exclusion::kNone, "", 2010, 0, 1, 0, 2010, 0},
    {"aids flag, cd4 350: London band 9", "MSM,2010-03-01,350,,1,,,", Exclusion::kNone, "", 2010, 0, 1, 9, 2010, 0},
    {"no flag, aids 60 days after", "MSM,2010-03-01,150,,,2010-04-30,,", Exclusion::kNone, "", 2010, 0, 1, 4, 2010, 0},
    {"no flag, aids 100 days after", "MSM,2010-11-01,150,,,2011-02-09,,", Exclusion::kNone, "", 2010, 4, 0, -1, 2011, 0},
    {"flag 0 wins over the window", "MSM,2010-03-01,150,,0,2010-04-30,,", Exclusion::kNone, "", 2010, 4, 0, -1, 2010, 0},
    {"no flag, aids before hiv", "MSM,2010-03-01,150,,,2009-06-01,,", Exclusion::kNone, "", 2010, 0, 1, 4, 2010, 0},
    {"years alone: same year is at diagnosis", "MSM,2010,150,,,2010,,", Exclusion::kNone, "", 2010, 0, 1, 4, 2010, 0},
    {"years alone: next year is not", "MSM,2010,150,,,2011,,", Exclusion::kNone, "", 2010, 4, 0, -1, 2011, 0},
    // Deaths by year of death; a death in the year of diagnosis when only years are known.
    {"death later", "MSM,2010-03-01,600,,0,,2014-01-05,", Exclusion::kNone, "", 2010, 1, 0, -1, 0, 2014},
    {"death same year, year only", "MSM,2010-03-01,600,,0,,2010,", Exclusion::kNone, "", 2010, 1, 0, -1, 0, 2010},
    {"decimal year", "MSM,1996.5,600,,0,,,", Exclusion::kNone, "", 1996, 1, 0, -1, 0, 0},
    {"year and month", "MSM,1996-12,600,,0,,,", Exclusion::kNone, "", 1996, 1, 0, -1, 0, 0},
    // Exclusions, each with the column that caused it.
    {"no date of diagnosis", "MSM,,600,,0,,,", Exclusion::kDiagnosisMissing, "date_of_diagnosis", 0, 0, 0, -1, 0, 0},
    {"no such day", "MSM,2010-03-01,600,,0,,2031-02-30,", Exclusion::kDateNotADate, "date_of_death", 2010, 0, 0, -1, 0, 0},
    {"not a date at all", "MSM,soon,600,,0,,,", Exclusion::kDateNotADate, "date_of_diagnosis", 0, 0, 0, -1, 0, 0},
    {"year outside 1900..2100", "MSM,1850-01-01,600,,0,,,", Exclusion::kDateNotADate, "date_of_diagnosis", 0, 0, 0, -1, 0, 0},
    {"cd4 not a number", "MSM,2010-03-01,abc,,0,,,", Exclusion::kValueNotValid, "cd4_at_diagnosis", 2010, 0, 0, -1, 0, 0},
    {"cd4 negative", "MSM,2010-03-01,-5,,0,,,", Exclusion::kValueNotValid, "cd4_at_diagnosis", 2010, 0, 0, -1, 0, 0},
    {"aids flag 2", "MSM,2010-03-01,600,,2,,,", Exclusion::kValueNotValid, "aids_at_diagnosis", 2010, 0, 0, -1, 0, 0},
    {"unknown code", "XYZ,2010-03-01,600,,0,,,", Exclusion::kUnknownCode, "transmission", 2010, 0, 0, -1, 0, 0},
    {"before the period", "MSM,1979-12-31,600,,0,,,", Exclusion::kBeforePeriod, "date_of_diagnosis", 1979, 0, 0, -1, 0, 0},
    {"after extraction", "MSM,2016-07-01,600,,0,,,", Exclusion::kAfterExtraction, "date_of_diagnosis", 2016, 0, 0, -1, 0, 0},
    {"death before diagnosis", "MSM,2010-03-01,600,,0,,2010-02-28,", Exclusion::kDeathBeforeDiagnosis, "date_of_death", 2010, 0, 0, -1, 0, 0},
    {"death year before diagnosis year", "MSM,2010,600,,0,,2009,", Exclusion::kDeathBeforeDiagnosis, "date_of_death", 2010, 0, 0, -1, 0, 0},
    {"emigration before diagnosis", "MSM,2010-03-01,600,,0,,,2009-01-01", Exclusion::kEventBeforeDiagnosis, "date_of_emigration", 2010, 0, 0, -1, 0, 0},
};

class RowRules : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowRules, ARowAddsWhatTheRulesSay) {
    const RowCase &c = GetParam();
    tarn_host::LinelistSettings ls;
    // The rows write "MSM", the code itself, which is accepted alongside the listed raw value
    // "msm"; "XYZ" is neither and gives kUnknownCode.
    ls.recode["transmission"] = {{"MSM", {"msm"}}, {"HET", {"het"}}};
    Mapping map;
    std::string error;
    ASSERT_TRUE(map.Build(kHeader, ls, error)) << error;
    RuleSettings rs;
    // With these two limits, 1979-12-31 is the last day before the period and 2016-07-01 the first
    // day after the extraction.
    rs.first_year = 1980;
    ASSERT_TRUE(Date_Parse("2016-06-30", rs.extraction, error));
    std::vector<std::string> store;
    CaseRecord rec;
    rec.row = 1;
    map.Read(Cells(c.row, store), rec);
    // Read is not given the period or the extraction date, so those exclusions can arise only
    // here; the record's problem is therefore checked after this call.
    const CaseCounts cc = Rules_Apply(rec, rs);
    EXPECT_EQ(rec.problem.reason, c.excluded) << rec.problem.what;
    EXPECT_EQ(cc.used, c.excluded == Exclusion::kNone);
    EXPECT_EQ(cc.year, c.year);
    // An excluded row must name the column at fault and carry a message. Its remaining table
    // values are fillers, hence the early return.
    if (c.excluded != Exclusion::kNone) {
        EXPECT_EQ(map.HeaderOf(rec.problem.column), c.column);
        EXPECT_FALSE(rec.problem.what.empty());
        return;
    }
    EXPECT_EQ(cc.cd4_category, c.cd4_category);
    EXPECT_EQ(cc.hiv_aids, c.hiv_aids != 0);
    EXPECT_EQ(cc.london_band, c.london_band);
    EXPECT_EQ(cc.aids_year, c.aids_year);
    EXPECT_EQ(cc.death_year, c.death_year);
}

// Test names may hold only letters, digits and underscores, so "cd4 349.5" becomes cd4_349_5.
// Descriptions must still differ after this replacement, as duplicate names are rejected.
INSTANTIATE_TEST_SUITE_P(Cases, RowRules, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n = info.param.what;
    // The cast below is needed because isalnum is undefined for negative char values.
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A plain test can share the name RowRules with the fixture, as the parameterized suite is
// registered as Cases/RowRules.
TEST(RowRules, RecodedValuesBecomeTheirCode) {
    tarn_host::LinelistSettings ls;
    ls.recode["transmission"] = {{"MSM", {"msm", "1"}}};
    // Recoding is per column: a raw "1" means MSM under transmission, but is already the code
    // under aids_at_diagnosis.
    ls.recode["aids_at_diagnosis"] = {{"1", {"yes"}}, {"0", {"no"}}};
    Mapping map;
    std::string error;
    ASSERT_TRUE(map.Build(kHeader, ls, error)) << error;
    std::vector<std::string> store;
    for (const char *row : {"1,2010-03-01,150,,yes,,,", "msm,2010-03-01,150,,yes,,,", "MSM,2010-03-01,150,,1,,,"}) {
        // A fresh record per row keeps values read from an earlier spelling from satisfying the
        // checks.
        CaseRecord rec;
        map.Read(Cells(row, store), rec);
        EXPECT_EQ(rec.problem.reason, Exclusion::kNone) << row << ": " << rec.problem.what;
        EXPECT_EQ(rec.group[kTransmission], "MSM") << row;
        EXPECT_EQ(rec.aids_at_diagnosis, 1) << row;
    }
}

TEST(RowRules, TheLondonBandsSplitAtTheirBoundaries) {
    // A boundary belongs to the band above it: 39.9 is band 1 and 40 is band 2, 199 is band 5 and
    // 200 is band 6, and 350 opens band 9. The count of 150 used in the row table lies between 120
    // and 160, hence its band 4.
    const std::pair<double, int> cases[] = {{0, 1},   {39.9, 1}, {40, 2},  {120, 4}, {160, 5}, {199, 5},
                                            {200, 6}, {249, 6},  {250, 7}, {300, 8}, {349, 8}, {350, 9}};
    for (const auto &[cd4, band] : cases) EXPECT_EQ(Rules_LondonBand(cd4), band) << cd4;
}

}  // namespace
}  // namespace tarn_linelist
