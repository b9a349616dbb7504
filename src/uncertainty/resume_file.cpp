// The resume file of a bootstrap series.  Line-oriented text, one record per line, numbers
// separated by single blanks; doubles in C hexadecimal floating point ("%a"), which reads
// back to the same bits.  A line counts only with its line end, so a record cut short by a
// killed process is ignored.
#include "uncertainty/resume_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "base/log.h"
#include "config/fit_context.h"
#include "output/paths.h"
#include "uncertainty/streams.h"

namespace tarn {
namespace {

// Keeps the progress of a bootstrap series on disk so that another process can pick it up.
// Resume_MainFitFromState and Resume_CaptureGenerators collect the state, and Resume_Begin writes
// it as the head of a new file. Each run then appends a "run" record with the generators before it
// and a "done" record with its values and the generators after it. Resume_ReadFolder parses all
// this into ResumeData, Resume_MatchesSettings compares it with the present settings, and
// Resume_RestoreGenerators puts the random state back. The Put functions and the reader share one
// field order, so they must change together.
constexpr const char *kMagic = "tarn-bootstrap-resume 1";
constexpr int kGeneratorFields = 1 + 32 + 1 + 3;

// Opens the resume file of the output folder for writing ("w") or appending ("a").
std::FILE *OpenResume(const FitContext &ctx, const char *mode) {
    char path[kPathBufferSize];
    // Without a path f stays null, so that case gives the same message and the same null result as
    // a failed open.
    const bool have_path = Output_MakePath(*ctx.settings, path, kResumeFileName);
    // Written as every output file is: never through a symbolic link of that name.
    std::FILE *f = have_path ? Output_OpenForWriting(path, mode) : nullptr;
    if (!f) Log_Print("Cannot open resume file for %s.", mode[0] == 'a' ? "appending" : "writing");
    return f;
}

// Writes 37 numbers, each with its blank in front, so the caller puts the keyword first and the
// line end last. GetGenerator reads them back in this order.
void PutGenerator(std::FILE *f, const GeneratorState &g) {
    std::fprintf(f, " %d", g.seed);
    for (int j = 0; j < 32; ++j) std::fprintf(f, " %d", g.table.table[j]);
    std::fprintf(f, " %d %d %d %d", g.table.last_output, g.stream_initialized, g.stream_seed1,
                 g.stream_seed2);
}

// The "setting" and "structure" lines must come before the others: they carry the counts that tell
// the reader how many fields the later lines hold, and it rejects a theta, beta or mean line that
// comes before its counts.
void PutMain(std::FILE *f, const ResumeMainFit &m, std::int32_t seed, const GeneratorState &start) {
    std::fprintf(f, "%s\n", kMagic);
    std::fprintf(f, "setting %d %d %d %d %d %d\n", m.fit_dist, m.n_years, m.min_year,
                 m.max_year, m.n_stages, m.n_cd4);
    std::fprintf(f, "structure %d %d %d %d %d\n", m.n_knots, m.n_splines, m.n_beta,
                 m.n_theta_free, m.n_theta_fixed_start);
    std::fputs("theta_free", f);
    for (int i = 1; i <= m.n_splines; ++i) std::fprintf(f, " %d", m.theta_free[i]);
    std::fputs("\ntheta", f);
    for (int i = 1; i <= m.n_splines; ++i) std::fprintf(f, " %a", m.theta[i]);
    std::fputs("\ntheta_est", f);
    // Values go in pairs, the main-fit value first and the current value second; the beta line
    // does the same.
    for (int j = 1; j <= m.n_theta_free; ++j)
        std::fprintf(f, " %a %a", m.theta_est_main[j], m.theta_est_value[j]);
    std::fputs("\nbeta", f);
    for (int j = 1; j <= m.n_beta; ++j) std::fprintf(f, " %a %a", m.beta_main[j], m.beta_value[j]);
    std::fprintf(f, "\ndispersion %a %a %a %a %a\n", m.r_AIDSPos, m.r_AIDS, m.r_Pos, m.r_PosCD4,
                 m.r_disp);
    std::fprintf(f, "scheme %d %a\n", m.bs_scheme, m.r_draw);
    for (int k = 1; k <= m.n_years; ++k) {
        // The year row k is written out, so the reader places the means by this number and not by
        // the position of the line.
        std::fprintf(f, "mean %d %a", k, m.aids_mean[k]);
        for (int j = 1; j <= m.n_stages; ++j) std::fprintf(f, " %a", m.cd4_mean[k][j]);
        std::fputs("\n", f);
    }
    std::fprintf(f, "seed %d\n", seed);
    std::fputs("start", f);
    PutGenerator(f, start);
    std::fputs("\n", f);
}

void PutRunStart(std::FILE *f, int run, const GeneratorState &before) {
    std::fprintf(f, "run %d", run);
    PutGenerator(f, before);
    std::fputs("\n", f);
}

// n_years must be the count on the "setting" line, because the reader accepts exactly that many
// years times kCiValues numbers after the generator fields.
void PutRunDone(std::FILE *f, int run, const GeneratorState &after, const double *values,
                int n_years) {
    std::fprintf(f, "done %d", run);
    PutGenerator(f, after);
    for (int i = 0; i < n_years * kCiValues; ++i) std::fprintf(f, " %a", values[i]);
    std::fputs("\n", f);
}

// Blank-separated fields of one line, read in order.
struct Fields {
    // Item 0 is the keyword of the record, so the reader sets next to 1 before it takes values.
    std::vector<std::string> items;
    std::size_t next = 0;
    // Stays false after the first failure on the line, so a caller can read a whole record and
    // test it once at the end.
    bool ok = true;

