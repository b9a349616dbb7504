// The observed-data record: yearly surveillance counts by year slot (slot r is the year
// min_year + r - 1, slot 0 unused) and the proportions derived from them.  A bootstrap
// sample is a record of the same layout.
#pragma once

#include "config/records.h"

namespace tarn {

struct ObsData {
    double year[kYearSlots];
    double hiv[kYearSlots];               // HIV diagnoses
    double cd4[kYearSlots][kStageCols];   // [r][1..4] by CD4 category, [r][5] with AIDS at diagnosis
    double lm_cd4[kYearSlots][11];        // London-method counts by band 0..9, first reading
    double lm_cd4_all[kYearSlots][11];    // second reading (ALL estimates)
    double aids[kYearSlots];
    double p_cd4[kYearSlots];             // P(CD4 count known | HIV diagnosis without AIDS)
    double p_hivaids[kYearSlots];         // share of HIV diagnoses with AIDS at diagnosis
    double inf[kYearSlots];
    double cum_inf[kYearSlots];
    double emig[kYearSlots];
    double cum_emig[kYearSlots];
    double dead[kYearSlots];
    double cum_dead[kYearSlots];
    double dead_und[kYearSlots];
    double cum_dead_und[kYearSlots];
    double lm_obs[kYearSlots][3];         // London method: [k][0] 350 group, [k][1] 200 group
    double lm_obs_all[kYearSlots][3];
};

}  // namespace tarn
