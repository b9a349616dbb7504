// "Resume_BS.txt": what a bootstrap series needs, beside its result files, to continue in a
// new process exactly as it would have gone on in the old one (docs/resume-file.md).
//
// The result files alone are not enough: "Param_BS.csv" holds the main fit at six decimals
// and not which spline weights were estimated or where the follow-up fits start, and
// nothing holds the random generators' states or the per-run values of the run store.  The
// file keeps them at full precision (hexadecimal floating point):
//   - the main fit: structure (knots, free spline weights), weights, diagnosis-rate
//     parameters with the follow-up fits' start values, dispersions, and the expected counts
//     the samples are drawn from;
//   - the seed the series started with and the generators' state before its first draws
//     (from which the draws of any run can be repeated without fitting);
//   - per run: the generators' states before its draws ("run"), and once all of the run's
//     rows are written, its 23 run-store values per year and the states after its draws
//     ("done"), which are the states before the next run.
// A run counts as finished only with its "done" record, the last thing written for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/fit_context.h"
#include "config/records.h"
#include "config/model_results.h"
#include "uncertainty/conf_intervals.h"
#include "base/rand_seeded.h"

namespace tarn {

inline constexpr const char *kResumeFileName = "Resume_BS.txt";

// Both random families between two draws: the seeded family's seed and table, the stream
// package's generator 0.
struct GeneratorState {
    std::int32_t seed = 0;
    RandTableState table{};
    int stream_initialized = 0;
    std::int32_t stream_seed1 = 0;
    std::int32_t stream_seed2 = 0;
};
GeneratorState Resume_CaptureGenerators(std::int32_t seed);
// Puts both families in the given state and returns the seed to draw on with.
std::int32_t Resume_RestoreGenerators(const GeneratorState &g);

struct ResumeMainFit {
    int fit_dist = 0, n_years = 0, min_year = 0, max_year = 0, n_stages = 0, n_cd4 = 0;
    int n_knots = 0, n_splines = 0, n_beta = 0, n_theta_free = 0, n_theta_fixed_start = 0;
    int theta_free[kMaxSplines + 1] = {};
    double theta[kMaxSplines + 1] = {};
    double theta_est_main[kMaxSplines + 1] = {}, theta_est_value[kMaxSplines + 1] = {};
    double beta_main[kMaxBeta + 1] = {}, beta_value[kMaxBeta + 1] = {};
    double r_AIDSPos = 0, r_AIDS = 0, r_Pos = 0, r_PosCD4 = 0, r_disp = 0;
    int bs_scheme = 1;        // the bootstrap scheme in force and the dispersion it draws with
    double r_draw = 0;
    double aids_mean[kYearSlots] = {};
    double cd4_mean[kYearSlots][kStageCols] = {};
};

struct ResumeRun {
    int run = 0;
    bool done = false;
    GeneratorState before, after;
    std::vector<double> values;   // [(k - 1) * kCiValues + q], year rows 1..n_years
};

struct ResumeData {
    ResumeMainFit main;
    std::int32_t seed = 0;
    GeneratorState start;         // both generators before the first run's draws
    std::vector<ResumeRun> runs;  // in file order
};

// The resume file is that of the output folder of ctx's settings, and "this configuration"
// is ctx's.
//
// The main fit as it stands in ctx's records and main_res (its expected counts).
ResumeMainFit Resume_MainFitFromState(const FitContext &ctx, const ModelResults &main_res);
// True when the main fit was written for this configuration's years, stages and distribution.
bool Resume_MatchesSettings(const FitContext &ctx, const ResumeMainFit &m);

// What differs between the recorded main fit's configuration and this one ("fit
// distribution 2 recorded, 1 now, ..."); empty when Resume_MatchesSettings holds.
std::string Resume_DescribeMismatch(const FitContext &ctx, const ResumeMainFit &m);

// True when the output folder has an entry of the resume file's name (readable or not).
bool Resume_Exists(const FitContext &ctx);
// Removes the resume file; true when there was one to remove.
bool Resume_Remove(const FitContext &ctx);

// Starts a new file with the main fit, the seed of the series and the generators' state
// before its first draws.
bool Resume_Begin(const FitContext &ctx, const ResumeMainFit &m, std::int32_t seed,
                  const GeneratorState &start);
// Rewrites the file with the main fit, the seed and the given runs (a resume keeps the
// finished runs before its first run and drops the rest).
bool Resume_Rewrite(const FitContext &ctx, const ResumeData &d);
void Resume_WriteRunStart(const FitContext &ctx, int run, const GeneratorState &before);
void Resume_WriteRunDone(const FitContext &ctx, int run, const double *values, int n_years,
                         const GeneratorState &after);

// The file is written, truncated and appended to as every output file is, never through a
// symbolic link of its name ("Cannot open resume file for writing." then, and nothing is
// written).
//
// Reads the file; false when it is missing or not a resume file.
bool Resume_Read(const FitContext &ctx, ResumeData &d);
// The same for the resume file of the folder dir.
bool Resume_ReadFolder(const char *dir, ResumeData &d);

// Drops every line of an output file (after its header) from the first one whose run
// number is at least first_run, and a last line without its line end.  A missing file is
// left missing.  Returns the number of lines dropped (-1 when the file cannot be rewritten).
long Resume_TruncateRuns(const FitContext &ctx, const char *file_name, int first_run);

}  // namespace tarn