    bool Int(int &v) {
        if (next >= items.size()) return ok = false;
        char *end = nullptr;
        const long x = std::strtol(items[next].c_str(), &end, 10);
        // The number must fill the field: "12x" stops at the x and fails. A failed read leaves v
        // and next as they were.
        if (*end != '\0') return ok = false;
        v = static_cast<int>(x);
        ++next;
        return true;
    }
    bool Int32(std::int32_t &v) {
        int x = 0;
        if (!Int(x)) return false;
        v = x;
        return true;
    }
    bool Double(double &v) {
        if (next >= items.size()) return ok = false;
        char *end = nullptr;
        // Takes the hexadecimal form as well as the "inf" and "nan" that "%a" writes for values
        // that are not finite. Unlike Int, v is assigned even when trailing characters make the
        // field fail.
        v = std::strtod(items[next].c_str(), &end);
        if (*end != '\0') return ok = false;
        ++next;
        return true;
    }
};

Fields Split(const std::string &line) {
    Fields f;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        // j equals i only when the line ends in blanks. Skipping that case keeps empty items out,
        // which the number readers would otherwise take as a valid 0.
        if (j > i) f.items.push_back(line.substr(i, j - i));
        i = j;
    }
    return f;
}

bool GetGenerator(Fields &f, GeneratorState &g) {
    // The single results can be ignored because a failure stays in f.ok; g may then be partly
    // filled.
    f.Int32(g.seed);
    for (int j = 0; j < 32; ++j) f.Int32(g.table.table[j]);
    f.Int32(g.table.last_output);
    f.Int(g.stream_initialized);
    f.Int32(g.stream_seed1);
    f.Int32(g.stream_seed2);
    return f.ok;
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

GeneratorState Resume_CaptureGenerators(std::int32_t seed) {
    GeneratorState g;
    g.seed = seed;
    Rand_SaveTable(g.table);
    g.stream_initialized = Rng_State().initialized ? 1 : 0;
    // The seeds belong to the current generator, so its number is asked for first. If the stream
    // package has not started, there is nothing to read and the seeds keep their initial values.
    if (g.stream_initialized) {
        std::int32_t current = 0;
        CGN_MEMORY(RngAccess::get, current);
        CG_MEMORY(RngAccess::get, current, g.stream_seed1, g.stream_seed2);
    }
    return g;
}

// Puts back the table and, if it was in use at the capture, the stream package. The seed is only
// returned: the caller has to carry on with it.
std::int32_t Resume_RestoreGenerators(const GeneratorState &g) {
    Rand_RestoreTable(g.table);
    if (g.stream_initialized) {
        // The package starts itself (with its note) when a process has not used it yet.
        if (!Rng_State().initialized) INITIALIZE();
        // The record holds no generator number, so the seeds go to generator 0, which is made
        // current first. Starting the package comes before this so that its own starting seeds
        // cannot replace the restored ones.
        std::int32_t g0 = 0;
        CGN_MEMORY(RngAccess::set, g0);
        std::int32_t s1 = g.stream_seed1, s2 = g.stream_seed2;
        CG_MEMORY(RngAccess::set, 0, s1, s2);
    }
    return g.seed;
}

ResumeMainFit Resume_MainFitFromState(const FitContext &ctx, const ModelResults &main_res) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    ResumeMainFit m;
    m.fit_dist = s.fit_dist;
    // Rows are counted from 1, so the last usable row is kMaxYears - 1. The counts that drive the
    // loops below are capped to keep them inside the arrays, and the reader checks the same
    // limits.
    m.n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    m.min_year = s.min_year;
    m.max_year = s.max_year;
    m.n_stages = p.n_stages < kStageCols ? p.n_stages : kStageCols - 1;
    m.n_cd4 = p.n_cd4;
    m.n_knots = s.n_knots;
    m.n_splines = s.n_splines < kMaxSplines ? s.n_splines : kMaxSplines;
    m.n_beta = p.n_beta < kMaxBeta ? p.n_beta : kMaxBeta;
    m.n_theta_free = p.n_theta_free < kMaxSplines ? p.n_theta_free : kMaxSplines;
    m.n_theta_fixed_start = p.n_theta_fixed_start;
    for (int i = 1; i <= m.n_splines; ++i) {
        m.theta_free[i] = p.theta_free[i];
        m.theta[i] = p.theta[i].value;
    }
    for (int j = 1; j <= m.n_theta_free; ++j) {
        m.theta_est_main[j] = p.theta_est[j].val_main;
        m.theta_est_value[j] = p.theta_est[j].value;
    }
    for (int j = 1; j <= m.n_beta; ++j) {
        m.beta_main[j] = p.beta[j].val_main;
        m.beta_value[j] = p.beta[j].value;
    }
    m.r_AIDSPos = p.r_AIDSPos.value;
    m.r_AIDS = p.r_AIDS.value;
    m.r_Pos = p.r_Pos.value;
    m.r_PosCD4 = p.r_PosCD4.value;
    m.r_disp = p.r_disp;
    m.bs_scheme = p.bs_scheme_used;
    m.r_draw = p.r_draw;
    for (int k = 1; k <= m.n_years; ++k) {
        m.aids_mean[k] = main_res.N_AIDS_M[k];
        for (int j = 1; j <= m.n_stages; ++j) m.cd4_mean[k][j] = main_res.N_CD4_Obs_M_NoW[k][j];
    }
    return m;
}

bool Resume_MatchesSettings(const FitContext &ctx, const ResumeMainFit &m) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    // Capped as in Resume_MainFitFromState; otherwise a series with more years than the arrays
    // hold would never match its own record.
    const int n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    return m.fit_dist == s.fit_dist && m.n_years == n_years && m.min_year == s.min_year &&
           m.max_year == s.max_year && m.n_stages == p.n_stages && m.n_cd4 == p.n_cd4 &&
           m.n_beta == p.n_beta;
}

