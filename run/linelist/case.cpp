/*
 * Fixed name tables for the columns and the exclusion reasons, read by index with a bounds check
 * that turns an out-of-range value into an empty string, and searched in order to get from a name
 * back to its column.
 */
#include "case.h"

namespace tarn_linelist {

namespace {
// Indexed by Column, so the order has to follow that enum; a column added there without a name
// here leaves a null entry that Case_FindColumn would compare with a string.
const char *const kNames[kColumnCount] = {
    "id", "sex", "age_group", "transmission", "region_of_origin", "date_of_diagnosis",
    "cd4_at_diagnosis", "date_of_cd4", "aids_at_diagnosis", "date_of_aids", "date_of_death",
    "date_of_emigration", "date_of_notification"};
// Indexed by Exclusion in the same way.
const char *const kReasons[static_cast<int>(Exclusion::kCount)] = {
    "used", "diagnosis_date_missing", "not_a_date", "value_not_valid", "unknown_code",
    "before_period", "after_extraction", "death_before_diagnosis", "emigration_before_diagnosis"};
}  // namespace

const char *Case_ColumnName(int column) {
    return column >= 0 && column < kColumnCount ? kNames[column] : "";
}

int Case_FindColumn(const std::string &name) {
    for (int i = 0; i < kColumnCount; ++i)
        if (name == kNames[i]) return i;
    return -1;
}

bool Case_IsGrouping(int column) {
    return column == kSex || column == kAgeGroup || column == kTransmission || column == kRegionOfOrigin;
}

const char *Case_ExclusionName(Exclusion e) {
    const int i = static_cast<int>(e);
    return i >= 0 && i < static_cast<int>(Exclusion::kCount) ? kReasons[i] : "";
}

}  // namespace tarn_linelist
