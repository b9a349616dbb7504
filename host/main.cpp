// tarn: run the surveillance model from a configuration file.
//
//   tarn run CONFIG | --example | --resume DIR [--output DIR] [--quiet | --verbose] [--strict]
//            [--accept-warnings] [--main-only | --runs A-B --shard-dir DIR]
//   tarn check CONFIG | --example [--strict]
//   tarn batch CONFIG... [--jobs N] [--summary FILE] [--quiet]
//   tarn merge SHARD_DIR... [--output DIR]
//   tarn report DIR [--truth FILE]
//   tarn --version
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch.h"
#include "command.h"
#include "config.h"
#include "data_check.h"
#include "example_config.h"
#include "exit_codes.h"
#include "locate.h"
#include "progress.h"
#include "resume.h"
#include "shard.h"
#include "staging.h"
#include "summary.h"
#include "tarn.h"

namespace fs = std::filesystem;
using namespace tarn_host;

namespace {

constexpr const char *kExitCodesText =
    "Exit codes: 0 done; 2 command line or configuration error; 3 input data error (or data\n"
    "            warnings that stop the run); 4 the run failed (no complete results; the\n"
    "            output folder is unchanged; a shard: not all its runs); 130, 143, 129\n"
    "            cancelled by SIGINT (Ctrl-C), SIGTERM, SIGHUP.";

struct Options {
    std::string config;
    bool example = false;
    std::string output;
    std::string resume;   // output folder of an interrupted bootstrap series
    // Set by PrepareResume: the work folder of a killed run that the series continues from
    // (empty: the output folder itself).
    std::string continue_from;
    bool quiet = false, verbose = false;
    // Shards of a bootstrap series.
    bool main_only = false;
    std::string runs, shard_dir;
    // The report.
    bool no_report = false;
    std::string report_dir, truth;
    bool strict = false;            // every warning of the data check is fatal
    bool accept_warnings = false;   // run on values the library reads otherwise than shown
    int threads = -1;                    // --threads; -1: the configuration's
};

// The configuration's text, which identifies it in a shard's manifest.
std::string ConfigText(const Options &o) {
    if (o.example) return kExampleConfig;
    std::ifstream in(o.config, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Generator() { return std::string("tarn ") + GetLibraryVersion(); }

// The configuration named on the command line, or the bundled example.
bool LoadConfig(const Options &o, RunConfig &c) {
    std::vector<std::string> errors;
    if (o.example) {
        fs::path dir = Locate_Example();
        if (dir.empty()) {
            std::fprintf(stderr, "tarn: the bundled example data were not found beside the "
                                 "program (set TARN_EXAMPLES_DIR to its examples folder)\n");
            return false;
        }
        c = Config_Parse(kExampleConfig, "<example>", dir, errors);
    } else if (o.config.empty()) {
        std::fprintf(stderr, "tarn: name a configuration file, or use --example\n");
        return false;
    } else {
        c = Config_Load(o.config, errors);
    }
    for (const std::string &e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    if (!errors.empty())
        std::fprintf(stderr, "tarn: %zu problem%s in the configuration; nothing was run\n",
                     errors.size(), errors.size() == 1 ? "" : "s");
    return errors.empty();
}

// A folder named on the command line, absolute and without a trailing separator (whose
// empty last name would leave the work folder no name to be named after).
fs::path FolderPath(const std::string &arg) {
    fs::path p = fs::absolute(arg).lexically_normal();
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// A new folder for the example's results under the current folder, created now, so that
// two runs started in the same second do not both take it.  Empty (with the reason
// printed) when none can be created.
fs::path NewExampleFolder() {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    fs::path made;
    std::string error;
    if (!Staging_NewFolder(fs::current_path() / (std::string("tarn-example-") + stamp), made, error))
        std::fprintf(stderr, "tarn: %s\n", error.c_str());
    return made;
}

void PrintConfigOverview(const RunConfig &c, bool example) {
    auto window = [](const char *name, const std::optional<Window> &w) {
        if (w) std::printf("  fit window %-9s %g to %g\n", name, (*w)[0], (*w)[1]);
        else std::printf("  fit window %-9s not set (not fitted)\n", name);
    };
    std::printf("Configuration %s\n", c.source.c_str());
    std::printf("  model period         %d to %d\n", c.FirstYear(), c.LastYear());
    std::printf("  incidence method     %s\n", c.incidence == 1 ? "on" : "off");
    std::printf("  London method        %s\n", c.london.value_or(0) == 1 ? "on" : "off");
    std::printf("  bootstrap            %s\n",
                c.BootstrapOn() ? (std::to_string(c.BootstrapRuns()) + " runs").c_str() : "off");
    window("hiv", c.win_hiv);
    window("cd4", c.win_cd4);
    window("hiv_aids", c.win_hiv_aids);
    window("aids", c.win_aids);
    int params = 0;
    for (const auto &row : c.matrix)
        for (int b : row) params = b > params ? b : params;
    std::printf("  diagnosis rates      %d period%s, %d free rate parameter%s\n", c.Intervals(),
                c.Intervals() == 1 ? "" : "s", params, params == 1 ? "" : "s");
    std::printf("  incidence curve      %d internal knots\n", c.knots.value_or(4));
    if (example)
        std::printf("  output folder        a new folder tarn-example-DATE-TIME in the current "
                    "folder (or --output)\n\n");
    else
        std::printf("  output folder        %s\n\n", c.output_dir.string().c_str());
}

int CommandCheck(const Options &o) {
    RunConfig c;
    if (!LoadConfig(o, c)) return kExitConfig;
    PrintConfigOverview(c, o.example);
    std::vector<std::string> output_errors;
    if (!o.example) Config_CheckOutput(c, output_errors);
    for (const std::string &e : output_errors) std::printf("error: %s\n", e.c_str());
    if (!output_errors.empty()) return kExitConfig;
    DataReport r = Data_Check(c);
    std::fputs(r.table.c_str(), stdout);
    std::printf("\n");
    for (const std::string &w : r.warnings) std::printf("warning: %s\n", w.c_str());
    for (const std::string &e : r.errors) std::printf("error: %s\n", e.c_str());
    std::printf("%s: %zu warning%s, %zu error%s\n", c.source.c_str(), r.warnings.size(),
                r.warnings.size() == 1 ? "" : "s", r.errors.size(), r.errors.size() == 1 ? "" : "s");
    if (r.misread > 0)
        std::printf("%d of the warnings are about values the library would read otherwise than "
                    "the file shows: tarn run stops on them unless given --accept-warnings\n",
                    r.misread);
    if (!r.errors.empty() || (o.strict && !r.warnings.empty())) return kExitData;
    return kExitOk;
}

// Warnings are printed whatever the verbosity: a value read as 0 must not pass unseen.
// Returns false when they stop the run: --strict makes every warning fatal; values that
// the library would read otherwise than the file shows need --accept-warnings.
bool DataCheckAllowsRun(const Options &o, const DataReport &r) {
    for (const std::string &e : r.errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    if (!r.errors.empty()) {
        std::fprintf(stderr, "tarn: the input data cannot be used; nothing was run\n");
        return false;
    }
    for (const std::string &w : r.warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
    if (!r.warnings.empty())
        std::fprintf(stderr, "(details: tarn check %s)\n",
                     o.example ? "--example" : o.config.c_str());
    if (o.strict && !r.warnings.empty()) {
        std::fprintf(stderr, "tarn: %zu warning%s and --strict: nothing was run\n",
                     r.warnings.size(), r.warnings.size() == 1 ? "" : "s");
        return false;
    }
    if (r.misread > 0 && !o.accept_warnings) {
        std::fprintf(stderr,
                     "tarn: %d warning%s about values the library would read otherwise than the "
                     "file shows (or as 0); nothing was run. Correct the files, or run with "
                     "--accept-warnings to fit the data as read.\n",
                     r.misread, r.misread == 1 ? "" : "s");
        return false;
    }
    return true;
}

// Why the files in the work folder are not a result to put in place; empty when they are.
std::string RunFailure(const RunConfig &c, const RunOutcome &outcome, const fs::path &work) {
    if (outcome.write_failed)
        return "a results file could not be written completely (is the disk full?)";
    if (outcome.log_failed) return "the log could not be written completely (is the disk full?)";
    if (outcome.stopped) return "the library stopped the run";
    if (c.incidence == 1) {
        CsvTable main, params;
        if (!Csv_Read(work / "Result_main.csv", main) || main.rows.empty())
            return "the run ended without writing Result_main.csv";
        const std::size_t want = static_cast<std::size_t>(c.LastYear() - c.FirstYear());
        std::size_t full = 0;
        for (const auto &row : main.rows) full += row.size() == main.columns.size();
        if (main.rows.size() != want || full != want)
            return "Result_main.csv is incomplete (" + std::to_string(full) + " complete rows of " +
                   std::to_string(want) + ")";
        if (!outcome.resumed) {
            if (!Csv_Read(work / "Param_BS.csv", params) || params.rows.empty() ||
                params.rows.front().size() != params.columns.size())
                return "Param_BS.csv is missing or incomplete";
            double points = 0;
            for (std::size_t i = 0; i < params.columns.size(); ++i)
                if (params.columns[i].rfind("N_LL_", 0) == 0) points += params.rows.front()[i];
            if (!(points > 0))
                return "nothing was fitted: no data point entered the deviance (fit windows, "
                       "data files and spline_type; see tarn check)";
        }
    }
    return "";
}

// A series continues only on what it started from: its finished runs were fitted to those
// settings and data, and runs fitted to others would be mixed in with them.  Prints why not.
bool SameAsAtTheStart(const SeriesNote &note, const RunConfig &c, const fs::path &folder) {
    if (note.settings_hash.empty()) {
        std::fprintf(stderr, "warning: %s in %s was written by an earlier version and records "
                             "neither settings nor data: whether they changed since the series "
                             "started cannot be checked\n",
                     kRunNoteFile, folder.string().c_str());
        return true;
    }
    const std::vector<std::string> changes = Resume_Changes(note, c);
    if (changes.empty()) return true;
    std::fprintf(stderr, "tarn: cannot resume the series in %s: what it was fitted to has changed "
                         "since the series started (as %s records it):\n",
                 folder.string().c_str(), kRunNoteFile);
    for (const std::string &line : changes) std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "Its finished runs were fitted to the settings and data it started with; "
                         "restore them to continue the series, or run the configuration afresh.\n");
    return false;
}

// The folder `tarn run --resume OUT` continues from: OUT itself, or the work folder of a
// run into OUT that was killed (its finished runs never reached OUT).  Of the folders that
// hold a series, the one with the most finished runs is taken when they share one main fit;
// folders of different main fits leave the choice to the user.  False, with the reason
// printed, when there is nothing to resume or no clear choice.
bool ChooseResumeSource(const fs::path &out, fs::path &source) {
    struct Held {
        fs::path dir;
        int finished;
        std::string main_fit;
    };
    std::vector<Held> held;
    std::vector<fs::path> empty;   // work folders of killed runs without a main fit
    std::vector<fs::path> folders = {out};
    for (const fs::path &left : Staging_Leftovers(out)) folders.push_back(left);
    for (const fs::path &dir : folders) {
        SeriesNote note;
        std::string why;
        const int finished = Resume_LastFinishedRun(dir);
        if (Resume_ReadRunNote(dir, note, why) && finished >= 0)
            held.push_back({dir, finished, Resume_MainFitKey(dir)});
        else if (dir != out)
            empty.push_back(dir);
    }
    if (held.empty()) {
        SeriesNote note;
        std::string why;
        if (Resume_ReadRunNote(out, note, why))
            std::fprintf(stderr, "tarn: cannot resume: %s holds no main fit (Param_BS.csv line 0); "
                                 "run the configuration afresh\n", out.string().c_str());
        else
            std::fprintf(stderr, "tarn: cannot resume: %s\n", why.c_str());
        for (const fs::path &dir : empty)
            std::fprintf(stderr, "  %s, the work folder of a run into it that was killed, holds no "
                                 "finished main fit either: nothing to continue (remove it with "
                                 "rm -r %s)\n", dir.string().c_str(), dir.string().c_str());
        return false;
    }
    bool one_series = true;
    const Held *best = &held.front();
    for (const Held &h : held) {
        one_series = one_series && h.main_fit == held.front().main_fit;
        if (h.finished > best->finished) best = &h;
    }
    if (one_series) {
        source = best->dir;
        return true;
    }
    std::fprintf(stderr, "tarn: cannot resume: %s and the work folders of runs into it that were "
                         "killed hold series of different main fits:\n", out.string().c_str());
    std::string others;
    for (const Held &h : held) {
        std::fprintf(stderr, "  %s%s: the main fit and %d finished run%s\n", h.dir.string().c_str(),
                     h.dir == out ? "" : " (a killed run's work folder)", h.finished,
                     h.finished == 1 ? "" : "s");
        if (h.dir != out) others += " " + h.dir.string();
    }
    std::fprintf(stderr, "Continue the one you mean:\n");
    for (const Held &h : held)
        if (h.dir != out) std::fprintf(stderr, "  tarn run --resume %s\n", h.dir.string().c_str());
    if (held.front().dir == out)
        std::fprintf(stderr, "or, for the series in %s, remove the others first:\n  rm -r%s\n"
                             "  tarn run --resume %s\n",
                     out.string().c_str(), others.c_str(), out.string().c_str());
    return false;
}

// `--resume DIR`: the configuration named in the series' record, the output folder, and the
// first run after the last one held completely.  DIR is the output folder of the series (its
// finished runs may be in the work folder of a killed run beside it), or such a work folder
// named itself.  Returns false (with the reason) when there is nothing to resume; done is
// set when the series is already complete.
bool PrepareResume(Options &o, RunConfig &c, bool &done) {
    done = false;
    const fs::path dir = FolderPath(o.resume);
    fs::path out = dir, source;
    const fs::path owner = Staging_OutputOf(dir);
    std::error_code ec;
    if (!owner.empty() && fs::exists(dir / kRunNoteFile, ec)) {
        out = owner;
        source = dir;
        fs::create_directories(out, ec);
    }
    // Under the folder's lock: no other run may be writing the files read here.
    std::string error;
    if (fs::is_directory(out, ec) && !Staging_LockOutput(out, error)) {
        std::fprintf(stderr, "tarn: %s\n", error.c_str());
        return false;
    }
    if (source.empty() && !ChooseResumeSource(out, source)) return false;
    SeriesNote note;
    std::string why;
    if (!Resume_ReadRunNote(source, note, why)) {
        std::fprintf(stderr, "tarn: cannot resume: %s\n", why.c_str());
        return false;
    }
    o.example = note.example;
    o.config = note.config_file.string();
    if (!LoadConfig(o, c)) return false;
    c.output_dir = out;
    if (!c.BootstrapOn()) {
        std::fprintf(stderr, "tarn: cannot resume: the configuration %s has no bootstrap "
                             "([bootstrap] enabled = false)\n", c.source.c_str());
        return false;
    }
    if (!SameAsAtTheStart(note, c, out)) return false;
    const int last = Resume_LastFinishedRun(source);
    if (last < 0) {
        std::fprintf(stderr, "tarn: cannot resume: %s holds no main fit (Param_BS.csv line 0); "
                             "run the configuration afresh\n", source.string().c_str());
        return false;
    }
    if (source != out) {
        o.continue_from = source.string();
        if (!o.quiet)
            std::printf("The finished runs of the series in %s are in %s, the work folder of a run "
                        "that was killed; the series continues from there.\n",
                        out.string().c_str(), source.string().c_str());
    }
    if (last >= c.BootstrapRuns()) {
        std::printf("The bootstrap series in %s is complete (%d of %d runs).\n",
                    out.string().c_str(), last, c.BootstrapRuns());
        done = true;
        return true;
    }
    c.bootstrap_first_run = last + 1;
    if (!o.quiet)
        std::printf("Resuming the bootstrap series in %s at run %d of %d (runs 1 to %d are "
                    "kept).\n", out.string().c_str(), last + 1, c.BootstrapRuns(), last);
    return true;
}

// A complete series in the work folder of a run that was killed before it put the files in
// place: they are put in place now, as they are.
int PublishSeries(const Options &o, const RunConfig &c) {
    Staging st;
    std::string error;
    if (!Staging_Begin(c.output_dir, st, error) ||
        !Staging_CarryOver(st, o.continue_from, true, error)) {
        std::fprintf(stderr, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    std::vector<std::string> removed;
    Progress_HoldSignals(true);
    const bool moved = Staging_Commit(st, removed, error);
    Progress_HoldSignals(false);
    if (!moved) {
        std::fprintf(stderr, "tarn: the series' files could not be put in place: %s.\n  They are "
                             "still in %s\n", error.c_str(), o.continue_from.c_str());
        return kExitRun;
    }
    if (!o.no_report) tarn_report::Report_AfterRun(c.output_dir, Generator());
    else tarn_report::Report_RemoveEarlier(c.output_dir);
    if (o.quiet) std::printf("%s\n", c.output_dir.string().c_str());
    else std::printf("Put in place; files in %s:\n%s", c.output_dir.string().c_str(),
                     Summary_FileList(c.output_dir).c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitRun;
}

int CommandRun(Options o) {
    const bool shard = !o.runs.empty() || !o.shard_dir.empty();
    if (shard && (o.runs.empty() || o.shard_dir.empty())) {
        std::fprintf(stderr, "tarn: --runs and --shard-dir go together: a shard computes the runs "
                             "A-B into its own folder\n");
        return kExitConfig;
    }
    if (shard && o.main_only) {
        std::fprintf(stderr, "tarn: --main-only fits the main model for the shards; give it "
                             "without --runs and --shard-dir\n");
        return kExitConfig;
    }
    if (!o.resume.empty() && (shard || o.main_only || !o.output.empty())) {
        std::fprintf(stderr, "tarn: --resume continues the series in its own folder; give it "
                             "without --output, --main-only, --runs or --shard-dir\n");
        return kExitConfig;
    }
    RunRange range;
    std::string range_error;
    if (shard && !Shard_ParseRange(o.runs, range, range_error)) {
        std::fprintf(stderr, "tarn: %s\n", range_error.c_str());
        return kExitConfig;
    }
    RunConfig c;
    if (!o.resume.empty()) {
        bool done = false;
        if (!PrepareResume(o, c, done)) return kExitConfig;
        if (done) return o.continue_from.empty() ? kExitOk : PublishSeries(o, c);
    } else if (!LoadConfig(o, c)) {
        return kExitConfig;
    }
    if (!o.resume.empty()) {
        // The series' own folder (set by PrepareResume).
    } else if (!o.output.empty()) {
        c.output_dir = FolderPath(o.output);
    } else if (o.example && !shard) {
        c.output_dir = NewExampleFolder();
        if (c.output_dir.empty()) return kExitConfig;
    }
    if (o.threads >= 0) c.threads = o.threads;
    const int series_runs = c.BootstrapRuns();
    // What the series is fitted to, before the overrides of a shard or a main fit alone.
    const RunConfig series_config = c;
    // One run per output folder: a second one stops here, before it reads or writes a file.
    const fs::path locked = shard ? FolderPath(o.shard_dir) : c.output_dir;
    std::error_code ec;
    std::string error;
    if (fs::is_directory(locked, ec) && !Staging_LockOutput(locked, error)) {
        std::fprintf(stderr, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    std::vector<std::string> errors;
    if (shard) {
        // The main fit comes from the configuration's output folder (or --output); the
        // shard's files go to its own folder.
        const fs::path shard_dir = FolderPath(o.shard_dir);
        if (!Shard_Prepare(c, ConfigText(o), range, c.output_dir, shard_dir, errors)) {
            for (const std::string &e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
            return kExitConfig;
        }
        // Only bootstrap runs A..B: no London method, no re-estimation.
        c.output_dir = shard_dir;
        c.bootstrap_first_run = range.first;
        c.bootstrap_runs = range.last;
        c.reestimation = 0;
        c.london = 0;
    }
    if (o.main_only) {
        // The main fit and its record for the shards: a bootstrap with no runs records the
        // main fit at full precision.
        c.bootstrap = 1;
        c.bootstrap_first_run = 0;
        c.bootstrap_runs = 0;
        c.reestimation = 0;
    }
    // The library writes into the work folder beside the output folder: its path must fit.
    RunConfig library_view = c;
    library_view.output_dir = Staging_WorkFolder(c.output_dir);
    Config_CheckPaths(library_view, errors);
    Config_CheckOutput(c, errors);
    for (const std::string &e : errors) std::fprintf(stderr, "error: %s\n", e.c_str());
    if (!errors.empty()) return kExitConfig;

    const Verbosity verbosity =
        o.quiet ? Verbosity::kQuiet : (o.verbose ? Verbosity::kVerbose : Verbosity::kNormal);

    if (!DataCheckAllowsRun(o, Data_Check(c))) return kExitData;

    const bool resumed =
        c.bootstrap_first_run.value_or(0) != 0 || c.reestimation_first_run.value_or(0) != 0;
    // A continuation by [bootstrap] first_run checks, as --resume does, that the folder's
    // series started from these settings and data.
    SeriesNote started;
    std::string no_note;
    if (resumed && !shard && o.resume.empty() &&
        Resume_ReadRunNote(c.output_dir, started, no_note) &&
        !SameAsAtTheStart(started, c, c.output_dir))
        return kExitConfig;
    Staging st;
    const fs::path from = o.continue_from.empty() ? c.output_dir : fs::path(o.continue_from);
    if (!Staging_Begin(c.output_dir, st, error) ||
        (resumed && !Staging_CarryOver(st, from, false, error))) {
        std::fprintf(stderr, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    const fs::path log = st.work / "tarn.log";
    // What a later `tarn run --resume` needs to know about this folder, written when the
    // series starts; a continued series keeps the record of its start.
    const bool kept_note = resumed && fs::exists(st.work / kRunNoteFile, ec);
    if (!shard && c.BootstrapOn() && !kept_note &&
        !Resume_WriteRunNote(st.work, Resume_NewNote(series_config, o.example ? fs::path() : fs::path(o.config))))
        std::fprintf(stderr, "warning: cannot write %s into %s: tarn run --resume will not find "
                             "this series\n", kRunNoteFile, st.work.string().c_str());
    if (verbosity != Verbosity::kQuiet)
        std::printf("tarn %s: running %s\n  results go to %s\n  messages in  %s (moved there "
                    "at the end)\n",
                    GetLibraryVersion(), c.source.c_str(), c.output_dir.string().c_str(),
                    log.string().c_str());
    std::fflush(stdout);

    if (!Progress_Begin(log, verbosity, series_runs)) {
        Staging_Abandon(st);
        return kExitConfig;
    }
    InitializeModelRun();
    library_view.output_dir = st.work;
    Config_Apply(library_view);
    ProcessModelRun();
    FinalizeModelRun();
    RunOutcome outcome = Progress_End();
    outcome.resumed = resumed;
    outcome.ci_lower = c.ci_lower;
    outcome.ci_upper = c.ci_upper;

    // From here to the end of the move a stop signal waits; one that came after the
    // library finished still counts as a cancellation.
    Progress_HoldSignals(true);
    outcome.cancelled = outcome.cancelled || Progress_StopSignalled();
    const std::string failure = outcome.cancelled ? "" : RunFailure(c, outcome, st.work);
    // A bootstrap series stopped after its main fit keeps what it finished: its files are
    // consistent up to the last finished run, and `tarn run --resume` continues from there.
    const int finished = outcome.cancelled ? Resume_LastFinishedRun(st.work) : -1;
    if (outcome.cancelled && !shard && c.BootstrapOn() && finished >= 0 &&
        fs::exists(st.work / "Resume_BS.txt")) {
        const int sig = outcome.signal ? outcome.signal : SIGINT;
        std::vector<std::string> removed;
        std::string move_error;
        const bool moved = Staging_Commit(st, removed, move_error);
        Progress_RestoreSignals();
        Progress_HoldSignals(false);
        if (!moved) {
            std::fprintf(stderr, "tarn: the run was cancelled and its files could not be put in "
                                 "place: %s.\n  The files not moved are in %s\n",
                         move_error.c_str(), st.work.string().c_str());
            return 128 + sig;
        }
        std::printf("\nRun cancelled (%s) during the bootstrap. The main fit and bootstrap runs "
                    "1 to %d of %d are in %s:\n%s",
                    sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "Ctrl-C", finished,
                    c.BootstrapRuns(), c.output_dir.string().c_str(),
                    Summary_FileList(c.output_dir).c_str());
        std::printf("\nContinue the series with\n  tarn run --resume %s\n",
                    c.output_dir.string().c_str());
        return 128 + sig;
    }
    if (outcome.cancelled || !failure.empty()) {
        const fs::path kept = Staging_Abandon(st);
        Progress_RestoreSignals();
        Progress_HoldSignals(false);
        if (outcome.cancelled) {
            const int sig = outcome.signal ? outcome.signal : SIGINT;
            std::printf("\nRun cancelled (%s). The output folder %s is unchanged; what this run "
                        "wrote is in %s:\n%s",
                        sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "Ctrl-C",
                        c.output_dir.string().c_str(), kept.string().c_str(),
                        Summary_FileList(kept).c_str());
            return 128 + sig;
        }
        std::printf("\n");
        Summary_Warnings(stdout, outcome);
        std::fflush(stdout);
        std::fprintf(stderr,
                     "tarn: the run failed: %s.\n  The output folder %s is unchanged; what this "
                     "run wrote, with its log, is in %s\n",
                     failure.c_str(), c.output_dir.string().c_str(), kept.string().c_str());
        return kExitRun;
    }
    std::vector<std::string> removed;
    const bool moved = Staging_Commit(st, removed, error);
    Progress_RestoreSignals();
    Progress_HoldSignals(false);
    if (!moved) {
        std::fprintf(stderr, "tarn: the run succeeded, but its results could not be put in "
                             "place: %s.\n  The files not moved are in %s\n",
                     error.c_str(), st.work.string().c_str());
        return kExitRun;
    }
    // A shard records in its manifest how far it got, from the files now in its folder.
    const bool shard_complete = shard && Shard_Finish(c.output_dir);
    // The report is written before the summary so that the summary's file list shows it.
    const bool have_main = fs::exists(c.output_dir / "Result_main.csv", ec);
    if (!o.no_report && !shard && (have_main || c.london.value_or(0) == 1))
        tarn_report::Report_AfterRun(c.output_dir, Generator());
    else if (tarn_report::Report_RemoveEarlier(c.output_dir))
        removed.push_back("report.html");  // it described the results this run replaced

    if (verbosity == Verbosity::kQuiet) {
        // Quiet hides progress and the summary, never a warning.
        Summary_Warnings(stderr, outcome);
        std::printf("%s\n", c.output_dir.string().c_str());
    } else {
        if (!removed.empty()) {
            std::string list;
            for (const std::string &n : removed) list += (list.empty() ? "" : ", ") + n;
            std::printf("\nRemoved from an earlier run (not written by this one): %s\n",
                        list.c_str());
        }
        if (c.incidence == 1) {
            Summary_Print(stdout, c.output_dir, outcome);
        } else {
            std::printf("\n");
            Summary_Warnings(stdout, outcome);
            std::printf("\nFiles in %s:\n%s", c.output_dir.string().c_str(),
                        Summary_FileList(c.output_dir).c_str());
        }
    }
    if (shard && !shard_complete) {
        std::fprintf(stderr, "tarn: the shard did not finish all its runs %s (see %s); run it "
                             "again\n", o.runs.c_str(), (c.output_dir / "tarn.log").string().c_str());
        return kExitRun;
    }
    if (std::fflush(stdout) != 0) return kExitRun;
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"tarn - estimate HIV incidence, the undiagnosed population and times to "
                 "diagnosis from yearly surveillance counts.\n\n"
                 "Input: a folder of comma-separated count files, one line \"year,value\" per "
                 "year under a header line: HIV.csv, HIV_CD4_1.csv .. HIV_CD4_4.csv, "
                 "HIVAIDS.csv, AIDS.csv, Inf.csv, Dead.csv, Dead_Und.csv, Emig.csv, and for the "
                 "London method HIV_CD4_LM_<type>_<band>.csv (docs/data.md). Output: "
                 "Result_main.csv, Param_BS.csv, Result_LM_<type>.csv and tarn.log in the output "
                 "folder (docs/data.md lists every column)."};
    app.set_version_flag("-V,--version",
                         std::string("tarn ") + GetLibraryVersion() + " (library " +
                             GetLibraryVersion() + ")");
    app.require_subcommand(1);
    app.footer(kExitCodesText);

    Options opt;
    CLI::App *run = app.add_subcommand(
        "run", "Run the model: read CONFIG (TOML), check the input files, apply every setting, "
               "fit, and put the results files and a log into the output folder, then print a "
               "summary. The files of an earlier run there are replaced only when this run "
               "succeeds.");
    run->add_option("config", opt.config, "run configuration file (see docs/configuration.md)");
    run->add_flag("--example", opt.example,
                  "run the bundled example (data set \"small\"); its results go to a new "
                  "folder in the current directory unless --output is given");
    run->add_option("--resume", opt.resume,
                    "continue the interrupted bootstrap series in folder DIR (the output folder "
                    "of an earlier tarn run) from its next run; the configuration is the one "
                    "that run used")
        ->type_name("DIR");
    run->add_option("-o,--output", opt.output,
                    "output folder (overrides [output] dir; created if missing)");
    CLI::Option *quiet = run->add_flag(
        "-q,--quiet", opt.quiet,
        "no progress and no summary; print only warnings, errors and the output folder");
    run->add_flag("-v,--verbose", opt.verbose, "print every library message as it comes")
        ->excludes(quiet);
    CLI::Option *main_only = run->add_flag(
        "--main-only", opt.main_only,
        "fit the main model only, without bootstrap runs: the start for shards");
    run->add_option("--runs", opt.runs,
                    "compute only bootstrap runs A-B (a shard), taking the main fit from the "
                    "output folder of a --main-only run")
        ->excludes(main_only);
    run->add_option("--shard-dir", opt.shard_dir,
                    "the shard's own folder for its files (with --runs); put together with "
                    "tarn merge")
        ->excludes(main_only);
    run->add_flag("--no-report", opt.no_report,
                  "do not write report.html (the charts of the run) into the output folder");
    run->add_flag("--strict", opt.strict,
                  "treat every warning of the data check as an error: nothing is run");
    run->add_flag("--accept-warnings", opt.accept_warnings,
                  "run even when values in the input files would be read otherwise than they "
                  "show (as 0, or as part of another number); without it such files stop the "
                  "run");
    run->add_option("-t,--threads", opt.threads,
                    "threads that fit bootstrap and re-estimation runs at the same time "
                    "(overrides [run] threads; 0 = every core)")
        ->check(CLI::Range(0, 1024));
    run->footer(kExitCodesText);

    CLI::App *check = app.add_subcommand(
        "check", "Validate CONFIG and the input files without fitting: print what is read per "
                 "file and year and warn about what needs a look.");
    check->add_option("config", opt.config, "run configuration file");
    check->add_flag("--example", opt.example, "check the bundled example");
    check->add_flag("--strict", opt.strict, "exit with status 3 when there is any warning");
    check->footer("Exit codes: 0 usable (warnings allowed); 2 configuration error; 3 input data "
                  "error (or, with --strict, any warning).");

    BatchOptions batch_opt;
    CLI::App *batch = app.add_subcommand(
        "batch", "Run many configurations (one per population, say), several at a time, each "
                 "in its own process into its own output folder, and print a table of their "
                 "results.");
    batch->add_option("configs", batch_opt.configs, "configuration files")->required();
    batch->add_option("-j,--jobs", batch_opt.jobs,
                      "runs at the same time (default: as many as there are cores, at most one "
                      "per configuration)")
        ->check(CLI::Range(1, 4096));
    batch->add_option("-t,--threads", batch_opt.threads,
                      "threads of each run (default: the cores shared among the runs that go "
                      "at the same time)")
        ->check(CLI::Range(1, 1024));
    batch->add_option("--summary", batch_opt.summary_csv,
                      "also write the table as a comma-separated file");
    batch->add_flag("-q,--quiet", batch_opt.quiet, "print only the table");
    batch->footer("Exit codes: 0 every configuration done; 2 a configuration was rejected, "
                  "nothing was run;\n            5 some configuration did not finish with 0 "
                  "(see the table); 130 cancelled with Ctrl-C.");

    std::vector<std::string> merge_dirs;
    std::string merge_out;
    CLI::App *merge = app.add_subcommand(
        "merge", "Put the shards of one bootstrap series (tarn run --runs A-B --shard-dir DIR) "
                 "back together into the files a single run writes.");
    merge->add_option("shards", merge_dirs, "shard folders, in any order")->required();
    merge->add_option("-o,--output", merge_out,
                      "folder for the merged files (default: the main fit's folder)");
    merge->footer("Exit codes: 0 merged; 6 the shards do not make up one series (missing, "
                  "duplicated, incomplete or from another main fit or configuration).");
    CLI::App *report = app.add_subcommand(
        "report", "Write DIR/report.html from the results of a finished run in DIR: charts of "
                  "incidence, the undiagnosed, the fit and the diagnosis rates with their "
                  "bootstrap intervals, and the fit statistics, settings and warnings.");
    report->add_option("dir", opt.report_dir, "output folder of the run")->required();
    report->add_option("--truth", opt.truth,
                       "CSV of known true values by year (as the examples' truth.csv): drawn in "
                       "every chart for comparison");
    report->footer("Exit codes: 0 written; 2 command line error; 3 the folder's results cannot be "
                   "read; 4 the report could not be written.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitConfig;
    }
    if ((!opt.config.empty() || opt.example) && !opt.resume.empty()) {
        std::fprintf(stderr, "tarn: --resume takes the configuration of the folder's run; give "
                             "no configuration file or --example with it\n");
        return kExitConfig;
    }
    if (!opt.config.empty() && opt.example) {
        std::fprintf(stderr, "tarn: give either a configuration file or --example, not both\n");
        return kExitConfig;
    }
    if (batch->parsed()) return Batch_Run(batch_opt);
    if (merge->parsed()) return Shard_Merge(merge_dirs, merge_out);
    if (report->parsed()) return tarn_report::Report_Command(opt.report_dir, opt.truth, Generator());
    if (run->parsed()) return CommandRun(opt);
    return CommandCheck(opt);
}
