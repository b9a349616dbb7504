// Bootstrap runs.  Each run draws an artificial surveillance data set from the expected
// counts of the main fit (Poisson, or negative binomial as a gamma mixture of Poisson
// counts), thins the CD4 categories to the observed share of diagnoses with a CD4 count,
// refits the model to it and writes the run's rows.  All runs draw from a copy of the main
// fit's results, since every refit overwrites the model results.
#include "uncertainty/bootstrap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/main_fit_import.h"
#include "config/run_params.h"
#include "config/run_state.h"
#include "config/structure.h"
#include "data/import.h"
#include "fit/fit_run.h"
#include "fit/likelihood.h"
#include "base/arrays.h"
#include "output/params.h"
#include "output/paths.h"
#include "output/results.h"
#include "uncertainty/conf_intervals.h"
#include "uncertainty/deviates.h"
#include "uncertainty/parallel.h"
#include "base/rand_seeded.h"
#include "base/year_ranges.h"
#include "uncertainty/streams.h"

namespace tarn {
namespace {

int YearRows() {
    const int n = Settings().n_years;
    return n < 0 ? 0 : (n < kMaxYears ? n : kMaxYears - 1);
}

// A drawn count as the integer the binomial thinning takes (truncated toward zero; counts
// beyond the 32-bit range cannot come from these means, but a cast must not overflow).
std::int32_t CountOf(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(x);
}

// A negative binomial count with mean mu and size r as a gamma mixture of Poisson counts:
// the Poisson mean g (mu + 1e-6) / r with g ~ Gamma(r) has expectation mu + 1e-6; the 1e-6
// keeps p below 1 when mu is 0.
double NegBinCount(double mu, double r) {
    const double p = r / (r + 1e-6 + mu);
    const double g = Dev_Gamma(r);
    return static_cast<double>(Dev_Poisson(g / (p / (1.0 - p))));
}

// With a seed set by the host, the stream package that the negative binomial and thinning
// draws use starts from that seed too (it would otherwise start from its fixed seeds at its
// first use in the process, so that every series drew the same gamma multipliers whatever
// the seed).  Both component seeds must lie in 1 .. m - 1; odd multipliers spread nearby
// seeds over the range.
void SeedStreams(std::int32_t setting) {
    const std::uint32_t u = static_cast<std::uint32_t>(setting);
    const std::int32_t s1 = 1 + static_cast<std::int32_t>((u * 2654435761u) % static_cast<std::uint32_t>(kRngM1 - 1));
    const std::int32_t s2 = 1 + static_cast<std::int32_t>(((u ^ 0x5bd1e995u) * 2246822519u) % static_cast<std::uint32_t>(kRngM2 - 1));
    if (!Rng_State().initialized) INITIALIZE();
    SET_INITIAL_SEED(s1, s2);
}

// Expected diagnoses below zero (a negative diagnosis rate of the standard procedure): the
// draws give 0 there, so the samples do not have the fit's totals.
void WarnNegativeMeans(const ModelResults &main_res) {
    const ModelSettings &s = Settings();
    const ModelParams &mp = Params();
    const int n_years = YearRows();
    const int n_stages = mp.n_stages < 0 ? 0 : (mp.n_stages < kStageCols ? mp.n_stages : kStageCols - 1);
    for (int j = 1; j <= n_stages; ++j) {
        std::vector<int> years;
        for (int k = 1; k <= n_years; ++k)
            if (main_res.N_CD4_Obs_M_NoW[k][j] < 0.0) years.push_back(s.min_year + k - 1);
        if (years.empty()) continue;
        Log_Print("### WARNING ###: negative expected diagnoses of stage %d in %s: the "
                  "bootstrap draws 0 for them, so its samples hold more diagnoses than the fit "
                  "and its limits are not valid\n",
                  j, Text_YearRanges(years).c_str());
    }
}

// Years at the end of the period whose incidence is checked after the bootstrap, and the
// runs needed before their limits say anything.
constexpr int kCheckedLastYears = 5;
constexpr int kRunsForCheck = 20;

// The last years' incidence is barely determined by the data when its 95 % interval is
// wider than the estimate itself; users look at those years first.
void WarnWideLastYears(const BootCiTable &ci, const ModelResults &main_res) {
    const int n_years = ci.n_years;
    if (ci.runs < kRunsForCheck || n_years < 1) return;
    int q = -1;
    for (int i = 0; i < kBootCiVars; ++i)
        if (std::strcmp(kBootCiNames[i], "N_Inf_M") == 0) q = i;
    if (q < 0) return;
    const long lo = Boot_LowerRank(ci.runs), hi = Boot_UpperRank(ci.runs);
    std::vector<int> years;
    std::vector<double> v(static_cast<std::size_t>(ci.runs));
    for (int k = n_years - kCheckedLastYears + 1; k <= n_years; ++k) {
        if (k < 1) continue;
        for (int r = 1; r <= ci.runs; ++r)
            v[static_cast<std::size_t>(r - 1)] =
                ci.values[(static_cast<std::size_t>(r - 1) * n_years + (k - 1)) * kBootCiVars + q];
        std::sort(v.begin(), v.end());
        const double lcl = v[static_cast<std::size_t>(lo - 1)], ucl = v[static_cast<std::size_t>(hi - 1)];
        if (ucl - lcl > main_res.N_Inf_M[k]) years.push_back(Settings().min_year + k - 1);
    }
    if (years.empty()) return;
    Log_Print("### WARNING ###: the data barely determine the incidence of the last years: in "
              "%s its 95 %% interval is wider than the estimate itself\n",
              Text_YearRanges(years).c_str());
}

// The run store's 23 values of every year row of the current fit, for the resume record.
std::vector<double> CollectRunValues(int n_years) {
    std::vector<double> v(static_cast<std::size_t>(n_years) * kCiValues, 0.0);
    for (int k = 1; k <= n_years; ++k) Ci_CollectValues(k, &v[static_cast<std::size_t>(k - 1) * kCiValues]);
    return v;
}

// The structure of the main fit when it ended with fewer knots than configured: the knot
// sequence, spline count and free weights are rebuilt for that count (silently, as the
// fitting procedure does when it removes a knot).
void RebuildForKnots(int n_knots) {
    ModelSettings &s = Settings();
    if (n_knots == s.n_knots) return;
    const int verbose = s.verbose;
    s.n_knots = n_knots;
    s.verbose = 0;
    FitContext ctx = State_FitContext();
    Params_Update(ctx);
    Params_SetupDiagnosisRates(ctx);
    Params_SetupThetas(ctx);
    s.verbose = verbose;
}

void ApplyMainFit(const ResumeMainFit &m) {
    RebuildForKnots(m.n_knots);
    FitContext ctx = State_FitContext();
    Params_SetRunValues(ctx, 0, State().lhs_grid);
    ModelParams &p = Params();
    p.n_theta_fixed_start = m.n_theta_fixed_start;
    const int n_splines = Settings().n_splines < kMaxSplines ? Settings().n_splines : kMaxSplines;
    for (int i = 1; i <= n_splines && i <= m.n_splines; ++i) {
        p.theta_free[i] = m.theta_free[i];
        p.theta[i].value = m.theta[i];
    }
    p.n_theta_free = m.n_theta_free;
    for (int j = 1; j <= m.n_theta_free; ++j) {
        p.theta_est[j].val_main = m.theta_est_main[j];
        p.theta_est[j].value = m.theta_est_value[j];
    }
    for (int j = 1; j <= m.n_beta; ++j) {
        p.beta[j].val_main = m.beta_main[j];
        p.beta[j].value = m.beta_value[j];
    }
    Params_DeltaFromBeta(false);
    p.r_AIDSPos.value = m.r_AIDSPos;
    p.r_AIDS.value = m.r_AIDS;
    p.r_Pos.value = m.r_Pos;
    p.r_PosCD4.value = m.r_PosCD4;
    p.r_disp = m.r_disp;
    p.bs_scheme_used = m.bs_scheme;
    p.r_draw = m.r_draw;
}

// Column names and the first data line (the main fit) of "Param_BS.csv".
bool ReadParamLine0(std::vector<std::string> &names, std::vector<double> &values) {
    char path[kPathBufferSize];
    if (!Output_MakePath(Settings(), path, "Param_BS.csv")) return false;
    std::FILE *f = std::fopen(path, "r");
    if (!f) return false;
    auto read_line = [f](std::string &line) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return !(c == EOF && line.empty());
    };
    std::string header, line;
    const bool ok = read_line(header) && read_line(line);
    std::fclose(f);
    if (!ok) return false;
    names.clear();
    values.clear();
    for (std::size_t i = 0;;) {
        const std::size_t j = header.find(',', i);
        names.push_back(header.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    const char *c = line.c_str();
    for (std::size_t i = 0; i < names.size(); ++i) {
        char *end = nullptr;
        values.push_back(std::strtod(c, &end));
        c = end;
        if (*c == ',') ++c;
    }
    return true;
}

// Without the resume file: the weights and rates were imported from "Param_BS.csv" at six
// decimals; the main fit's other state is completed from it as far as it goes.
void CompleteImportFromParamFile() {
    ModelSettings &s = Settings();
    ModelParams &p = Params();
    Log_Print("### WARNING ###: the output directory has no %s for this configuration; the "
              "main fit is taken from line 0 of Param_BS.csv (six decimals), so the series is "
              "approximate\n", kResumeFileName);
    std::vector<std::string> names;
    std::vector<double> values;
    if (!ReadParamLine0(names, values)) return;
    auto value_of = [&](const char *name, double &target) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) target = values[i];
    };

