// `tarn run` and `tarn check` as the run layer does them for every front end: the checks of
// the configuration and the data, the output folder's lock, the staging of the run in a work
// folder with its atomic commit (or incomplete-run/), resuming a series, shards, the capture
// of the library's output into the run's log, the report and the exit code.
#include "execute.h"

#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "command.h"
#include "config.h"
#include "data_check.h"
#include "example_config.h"
#include "exit_codes.h"
#include "locate.h"
#include "progress.h"
#include "resume.h"
#include "say.h"
#include "shard.h"
#include "staging.h"
#include "summary.h"
#include "tarn.h"
#include "toml_text.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

struct Options : RunOptions {
    const LoadedConfig *loaded = nullptr;   // the configuration the front end loaded
    std::string config;                     // as named (empty: the example)
    bool example = false;
    std::string output;                     // the output folder the front end set
    // Set by PrepareResume: the work folder of a killed run that the series continues from
    // (empty: the output folder itself).
    std::string continue_from;
    RunResult *result = nullptr;
};

// The configuration's text, which identifies it in a shard's manifest.
std::string ConfigText(const Options &o) {
    if (o.loaded) return o.loaded->text;
    if (o.example) return kExampleConfig;
    std::ifstream in(o.config, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Prints why a configuration cannot be used; false then.
bool UseConfig(const LoadedConfig &l, RunConfig &c) {
    if (l.state == LoadedConfig::State::kExampleMissing) {
        Say(2, "tarn: the bundled example data were not found beside the "
               "program (set TARN_EXAMPLES_DIR to its examples folder)\n");
        return false;
    }
    if (l.state == LoadedConfig::State::kEmpty) {
        Say(2, "tarn: name a configuration file, or use --example\n");
        return false;
    }
    for (const std::string &e : l.errors) Say(2, "error: %s\n", e.c_str());
    if (!l.errors.empty())
        Say(2, "tarn: %zu problem%s in the configuration; nothing was run\n",
            l.errors.size(), l.errors.size() == 1 ? "" : "s");
    c = l.config;
    return l.errors.empty();
}

// The configuration the front end loaded, or (for a resumed series) the one its record names.
bool LoadConfig(const Options &o, RunConfig &c) {
    if (o.loaded) return UseConfig(*o.loaded, c);
    LoadedConfig l;
    if (o.example) Load_Example(l);
    else if (!o.config.empty()) Load_File(l, o.config);
    return UseConfig(l, c);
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
        Say(2, "tarn: %s\n", error.c_str());
    return made;
}

void PrintConfigOverview(const RunConfig &c, bool example) {
    auto window = [](const char *name, const std::optional<Window> &w) {
        if (w) Say(1, "  fit window %-9s %g to %g\n", name, (*w)[0], (*w)[1]);
        else Say(1, "  fit window %-9s not set (not fitted)\n", name);
    };
    Say(1, "Configuration %s\n", c.source.c_str());
    Say(1, "  model period         %d to %d\n", c.FirstYear(), c.LastYear());
    Say(1, "  incidence method     %s\n", c.incidence == 1 ? "on" : "off");
    Say(1, "  London method        %s\n", c.london.value_or(0) == 1 ? "on" : "off");
    Say(1, "  bootstrap            %s\n",
                c.BootstrapOn() ? (std::to_string(c.BootstrapRuns()) + " runs").c_str() : "off");
    window("hiv", c.win_hiv);
    window("cd4", c.win_cd4);
    window("hiv_aids", c.win_hiv_aids);
    window("aids", c.win_aids);
    int params = 0;
    for (const auto &row : c.matrix)
        for (int b : row) params = b > params ? b : params;
    Say(1, "  diagnosis rates      %d period%s, %d free rate parameter%s\n", c.Intervals(),
                c.Intervals() == 1 ? "" : "s", params, params == 1 ? "" : "s");
    Say(1, "  incidence curve      %d internal knots\n", c.knots.value_or(4));
    if (example)
        Say(1, "  output folder        a new folder tarn-example-DATE-TIME in the current "
                    "folder (or --output)\n\n");
    else
        Say(1, "  output folder        %s\n\n", c.output_dir.string().c_str());
}

int CommandCheck(const Options &o, TarnRunCheck &out) {
    RunConfig c;
    out = TarnRunCheck{};
    if (!LoadConfig(o, c)) {
        out.errors = 1;
        return out.exit_code = kExitConfig;
    }
    PrintConfigOverview(c, o.example && o.output.empty());
    std::vector<std::string> output_errors;
    if (!o.example) Config_CheckOutput(c, output_errors);
    for (const std::string &e : output_errors) Say(1, "error: %s\n", e.c_str());
    if (!output_errors.empty()) {
        out.errors = static_cast<int32_t>(output_errors.size());
        return out.exit_code = kExitConfig;
    }
    DataReport r = Data_Check(c);
    out.errors = static_cast<int32_t>(r.errors.size());
    out.warnings = static_cast<int32_t>(r.warnings.size());
    Say_Text(1, r.table);
    Say(1, "\n");
    for (const std::string &w : r.warnings) Say(1, "warning: %s\n", w.c_str());
    for (const std::string &e : r.errors) Say(1, "error: %s\n", e.c_str());
    Say(1, "%s: %zu warning%s, %zu error%s\n", c.source.c_str(), r.warnings.size(),
                r.warnings.size() == 1 ? "" : "s", r.errors.size(), r.errors.size() == 1 ? "" : "s");
    if (r.misread > 0)
        Say(1, "%d of the warnings are about values the library would read otherwise than "
                    "the file shows: tarn run stops on them unless given --accept-warnings\n",
                    r.misread);
    if (!r.errors.empty() || (o.strict && !r.warnings.empty())) return out.exit_code = kExitData;
    return out.exit_code = kExitOk;
}

// Warnings are printed whatever the verbosity: a value read as 0 must not pass unseen.
// Returns false when they stop the run: --strict makes every warning fatal; values that
// the library would read otherwise than the file shows need --accept-warnings.
bool DataCheckAllowsRun(const Options &o, const DataReport &r) {
    for (const std::string &e : r.errors) Say(2, "error: %s\n", e.c_str());
    if (!r.errors.empty()) {
        Say(2, "tarn: the input data cannot be used; nothing was run\n");
        return false;
    }
    for (const std::string &w : r.warnings) Say(2, "warning: %s\n", w.c_str());
    if (!r.warnings.empty())
        Say(2, "(details: tarn check %s)\n",
                     o.example ? "--example" : o.config.c_str());
    if (o.strict && !r.warnings.empty()) {
        Say(2, "tarn: %zu warning%s and --strict: nothing was run\n",
                     r.warnings.size(), r.warnings.size() == 1 ? "" : "s");
        return false;
    }
    if (r.misread > 0 && !o.accept_warnings) {
        Say(2, "tarn: %d warning%s about values the library would read otherwise than the "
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
        Say(2, "warning: %s in %s was written by an earlier version and records "
                             "neither settings nor data: whether they changed since the series "
                             "started cannot be checked\n",
                     kRunNoteFile, folder.string().c_str());
        return true;
    }
    const std::vector<std::string> changes = Resume_Changes(note, c);
    if (changes.empty()) return true;
    Say(2, "tarn: cannot resume the series in %s: what it was fitted to has changed "
                         "since the series started (as %s records it):\n",
                 folder.string().c_str(), kRunNoteFile);
    for (const std::string &line : changes) Say(2, "  %s\n", line.c_str());
    Say(2, "Its finished runs were fitted to the settings and data it started with; "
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
            Say(2, "tarn: cannot resume: %s holds no main fit (Param_BS.csv line 0); "
                                 "run the configuration afresh\n", out.string().c_str());
        else
            Say(2, "tarn: cannot resume: %s\n", why.c_str());
        for (const fs::path &dir : empty)
            Say(2, "  %s, the work folder of a run into it that was killed, holds no "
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
    Say(2, "tarn: cannot resume: %s and the work folders of runs into it that were "
                         "killed hold series of different main fits:\n", out.string().c_str());
    std::string others;
    for (const Held &h : held) {
        Say(2, "  %s%s: the main fit and %d finished run%s\n", h.dir.string().c_str(),
                     h.dir == out ? "" : " (a killed run's work folder)", h.finished,
                     h.finished == 1 ? "" : "s");
        if (h.dir != out) others += " " + h.dir.string();
    }
    Say(2, "Continue the one you mean:\n");
    for (const Held &h : held)
        if (h.dir != out) Say(2, "  tarn run --resume %s\n", h.dir.string().c_str());
    if (held.front().dir == out)
        Say(2, "or, for the series in %s, remove the others first:\n  rm -r%s\n"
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
        Say(2, "tarn: %s\n", error.c_str());
        return false;
    }
    if (source.empty() && !ChooseResumeSource(out, source)) return false;
    SeriesNote note;
    std::string why;
    if (!Resume_ReadRunNote(source, note, why)) {
        Say(2, "tarn: cannot resume: %s\n", why.c_str());
        return false;
    }
    o.example = note.example;
    o.config = note.config_file.string();
    o.loaded = nullptr;
    if (!LoadConfig(o, c)) return false;
    c.output_dir = out;
    if (!c.BootstrapOn()) {
        Say(2, "tarn: cannot resume: the configuration %s has no bootstrap "
                             "([bootstrap] enabled = false)\n", c.source.c_str());
        return false;
    }
    if (!SameAsAtTheStart(note, c, out)) return false;
    const int last = Resume_LastFinishedRun(source);
    if (last < 0) {
        Say(2, "tarn: cannot resume: %s holds no main fit (Param_BS.csv line 0); "
                             "run the configuration afresh\n", source.string().c_str());
        return false;
    }
    if (source != out) {
        o.continue_from = source.string();
        if (!o.quiet)
            Say(1, "The finished runs of the series in %s are in %s, the work folder of a run "
                        "that was killed; the series continues from there.\n",
                        out.string().c_str(), source.string().c_str());
    }
    if (last >= c.BootstrapRuns()) {
        Say(1, "The bootstrap series in %s is complete (%d of %d runs).\n",
                    out.string().c_str(), last, c.BootstrapRuns());
        done = true;
        return true;
    }
    c.bootstrap_first_run = last + 1;
    if (!o.quiet)
        Say(1, "Resuming the bootstrap series in %s at run %d of %d (runs 1 to %d are "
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
        Say(2, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    std::vector<std::string> removed;
    Progress_HoldSignals(true);
    const bool moved = Staging_Commit(st, removed, error);
    Progress_HoldSignals(false);
    if (!moved) {
        Say(2, "tarn: the series' files could not be put in place: %s.\n  They are "
                             "still in %s\n", error.c_str(), o.continue_from.c_str());
        return kExitRun;
    }
    if (!o.no_report) tarn_report::Report_AfterRun(c.output_dir, Run_Generator());
    else tarn_report::Report_RemoveEarlier(c.output_dir);
    if (o.quiet) Say(1, "%s\n", c.output_dir.string().c_str());
    else Say(1, "Put in place; files in %s:\n%s", c.output_dir.string().c_str(),
                     Summary_FileList(c.output_dir).c_str());
    return Say_Flush() ? kExitOk : kExitRun;
}

// How a cancelled run was stopped, in its message: the signal, or the front end.
const char *StopName(int sig) {
    if (sig == SIGTERM) return "SIGTERM";
    if (sig == SIGHUP) return "SIGHUP";
    if (sig == SIGINT) return "Ctrl-C";
    return "by the caller";
}

int CommandRun(Options o) {
    RunResult &result = *o.result;
    const bool shard = !o.runs.empty() || !o.shard_dir.empty();
    if (shard && (o.runs.empty() || o.shard_dir.empty())) {
        Say(2, "tarn: --runs and --shard-dir go together: a shard computes the runs "
                             "A-B into its own folder\n");
        return kExitConfig;
    }
    if (shard && o.main_only) {
        Say(2, "tarn: --main-only fits the main model for the shards; give it "
                             "without --runs and --shard-dir\n");
        return kExitConfig;
    }
    if (!o.resume.empty() && (shard || o.main_only || !o.output.empty())) {
        Say(2, "tarn: --resume continues the series in its own folder; give it "
                             "without --output, --main-only, --runs or --shard-dir\n");
        return kExitConfig;
    }
    RunRange range;
    std::string range_error;
    if (shard && !Shard_ParseRange(o.runs, range, range_error)) {
        Say(2, "tarn: %s\n", range_error.c_str());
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
        Say(2, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    std::vector<std::string> errors;
    if (shard) {
        // The main fit comes from the configuration's output folder (or --output); the
        // shard's files go to its own folder.
        const fs::path shard_dir = FolderPath(o.shard_dir);
        if (!Shard_Prepare(c, ConfigText(o), range, c.output_dir, shard_dir, errors)) {
            for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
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
    for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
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
        Say(2, "tarn: %s\n", error.c_str());
        return kExitConfig;
    }
    const fs::path log = st.work / "tarn.log";
    // What a later `tarn run --resume` needs to know about this folder, written when the
    // series starts; a continued series keeps the record of its start.
    const bool kept_note = resumed && fs::exists(st.work / kRunNoteFile, ec);
    if (!shard && c.BootstrapOn() && !kept_note &&
        !Resume_WriteRunNote(st.work, Resume_NewNote(series_config, o.example ? fs::path() : fs::path(o.config))))
        Say(2, "warning: cannot write %s into %s: tarn run --resume will not find "
                             "this series\n", kRunNoteFile, st.work.string().c_str());
    if (verbosity != Verbosity::kQuiet)
        Say(1, "tarn %s: running %s\n  results go to %s\n  messages in  %s (moved there "
                    "at the end)\n",
                    GetLibraryVersion(), c.source.c_str(), c.output_dir.string().c_str(),
                    log.string().c_str());
    Say_Flush();

    if (!Progress_Begin(log, verbosity, series_runs, o.hooks)) {
        Staging_Abandon(st);
        return kExitConfig;
    }
    InitializeModelRun();
    library_view.output_dir = st.work;
    Config_Apply(library_view);
    ProcessModelRun();
    // The library's outcome is read before FinalizeModelRun, which forgets it.
    result.status = Progress_LibraryStatus();
    FinalizeModelRun();
    RunOutcome outcome = Progress_End();
    Progress_TakeStatus(outcome, result.status);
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
        result.status.cancelled = 1;
        if (!moved) {
            Say(2, "tarn: the run was cancelled and its files could not be put in "
                                 "place: %s.\n  The files not moved are in %s\n",
                         move_error.c_str(), st.work.string().c_str());
            return 128 + sig;
        }
        result.committed = true;
        result.output_dir = c.output_dir;
        Say(1, "\nRun cancelled (%s) during the bootstrap. The main fit and bootstrap runs "
                    "1 to %d of %d are in %s:\n%s",
                    StopName(outcome.signal), finished,
                    c.BootstrapRuns(), c.output_dir.string().c_str(),
                    Summary_FileList(c.output_dir).c_str());
        Say(1, "\nContinue the series with\n  tarn run --resume %s\n",
                    c.output_dir.string().c_str());
        return 128 + sig;
    }
    if (outcome.cancelled || !failure.empty()) {
        const fs::path kept = Staging_Abandon(st);
        result.kept_dir = kept;
        result.failure = failure;
        result.status.cancelled = outcome.cancelled;
        Progress_RestoreSignals();
        Progress_HoldSignals(false);
        if (outcome.cancelled) {
            const int sig = outcome.signal ? outcome.signal : SIGINT;
            Say(1, "\nRun cancelled (%s). The output folder %s is unchanged; what this run "
                        "wrote is in %s:\n%s",
                        StopName(outcome.signal),
                        c.output_dir.string().c_str(), kept.string().c_str(),
                        Summary_FileList(kept).c_str());
            return 128 + sig;
        }
        Say(1, "\n");
        Summary_Warnings(1, outcome);
        Say_Flush();
        Say(2, "tarn: the run failed: %s.\n  The output folder %s is unchanged; what this "
                     "run wrote, with its log, is in %s\n",
                     failure.c_str(), c.output_dir.string().c_str(), kept.string().c_str());
        return kExitRun;
    }
    std::vector<std::string> removed;
    const bool moved = Staging_Commit(st, removed, error);
    Progress_RestoreSignals();
    Progress_HoldSignals(false);
    if (!moved) {
        result.failure = "the results could not be put in place: " + error;
        result.kept_dir = st.work;
        Say(2, "tarn: the run succeeded, but its results could not be put in "
                             "place: %s.\n  The files not moved are in %s\n",
                     error.c_str(), st.work.string().c_str());
        return kExitRun;
    }
    result.committed = true;
    result.output_dir = c.output_dir;
    // A shard records in its manifest how far it got, from the files now in its folder.
    const bool shard_complete = shard && Shard_Finish(c.output_dir);
    // The report is written before the summary so that the summary's file list shows it.
    const bool have_main = fs::exists(c.output_dir / "Result_main.csv", ec);
    if (!o.no_report && !shard && (have_main || c.london.value_or(0) == 1))
        tarn_report::Report_AfterRun(c.output_dir, Run_Generator());
    else if (tarn_report::Report_RemoveEarlier(c.output_dir))
        removed.push_back("report.html");  // it described the results this run replaced

    if (verbosity == Verbosity::kQuiet) {
        // Quiet hides progress and the summary, never a warning.
        Summary_Warnings(2, outcome);
        Say(1, "%s\n", c.output_dir.string().c_str());
    } else {
        if (!removed.empty()) {
            std::string list;
            for (const std::string &n : removed) list += (list.empty() ? "" : ", ") + n;
            Say(1, "\nRemoved from an earlier run (not written by this one): %s\n",
                        list.c_str());
        }
        if (c.incidence == 1) {
            Summary_Print(1, c.output_dir, outcome);
        } else {
            Say(1, "\n");
            Summary_Warnings(1, outcome);
            Say(1, "\nFiles in %s:\n%s", c.output_dir.string().c_str(),
                        Summary_FileList(c.output_dir).c_str());
        }
    }
    if (shard && !shard_complete) {
        Say(2, "tarn: the shard did not finish all its runs %s (see %s); run it "
                             "again\n", o.runs.c_str(), (c.output_dir / "tarn.log").string().c_str());
        return kExitRun;
    }
    if (!Say_Flush()) return kExitRun;
    return kExitOk;
}

}  // namespace

// ---- The configuration a front end holds ------------------------------------------------

namespace {

// What a configuration built key by key is called where the program names its file.
constexpr const char *kSetConfigName = "<settings>";

// Reads the configuration again from its text and the keys set; relations: with the checks
// between keys, whose problems become l.errors (without them the problems are dropped:
// each set key was checked alone when it was set).
void Reparse(LoadedConfig &l, bool relations) {
    std::vector<std::string> errors;
    l.config = Config_Build(l.loaded_text, l.source, l.base_dir, l.set, relations, errors, &l.text);
    if (relations) l.errors = std::move(errors);
    if (l.source.empty()) l.config.source = kSetConfigName;
    if (!l.input_arg.empty()) l.config.input_dir = FolderPath(l.input_arg);
    if (!l.output_arg.empty()) l.config.output_dir = FolderPath(l.output_arg);
}

// The configuration's text parsed, or an empty table when it does not parse.
toml::table ParsedText(const LoadedConfig &l) {
    try {
        return toml::parse(l.text, l.source);
    } catch (const toml::parse_error &) {
        return {};
    }
}

}  // namespace

void Load_File(LoadedConfig &l, const std::string &file) {
    l = LoadedConfig{};
    l.state = LoadedConfig::State::kLoaded;
    l.file = file;
    l.source = file;
    std::error_code ec;
    l.base_dir = fs::absolute(fs::path(file), ec).parent_path();
    l.config = Config_Load(file, l.errors);
    if (l.errors.empty() || fs::is_regular_file(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        l.loaded_text = l.text = ss.str();
    } else {
        l.state = LoadedConfig::State::kUnreadable;
    }
}

void Load_Text(LoadedConfig &l, const std::string &text, const std::string &source,
               const fs::path &base_dir) {
    l = LoadedConfig{};
    l.state = LoadedConfig::State::kLoaded;
    l.loaded_text = text;
    l.source = source;
    std::error_code ec;
    l.base_dir = fs::absolute(base_dir.empty() ? fs::path(".") : base_dir, ec).lexically_normal();
    Reparse(l, true);
}

void Load_Example(LoadedConfig &l) {
    l = LoadedConfig{};
    l.example = true;
    const fs::path dir = Locate_Example();
    if (dir.empty()) {
        l.state = LoadedConfig::State::kExampleMissing;
        l.errors.push_back("the bundled example data were not found beside the program (set "
                           "TARN_EXAMPLES_DIR to its examples folder)");
        return;
    }
    l.state = LoadedConfig::State::kLoaded;
    l.loaded_text = kExampleConfig;
    l.source = "<example>";
    l.base_dir = dir;
    Reparse(l, true);
}

bool Load_Set(LoadedConfig &l, const std::string &section, const std::string &key,
              const std::string &value, std::string &reason) {
    if (Config_FindKey(section, key) < 0) {
        // The same words as for a file, which list what the section (or the file) knows.
        Config_CheckSetting({section, key, "0"}, fs::path("."), reason);
        if (reason.empty()) reason = "[" + section + "] " + key + ": unknown key";
        return false;
    }
    if (l.state == LoadedConfig::State::kExampleMissing || l.state == LoadedConfig::State::kUnreadable) {
        reason = "[" + section + "] " + key + ": not set: " + l.errors.front();
        return false;
    }
    LoadedConfig next = l;
    if (next.state == LoadedConfig::State::kEmpty) {
        // A configuration built key by key: relative paths from the current folder, and
        // no file to name in its problems.
        next.state = LoadedConfig::State::kLoaded;
        std::error_code ec;
        next.base_dir = fs::current_path(ec);
    }
    const ConfigSetting s{section, key, value};
    if (!Config_CheckSetting(s, next.base_dir, reason)) return false;
    bool replaced = false;
    for (ConfigSetting &o : next.set)
        if (o.section == section && o.key == key) {
            o.value = value;
            replaced = true;
        }
    if (!replaced) next.set.push_back(s);
    Reparse(next, false);
    l = std::move(next);
    return true;
}

bool Load_Validate(LoadedConfig &l) {
    if (l.state != LoadedConfig::State::kLoaded) return l.errors.empty();
    Reparse(l, true);
    return l.errors.empty();
}

void Load_SetFolders(LoadedConfig &l, const char *input_dir, const char *output_dir) {
    if (input_dir) {
        l.input_arg = input_dir;
        l.config.input_dir = FolderPath(input_dir);
    }
    if (output_dir) {
        l.output_arg = output_dir;
        l.config.output_dir = FolderPath(output_dir);
    }
}

std::string Load_Value(const LoadedConfig &l, int key) {
    ConfigKey k;
    if (!Config_KeyAt(key, k)) return "";
    if (std::strcmp(k.type, "path") == 0)
        return Toml_Quoted((std::strcmp(k.section, "data") == 0 ? l.config.input_dir : l.config.output_dir).string());
    const toml::table root = ParsedText(l);
    const toml::node *s = root.get(k.section);
    const toml::node *n = s && s->is_table() ? s->as_table()->get(k.name) : nullptr;
    return n ? Toml_NodeText(*n) : k.default_text;
}

std::string Load_ConfigText(const LoadedConfig &l) {
    std::string out, section;
    for (int i = 0; i < Config_KeyCount(); ++i) {
        ConfigKey k;
        Config_KeyAt(i, k);
        const std::string v = Load_Value(l, i);
        if (v.empty()) continue;
        if (section != k.section) {
            out += (out.empty() ? "[" : "\n[") + std::string(k.section) + "]\n";
            section = k.section;
        }
        out += std::string(k.name) + " = " + v + "\n";
    }
    return out;
}

std::string Run_Generator() { return std::string("tarn ") + GetLibraryVersion(); }

int Run_Execute(const LoadedConfig *l, const RunOptions &ro, RunResult &result) {
    Options o;
    static_cast<RunOptions &>(o) = ro;
    o.result = &result;
    result = RunResult{};
    if (l) {
        o.loaded = l;
        o.example = l->example;
        o.config = l->file;
        o.output = l->output_arg;
    }
    return CommandRun(o);
}

int Run_Check(const LoadedConfig &l, bool strict, TarnRunCheck &out) {
    Options o;
    o.loaded = &l;
    o.example = l.example;
    o.config = l.file;
    o.output = l.output_arg;
    o.strict = strict;
    return CommandCheck(o, out);
}

}  // namespace tarn_host
