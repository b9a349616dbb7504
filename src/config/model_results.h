// Model outputs per year slot (slot y >= 1 is calendar year min_year + y - 1, its end is
// year[y] + 1; slot 0 holds the all-zero start state), the likelihood block and the
// London-method results.  By-stage arrays have columns 0..6: 1..n_cd4 are the CD4
// categories, column n_stages (5) is AIDS, the "HIV/AIDS" column.
#pragma once

#include "config/records.h"

namespace tarn {

struct ModelResults {
    double year[kYearSlots];
    double stage_survival[kYearSlots][kStageCols];
    double N_Und_PrimInf[kYearSlots];
    double N_Und_CD4_M[kYearSlots][kStageCols];
    double N_Und_1[kYearSlots];
    double N_Und_2[kYearSlots];
    double n_diag_alive[kYearSlots][kStageCols];
    double Cum_HIV_M[kYearSlots];
    double N_HIV_M[kYearSlots];
    double n_hiv_obs_sum[kYearSlots];
    double N_HIV_Obs_M[kYearSlots];
    double cum_diag_cd4[kYearSlots][kStageCols];
    double N_CD4_M[kYearSlots][kStageCols];
    double N_CD4_Obs_M_NoW[kYearSlots][kStageCols];
    double N_CD4_Obs_M[kYearSlots][kStageCols];
    double cum_aids_m[kYearSlots];
    double N_AIDS_M[kYearSlots];
    double N_Diag_Dead_M[kYearSlots];
    double Cum_Diag_Dead_M[kYearSlots];
    double N_Und_Dead_M[kYearSlots];
    double Cum_Und_Dead_M[kYearSlots];
    double Cum_Inf_M[kYearSlots];
    double roughness[kYearSlots];
    double N_Inf_M[kYearSlots];

    // Likelihood block: per-year contributions, totals, fitted-cell counts, statistics.
    double LL_AIDS_y[kYearSlots];
    double LL_HIVAIDS_y[kYearSlots];
    double LL_HIV_y[kYearSlots];
    double LL_CD4_y[kYearSlots][5];
    double LL_Poisson;
    double LL_NegBin;
    double LL_Total;
    double LL_AIDS;
    double LL_HIVAIDS;
    double LL_HIV;
    double LL_CD4[6];
    double N_LL;
    double N_LL_AIDS;
    double N_LL_HIVAIDS;
    double N_LL_HIV;
    double N_LL_CD4[6];
    double X2_Pearson;
    double LL_Smooth_1;
    double LL_Smooth_2;
    double LL_iter[kMaxIterHistory + 1];
    double LL_penalty;        // 1e10 when the incidence curve went negative in the last solution

    // Cohorts by infection year a, calendar year j, stage k.
    double cohort_prim[kYearSlots][kYearSlots];
    double cohort_und[kYearSlots][kYearSlots][kStageCols];
    double cohort_new_diag[kYearSlots][kYearSlots][kStageCols];
    double N_Und_PrimInf_T[4][kYearSlots];      // by time since infection group g = 1..3
    double N_Und_CD4_T[4][kYearSlots][kStageCols];
    double N_Und_T[4][kYearSlots];
    double D_Avg_Time[kYearSlots];
    double t_diag_pct[16][kYearSlots];
    double t_diag_p25[kYearSlots];
    double t_diag_p50[kYearSlots];
    double t_diag_p75[kYearSlots];

    // London method: [k][0] the 350 group, [k][1] the 200 group.
    double lm_est[kYearSlots][3];
    double lm_lcl[kYearSlots][3];
    double lm_ucl[kYearSlots][3];
    double lm_est_all[kYearSlots][3];
    double lm_lcl_all[kYearSlots][3];
    double lm_ucl_all[kYearSlots][3];
    double w_missing[kYearSlots];
    double w_ALL_missing[kYearSlots];
};

}  // namespace tarn
