// Per-run outputs of a bootstrap series, kept per year so that the empirical percentile limits
// over the runs so far can be read off after every run.  Capacity: 50 year rows, 1000 runs.
//
// Each list (one quantity, one year row) holds the runs' values in arrival order and, for
// each of the two limits, two heaps of arrival numbers split at the limit's rank
// (base/rank_heaps.h): a run's value goes in and the limits move at a cost that does not
// grow with the run count.  The order is that of a list kept sorted with each new value put
// before its equals, so the limits are the very elements such a list holds at their ranks.
// Only a list that meets a NaN, or a run out of turn, becomes that sorted list itself (the
// values in place, in order) and takes each later value by a scan and a block move.
#pragma once

#include <cstdint>

#include "base/rank_heaps.h"
#include "config/records.h"

namespace tarn {

// The state of one list; zero-filled, it is empty.
struct CiListState {
    RankHeaps lower, upper;   // split at the lower and at the upper limit's rank
    std::uint16_t runs = 0;   // values held
    std::uint8_t plain = 0;   // 1: value[1..runs] is the sorted list itself
};

struct CiSeries {
    double value[kYearSlots][kMaxBootstrap + 1];   // run i's value at [k][i] (or the sorted list)
    std::uint16_t heap[kYearSlots][2][kMaxBootstrap];   // the heaps of the lower, upper limit
    CiListState state[kYearSlots];
    double lb[kYearSlots];
    double ub[kYearSlots];
};

// A quantity held per CD4 category (categories 1..4; 0 unused).
struct CiGroup {
    double value[5][kYearSlots][kMaxBootstrap + 1];
    std::uint16_t heap[5][kYearSlots][2][kMaxBootstrap];
    CiListState state[5][kYearSlots];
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
