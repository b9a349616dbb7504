// Continuing a bootstrap series at a later run: what its folder must hold, the checks made
// before anything in it is changed, and the restoring of the run store and the generators
// from the resume file (or, without one, approximately from the result rows).
#include "uncertainty/bootstrap.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/csv_line.h"
#include "base/log.h"
#include "base/year_ranges.h"
#include "config/run_context.h"
#include "output/paths.h"
#include "uncertainty/boot_series.h"
#include "uncertainty/conf_intervals.h"
#include "uncertainty/resume_file.h"

namespace tarn {
namespace {

// The 23 run-store values of each run before first, at six decimals, from "Result_BS.csv"
// (N_Und_Alive_p recomputed with the store's 1e-8): for a resume without the resume file.
bool StoreValuesFromResults(const FitContext &ctx, int first,
                            std::vector<std::vector<double>> &runs) {
    static const char *const kColumns[kCiValues] = {
        "N_HIV_Obs_M", "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M", "N_CD4_4_Obs_M",
        "N_AIDS_M", "N_HIVAIDS_Obs_M", "N_Inf_M", "N_Alive", "N_Alive_Diag_M", "N_Und", "",
        "delta1", "delta2", "delta3", "delta4", "t_diag", "t_diag_p50", "t_diag_p25",
        "t_diag_p75", "D_Avg_Time", "N_Und_CD4_3_M", "N_Und_CD4_4_M"};
    const int n_years = Boot_YearRows(*ctx.settings);
    runs.assign(first > 1 ? first - 1 : 0,
                std::vector<double>(static_cast<std::size_t>(n_years) * kCiValues, 0.0));
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, "Result_BS.csv")) return false;
    std::FILE *f = std::fopen(path, "r");
    if (!f) return false;
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    std::fclose(f);
    if (lines.empty()) return false;
    const std::vector<std::string> names = Csv_Fields(lines[0]);
    int col[kCiValues];
    for (int q = 0; q < kCiValues; ++q) {
        col[q] = -1;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == kColumns[q]) col[q] = static_cast<int>(i);
    }
    std::vector<int> rows(runs.size(), 0);
    for (std::size_t li = 1; li < lines.size(); ++li) {
        const std::vector<double> cells = Csv_Numbers(lines[li]);
        const int run = static_cast<int>(cells[0]);
        if (run < 1 || run >= first) continue;
        const int k = ++rows[run - 1];
        if (k > n_years) continue;
        double *v = &runs[run - 1][static_cast<std::size_t>(k - 1) * kCiValues];
        for (int q = 0; q < kCiValues; ++q)
            if (col[q] >= 0 && col[q] < static_cast<int>(cells.size())) v[q] = cells[col[q]];
        v[11] = v[10] * 100.0 / (v[8] + 1e-8);
    }
    for (int r : rows)
        if (r != n_years) return false;
    return true;
}

// --- A continued series: what its folder must hold ------------------------------------

// The per-run files of a series: a continued series appends its runs to their rows of runs
// 1..first-1.  The parameter file has the main fit's line 0 before the runs, one line per
// run; the others one row per year and run.
struct RunFile {
    const char *name;
    bool param;
};
constexpr RunFile kRunFiles[] = {{"Result_BS.csv", false},
                                 {"Param_BS.csv", true},
                                 {"Result_main_ConfIntervals.csv", false}};

// The run number a row begins with; false when it begins with something else.
bool RowRun(const std::string &line, long &run) {
    const char *c = line.c_str();
    char *end = nullptr;
    errno = 0;
    run = std::strtol(c, &end, 10);
    return end != c && errno == 0 && (*end == ',' || *end == '\0');
}