// Must list the same seven items as Resume_MatchesSettings; an item compared only there would give
// a mismatch with an empty description. Knot, spline and theta counts are in neither.
std::string Resume_DescribeMismatch(const FitContext &ctx, const ResumeMainFit &m) {
    const ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    const int n_years = s.n_years < kMaxYears ? s.n_years : kMaxYears - 1;
    std::string text;
    // Adds one item per difference, the recorded value first, for example "first year 1980
    // recorded, 1985 now", with a comma between items.
    auto differs = [&text](const char *what, long long recorded, long long now) {
        if (recorded == now) return;
        if (!text.empty()) text += ", ";
        text += std::string(what) + " " + std::to_string(recorded) + " recorded, " +
                std::to_string(now) + " now";
    };
    differs("fit distribution", m.fit_dist, s.fit_dist);
    differs("first year", m.min_year, s.min_year);
    differs("last year", m.max_year, s.max_year);
    differs("year rows", m.n_years, n_years);
    differs("stages", m.n_stages, p.n_stages);
    differs("CD4 categories", m.n_cd4, p.n_cd4);
    differs("diagnosis-rate parameters", m.n_beta, p.n_beta);
    return text;
}

bool Resume_Exists(const FitContext &ctx) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, kResumeFileName)) return false;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts even when its target is gone. True
    // says nothing about whether the content can be read.
    return ::lstat(path, &st) == 0;
}

bool Resume_Remove(const FitContext &ctx) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, kResumeFileName)) return false;
    // Also false when there was no file to remove.
    return std::remove(path) == 0;
}

bool Resume_Begin(const FitContext &ctx, const ResumeMainFit &m, std::int32_t seed,
                  const GeneratorState &start) {
    std::FILE *f = OpenResume(ctx, "w");
    if (!f) return false;
    PutMain(f, m, seed, start);
    // The text is buffered, so a full disk may show only when the file is closed; the result of
    // fclose is therefore part of the answer.
    return std::fclose(f) == 0;
}