    // A main fit that ended with fewer knots wrote fewer weights: rebuild for its count and
    // import again, so the rates are not read from weight columns.
    int weights = 0;
    for (const std::string &n : names)
        if (n.rfind("theta_", 0) == 0) ++weights;
    if (weights > 0 && weights != s.n_splines) {
        RebuildForKnots(s.n_knots - (s.n_splines - weights));
        Params_ImportMainFit();
    }
    FitContext ctx = State_FitContext();
    Params_SetRunValues(ctx, 0, State().lhs_grid);

    // Weights the main fit fixed or pruned are exactly 0 in the file.
    const int n_splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
    int m = 0;
    for (int i = 1; i <= n_splines; ++i) {
        if (p.theta_free[i] != 0 && p.theta[i].value == 0.0) p.theta_free[i] = 0;
        if (p.theta_free[i] == 0) continue;
        ++m;
        p.theta_est[m].val_main = p.theta[i].value;
        p.theta_est[m].value = p.theta[i].value;
    }
    p.n_theta_free = m;
    for (int j = 1; j <= p.n_beta && j <= kMaxBeta; ++j) p.beta[j].val_main = p.beta[j].value;
    Params_DeltaFromBeta(false);
    value_of("r_AIDS", p.r_AIDS.value);
    value_of("r_AIDSPos", p.r_AIDSPos.value);
    value_of("r_Pos", p.r_Pos.value);
    value_of("r_PosCD4", p.r_PosCD4.value);
}

// Solves the model at the current estimates, leaving the main fit's expected counts in the
// model results.
void SolveAtEstimates() {
    const ModelParams &p = Params();
    const int n = p.n_beta + p.n_theta_free;
    double *v = vector(n < 1 ? 1 : n);
    if (!v) return;
    FitContext ctx = State_FitContext();
    Fit_PackParams(p, v);
    Fit_LLTotal(ctx, v);
    Fit_GoodnessOfFit(ctx);
    free_vector(v);
}

// The 23 run-store values of each run before first, at six decimals, from "Result_BS.csv"
// (N_Und_Alive_p recomputed with the store's 1e-8): for a resume without the resume file.
bool StoreValuesFromResults(int first, std::vector<std::vector<double>> &runs) {
    static const char *const kColumns[kCiValues] = {
        "N_HIV_Obs_M", "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M", "N_CD4_4_Obs_M",
        "N_AIDS_M", "N_HIVAIDS_Obs_M", "N_Inf_M", "N_Alive", "N_Alive_Diag_M", "N_Und", "",
        "delta1", "delta2", "delta3", "delta4", "t_diag", "t_diag_p50", "t_diag_p25",
        "t_diag_p75", "D_Avg_Time", "N_Und_CD4_3_M", "N_Und_CD4_4_M"};
    const int n_years = YearRows();
    runs.assign(first > 1 ? first - 1 : 0,
                std::vector<double>(static_cast<std::size_t>(n_years) * kCiValues, 0.0));
    char path[kPathBufferSize];
    if (!Output_MakePath(Settings(), path, "Result_BS.csv")) return false;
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
    std::vector<std::string> names;
    for (std::size_t i = 0;;) {
        const std::size_t j = lines[0].find(',', i);
        names.push_back(lines[0].substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    int col[kCiValues];
    for (int q = 0; q < kCiValues; ++q) {
        col[q] = -1;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == kColumns[q]) col[q] = static_cast<int>(i);
    }
    std::vector<int> rows(runs.size(), 0);
    for (std::size_t li = 1; li < lines.size(); ++li) {
        std::vector<double> cells;
        const char *c = lines[li].c_str();
        while (*c) {
            char *end = nullptr;
            cells.push_back(std::strtod(c, &end));
            if (end == c) break;
            c = end;
            if (*c == ',') ++c;
        }
        if (cells.empty()) continue;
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

std::size_t FieldCount(const std::string &line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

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
std::string CheckRunFile(const RunFile &file, int from, int first, bool required) {
    char path[kPathBufferSize];
    if (!Output_MakePath(Settings(), path, file.name)) return "cannot be named (output path)";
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
    const std::size_t width = FieldCount(lines[0]);
    const int rows_per_run = file.param ? 1 : YearRows();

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
        const std::size_t w = FieldCount(lines[li]);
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
Continuation CheckContinuation(int first, ResumeData &d) {
    std::vector<std::string> problems;
    Continuation how = Continuation::kFallback;
    d = ResumeData{};
    if (Resume_Exists()) {
        if (!Resume_Read(d)) {
            problems.push_back(std::string(kResumeFileName) + " is not a resume file this "
                               "version can read");
        } else if (!Resume_MatchesSettings(d.main)) {
            problems.push_back(std::string(kResumeFileName) + " was written for another "
                               "configuration (" + Resume_DescribeMismatch(d.main) + ")");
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
        const std::string p = CheckRunFile(file, forward ? first : 1, first, !forward);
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

// True when "Param_BS.csv" holds a main fit to import: a header with the spline weights and
// line 0.
bool ParamFileHasMainFit() {
    std::vector<std::string> names;
    std::vector<double> values;
    if (!ReadParamLine0(names, values) || values.empty() || values[0] != 0.0) return false;
    return std::find(names.begin(), names.end(), "theta_1") != names.end();
}

// A series that starts at run first > 1 continues the files of runs 1..first-1, once
// CheckContinuation has found them as they should be (false, with nothing changed, when it
// has not).  The rows of runs from first on are dropped first, and said so.
bool PrepareResume(int first, std::int32_t &seed, const ObsData &orig_obs,
                   const ModelResults &main_res, BootCiTable &ci) {
    const ModelSettings &s = Settings();
    const int n_years = YearRows();
    ResumeData d;
    const Continuation how = CheckContinuation(first, d);
    if (how == Continuation::kRefused) return false;

    // Without the resume file the run store comes from the result rows (read before the
    // files are touched).
    std::vector<std::vector<double>> runs;
    if (how == Continuation::kFallback && !StoreValuesFromResults(first, runs)) {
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
        const long dropped = Resume_TruncateRuns(file, first);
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
            Boot_DrawSample(orig_obs, main_res, seed, *scratch);
        }
        std::free(scratch);
        Log_Print("bootstrap series continued at run %d from the main fit of %s: the draws of "
                  "runs 1 to %d were repeated without fitting; this folder's interval files "
                  "cover the runs it holds\n", first, kResumeFileName, first - 1);
        BootCi_LoadFile(ci, 0);
        return true;
    }

    if (how == Continuation::kExact) {
        for (int i = 1; i < first; ++i)
            for (int k = 1; k <= n_years; ++k)
                Ci_StoreValues(Store(), k, i,
                               &d.runs[i - 1].values[static_cast<std::size_t>(k - 1) * kCiValues],
                               s.ci_lower_perc, s.ci_upper_perc);
        seed = Resume_RestoreGenerators(d.runs[first - 2].after);
        d.runs.resize(first - 1);
        Resume_Rewrite(d);
        Log_Print("bootstrap series resumed at run %d: random generators and run store "
                  "restored from %s\n", first, kResumeFileName);
    } else {
        // The generators start as a fresh series starts them (the seed setting, which seeds
        // the stream generator too) and the draws of runs 1..first-1 are made again without
        // fitting, so the later runs draw on where those runs' draws ended instead of
        // repeating their samples.  The record is rebuilt with each run's states.
        if (s.random_seed != 0) SeedStreams(s.random_seed);
        ResumeData fresh;
        fresh.main = Resume_MainFitFromState(main_res);
        fresh.seed = seed;
        fresh.start = Resume_CaptureGenerators(seed);
        for (int i = 1; i < first; ++i) {
            ResumeRun r;
            r.run = i;
            r.done = true;
            r.before = Resume_CaptureGenerators(seed);
            std::memset(scratch, 0, sizeof(ObsData));
            Boot_DrawSample(orig_obs, main_res, seed, *scratch);
            r.after = Resume_CaptureGenerators(seed);
            for (int k = 1; k <= n_years; ++k)
                Ci_StoreValues(Store(), k, i,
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
        Resume_Rewrite(fresh);
    }
    if (!BootCi_LoadFile(ci, first - 1))
        Log_Print("### WARNING ###: Result_BS.csv does not hold runs 1 to %d; Result_CI.csv "
                  "summarises the runs it holds\n", first - 1);
    return true;
}

}  // namespace

bool Boot_CheckSettings() {
    const ModelSettings &s = Settings();
    if (s.do_bs != 1 || s.do_incidence != 1) return true;
    const double lo = s.ci_lower_perc, hi = s.ci_upper_perc;
    auto valid = [](double f) { return f >= 0.0 && f < 1.0; };
    if (!valid(lo) || !valid(hi)) {
        Log_Print("### WARNING ###: the confidence-interval percentiles must be fractions "
                  "0 <= f < 1 (0.025 for 2.5 %%): lower %g, upper %g; the run is stopped\n",
                  lo, hi);
        return false;
    }
    if (lo == 0.0 && hi == 0.0)
        Log_Print("### WARNING ###: the confidence-interval percentiles are not set (both 0): "
                  "every limit in Result_main_ConfIntervals.csv will be the smallest value\n");
    return true;
}

void Boot_DrawSample(const ObsData &orig, const ModelResults &main_res, std::int32_t &seed,
                     ObsData &sample) {
    const ModelSettings &s = Settings();
    const ModelParams &mp = Params();
    const int n_years = YearRows();
    const int n_stages = mp.n_stages < 0 ? 0 : (mp.n_stages < kStageCols ? mp.n_stages : kStageCols - 1);
    const int n_cd4 = mp.n_cd4 < 0 ? 0 : (mp.n_cd4 < n_stages ? mp.n_cd4 : n_stages);

    for (int k = 1; k <= n_years; ++k) {
        sample.p_cd4[k] = orig.p_cd4[k];
        sample.inf[k] = orig.inf[k];
        sample.cum_inf[k] = orig.cum_inf[k];
        sample.emig[k] = orig.emig[k];
        sample.cum_emig[k] = orig.cum_emig[k];
        sample.dead[k] = orig.dead[k];
        sample.cum_dead[k] = orig.cum_dead[k];

        if (s.fit_dist == 1) {
            sample.aids[k] = Rand_Poisson(main_res.N_AIDS_M[k], seed);
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                sample.cd4[k][j] = Rand_Poisson(main_res.N_CD4_Obs_M_NoW[k][j], seed);
                sample.hiv[k] += sample.cd4[k][j];
            }
        } else if (s.fit_dist == 2 && mp.bs_scheme_used == 2) {
            // One gamma multiplier of mean 1 for the whole year, shared by its stage counts:
            // a year with many diagnoses has many in every stage, and the year's total is
            // negative binomial with the dispersion estimated for that structure.
            sample.aids[k] = NegBinCount(main_res.N_AIDS_M[k], mp.r_AIDS.value);
            const double g = Dev_Gamma(mp.r_draw) / mp.r_draw;
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                const double mu = main_res.N_CD4_Obs_M_NoW[k][j];
                sample.cd4[k][j] = mu > 0.0 ? static_cast<double>(Dev_Poisson(g * mu)) : 0.0;
                sample.hiv[k] += sample.cd4[k][j];
            }
        } else if (s.fit_dist == 2) {
            const double r = mp.r_draw > 0.0 ? mp.r_draw : mp.r_Pos.value;
            sample.aids[k] = NegBinCount(main_res.N_AIDS_M[k], mp.r_AIDS.value);
            sample.hiv[k] = 0.0;
            for (int j = 1; j <= n_stages; ++j) {
                sample.cd4[k][j] = NegBinCount(main_res.N_CD4_Obs_M_NoW[k][j], r);
                sample.hiv[k] += sample.cd4[k][j];
            }
        }

        // Only diagnoses with a CD4 count are seen in a CD4 category: thin each category to
        // the observed share.  The diagnoses with AIDS and the total keep every diagnosis.
        const double v = sample.p_cd4[k];
        if (v > 0.0 && v < 1.0) {
            for (int j = 1; j <= n_cd4; ++j)
                sample.cd4[k][j] = static_cast<double>(Dev_Binomial(CountOf(sample.cd4[k][j]), v));
        } else if (v == 0.0) {
            for (int j = 1; j <= n_cd4; ++j) sample.cd4[k][j] = 0.0;
        }
    }
    Data_Derive(sample);
}

void Boot_Refit(FitContext &ctx, int run, const ObsData &sample) {
    *ctx.obs = sample;
    int status = 0;
    Fit_Run(ctx, run, &status);
}

void Boot_WriteRun(FitContext &ctx, int run, BootCiTable &ci, const GeneratorState &after_draw,
                   bool prepared) {
    // The run's rows start where the file ended before them (run 1 starts a new file).
    const long offset = run == 1 ? 0 : BootCi_FileSize("Result_BS.csv");
    if (prepared) Output_WritePreparedResults(ctx, run, 2);
    else Output_WriteResults(ctx, run, 2);
    Ci_WriteFile(run);
    Output_WriteParams(ctx, run, 2);
    if (offset >= 0 && BootCi_AppendRun(ci, run, offset)) {
        BootCi_Write(ci);
    } else {
        // The rows could not be read back on their own (a file changed under the series):
        // the whole file is read as the table's reference does.
        BootCi_Clear(ci, YearRows());
        Boot_WriteCI(run);
        BootCi_LoadFile(ci, run);
    }
    const std::vector<double> values = CollectRunValues(YearRows());
    Resume_WriteRunDone(run, values.data(), YearRows(), after_draw);
}

bool Boot_CheckStart(bool main_fit_made) {
    const ModelSettings &s = Settings();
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
        return CheckContinuation(first, d) != Continuation::kRefused;
    }
    ResumeData d;
    if ((Resume_Read(d) && Resume_MatchesSettings(d.main)) || ParamFileHasMainFit()) return true;
    if (runs)
        Log_Print("### WARNING ###: the bootstrap starts at run %d from the main fit in the "
                  "output folder, which holds none (no %s of this configuration, no line 0 in "
                  "Param_BS.csv); no bootstrap run is made\n", first, kResumeFileName);
    return false;
}

void Boot_ForgetSeries() {
    if (!Resume_Exists() || !Resume_Remove()) return;
    Log_Print("%s of an earlier bootstrap series was removed: this run's main fit replaces "
              "the one it recorded, and Param_BS.csv no longer holds its runs\n",
              kResumeFileName);
}

void Boot_RestoreMainFit() {
    ResumeData d;
    if (Resume_Read(d) && Resume_MatchesSettings(d.main)) {
        ApplyMainFit(d.main);
        SolveAtEstimates();
        // The same main fit solved again gives the same expected counts; if it does not,
        // the configuration differs from the one the series was started with.
        const ModelResults &r = Results();
        bool same = true;
        for (int k = 1; k <= d.main.n_years; ++k) {
            same = same && r.N_AIDS_M[k] == d.main.aids_mean[k];
            for (int j = 1; j <= d.main.n_stages; ++j)
                same = same && r.N_CD4_Obs_M_NoW[k][j] == d.main.cd4_mean[k][j];
        }
        if (!same)
            Log_Print("### WARNING ###: the main fit of %s does not give the expected counts it "
                      "was stored with (has the configuration or the data changed?); the "
                      "resumed series will differ from an uninterrupted one\n",
                      kResumeFileName);
        return;
    }
    CompleteImportFromParamFile();
    SolveAtEstimates();
}

namespace {

void AnnounceRun(int i) {
    Log_State().run_progress = i;
    Log_Print("%s", kStarLine);
    Log_Print("   estimating parameters, bootstrap iteration %d\n", i);
    Log_Print("%s", kStarLine);
}

// Runs first..last with their refits on several threads.  The samples are drawn here, in
// run order, from the one seed and stream, exactly as one run after the other draws them;
// each refit works on a copy of the records that starts from the main fit; each run's
// records come back to the run state before its files are written, in run order.  Returns
// false when the copies could not be made (nothing was done).
bool RunThreaded(FitContext &host, int first, int last, std::int32_t &seed,
                 const ObsData &orig_obs, const ModelResults &main_res, BootCiTable &ci) {
    const std::size_t runs = static_cast<std::size_t>(last - first + 1);
    std::vector<GeneratorState> before(runs), after(runs);
    ParallelSeries series;
    series.first = first;
    series.last = last;
    series.threads = host.settings->threads;
    series.announce = AnnounceRun;
    series.prepare = [&](int i, FitContext &w) {
        const std::size_t r = static_cast<std::size_t>(i - first);
        before[r] = Resume_CaptureGenerators(seed);
        std::memset(w.obs, 0, sizeof(ObsData));
        Boot_DrawSample(orig_obs, main_res, seed, *w.obs);
        after[r] = Resume_CaptureGenerators(seed);
        return true;
    };
    // The cohort breakdowns of the results rows are computed by the run's own thread too:
    // after the fit they are most of what is left of a run.
    series.fit = [](int i, FitContext &w) {
        int status = 0;
        Fit_Run(w, i, &status);
        Output_PrepareResults(w);
    };
    series.finish = [&](int i, FitContext &w) {
        const std::size_t r = static_cast<std::size_t>(i - first);
        Parallel_TakeRecords(w, host);
        Resume_WriteRunStart(i, before[r]);
        Boot_WriteRun(host, i, ci, after[r], true);
        return true;
    };
    const int stopped = Parallel_Run(host, series);
    if (stopped < first) return false;
    if (stopped <= last && Log_Cancelled())
        Log_Print("bootstrap cancelled during run %d: runs 1 to %d are written; resume "
                  "at run %d\n", stopped, stopped - 1, stopped);
    return true;
}

}  // namespace

void Boot_Run() {
    FitContext ctx = State_FitContext();
    Boot_Run(ctx);
}

void Boot_Run(FitContext &ctx) {
    ModelSettings &s = Settings();

    ObsData *orig_obs = static_cast<ObsData *>(std::malloc(sizeof(ObsData)));
    if (!orig_obs) {
        Log_Print("Cannot allocate memory for bootstrap sample");
        return;
    }
    ModelResults *main_res = static_cast<ModelResults *>(std::malloc(sizeof(ModelResults)));
    if (!main_res) {
        Log_Print("Cannot allocate memory for bootstrap sample");
        std::free(orig_obs);
        return;
    }
    *orig_obs = Obs();
    *main_res = Results();

    std::int32_t seed = Rand_SeedFor(s.random_seed);
    s.verbose = 1;

    const int first = s.bs_start_run > 1 ? s.bs_start_run : 1;
    BootCiTable ci;
    BootCi_Clear(ci, YearRows());
    if (first <= s.n_bootstrap) {
        ResumeData recorded;
        if (first > 1) {
            if (!PrepareResume(first, seed, *orig_obs, *main_res, ci)) {
                std::free(orig_obs);
                std::free(main_res);
                return;
            }
        } else if (s.bs_start_run == 1 && Resume_Read(recorded) &&
                   Resume_MatchesSettings(recorded.main) && recorded.runs.empty()) {
            // A series started at run 1 from a recorded main fit (runs computed elsewhere,
            // from the first): it draws from the seed and generator state the main fit's
            // series started with, as the other parts of that series do.
            seed = Resume_RestoreGenerators(recorded.start);
            Log_Print("bootstrap random seed %d\n", seed);
        } else {
            if (s.random_seed != 0) SeedStreams(s.random_seed);
            Log_Print("bootstrap random seed %d\n", seed);
            WarnNegativeMeans(*main_res);
            Resume_Begin(Resume_MainFitFromState(*main_res), seed, Resume_CaptureGenerators(seed));
        }
    } else {
        // No run to make: the main fit is still recorded for series that build on it (a
        // series started later, or runs computed elsewhere).  A main fit made in this run
        // (bs_start_run 0) replaces any record in the folder, which is an earlier fit's; an
        // imported one keeps the record a series already left.
        ResumeData existing;
        if (s.bs_start_run == 0 || !Resume_Read(existing)) {
            if (s.random_seed != 0) SeedStreams(s.random_seed);
            Resume_Begin(Resume_MainFitFromState(*main_res), seed, Resume_CaptureGenerators(seed));
        }
    }

    // With several threads the refits go side by side; the serial loop below is the way
    // one run after the other (and the way when the threads' copies cannot be made).
    const bool threaded = first < s.n_bootstrap &&
                          Parallel_Threads(s.threads, s.n_bootstrap - first + 1) > 1 &&
                          RunThreaded(ctx, first, s.n_bootstrap, seed, *orig_obs, *main_res, ci);
    for (int i = first; !threaded && i <= s.n_bootstrap; ++i) {
        Log_State().run_progress = i;
        ObsData *sample = static_cast<ObsData *>(std::calloc(1, sizeof(ObsData)));
        if (!sample) {
            Log_Print("Cannot allocate memory for bootstrap sample");
            break;
        }
        Log_Print("%s", kStarLine);
        Log_Print("   estimating parameters, bootstrap iteration %d\n", i);
        Log_Print("%s", kStarLine);

        Resume_WriteRunStart(i, Resume_CaptureGenerators(seed));
        Boot_DrawSample(*orig_obs, *main_res, seed, *sample);
        const GeneratorState after_draw = Resume_CaptureGenerators(seed);

        Boot_Refit(ctx, i, *sample);
        std::free(sample);
        // A fit cut short by cancellation is not a bootstrap run: nothing of it is written,
        // and the files stay those of the finished runs, from which a resume continues.
        if (Log_Cancelled()) {
            Log_Print("bootstrap cancelled during run %d: runs 1 to %d are written; resume "
                      "at run %d\n", i, i - 1, i);
            break;
        }
        Boot_WriteRun(ctx, i, ci, after_draw);
    }

    WarnWideLastYears(ci, *main_res);
    Obs() = *orig_obs;
    std::free(orig_obs);
    std::free(main_res);
}

}  // namespace tarn