std::string Plural(long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What one per-run file holds against what a series continued at run first needs: its
// header, then (required in the parameter file unless forward) line 0 of the main fit, then
// rows_per_run rows of each run from..first-1 in run order, each as wide as the header,
// followed by nothing but rows of runs from first on (those of an interrupted run, which
// the resume drops).  Returns "" when it holds exactly that, else what differs, as a phrase
// after the file's name.  A missing file differs only when required.
std::string CheckRunFile(const FitContext &ctx, const RunFile &file, int from, int first,
                         bool required) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, file.name)) return "cannot be named (output path)";
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return required ? "is missing" : "";
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    std::vector<std::string> lines;
    std::size_t i = 0;
    for (std::size_t j; (j = text.find('\n', i)) != std::string::npos; i = j + 1)
        lines.push_back(text.substr(i, j - i));
    const bool cut = i < text.size();   // a last line without its line end
    if (cut) lines.push_back(text.substr(i));
    long run = 0;
    if (lines.empty() || (lines.size() == 1 && cut)) return "is empty (it has no header)";
    if (lines[0].empty() || RowRun(lines[0], run))
        return "has no header (line 1 is " + std::string(lines[0].empty() ? "empty" : "a row") + ")";
    const std::size_t width = Csv_FieldCount(lines[0]);
    const int rows_per_run = file.param ? 1 : Boot_YearRows(*ctx.settings);

    std::vector<int> rows(static_cast<std::size_t>(first), 0);   // kept rows of runs 0..first-1
    long previous = -1;
    bool dropping = false;
    for (std::size_t li = 1; li < lines.size(); ++li) {
        const std::string line_no = "line " + std::to_string(li + 1);
        if (!RowRun(lines[li], run)) return line_no + " does not begin with a run number";
        if (run >= first) {
            dropping = true;
            continue;
        }
        if (dropping)
            return line_no + " holds run " + std::to_string(run) + " after rows of run " +
                   std::to_string(first) + " or later";
        if (cut && li + 1 == lines.size())
            return line_no + " (run " + std::to_string(run) + ") is cut short";
        const std::size_t w = Csv_FieldCount(lines[li]);
        if (w != width)
            return line_no + " (run " + std::to_string(run) + ") has " +
                   Plural(static_cast<long>(w), "field", "fields") + ", its header " +
                   std::to_string(width);
        if (run < previous)
            return line_no + " holds run " + std::to_string(run) + " after rows of run " +
                   std::to_string(previous);
        const bool line0 = file.param && run == 0;
        if (run < from && !line0)
            return line_no + " holds run " + std::to_string(run) + ", which " +
                   (from > 1 ? "this folder's part of the series does not hold"
                             : "a series does not have");
        previous = run;
        ++rows[static_cast<std::size_t>(run)];
    }

    std::string problems;
    auto add = [&problems](const std::string &p) { problems += (problems.empty() ? "" : "; ") + p; };
    if (file.param && rows[0] > 1) add("holds " + std::to_string(rows[0]) + " lines of run 0");
    if (file.param && rows[0] == 0 && from == 1) add("holds no line 0 (the main fit)");
    std::vector<int> missing;
    for (int r = from; r < first; ++r) {
        const int n = rows[static_cast<std::size_t>(r)];
        if (n == 0) missing.push_back(r);
        else if (n != rows_per_run)
            add("run " + std::to_string(r) + " has " + Plural(n, "row", "rows") + ", not " +
                std::to_string(rows_per_run));
    }
    if (!missing.empty())
        add(std::string("holds no rows of ") + (missing.size() == 1 ? "run " : "runs ") +
            Text_YearRanges(missing));
    return problems;
}

// How a series continued at run first >= 2 goes on.
enum class Continuation {
    kRefused,    // its folder does not hold the series so far: no run is made
    kExact,      // from the resume file's record of runs 1..first-1
    kForward,    // from the resume file's main fit without runs (runs computed elsewhere)
    kFallback,   // without a resume file: from the result files, approximately
};