// The file is emptied on opening, so d must already be complete in memory. Writing back what
// Resume_Read returned also removes a last line that was cut short, to which the next appended
// record would otherwise be joined.
bool Resume_Rewrite(const FitContext &ctx, const ResumeData &d) {
    std::FILE *f = OpenResume(ctx, "w");
    if (!f) return false;
    PutMain(f, d.main, d.seed, d.start);
    for (const ResumeRun &r : d.runs) {
        PutRunStart(f, r.run, r.before);
        // A run without results gets only its "run" line, which the reader accepts as a run that
        // was started and not finished.
        if (r.done) PutRunDone(f, r.run, r.after, r.values.data(), d.main.n_years);
    }
    return std::fclose(f) == 0;
}

// The file is opened and closed for each record, so the line has left the process before the run
// goes on and survives if the process is killed. A failed open is logged and the series continues.
void Resume_WriteRunStart(const FitContext &ctx, int run, const GeneratorState &before) {
    std::FILE *f = OpenResume(ctx, "a");
    if (!f) return;
    PutRunStart(f, run, before);
    std::fclose(f);
}

// Must follow the "run" line of the same run with no other run between them, since the reader ties
// a "done" record to the last run it has seen.
void Resume_WriteRunDone(const FitContext &ctx, int run, const double *values, int n_years,
                         const GeneratorState &after) {
    std::FILE *f = OpenResume(ctx, "a");
    if (!f) return;
    PutRunDone(f, run, after, values, n_years);
    std::fclose(f);
}

bool Resume_Read(const FitContext &ctx, ResumeData &d) {
    return Resume_ReadFolder(ctx.settings->output_results_path, d);
}

// Clears d first. After a false result d may be partly filled and must not be used.
bool Resume_ReadFolder(const char *dir, ResumeData &d) {
    d = ResumeData{};
    char path[kPathBufferSize];
    std::FILE *f = Path_Make(dir, path, kResumeFileName) ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    std::vector<std::string> lines;
    // Text after the last line end never becomes a line. If the process died while writing "done
    // 5", run 5 is still there from its "run" line, but without results.
    for (std::size_t i = 0, j; (j = text.find('\n', i)) != std::string::npos; i = j + 1)
        lines.push_back(text.substr(i, j - i));
    if (lines.empty() || lines[0] != kMagic) return false;

    ResumeMainFit &m = d.main;
    bool have_seed = false, have_setting = false, have_structure = false, have_start = false;
    for (std::size_t li = 1; li < lines.size(); ++li) {
        Fields fl = Split(lines[li]);
        if (fl.items.empty()) continue;
        const std::string key = fl.items[0];
        fl.next = 1;
        if (key == "setting") {
            fl.Int(m.fit_dist);
            fl.Int(m.n_years);
            fl.Int(m.min_year);
            fl.Int(m.max_year);
            fl.Int(m.n_stages);
            fl.Int(m.n_cd4);
            // Checked before anything else uses them, because these counts bound the loops and
            // array indexes of the later records.
            if (!fl.ok || !InRange(m.n_years, 0, kMaxYears - 1) ||
                !InRange(m.n_stages, 0, kStageCols - 1))
                return false;
            have_setting = true;
        } else if (key == "structure") {
            fl.Int(m.n_knots);
            fl.Int(m.n_splines);
            fl.Int(m.n_beta);
            fl.Int(m.n_theta_free);
            fl.Int(m.n_theta_fixed_start);
            if (!fl.ok || !InRange(m.n_splines, 0, kMaxSplines) || !InRange(m.n_beta, 0, kMaxBeta) ||
                !InRange(m.n_theta_free, 0, kMaxSplines))
                return false;
            have_structure = true;
        } else if (key == "theta_free" && have_structure) {
            // Missing or malformed fields are caught by the common test of fl.ok at the end of the
            // loop.
            for (int i = 1; i <= m.n_splines; ++i) fl.Int(m.theta_free[i]);
        } else if (key == "theta" && have_structure) {
            for (int i = 1; i <= m.n_splines; ++i) fl.Double(m.theta[i]);
        } else if (key == "theta_est" && have_structure) {
            for (int j = 1; j <= m.n_theta_free; ++j) {
                fl.Double(m.theta_est_main[j]);
                fl.Double(m.theta_est_value[j]);
            }
        } else if (key == "beta" && have_structure) {
            for (int j = 1; j <= m.n_beta; ++j) {
                fl.Double(m.beta_main[j]);
                fl.Double(m.beta_value[j]);
            }
        } else if (key == "dispersion") {
            fl.Double(m.r_AIDSPos);
            fl.Double(m.r_AIDS);
            fl.Double(m.r_Pos);
            fl.Double(m.r_PosCD4);
            fl.Double(m.r_disp);
        } else if (key == "scheme") {
            // Files of earlier versions have no such line: their series used scheme 1.
            fl.Int(m.bs_scheme);
            fl.Double(m.r_draw);
            if (!fl.ok || !InRange(m.bs_scheme, 1, 2)) return false;
        } else if (key == "mean" && have_setting) {
            int k = 0;
            fl.Int(k);
            // k is used as an array index just below, so it is checked here and not left to the
            // test at the end of the loop.
            if (!fl.ok || !InRange(k, 1, m.n_years)) return false;
            fl.Double(m.aids_mean[k]);
            for (int j = 1; j <= m.n_stages; ++j) fl.Double(m.cd4_mean[k][j]);
        } else if (key == "seed") {
            fl.Int32(d.seed);
            have_seed = fl.ok;
        } else if (key == "start") {
            if (!GetGenerator(fl, d.start)) return false;
            have_start = true;
        } else if (key == "run") {
            ResumeRun r;
            fl.Int(r.run);
            GetGenerator(fl, r.before);
            if (!fl.ok) return false;
            d.runs.push_back(r);
        } else if (key == "done" && have_setting) {
            int run = 0;
            fl.Int(run);
            // Results belong to the latest "run" line: "run 4" followed by "done 3" makes the
            // whole file invalid.
            if (!fl.ok || d.runs.empty() || d.runs.back().run != run) return false;
            ResumeRun &r = d.runs.back();
            GetGenerator(fl, r.after);
            r.values.assign(static_cast<std::size_t>(m.n_years) * kCiValues, 0.0);
            for (double &v : r.values) fl.Double(v);
            // Too few numbers clear fl.ok, and too many leave next short of the end, so only a
            // line of exactly the expected length counts as a finished run.
            if (!fl.ok || fl.next != fl.items.size()) return false;
            r.done = true;
        } else {
            // An unknown keyword, or a record that comes before the counts it needs, rejects the
            // whole file.
            return false;
        }
        if (!fl.ok) return false;
    }
    // These four records are required. The theta, beta, dispersion, scheme and mean lines may be
    // absent, and their fields then keep their initial values.
    return have_seed && have_start && have_setting && have_structure;
}

