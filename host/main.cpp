// tarn: run the surveillance model from a configuration file.
//
//   tarn run CONFIG | --example | --resume DIR [--output DIR] [--quiet | --verbose] [--strict]
//            [--accept-warnings] [--main-only | --runs A-B --shard-dir DIR]
//   tarn check CONFIG | --example [--strict]
//   (run and check: [--outcome-json FILE], the outcome as data for scripts)
//   tarn batch CONFIG... [--jobs N] [--summary FILE] [--quiet]
//   tarn merge SHARD_DIR... [--output DIR]
//   tarn report DIR [--truth FILE]
//   tarn serve [--port N] [--open] [--workspace DIR]
//   tarn prepare LINELIST -o DIR [-c CONFIG] [--by COLUMNS] [--strict] [--quiet]
//   tarn --version
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "serve/serve.h"
#include "tarn.h"
#include "tarn_run.h"

namespace {

// Exit codes of the program (docs/cli.md); the run layer returns the others.
constexpr int kExitOk = 0;
// Covers what CLI11 rejects as well as the contradictory arguments that main finds after parsing.
constexpr int kExitConfig = 2;

// One text for the footers of the program and of run, so that the two cannot drift apart.
constexpr const char *kExitCodesText =
    "Exit codes: 0 done; 2 command line or configuration error; 3 input data error (or data\n"
    "            warnings that stop the run); 4 the run failed (no complete results; the\n"
    "            output folder is unchanged; a shard: not all its runs); 130, 143, 129\n"
    "            cancelled by SIGINT (Ctrl-C), SIGTERM, SIGHUP.";

// Filled by CLI11 through references and shared by run, check and report. One subcommand is parsed
// per call, so a field that belongs to another one keeps its default. An empty string stands for
// an option not given.
struct Options {
    std::string config;
    bool example = false;
    std::string output;
    std::string resume;   // output folder of an interrupted bootstrap series
    bool quiet = false, verbose = false;
    // Shards of a bootstrap series.
    bool main_only = false;
    std::string runs, shard_dir;
    // The report.
    bool no_report = false;
    std::string report_dir, truth;
    bool strict = false;            // every warning of the data check is fatal
    bool accept_warnings = false;   // run on values the library reads otherwise than shown
    // Absence is -1 and not 0 because 0 is a real choice, every core; the option's range check
    // refuses negative numbers.
    int threads = -1;               // --threads; -1: the configuration's
    std::string outcome_json;       // --outcome-json FILE
};

// A 0 in jobs or threads means not given: the options accept only 1 and above, so the user cannot
// enter it.
struct BatchArgs {
    std::vector<std::string> configs;
    int jobs = 0, threads = 0;
    std::string summary_csv;
    bool quiet = false;
};

// The configuration named on the command line, or the bundled example; what is wrong with
// it the run layer prints when it is used.
struct Config {
    // Owns the handle and frees it on every way out of a command. Commands test c for null first
    // and end with 4, the code of a failed run. Load takes the struct by reference, so there is a
    // single owner.
    TarnRunConfig *c = tarnRunConfigNew();
    ~Config() { tarnRunConfigFree(c); }
};

// The output folder is set after loading, so that the one from the command line is applied on top
// of the file's [output] dir. With neither --example nor a file, the configuration stays as it was
// created.
void Load(const Options &o, Config &cfg) {
    if (o.example) tarnRunConfigLoadExample(cfg.c);
    else if (!o.config.empty()) tarnRunConfigLoadFile(cfg.c, o.config.c_str());
    if (!o.output.empty()) tarnRunConfigSetFolders(cfg.c, nullptr, o.output.c_str());
}

// ---- The outcome as data (--outcome-json) ----------------------------------------------
// A script that drives the program reads what a run or a check ended with from this small
// JSON file instead of matching the lines meant for people.  The fields are those of the run
// layer's outcome (docs/cli.md lists them).

// A text as a JSON string: quotes, backslashes and control characters escaped; other bytes
// as they are (the layer's texts are UTF-8).
std::string JsonText(const char *text) {
    // A null text becomes an empty JSON string, so callers may pass a null field directly.
    std::string out = "\"";
    for (const char *p = text ? text : ""; *p; ++p) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters; as unsigned it is 195 and goes through unchanged.
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", ch);
            out += b;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string JsonNumber(double v) {
    // JSON has no notation for NaN or infinity; printing them would make the whole file unreadable
    // to a strict parser.
    if (!std::isfinite(v)) return "null";
    char b[40];
    // Seventeen significant digits bring back the same double on reading. The longest result, such
    // as -1.7976931348623157e+308, has 24 characters and fits the buffer.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The configuration's problems as the layer lists them.
std::string JsonConfigErrors(const TarnRunConfig *c) {
    std::string out = "[";
    // Without a handle the count is 0 and the list is written as [].
    const int32_t n = c ? tarnRunConfigErrorCount(c) : 0;
    for (int32_t i = 0; i < n; ++i) out += (i ? ", " : "") + JsonText(tarnRunConfigError(c, i));
    return out + "]";
}

// Writes the outcome file; a file that cannot be written is said on standard error (the
// exit code stays the run's: the run itself is not changed by it).
void WriteOutcome(const std::string &path, const std::string &json) {
    // An empty path means the option was not given, so callers need not test for it.
    if (path.empty()) return;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fputs(json.c_str(), f) >= 0;
    // The file is closed even after a failed write. Output is buffered, so a full disk may show up
    // only here, and the result of fclose counts as much as that of fputs.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "tarn: --outcome-json %s: the file could not be written\n", path.c_str());
}

std::string RunOutcomeJson(const TarnRunConfig *c, const TarnRunOutcome &o) {
    const TarnRunStatus &s = o.status;
    std::string j = "{\n  \"command\": \"run\",\n";
    j += "  \"exit_code\": " + std::to_string(o.exit_code) + ",\n";
    j += "  \"committed\": " + std::to_string(o.committed) + ",\n";
    j += "  \"output_dir\": " + JsonText(o.output_dir) + ",\n";
    j += "  \"kept_dir\": " + JsonText(o.kept_dir) + ",\n";
    j += "  \"failure\": " + JsonText(o.failure) + ",\n";
    j += "  \"config_errors\": " + JsonConfigErrors(c) + ",\n";
    // The names are the keys scripts look up, so a rename breaks them. Another integer field of
    // the status needs just one more entry here.
    const std::pair<const char *, int32_t> fields[] = {
        {"finished", s.finished}, {"stopped", s.stopped}, {"stop_reason", s.stop_reason},
        {"main_fit", s.main_fit}, {"knots", s.knots}, {"failed_fits", s.failed_fits},
        {"bootstrap_planned", s.bootstrap_planned}, {"bootstrap_done", s.bootstrap_done},
        {"bootstrap_first", s.bootstrap_first}, {"warnings", s.warnings},
        {"write_failed", s.write_failed}, {"cancelled", s.cancelled}, {"london", s.london}};
    j += "  \"status\": {";
    // Each entry ends in a comma, which is why deviance has to follow as the last member; it is
    // kept apart because it is a double that may be written as null.
    for (const auto &[name, value] : fields) j += std::string("\"") + name + "\": " + std::to_string(value) + ", ";
    j += "\"deviance\": " + JsonNumber(s.deviance) + "}\n}\n";
    return j;
}

// Gives errors and warnings as counts only; the sole texts are the configuration's problems,
// listed by the same helper as in the run's file.
std::string CheckOutcomeJson(const TarnRunConfig *c, const TarnRunCheck &r) {
    return "{\n  \"command\": \"check\",\n  \"exit_code\": " + std::to_string(r.exit_code) +
           ",\n  \"errors\": " + std::to_string(r.errors) + ",\n  \"warnings\": " +
           std::to_string(r.warnings) + ",\n  \"config_errors\": " + JsonConfigErrors(c) + "\n}\n";
}

// Translates the options into those of the run layer and passes its exit code through unchanged.
// Once the layer has been called, the outcome file is written whatever the code is, so a script
// also learns about a failure.
int CommandRun(const Options &o) {
    Config cfg;
    if (!cfg.c) return 4;
    // A resumed series takes the configuration its folder was run with, so none is loaded here;
    // only an output folder given with it is applied.
    if (o.resume.empty()) Load(o, cfg);
    else if (!o.output.empty()) tarnRunConfigSetFolders(cfg.c, nullptr, o.output.c_str());
    TarnRunOptions ro;
    // Must come before the assignments, which it could otherwise overwrite; fields not set below
    // keep what it puts there.
    tarnRunOptionsInit(&ro);
    ro.strict = o.strict;
    ro.accept_warnings = o.accept_warnings;
    // Quiet is 0, normal 1 and verbose 2. The parser refuses both flags together, so the order of
    // the tests does not matter.
    ro.verbosity = o.quiet ? 0 : o.verbose ? 2 : 1;
    ro.threads = o.threads;
    ro.main_only = o.main_only;
    ro.no_report = o.no_report;
    // Empty strings become null, the form for "not given". The pointers refer to the strings in o,
    // which outlive the call.
    ro.resume = o.resume.empty() ? nullptr : o.resume.c_str();
    ro.runs = o.runs.empty() ? nullptr : o.runs.c_str();
    ro.shard_dir = o.shard_dir.empty() ? nullptr : o.shard_dir.c_str();
    // A terminal program: Ctrl-C, a scheduler's SIGTERM and a closed session cancel the run.
    ro.handle_signals = 1;
    TarnRunOutcome outcome;
    const int code = tarnRunExecute(cfg.c, &ro, &outcome);
    // Comes after the run, since the configuration's problems are reported when it is used, and
    // before cfg frees the handle they are read from.
    WriteOutcome(o.outcome_json, RunOutcomeJson(cfg.c, outcome));
    return code;
}

// check has no output option, so Load only reads the configuration here. Whether a warning is
// enough for exit code 3 is left to the layer, which gets the strict flag.
int CommandCheck(const Options &o) {
    Config cfg;
    if (!cfg.c) return 4;
    Load(o, cfg);
    TarnRunCheck check;
    const int code = tarnRunCheckData(cfg.c, o.strict, nullptr, nullptr, &check);
    WriteOutcome(o.outcome_json, CheckOutcomeJson(cfg.c, check));
    return code;
}

int CommandBatch(const BatchArgs &a) {
    // The array borrows the characters of a.configs; those strings must stay unchanged until
    // tarnRunBatch returns.
    std::vector<const char *> configs;
    for (const std::string &c : a.configs) configs.push_back(c.c_str());
    // The braces zero the struct, so a field not assigned below is 0 or null.
    TarnRunBatchOptions bo{};
    bo.jobs = a.jobs;
    bo.threads = a.threads;
    bo.summary_csv = a.summary_csv.empty() ? nullptr : a.summary_csv.c_str();
    bo.quiet = a.quiet;
    return tarnRunBatch(configs.data(), static_cast<int32_t>(configs.size()), &bo, nullptr, nullptr);
}

struct SelectArgs {
    std::string config, output, best, program;
    int jobs = 0;
    bool prepare = false, collect = false, quiet = false;
};

// The output folder travels in the options and not through tarnRunConfigSetFolders, because it
// holds the candidates' fits and the ranking and is not the configuration's own [output] dir.
int CommandSelect(const SelectArgs &a) {
    Config cfg;
    if (!cfg.c) return 4;
    tarnRunConfigLoadFile(cfg.c, a.config.c_str());
    TarnRunSelectOptions so{};
    so.out_dir = a.output.empty() ? nullptr : a.output.c_str();
    so.jobs = a.jobs;
    so.best_file = a.best.empty() ? nullptr : a.best.c_str();
    // 0 fits and ranks, 1 only writes the candidates' configurations, 2 only ranks fits that are
    // already there. The parser refuses --prepare together with --collect.
    so.mode = a.prepare ? 1 : a.collect ? 2 : 0;
    so.quiet = a.quiet;
    return tarnRunSelect(cfg.c, &so, nullptr, nullptr);
}

// Unlike in CommandMerge, the folder is passed as it stands: the option is required, so there is
// no default to ask for with null.
int CommandCombine(const std::vector<std::string> &dirs, const std::string &out) {
    std::vector<const char *> d;
    for (const std::string &s : dirs) d.push_back(s.c_str());
    return tarnRunCombine(d.data(), static_cast<int32_t>(d.size()), out.c_str(), nullptr, nullptr);
}

// An empty output becomes null and selects the default, the main fit's folder.
int CommandMerge(const std::vector<std::string> &dirs, const std::string &out) {
    std::vector<const char *> d;
    for (const std::string &s : dirs) d.push_back(s.c_str());
    return tarnRunMerge(d.data(), static_cast<int32_t>(d.size()), out.empty() ? nullptr : out.c_str(),
                        nullptr, nullptr);
}

// Takes results for completed versions of one data set, where CommandCombine adds up different
// populations. The two calls look alike but must not be exchanged.
int CommandPool(const std::vector<std::string> &dirs, const std::string &out) {
    std::vector<const char *> d;
    for (const std::string &s : dirs) d.push_back(s.c_str());
    return tarnRunPool(d.data(), static_cast<int32_t>(d.size()), out.c_str(), nullptr, nullptr);
}

struct PrepareArgs {
    std::string linelist, config, out, by;
    bool strict = false, quiet = false;
};

int CommandPrepare(const PrepareArgs &a) {
    Config cfg;
    if (!cfg.c) return 4;
    // A configuration for a preparation need not name a period, so its problems are the
    // preparation's to judge (the layer reports them when it uses the configuration).
    if (!a.config.empty()) tarnRunConfigLoadFile(cfg.c, a.config.c_str());
    TarnRunPrepareOptions po;
    tarnRunPrepareOptionsInit(&po);
    po.by = a.by.empty() ? nullptr : a.by.c_str();
    po.strict = a.strict;
    po.quiet = a.quiet;
    TarnRunPrepareOutcome outcome;
    // cfg holds a handle whether or not a file was named, so the handle alone could not tell the
    // two cases apart; null says that there is no configuration.
    return tarnRunPrepare(a.linelist.c_str(), a.config.empty() ? nullptr : cfg.c, a.out.c_str(), &po, &outcome);
}

}  // namespace

// Declares the subcommands and binds their options to local variables, parses once, tests what the
// parser was not told to refuse and hands over to one command. The variables live in main because
// CLI11 keeps references to them and fills them during parse.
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
    // Exactly one subcommand has to be named; the last line of main relies on it.
    app.require_subcommand(1);
    app.footer(kExitCodesText);

    Options opt;
    CLI::App *run = app.add_subcommand(
        "run", "Run the model: read CONFIG (TOML), check the input files, apply every setting, "
               "fit, and put the results files and a log into the output folder, then print a "
               "summary. The files of an earlier run there are replaced only when this run "
               "succeeds.");
    // Not marked required, because --example or --resume can take its place; the conflicts are
    // tested after parsing.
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
    // Kept so that --verbose can exclude it. CLI11 applies an exclusion in both directions,
    // whichever flag comes first.
    CLI::Option *quiet = run->add_flag(
        "-q,--quiet", opt.quiet,
        "no progress and no summary; print only warnings, errors and the output folder");
    run->add_flag("-v,--verbose", opt.verbose, "print every library message as it comes")
        ->excludes(quiet);
    CLI::Option *main_only = run->add_flag(
        "--main-only", opt.main_only,
        "fit the main model only, without bootstrap runs: the start for shards");
    // A shard computes part of the bootstrap from an existing main fit, the opposite of
    // --main-only, hence the exclusion here and on --shard-dir.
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
    // 0 is allowed here, in contrast to batch, where the range starts at 1. The -1 in Options thus
    // remains only when the option is absent.
    run->add_option("-t,--threads", opt.threads,
                    "threads that fit bootstrap and re-estimation runs (and the starts of a main fit) at the same time "
                    "(overrides [run] threads; 0 = every core)")
        ->check(CLI::Range(0, 1024));
    // Shared by run and check, which fill the same field.
    const char *outcome_help =
        "also write what the command ended with as a small JSON file (exit code, the library's "
        "status, the configuration's problems; docs/cli.md), for scripts";
    run->add_option("--outcome-json", opt.outcome_json, outcome_help)->type_name("FILE");
    run->footer(kExitCodesText);

    CLI::App *check = app.add_subcommand(
        "check", "Validate CONFIG and the input files without fitting: print what is read per "
                 "file and year and warn about what needs a look.");
    // Bound to the same field as run's argument; since a single subcommand is parsed, they cannot
    // clash.
    check->add_option("config", opt.config, "run configuration file");
    check->add_flag("--example", opt.example, "check the bundled example");
    check->add_flag("--strict", opt.strict, "exit with status 3 when there is any warning");
    check->add_option("--outcome-json", opt.outcome_json, outcome_help)->type_name("FILE");
    check->footer("Exit codes: 0 usable (warnings allowed); 2 configuration error; 3 input data "
                  "error (or, with --strict, any warning).");

    BatchArgs batch_opt;
    CLI::App *batch = app.add_subcommand(
        "batch", "Run many configurations (one per population, say), several at a time, each "
                 "in its own process into its own output folder, and print a table of their "
                 "results.");
    // Bound to a vector, this positional takes any number of files; required asks for at least
    // one.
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
    // Optional, as a merged series can go back to its main fit's folder; pool and combine demand a
    // folder.
    merge->add_option("-o,--output", merge_out,
                      "folder for the merged files (default: the main fit's folder)");
    merge->footer("Exit codes: 0 merged; 6 the shards do not make up one series (missing, "
                  "duplicated, incomplete or from another main fit or configuration).");
    std::vector<std::string> pool_dirs;
    std::string pool_out;
    CLI::App *pool = app.add_subcommand(
        "pool", "Pool the results of the fits of completed data sets (the imputation-NN folders of "
                "tarn prepare with [adjust] impute_cd4 or delay_draws, each run with its bootstrap) into one "
                "result: the mean of the main fits and limits from all their bootstrap runs.");
    pool->add_option("results", pool_dirs, "results folders of the completed data sets")->required();
    pool->add_option("-o,--output", pool_out, "folder for the pooled results and their report.html")
        ->required();
    pool->footer("Exit codes: 0 pooled; 3 a folder's results are missing or do not match the "
                 "others'; 4 the output folder could not be written.");
    SelectArgs select_opt;
    CLI::App *select = app.add_subcommand(
        "select", "Fit every candidate model of CONFIG's [select] section (knots, spline types, "
                  "diagnosis-rate period sets, distributions; main fit only, several at a time), "
                  "rank them by AIC and BIC, and write selection.csv and select-report.html.");
    select->add_option("config", select_opt.config, "run configuration file with a [select] section")
        ->required();
    select->add_option("-o,--output", select_opt.output,
                       "folder for the candidates' fits and the ranking (default: [output] dir "
                       "with \"-select\" appended)");
    select->add_option("-j,--jobs", select_opt.jobs,
                       "fits at the same time (default: one per core)")
        ->check(CLI::Range(1, 4096));
    select->add_option("--best", select_opt.best,
                       "also write the best model's configuration (the given one with the best "
                       "model's keys) to FILE, to bootstrap it with tarn run")
        ->type_name("FILE");
    // The pointer is needed for the exclusion on --collect: both flags set the mode, which can
    // hold only one value.
    CLI::Option *select_prepare = select->add_flag(
        "--prepare", select_opt.prepare,
        "only write the candidates' configurations (OUTPUT/models/*.toml, listed in "
        "OUTPUT/models.txt) to fit them elsewhere (tarn batch, a Slurm array)");
    select->add_flag("--collect", select_opt.collect,
                     "fit nothing: rank the fits already in OUTPUT/models/")
        ->excludes(select_prepare);
    select->add_flag("-q,--quiet", select_opt.quiet, "no table, only the closing lines");
    select->footer("Exit codes: 0 ranked; 2 configuration rejected, nothing fitted; 5 no candidate "
                   "could be ranked, or a file could not be written; 130 cancelled.");

    std::vector<std::string> combine_dirs;
    std::string combine_out;
    CLI::App *combine = app.add_subcommand(
        "combine", "Add up the finished runs of several populations into national totals: the main "
                   "fits' counts added, the limits from the bootstrap runs added run by run, in the "
                   "files of a run (tarn report OUT draws them), with each population's share.");
    combine->add_option("dirs", combine_dirs, "the populations' output folders")->required();
    combine->add_option("-o,--output", combine_out, "folder for the totals")->required();
    combine->footer("Exit codes: 0 written; 2 command line error; 3 a folder's results cannot be "
                    "read; 4 a file could not be written; 6 the runs do not fit together (other "
                    "years, other numbers of runs, the same seed).");

    CLI::App *report = app.add_subcommand(
        "report", "Write DIR/report.html from the results of a finished run in DIR: charts of "
                  "incidence, the undiagnosed, the fit and the diagnosis rates with their "
                  "bootstrap intervals, and the fit statistics, settings and warnings.");
    // A field of its own, so that the tests on config and resume after parsing do not concern
    // report.
    report->add_option("dir", opt.report_dir, "output folder of the run")->required();
    report->add_option("--truth", opt.truth,
                       "CSV of known true values by year (as the examples' truth.csv): drawn in "
                       "every chart for comparison");
    report->footer("Exit codes: 0 written; 2 command line error; 3 the folder's results cannot be "
                   "read; 4 the report could not be written.");

    // Starts with the defaults set in ServeOptions; parsing overwrites only what the user gives.
    tarn_serve::ServeOptions serve_opt;
    CLI::App *serve = app.add_subcommand(
        "serve", "Start a small web server on this computer (127.0.0.1 only) with pages to "
                 "create, check, run, cancel, resume and compare runs in a workspace folder; "
                 "prints the address with its access token (docs/serve.md).");
    // Port numbers are 16 bits wide, hence 65535; 0 leaves the choice of a free port to the
    // system.
    serve->add_option("-p,--port", serve_opt.port, "port to listen on (0: any free one)")
        ->check(CLI::Range(0, 65535));
    serve->add_flag("--open", serve_opt.open_browser, "open the address in the desktop's browser");
    serve->add_option("-w,--workspace", serve_opt.workspace,
                      "folder of the runs (created if missing; default: the current folder)")
        ->type_name("DIR");
    serve->footer("Exit codes: 0 stopped with Ctrl-C or SIGTERM (its runs cancelled and "
                  "resumable); 2 the server could not start.");

    PrepareArgs prep;
    CLI::App *prepare_cmd = app.add_subcommand(
        "prepare", "Turn a case-based line list (one row per diagnosed person, CSV) into the "
                   "model's inputs: one folder per population with the yearly count files, the "
                   "London method's band files and a tarn.toml that runs as it is, and an account "
                   "of every row (docs/linelist.md). Nothing is written into DIR unless the whole "
                   "preparation succeeds.");
    prepare_cmd->add_option("linelist", prep.linelist, "the line list (CSV, comma or semicolon)")->required();
    prepare_cmd->add_option("-o,--output", prep.out, "folder for the population folders")->required()->type_name("DIR");
    prepare_cmd->add_option("-c,--config", prep.config,
                        "configuration with [linelist] keys (column names, recodes, windows); its "
                        "other keys go into every tarn.toml")
        ->type_name("CONFIG");
    prepare_cmd->add_option("--by", prep.by,
                        "make one population per stratum of these columns, separated by commas "
                        "(sex, age_group, transmission, region_of_origin), besides the total")
        ->type_name("COLUMNS");
    prepare_cmd->add_flag("--strict", prep.strict, "fail on the first row that would be excluded");
    prepare_cmd->add_flag("-q,--quiet", prep.quiet, "print only problems");
    prepare_cmd->footer("Exit codes: 0 prepared; 2 command line or configuration error; 3 the line list "
                    "cannot be used (or, with --strict, a row would be excluded); 4 the folders "
                    "could not be written.");

    // CLI11 reports errors by exception, and --help and --version arrive this way too.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Prints the help, the version or the error message and returns 0 for the first two.
        // CLI11's other codes vary with the kind of error; they are folded into 2, the value the
        // exit code texts give for command line errors.
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitConfig;
    }
    // Both tests look at values and not at the subcommand. Commands other than run and check leave
    // these fields empty and pass untouched; --resume exists for run only.
    if ((!opt.config.empty() || opt.example) && !opt.resume.empty()) {
        std::fprintf(stderr, "tarn: --resume takes the configuration of the folder's run; give "
                             "no configuration file or --example with it\n");
        return kExitConfig;
    }
    // Load prefers the example when both are set, so without this test the named file would be
    // ignored without a word.
    if (!opt.config.empty() && opt.example) {
        std::fprintf(stderr, "tarn: give either a configuration file or --example, not both\n");
        return kExitConfig;
    }
    if (serve->parsed()) return tarn_serve::Serve_Main(serve_opt);
    if (prepare_cmd->parsed()) return CommandPrepare(prep);
    if (batch->parsed()) return CommandBatch(batch_opt);
    if (merge->parsed()) return CommandMerge(merge_dirs, merge_out);
    if (pool->parsed()) return CommandPool(pool_dirs, pool_out);
    if (select->parsed()) return CommandSelect(select_opt);
    if (combine->parsed()) return CommandCombine(combine_dirs, combine_out);
    // No configuration handle is needed, so the layer is called directly; an absent --truth is
    // passed as null.
    if (report->parsed())
        return tarnRunReport(opt.report_dir.c_str(), opt.truth.empty() ? nullptr : opt.truth.c_str(),
                             nullptr, nullptr);
    if (run->parsed()) return CommandRun(opt);
    // What remains can only be check. A new subcommand needs its own line above, or it would be
    // carried out as a check.
    return CommandCheck(opt);
}