// Decides how a series continued at run first goes on, and checks, before anything in the
// folder is changed, that the folder holds the series so far: the resume file (when there
// is one) readable, of this configuration and with runs 1..first-1 finished, and every
// per-run file with its header and exactly the runs 1..first-1 (none in a forward folder).
// Rows of runs from first on are allowed: they are an interrupted run's, which the resume
// drops.  Any other difference refuses the series: each is logged as a warning naming the
// file and what differs, then one warning that no run is made.
Continuation CheckContinuation(const FitContext &ctx, int first, ResumeData &d) {
    std::vector<std::string> problems;
    Continuation how = Continuation::kFallback;
    d = ResumeData{};
    if (Resume_Exists(ctx)) {
        if (!Resume_Read(ctx, d)) {
            problems.push_back(std::string(kResumeFileName) + " is not a resume file this "
                               "version can read");
        } else if (!Resume_MatchesSettings(ctx, d.main)) {
            problems.push_back(std::string(kResumeFileName) + " was written for another "
                               "configuration (" + Resume_DescribeMismatch(ctx, d.main) + ")");
        } else if (d.runs.empty()) {
            how = Continuation::kForward;
        } else {
            how = Continuation::kExact;
            int done = 0;
            while (done < static_cast<int>(d.runs.size()) && d.runs[done].run == done + 1 &&
                   d.runs[done].done)
                ++done;
            if (d.runs.front().run != 1)
                problems.push_back(std::string(kResumeFileName) + " records the runs from " +
                                   std::to_string(d.runs.front().run) + " on, not runs 1 to " +
                                   std::to_string(first - 1));
            else if (done < first - 1)
                problems.push_back(std::string(kResumeFileName) + " records " +
                                   (done == 0 ? std::string("no finished run")
                                              : "runs 1 to " + std::to_string(done) + " as finished") +
                                   ", not runs 1 to " + std::to_string(first - 1));
        }
    }
    const bool forward = how == Continuation::kForward;
    for (const RunFile &file : kRunFiles) {
        const std::string p = CheckRunFile(ctx, file, forward ? first : 1, first, !forward);
        if (!p.empty()) problems.push_back(std::string(file.name) + " " + p);
    }
    if (problems.empty()) return how;
    for (const std::string &p : problems)
        Log_Print("### WARNING ###: the bootstrap series cannot continue at run %d: %s\n", first,
                  p.c_str());
    Log_Print("### WARNING ###: no bootstrap run is made; the files of the series are left as "
              "they are\n");
    return Continuation::kRefused;
}

}  // namespace

// A series that starts at run first > 1 continues the files of runs 1..first-1, once
// CheckContinuation has found them as they should be (false, with nothing changed, when it
// has not).  The rows of runs from first on are dropped first, and said so.
bool Boot_PrepareResume(RunContext &run, int first, std::int32_t &seed, const ObsData &orig_obs,
                        const ModelResults &main_res, BootCiTable &ci) {
    const FitContext &ctx = run.fit;
    const ModelSettings &s = *ctx.settings;
    const int n_cd4 = ctx.params->n_cd4;
    const int n_years = Boot_YearRows(s);
    ResumeData d;
    const Continuation how = CheckContinuation(ctx, first, d);
    if (how == Continuation::kRefused) return false;

    // Without the resume file the run store comes from the result rows (read before the
    // files are touched).
    std::vector<std::vector<double>> runs;
    if (how == Continuation::kFallback && !StoreValuesFromResults(ctx, first, runs)) {
        Log_Print("### WARNING ###: the bootstrap series cannot continue at run %d: "
                  "Result_BS.csv cannot be read back; no bootstrap run is made\n", first);
        return false;
    }
    ObsData *scratch = nullptr;
    if (how != Continuation::kExact) {
        scratch = static_cast<ObsData *>(std::malloc(sizeof(ObsData)));
        if (!scratch) {
            Log_Print("Cannot allocate memory for bootstrap sample");
            return false;
        }
    }

    for (const char *file : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Param_BS.csv"}) {
        const long dropped = Resume_TruncateRuns(ctx, file, first);
        if (dropped > 0)
            Log_Print("%s: %ld lines of runs from %d on (an interrupted run) were removed\n",
                      file, dropped, first);
        else if (dropped < 0)
            Log_Print("### WARNING ###: %s could not be rewritten without the rows of runs from "
                      "%d on\n", file, first);
    }

    if (how == Continuation::kForward) {
        // The main fit without any run (a folder prepared for runs computed elsewhere): the
        // generators start as the series did and the draws of runs 1..first-1 are repeated
        // without fitting, so every later run draws the sample it would have drawn.
        seed = Resume_RestoreGenerators(d.start);
        for (int i = 1; i < first; ++i) {
            std::memset(scratch, 0, sizeof(ObsData));
            Boot_DrawSample(ctx, orig_obs, main_res, seed, *scratch);
        }
        std::free(scratch);
        Log_Print("bootstrap series continued at run %d from the main fit of %s: the draws of "
                  "runs 1 to %d were repeated without fitting; this folder's interval files "
                  "cover the runs it holds\n", first, kResumeFileName, first - 1);
        BootCi_LoadFile(ctx, ci, 0);
        return true;
    }

    if (how == Continuation::kExact) {
        for (int i = 1; i < first; ++i)
            for (int k = 1; k <= n_years; ++k)
                Ci_StoreValues(*run.store, n_cd4, k, i,
                               &d.runs[i - 1].values[static_cast<std::size_t>(k - 1) * kCiValues],
                               s.ci_lower_perc, s.ci_upper_perc);
        seed = Resume_RestoreGenerators(d.runs[first - 2].after);
        d.runs.resize(first - 1);
        Resume_Rewrite(ctx, d);
        Log_Print("bootstrap series resumed at run %d: random generators and run store "
                  "restored from %s\n", first, kResumeFileName);
    } else {
        // The generators start as a fresh series starts them (the seed setting, which seeds
        // the stream generator too) and the draws of runs 1..first-1 are made again without
        // fitting, so the later runs draw on where those runs' draws ended instead of
        // repeating their samples.  The record is rebuilt with each run's states.
        if (s.random_seed != 0) Boot_SeedStreams(s.random_seed);
        ResumeData fresh;
        fresh.main = Resume_MainFitFromState(ctx, main_res);
        fresh.seed = seed;
        fresh.start = Resume_CaptureGenerators(seed);
        for (int i = 1; i < first; ++i) {
            ResumeRun r;
            r.run = i;
            r.done = true;
            r.before = Resume_CaptureGenerators(seed);
            std::memset(scratch, 0, sizeof(ObsData));
            Boot_DrawSample(ctx, orig_obs, main_res, seed, *scratch);
            r.after = Resume_CaptureGenerators(seed);
            for (int k = 1; k <= n_years; ++k)
                Ci_StoreValues(*run.store, n_cd4, k, i,
                               &runs[i - 1][static_cast<std::size_t>(k - 1) * kCiValues],
                               s.ci_lower_perc, s.ci_upper_perc);
            r.values = runs[i - 1];
            fresh.runs.push_back(r);
        }
        std::free(scratch);
        if (s.random_seed != 0)
            Log_Print("### WARNING ###: %s is missing: the run store is rebuilt from "
                      "Result_BS.csv (six decimals) and the draws of runs 1 to %d are made "
                      "again from seed %d without fitting, so the later runs draw on after "
                      "them; the resumed series is approximate\n",
                      kResumeFileName, first - 1, s.random_seed);
        else
            Log_Print("### WARNING ###: %s is missing: the run store is rebuilt from "
                      "Result_BS.csv (six decimals) and the later runs draw from a new time "
                      "seed, after the draws of runs 1 to %d are made again without fitting; "
                      "the resumed series is approximate\n",
                      kResumeFileName, first - 1);
        Resume_Rewrite(ctx, fresh);
    }
    if (!BootCi_LoadFile(ctx, ci, first - 1))
        Log_Print("### WARNING ###: Result_BS.csv does not hold runs 1 to %d; Result_CI.csv "
                  "summarises the runs it holds\n", first - 1);
    return true;
}

