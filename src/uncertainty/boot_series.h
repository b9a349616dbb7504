// What the files of the bootstrap series share among themselves (the series' operations for
// the driver are in bootstrap.h): drawing in boot_draw.cpp, the main fit of a continued series
// in boot_main_fit.cpp, continuing a series in boot_resume.cpp, a run's files in
// boot_write.cpp, the series itself in boot_run.cpp.
#pragma once

#include <cstdint>

#include "config/obs_data.h"
#include "config/model_results.h"
#include "config/run_context.h"
#include "uncertainty/boot_ci.h"

namespace tarn {

// Year rows of the series' files and samples: the configured years, within the records.
inline int Boot_YearRows(const ModelSettings &s) {
    const int n = s.n_years;
    return n < 0 ? 0 : (n < kMaxYears ? n : kMaxYears - 1);
}

// With a seed set by the host, starts the stream package from it as well (boot_draw.cpp).
void Boot_SeedStreams(std::int32_t setting);

// True when "Param_BS.csv" holds a main fit to import (boot_main_fit.cpp).
bool Boot_ParamFileHasMainFit(const FitContext &ctx);

// Prepares a series that starts at run first > 1 (boot_resume.cpp): false, with nothing
// changed, when its folder does not hold runs 1..first-1 as it should.
bool Boot_PrepareResume(RunContext &run, int first, std::int32_t &seed, const ObsData &orig_obs,
                        const ModelResults &main_res, BootCiTable &ci);

}  // namespace tarn