// Cuts a per-run output file back to the runs before first_run. Returns the number of lines
// dropped, 0 if there was nothing to drop, or -1 if the path or the rewriting failed. Lines must
// begin with the run number in ascending order, because everything from the first line at or above
// first_run goes. With a header and lines of runs 1, 1, 2, 3 and first_run 2, the header and both
// lines of run 1 stay and the result is 2.
long Resume_TruncateRuns(const FitContext &ctx, const char *file_name, int first_run) {
    char path[kPathBufferSize];
    if (!Output_MakePath(*ctx.settings, path, file_name)) return -1;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);

    // The header line, then the lines of the runs before first_run.
    std::size_t keep = text.find('\n');
    // Without a complete header line the file is left as it is.
    if (keep == std::string::npos) return 0;
    ++keep;
    long dropped = 0;
    for (std::size_t i = keep; i < text.size();) {
        const std::size_t j = text.find('\n', i);
        if (j == std::string::npos) {   // a line cut short
            // Dropped whatever its run number is; keep still points at the start of this line, so
            // the whole fragment goes.
            ++dropped;
            break;
        }
        const long run = std::strtol(text.c_str() + i, nullptr, 10);
        if (run >= first_run) {
            // Only counts the lines that go, including an unfinished last one; keep no longer
            // moves.
            for (std::size_t r = i; r < text.size();) {
                const std::size_t e = text.find('\n', r);
                ++dropped;
                if (e == std::string::npos) break;
                r = e + 1;
            }
            break;
        }
        // keep is the length of the part to retain and always ends just after a line end.
        keep = i = j + 1;
    }
    // With nothing to drop the file is not opened for writing at all.
    if (dropped == 0) return 0;
    f = Output_OpenForWriting(path, "wb");
    if (!f) return -1;
    const bool ok = std::fwrite(text.data(), 1, keep, f) == keep;
    // fclose comes first in the condition so that the file is closed even after a short write.
    return (std::fclose(f) == 0 && ok) ? dropped : -1;
}

}  // namespace tarn