bool Boot_CheckStart(const FitContext &ctx, bool main_fit_made) {
    const ModelSettings &s = *ctx.settings;
    const int first = s.bs_start_run > 1 ? s.bs_start_run : 1;
    const bool runs = first <= s.n_bootstrap;
    if (s.bs_start_run == 0) {
        if (main_fit_made) return true;
        if (runs)
            Log_Print("### WARNING ###: the bootstrap needs the main fit, and this run neither "
                      "fits it (the re-estimation is continued at run %d) nor reads it (the "
                      "bootstrap's first run is 0); no bootstrap run is made\n", s.lhs_runs);
        return false;
    }
    // The main fit is read from the output folder.
    if (runs && first > 1) {
        ResumeData d;
        return CheckContinuation(ctx, first, d) != Continuation::kRefused;
    }
    ResumeData d;
    if ((Resume_Read(ctx, d) && Resume_MatchesSettings(ctx, d.main)) ||
        Boot_ParamFileHasMainFit(ctx))
        return true;
    if (runs)
        Log_Print("### WARNING ###: the bootstrap starts at run %d from the main fit in the "
                  "output folder, which holds none (no %s of this configuration, no line 0 in "
                  "Param_BS.csv); no bootstrap run is made\n", first, kResumeFileName);
    return false;
}

void Boot_ForgetSeries(const FitContext &ctx) {
    if (!Resume_Exists(ctx) || !Resume_Remove(ctx)) return;
    Log_Print("%s of an earlier bootstrap series was removed: this run's main fit replaces "
              "the one it recorded, and Param_BS.csv no longer holds its runs\n",
              kResumeFileName);
}

}  // namespace tarn
