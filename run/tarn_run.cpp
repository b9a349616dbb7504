// The C interface of the run layer (include/tarn_run.h): thin wrappers over the C++ code of
// this folder.  A configuration handle is checked as a whole when it is used (the check, a
// run, its text), so those functions take it const and refresh its problems: the key by
// key checks of tarnRunConfigSet leave the relations between keys to then.  No C++ exception crosses it: each function catches everything and reports
// it as a refusal (0, an error text) or as exit code 4.
#include "tarn_run.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "batch.h"
#include "command.h"
#include "config.h"
#include "execute.h"
#include "exit_codes.h"
#include "linelist/prepare.h"
#include "pool.h"
#include "say.h"
#include "shard.h"
#include "combine/combine.h"
#include "select/select.h"

using namespace tarn_host;

// What a caller holds as an opaque handle. The two strings own the characters that
// tarnRunConfigValue and tarnRunConfigText return, so such a pointer lasts until the next call of
// the same function on this handle, or until the handle is freed. Since even functions that take
// the handle const write to it, one handle must not be used from two threads at once.
struct TarnRunConfig {
    LoadedConfig loaded;
    std::string value, text;   // the texts last handed back
};

namespace {

// Fills a fixed array of the C structs and always ends it with a zero byte. A longer text is cut:
// with size 8, "tarn-host" arrives as "tarn-ho". The size must be at least 1, as size - 1 would
// wrap at 0.
void CopyOut(char *to, std::size_t size, const std::string &from) {
    std::size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// A C caller leaves an optional text out by passing null; from here on that is the same as an
// empty string, and std::string is never built from null.
std::string Text(const char *s) { return s ? std::string(s) : std::string(); }

// Takes a plain literal, so the catch blocks need not build a string after memory has run out.
// They can still report through the caller's SayScope, because each scope is opened before its
// try.
void Failed(const char *what) {
    Say(2, "tarn: %s\n", what);
}

}  // namespace

extern "C" {

TARN_RUN_API int32_t tarnRunKeyCount(void) { return Config_KeyCount(); }

// Returns 0 for a null key or an index that Config_KeyAt refuses, and then leaves *key as it was.
TARN_RUN_API int32_t tarnRunKeyAt(int32_t i, TarnRunKey *key) {
    ConfigKey k;
    if (!key || !Config_KeyAt(i, k)) return 0;
    *key = {k.section, k.name, k.type, k.range, k.reason, k.default_text, k.help};
    return 1;
}

// Null is the only sign of failure; the other functions on a handle accept null and answer with a
// refusal or an empty result, unless noted otherwise.
TARN_RUN_API TarnRunConfig *tarnRunConfigNew(void) {
    try {
        return new TarnRunConfig;
    } catch (...) {
        return nullptr;
    }
}

// Null is allowed, as delete ignores it. Every text obtained from the handle ends with it.
TARN_RUN_API void tarnRunConfigFree(TarnRunConfig *c) { delete c; }

// Success is read from the error list and not from Load_File itself: 1 means that no entry is in
// loaded.errors after the load. The entries are fetched with tarnRunConfigError.
TARN_RUN_API int32_t tarnRunConfigLoadFile(TarnRunConfig *c, const char *path) {
    if (!c || !path) return 0;
    try {
        Load_File(c->loaded, path);
        return c->loaded.errors.empty();
    } catch (...) {
        c->loaded.errors.push_back(std::string(path) + ": cannot be read (out of memory)");
        return 0;
    }
}

TARN_RUN_API int32_t tarnRunConfigLoadText(TarnRunConfig *c, const char *toml, const char *source,
                                           const char *base_dir) {
    if (!c || !toml) return 0;
    try {
        // The source is the name given to a text that has no file; null and empty both become
        // "<text>". A null base_dir is passed on as empty.
        Load_Text(c->loaded, toml, source && *source ? source : "<text>", Text(base_dir));
        return c->loaded.errors.empty();
    } catch (...) {
        c->loaded.errors.push_back("the configuration cannot be read (out of memory)");
        return 0;
    }
}

TARN_RUN_API int32_t tarnRunConfigLoadExample(TarnRunConfig *c) {
    if (!c) return 0;
    try {
        Load_Example(c->loaded);
        return c->loaded.errors.empty();
    } catch (...) {
        return 0;
    }
}

// A refused value leaves its reason in loaded.refused, a list apart from loaded.errors;
// tarnRunConfigErrorCount and tarnRunConfigError present the two as one. A null argument returns 0
// without leaving a reason.
TARN_RUN_API int32_t tarnRunConfigSet(TarnRunConfig *c, const char *section, const char *key,
                                      const char *toml_value) {
    if (!c || !section || !key || !toml_value) return 0;
    try {
        std::string reason;
        if (Load_Set(c->loaded, section, key, toml_value, reason)) return 1;
        c->loaded.refused.push_back(reason);
        return 0;
    } catch (...) {
        return 0;
    }
}

// Either folder may be null here and is handed on as such. The result is 1 whenever
// Load_SetFolders returns, so it says nothing about whether the folders can be used.
TARN_RUN_API int32_t tarnRunConfigSetFolders(TarnRunConfig *c, const char *input_dir,
                                             const char *output_dir) {
    if (!c) return 0;
    try {
        Load_SetFolders(c->loaded, input_dir, output_dir);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Works on the handle in place; the problems it finds are then read through
// tarnRunConfigErrorCount and tarnRunConfigError.
TARN_RUN_API int32_t tarnRunConfigValidate(TarnRunConfig *c) {
    if (!c) return 0;
    try {
        return Load_Validate(c->loaded) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

TARN_RUN_API int32_t tarnRunConfigErrorCount(const TarnRunConfig *c) {
    return c ? static_cast<int32_t>(c->loaded.errors.size() + c->loaded.refused.size()) : 0;
}

// Numbers the two lists in one row, errors first: with 2 errors and 1 refusal, index 2 is
// refused[0] and index 3 gives null. The pointer belongs to the list, so fetch it again after a
// call that loads, sets or validates; tarnRunConfigText, tarnRunCheckData, tarnRunExecute and
// tarnRunSelect validate too.
TARN_RUN_API const char *tarnRunConfigError(const TarnRunConfig *c, int32_t i) {
    if (!c || i < 0) return nullptr;
    const std::size_t n = c->loaded.errors.size();
    if (static_cast<std::size_t>(i) < n) return c->loaded.errors[i].c_str();
    if (static_cast<std::size_t>(i) - n < c->loaded.refused.size()) return c->loaded.refused[i - n].c_str();
    return nullptr;
}

// Null means an unknown key as well as a failure. The value is given as the handle holds it now,
// without validating first.
TARN_RUN_API const char *tarnRunConfigValue(const TarnRunConfig *c, const char *section,
                                            const char *key) {
    if (!c || !section || !key) return nullptr;
    try {
        const int i = Config_FindKey(section, key);
        if (i < 0) return nullptr;
        // Casting const away is allowed because handles are created by tarnRunConfigNew as
        // non-const objects; only the buffer for the returned text is changed.
        auto *m = const_cast<TarnRunConfig *>(c);
        m->value = Load_Value(c->loaded, i);
        return m->value.c_str();
    } catch (...) {
        return nullptr;
    }
}

TARN_RUN_API const char *tarnRunConfigText(const TarnRunConfig *c) {
    if (!c) return nullptr;
    try {
        auto *m = const_cast<TarnRunConfig *>(c);
        // The result is dropped on purpose of the flow: the text is produced for a configuration
        // with problems too, and the refreshed problems stay in the handle for the caller to ask
        // for.
        Load_Validate(m->loaded);
        m->text = Load_ConfigText(c->loaded);
        return m->text.c_str();
    } catch (...) {
        return nullptr;
    }
}

// Both c and out are optional: without a handle an empty configuration is checked, and without out
// the counts go to a local that is thrown away.
TARN_RUN_API int32_t tarnRunCheckData(const TarnRunConfig *c, int32_t strict, TarnRunTextFn on_text,
                                      void *data, TarnRunCheck *out) {
    TarnRunCheck local{};
    TarnRunCheck &r = out ? *out : local;
    r = TarnRunCheck{};
    SayScope say(on_text, data);
    try {
        LoadedConfig empty;
        if (c) Load_Validate(const_cast<TarnRunConfig *>(c)->loaded);
        return Run_Check(c ? c->loaded : empty, strict != 0, r);
    } catch (...) {
        Failed("the check failed (out of memory)");
        // Set so that a caller who looks only at the error count also sees that the check did not
        // succeed.
        r.errors = 1;
        return r.exit_code = kExitConfig;
    }
}

// Needed before single fields are set: a struct that is merely zeroed has verbosity 0, which means
// quiet, and threads 0 in place of -1.
TARN_RUN_API void tarnRunOptionsInit(TarnRunOptions *o) {
    if (!o) return;
    *o = TarnRunOptions{};
    o->verbosity = 1;
    o->threads = -1;
}

// Translates the C options into RunOptions, runs, and copies the result back. The exit code is
// both returned and stored in the outcome, so a caller may pass a null out and still learn how the
// run ended.
TARN_RUN_API int32_t tarnRunExecute(const TarnRunConfig *c, const TarnRunOptions *o,
                                    TarnRunOutcome *out) {
    TarnRunOutcome local{};
    TarnRunOutcome &r = out ? *out : local;
    // Clears the character arrays as well, so the folders and the failure text read as empty
    // strings if an exception ends the run before they are copied.
    std::memset(&r, 0, sizeof r);
    TarnRunOptions defaults;
    tarnRunOptionsInit(&defaults);
    const TarnRunOptions &opt = o ? *o : defaults;
    SayScope say(opt.on_text, opt.data);
    try {
        RunOptions ro;
        ro.resume = Text(opt.resume);
        // Three steps come from one number: 0 or less is quiet, 1 is neither flag, 2 or more is
        // verbose.
        ro.quiet = opt.verbosity <= 0;
        ro.verbose = opt.verbosity >= 2;
        ro.main_only = opt.main_only != 0;
        ro.runs = Text(opt.runs);
        ro.shard_dir = Text(opt.shard_dir);
        ro.no_report = opt.no_report != 0;
        ro.strict = opt.strict != 0;
        ro.accept_warnings = opt.accept_warnings != 0;
        ro.threads = opt.threads;
        ro.hooks.on_message = opt.on_message;
        ro.hooks.cancelled = opt.cancelled;
        // The same pointer that on_text gets through the SayScope; all callbacks of a run share
        // it.
        ro.hooks.data = opt.data;
        ro.hooks.handle_signals = opt.handle_signals != 0;
        RunResult result;
        LoadedConfig empty;
        if (c) Load_Validate(const_cast<TarnRunConfig *>(c)->loaded);
        // Three cases: a handle gives its configuration; no handle but a folder to resume gives
        // null, which tells Run_Execute that no configuration was supplied; neither gives an empty
        // configuration.
        const LoadedConfig *l = c ? &c->loaded : (ro.resume.empty() ? &empty : nullptr);
        r.exit_code = Run_Execute(l, ro, result);
        r.status = result.status;
        r.committed = result.committed;
        CopyOut(r.output_dir, sizeof r.output_dir, result.output_dir.string());
        CopyOut(r.kept_dir, sizeof r.kept_dir, result.kept_dir.string());
        CopyOut(r.failure, sizeof r.failure, result.failure);
    } catch (...) {
        Failed("the run failed (out of memory)");
        r.exit_code = kExitRun;
    }
    return r.exit_code;
}

// A null out_dir is refused with kExitConfig and no message, while a null truth is passed on as an
// empty text.
TARN_RUN_API int32_t tarnRunReport(const char *out_dir, const char *truth, TarnRunTextFn on_text,
                                   void *data) {
    SayScope say(on_text, data);
    if (!out_dir) return kExitConfig;
    try {
        return tarn_report::Report_Command(out_dir, Text(truth), Run_Generator());
    } catch (...) {
        Failed("the report failed (out of memory)");
        return kExitRun;
    }
}

TARN_RUN_API int32_t tarnRunMerge(const char *const *shard_dirs, int32_t n, const char *out_dir,
                                  TarnRunTextFn on_text, void *data) {
    SayScope say(on_text, data);
    try {
        std::vector<std::string> dirs;
        // The array is tested inside the loop condition, so a null array counts as empty whatever
        // n says. Null entries are skipped and the rest keep their order; tarnRunPool,
        // tarnRunBatch and tarnRunCombine read their lists the same way.
        for (int32_t i = 0; shard_dirs && i < n; ++i)
            if (shard_dirs[i]) dirs.emplace_back(shard_dirs[i]);
        return Shard_Merge(dirs, Text(out_dir));
    } catch (...) {
        Failed("the merge failed (out of memory)");
        return kExitMerge;
    }
}

// Makes sure of the output folder before the pooling, then adds a report to the pooled files. The
// exit code tells a problem with writing (kExitRun) from one with the data sets (kExitData).
TARN_RUN_API int32_t tarnRunPool(const char *const *result_dirs, int32_t n, const char *out_dir,
                                 TarnRunTextFn on_text, void *data) {
    SayScope say(on_text, data);
    try {
        std::vector<std::filesystem::path> dirs;
        for (int32_t i = 0; result_dirs && i < n; ++i)
            if (result_dirs[i]) dirs.emplace_back(result_dirs[i]);
        const std::filesystem::path out = Text(out_dir);
        std::error_code ec;
        // The folder is looked for first because create_directories returns false for one that
        // already exists, which would otherwise read as a failure. An empty path is refused before
        // either call.
        if (out.empty() || (!std::filesystem::is_directory(out, ec) && !std::filesystem::create_directories(out, ec))) {
            Say(2, "tarn pool: cannot create the output folder %s\n", out.c_str());
            return kExitRun;
        }
        std::string error;
        if (!Adjust_PoolResults(dirs, out, error)) {
            Say(2, "tarn pool: %s\n", error.c_str());
            // The exit code hangs on the wording: an error that begins with "cannot write" gives
            // kExitRun, any other gives kExitData. Rewording that message in Adjust_PoolResults
            // would change the code callers see.
            return error.rfind("cannot write", 0) == 0 ? kExitRun : kExitData;
        }
        Say(1, "Pooled the results of %d completed data sets into %s\n", static_cast<int>(dirs.size()), out.c_str());
        // The report of the pooled result, as a run writes its own; the pooled files stand
        // without it, so a failure is a warning.
        if (tarn_report::Report_AfterRun(out, Run_Generator())) Say(1, "Report: %s\n", (out / "report.html").c_str());
        return kExitOk;
    } catch (...) {
        Failed("the pooling failed (out of memory)");
        return kExitRun;
    }
}

TARN_RUN_API int32_t tarnRunBatch(const char *const *configs, int32_t n, const TarnRunBatchOptions *o,
                                  TarnRunTextFn on_text, void *data) {
    SayScope say(on_text, data);
    try {
        BatchOptions b;
        for (int32_t i = 0; configs && i < n; ++i)
            if (configs[i]) b.configs.emplace_back(configs[i]);
        // Without options, b keeps the defaults of BatchOptions; with them, jobs and threads are
        // taken over unchanged, whatever their sign.
        if (o) {
            b.jobs = o->jobs;
            b.threads = o->threads;
            b.summary_csv = Text(o->summary_csv);
            b.quiet = o->quiet != 0;
            b.program = Text(o->program);
        }
        return Batch_Run(b);
    } catch (...) {
        Failed("the batch failed (out of memory)");
        return kExitBatchFailed;
    }
}

TARN_RUN_API void tarnRunPrepareOptionsInit(TarnRunPrepareOptions *o) {
    if (o) *o = TarnRunPrepareOptions{};
}

// The line list and the output folder are required; the handle, the options and the outcome may be
// null. A missing argument is reported twice, as a message and in r.failure, so a caller without
// on_text can still read the reason.
TARN_RUN_API int32_t tarnRunPrepare(const char *linelist, const TarnRunConfig *c, const char *out_dir,
                                    const TarnRunPrepareOptions *o, TarnRunPrepareOutcome *out) {
    TarnRunPrepareOutcome local{};
    TarnRunPrepareOutcome &r = out ? *out : local;
    std::memset(&r, 0, sizeof r);
    TarnRunPrepareOptions defaults{};
    const TarnRunPrepareOptions &opt = o ? *o : defaults;
    SayScope say(opt.on_text, opt.data);
    if (!linelist || !out_dir) {
        Failed("prepare: a line list and an output folder are needed");
        CopyOut(r.failure, sizeof r.failure, "a line list and an output folder are needed");
        return r.exit_code = kExitConfig;
    }
    try {
        tarn_linelist::PrepareRequest req;
        req.linelist = linelist;
        // Borrowed and not copied, so the handle must stay alive during the call. It is passed as
        // it stands, with no Load_Validate here.
        req.config = c ? &c->loaded : nullptr;
        req.out_dir = out_dir;
        req.by = Text(opt.by);
        req.strict = opt.strict != 0;
        req.quiet = opt.quiet != 0;
        tarn_linelist::PrepareResult result;
        r.exit_code = tarn_linelist::Prepare_Run(req, result);
        // The counts, years and paths are handed over whatever the exit code is, so a preparation
        // that fails still reports what its result holds.
        r.populations = result.populations;
        r.rows_read = result.rows_read;
        r.rows_used = result.rows_used;
        r.rows_excluded = result.rows_excluded;
        r.separator = result.separator;
        r.first_year = result.first_year;
        r.last_year = result.last_year;
        CopyOut(r.output_dir, sizeof r.output_dir, result.output_dir.string());
        CopyOut(r.summary_csv, sizeof r.summary_csv, result.summary_csv.string());
        CopyOut(r.failure, sizeof r.failure, result.failure);
    } catch (...) {
        Failed("the preparation failed (out of memory)");
        r.exit_code = kExitRun;
    }
    return r.exit_code;
}

// Unlike tarnRunCheckData and tarnRunExecute, this needs a handle: null returns kExitConfig
// without a message. Missing options leave SelectOptions at its defaults.
TARN_RUN_API int32_t tarnRunSelect(const TarnRunConfig *c, const TarnRunSelectOptions *o,
                                   TarnRunTextFn on_text, void *data) {
    SayScope say(on_text, data);
    if (!c) return kExitConfig;
    try {
        SelectOptions s;
        if (o) {
            s.out_dir = Text(o->out_dir);
            // A negative number of jobs is passed on as 0, the same as leaving it unset in a
            // zeroed struct.
            s.jobs = o->jobs > 0 ? o->jobs : 0;
            s.best_file = Text(o->best_file);
            s.program = Text(o->program);
            s.quiet = o->quiet != 0;
            // Only 1 and 2 choose a special mode; 0 and any unknown number mean kFit.
            s.mode = o->mode == 1   ? SelectOptions::Mode::kPrepare
                     : o->mode == 2 ? SelectOptions::Mode::kCollect
                                    : SelectOptions::Mode::kFit;
        }
        auto *m = const_cast<TarnRunConfig *>(c);
        // Refreshes the problems in the handle; its result is not used, so Select_Run is also
        // reached with a configuration that has some.
        Load_Validate(m->loaded);
        return Select_Run(c->loaded, s);
    } catch (...) {
        Failed("the selection failed (out of memory)");
        return kExitBatchFailed;
    }
}

// A null out_dir reaches Combine_Run as an empty text, and an exception is reported as kExitRun.
TARN_RUN_API int32_t tarnRunCombine(const char *const *dirs, int32_t n, const char *out_dir,
                                    TarnRunTextFn on_text, void *data) {
    SayScope say(on_text, data);
    try {
        std::vector<std::string> d;
        for (int32_t i = 0; dirs && i < n; ++i)
            if (dirs[i]) d.emplace_back(dirs[i]);
        return Combine_Run(d, Text(out_dir));
    } catch (...) {
        Failed("the combination failed (out of memory)");
        return kExitRun;
    }
}

}  // extern "C"
