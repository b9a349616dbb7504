// Per-run outputs of a bootstrap series, kept sorted across runs per year so that empirical
// percentile limits can be read off after every run.  Capacity: 50 year rows, 1000 runs.
#pragma once

#include "config/records.h"

namespace tarn {

struct CiSeries {
    double sorted[kYearSlots][kMaxBootstrap + 1];  // ranks 1..runs so far, ascending
    double lb[kYearSlots];
    double ub[kYearSlots];
};

// A quantity held per CD4 category (categories 1..4; 0 unused).
struct CiGroup {
    double sorted[5][kYearSlots][kMaxBootstrap + 1];
    double lb[5][kYearSlots];
    double ub[5][kYearSlots];
};

struct RunStore {
    CiSeries N_HIV_Obs_M;
    CiGroup N_CD4_Obs_M;
    CiSeries N_AIDS_M;
    CiSeries N_HIVAIDS_Obs_M;
    CiSeries N_Inf_M;
    CiSeries N_Alive;
    CiSeries N_Alive_Diag_M;
    CiSeries N_Und;
    CiSeries N_Und_Alive_p;
    CiSeries t_diag;
    CiSeries t_diag_p50;
    CiSeries t_diag_p25;
    CiSeries t_diag_p75;
    CiSeries D_Avg_Time;
    CiGroup delta;
    CiSeries N_Und_CD4_3_M;
    CiSeries N_Und_CD4_4_M;
};

}  // namespace tarn
