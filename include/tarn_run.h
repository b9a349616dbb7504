/*
 * tarn_run.h - the run layer of Tarn: everything a front end needs between "here is a
 * configuration" and "here are the results".
 *
 * libtarn (tarn.h) fits the model to the files of one folder with the settings it is given.
 * The run layer (libtarn_run) sits on top of it and is the one home of what every front end
 * (the tarn program, the Python and R packages, the web front end) would otherwise write
 * again: the table of configuration keys with their types, ranges and defaults, reading a
 * TOML configuration with FILE:LINE errors, the check of the data files, the staging of a
 * run in a work folder beside the output folder with an atomic move of its results, the run's
 * outcome as data, the report, shards, merge and batch, select and combine, and the
 * preparation of the count files from a case-based line list with its adjustments and the
 * pooling of the fits of completed data sets.  A front end parses its own arguments, calls
 * the 25 functions below and shows what they return; it holds no rule of its own.
 *
 * Plain C linkage; every text is UTF-8 and NUL-terminated; a text handed back stays valid
 * until the next call on the same handle (or, for the key table, for the life of the
 * process).  No function calls exit(), throws, or keeps a pointer it was given.  The layer is
 * single-threaded like the library: one run at a time in a process.
 */
#ifndef TARN_RUN_H
#define TARN_RUN_H

#include <stdint.h>

#include "tarn.h"

#if defined(_WIN32)
#  if defined(TARN_RUN_BUILDING)
#    define TARN_RUN_API __declspec(dllexport)
#  else
#    define TARN_RUN_API __declspec(dllimport)
#  endif
#else
#  define TARN_RUN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The key table ----------------------------------------------------------------------
 * Every configuration key, in the order of docs/configuration.md.  A front end builds its
 * own view of the settings from this table at run time, so a key is added in one place. */
typedef struct {
    const char *section;      /* "fit" */
    const char *name;         /* "knots" */
    const char *type;         /* "integer", "number", "string", "path", "window" (two numbers),
                                 "integer list", "matrix" (rows of integers), "breakpoints"
                                 (array of tables: year, sample, lo, hi) */
    const char *range;        /* e.g. "0..13", "1 or 2", "at most 3 characters"; "" none */
    const char *reason;       /* why the range is what it is; "" none */
    const char *default_text; /* the value in force when the key is absent, as TOML text;
                                 "" when the library's own default stays */
    const char *help;         /* one line */
} TarnRunKey;

TARN_RUN_API int32_t tarnRunKeyCount(void);
/* Fills *key with entry i (0-based); 1 on success, 0 when i is out of range. */
TARN_RUN_API int32_t tarnRunKeyAt(int32_t i, TarnRunKey *key);

/* ---- A configuration ------------------------------------------------------------------- */
typedef struct TarnRunConfig TarnRunConfig;   /* opaque */

TARN_RUN_API TarnRunConfig *tarnRunConfigNew(void);
TARN_RUN_API void tarnRunConfigFree(TarnRunConfig *c);
/* Reads a TOML file (relative paths in it resolve against its folder).  1: usable; 0: the
 * problems are listed by tarnRunConfigError as "FILE:LINE: [section] key: what is wrong". */
TARN_RUN_API int32_t tarnRunConfigLoadFile(TarnRunConfig *c, const char *path);
/* The same from a text; source names it in messages, base_dir resolves relative paths. */
TARN_RUN_API int32_t tarnRunConfigLoadText(TarnRunConfig *c, const char *toml, const char *source,
                                           const char *base_dir);
/* The bundled example configuration with the example data found beside the program or the
 * library (or TARN_EXAMPLES_DIR); its output goes to a new folder unless one is set. */
TARN_RUN_API int32_t tarnRunConfigLoadExample(TarnRunConfig *c);
/* Sets or replaces one key, the value as TOML text ("14", "[1985, 2015]", "\"NL\"", an
 * inline table array for breakpoints).  On a fresh handle (nothing loaded) it starts a
 * configuration built key by key, relative paths from the current folder.  The key is
 * checked alone at once, as the same line of a file would be (TOML, type, range with its
 * reason); the checks that relate keys to each other (the period's span, intervals against
 * breakpoints and matrix, ci_lower below ci_upper, first_run against runs, ...) wait until
 * the configuration is used or validated, so keys that only fit together can be set one
 * after the other.  1: taken; 0: refused, with the reason as the next error, naming the
 * key ("[incidence] knots = 14 is outside 0..13: ..."). */
TARN_RUN_API int32_t tarnRunConfigSet(TarnRunConfig *c, const char *section, const char *key,
                                      const char *toml_value);
/* Checks the whole configuration, keys against each other, as tarnRunCheckData,
 * tarnRunExecute and tarnRunConfigText do before they use it.  1: usable; 0: the problems
 * are the errors, each naming where its value came from: "FILE:LINE: [section] key: ..."
 * for a value read from a file or text, "[section] key: ..." for one that was set.  The
 * errors of a check replace those of the one before; refused sets stay listed after them. */
TARN_RUN_API int32_t tarnRunConfigValidate(TarnRunConfig *c);
/* Replaces the input folder and/or the output folder (NULL keeps it); relative paths
 * resolve against the current folder. */
TARN_RUN_API int32_t tarnRunConfigSetFolders(TarnRunConfig *c, const char *input_dir,
                                             const char *output_dir);
/* The problems: those of the last whole check (a load, tarnRunConfigValidate or a use),
 * then the values refused by tarnRunConfigSet. */
TARN_RUN_API int32_t tarnRunConfigErrorCount(const TarnRunConfig *c);
TARN_RUN_API const char *tarnRunConfigError(const TarnRunConfig *c, int32_t i);
/* The value in force for a key, defaults included, as TOML text; "" when unset and the
 * library's default stays; NULL for an unknown key. */
TARN_RUN_API const char *tarnRunConfigValue(const TarnRunConfig *c, const char *section,
                                            const char *key);
/* The whole configuration in force as TOML text (what a run records beside its results). */
TARN_RUN_API const char *tarnRunConfigText(const TarnRunConfig *c);

/* ---- What a run says while it works ---------------------------------------------------- */
/* Lines meant for the user: stream 1 (what the program prints on standard output), 2 (on
 * standard error).  NULL callback: the layer writes them there itself. */
typedef void (*TarnRunTextFn)(void *data, int32_t stream, const char *text);
/* Every message of the library, as it comes: the bootstrap run it belongs to (0: the main
 * fit), the runs of the series, and the text. */
typedef void (*TarnRunMessageFn)(void *data, int32_t run, int32_t total, const char *text);
/* Asked between messages: return 1 to cancel the run (it winds down and keeps what it has). */
typedef int32_t (*TarnRunCancelFn)(void *data);

/* ---- The data check -------------------------------------------------------------------- */
typedef struct {
    int32_t errors;           /* the run cannot start (no folder, no input file, ...) */
    int32_t warnings;         /* the library would read a value otherwise than shown */
    int32_t exit_code;        /* what `tarn check` exits with (0, 3) under `strict` */
} TarnRunCheck;
/* Checks the configuration's data files as `tarn check` does, the lines through on_text. */
TARN_RUN_API int32_t tarnRunCheckData(const TarnRunConfig *c, int32_t strict, TarnRunTextFn on_text,
                                      void *data, TarnRunCheck *out);

/* ---- A run ----------------------------------------------------------------------------- */
typedef struct {
    int32_t strict;           /* any warning of the data check refuses the run */
    int32_t accept_warnings;  /* run on warnings that would otherwise refuse it */
    int32_t verbosity;        /* 0 quiet, 1 normal, 2 every message */
    int32_t threads;          /* -1: the configuration's */
    int32_t main_only;        /* fit the main model only (for shards) */
    int32_t no_report;        /* no report.html */
    const char *resume;       /* NULL, or an output folder whose series is continued */
    const char *runs;         /* NULL, or "A-B": a shard of the bootstrap series ... */
    const char *shard_dir;    /* ... computed into this folder */
    TarnRunTextFn on_text;
    TarnRunMessageFn on_message;
    TarnRunCancelFn cancelled;
    void *data;               /* handed to the three callbacks */
    int32_t handle_signals;   /* 1: SIGINT, SIGTERM and SIGHUP cancel the run as in the tarn
                                 program (a second one quits at once; they wait while the
                                 results are moved; exit code 128 + the signal); 0: only
                                 cancelled() cancels (exit code 130) */
} TarnRunOptions;

/* Sets the options to their defaults (verbosity 1, threads -1, every other field 0). */
TARN_RUN_API void tarnRunOptionsInit(TarnRunOptions *o);

typedef struct {
    int32_t exit_code;        /* the program's exit code for this outcome (docs/cli.md) */
    TarnRunStatus status;     /* the library's outcome (tarn.h) */
    int32_t committed;        /* the results were moved into the output folder */
    char output_dir[4096];    /* where the results are ("" when nothing was committed) */
    char kept_dir[4096];      /* incomplete-run/ folder kept for a failed run, else "" */
    char failure[1024];       /* one line: why the run failed; "" when it did not */
} TarnRunOutcome;

/* Checks, stages, runs, commits and reports, as `tarn run` does.  Returns out->exit_code. */
TARN_RUN_API int32_t tarnRunExecute(const TarnRunConfig *c, const TarnRunOptions *o,
                                    TarnRunOutcome *out);

/* ---- Report, merge, batch -------------------------------------------------------------- */
/* Writes report.html for an output folder (truth: NULL or a truth.csv).  Returns an exit code. */
TARN_RUN_API int32_t tarnRunReport(const char *out_dir, const char *truth, TarnRunTextFn on_text,
                                   void *data);
/* Merges shard folders into one series in out_dir (NULL: the main fit's folder).  Returns an
 * exit code. */
TARN_RUN_API int32_t tarnRunMerge(const char *const *shard_dirs, int32_t n, const char *out_dir,
                                  TarnRunTextFn on_text, void *data);

/* Pools the results folders of the fits of M completed data sets (tarn prepare's
 * imputation-01 .. imputation-M, each run with its bootstrap) into out_dir, as `tarn pool`
 * does: Result_main.csv the mean of the M main fits, Result_CI.csv the limits from the
 * bootstrap runs of all M pooled (docs/adjustments.md).  Returns an exit code: 0, 3 when a
 * folder's results are missing or do not match the others', 4 when out_dir cannot be
 * written. */
TARN_RUN_API int32_t tarnRunPool(const char *const *result_dirs, int32_t n, const char *out_dir,
                                 TarnRunTextFn on_text, void *data);

typedef struct {
    int32_t jobs;             /* runs at the same time; 0: min(configurations, cores) */
    int32_t threads;          /* threads per run; 0: the cores shared among the jobs */
    const char *summary_csv;  /* NULL, or a file for the table as comma-separated values */
    int32_t quiet;            /* no line per start and finish, only the table */
    const char *program;      /* the tarn program each run is a process of (NULL: the
                                 calling process's own executable, which must be it) */
} TarnRunBatchOptions;
/* Runs many configurations side by side, each in its own process of the tarn program into
 * its own output folder, and prints the table of their results, as `tarn batch` does.
 * o NULL: every field 0.  Returns an exit code (0, 2, 5, 130). */
TARN_RUN_API int32_t tarnRunBatch(const char *const *configs, int32_t n,
                                  const TarnRunBatchOptions *o, TarnRunTextFn on_text, void *data);

/* ---- From a line list to the model's inputs --------------------------------------------
 * A line list holds one row per diagnosed person (docs/linelist.md: the columns, their
 * types and codes, and every rule that turns rows into counts).  The preparation reads it
 * once, row by row, and writes into out_dir one folder per population - "total", and with
 * `by` one per stratum, e.g. "transmission-MSM" or "sex-F_transmission-HET" - each with the
 * eleven yearly count files, the London method's band files and a tarn.toml that runs as it
 * is; beside them prepare-summary.csv (per population and year: rows read, used, excluded
 * and why, the share with a CD4 count) and prepare-report.html.  Everything is written into
 * a work folder beside out_dir and moved in only when the whole preparation succeeded: on
 * any failure out_dir is as it was. */
typedef struct {
    const char *by;           /* NULL or "": the total only; else columns separated by commas,
                                 of sex, age_group, transmission, region_of_origin */
    int32_t strict;           /* any excluded row makes the preparation fail (exit code 3) */
    int32_t quiet;            /* no summary table on stream 1, only problems */
    TarnRunTextFn on_text;    /* the lines for the user (NULL: standard output and error) */
    void *data;               /* handed to on_text */
} TarnRunPrepareOptions;

/* Sets the options to their defaults (every field 0). */
TARN_RUN_API void tarnRunPrepareOptionsInit(TarnRunPrepareOptions *o);

typedef struct {
    int32_t exit_code;        /* 0 done; 2 configuration or arguments; 3 the line list is
                                 unusable (or, under strict, a row was excluded); 4 the
                                 folders could not be written */
    int32_t populations;      /* folders written: the total and each stratum */
    int64_t rows_read;        /* data rows of the line list */
    int64_t rows_used;        /* rows counted as a diagnosis */
    int64_t rows_excluded;    /* rows left out, each with its reason in the summary */
    int32_t separator;        /* the field separator found: ',' or ';' */
    int32_t first_year;       /* the model period written into each tarn.toml */
    int32_t last_year;
    char output_dir[4096];    /* where the folders are ("" when nothing was written) */
    char summary_csv[4096];   /* the summary file in output_dir ("" when nothing was written) */
    char failure[1024];       /* one line: why the preparation failed; "" when it did not,
                                 e.g. "cases.csv: row 1234, column date_of_death: 2031-02-30
                                 is not a date" */
} TarnRunPrepareOutcome;

/* Prepares the line list at `linelist` (a CSV file) into out_dir as `tarn prepare` does.
 * c: NULL, or a configuration whose [linelist] keys map columns and codes and set the
 * windows (its [period] keys bound the model period; the other keys are copied into each
 * population's tarn.toml); it need not name a last_year.  Returns out->exit_code. */
TARN_RUN_API int32_t tarnRunPrepare(const char *linelist, const TarnRunConfig *c,
                                    const char *out_dir, const TarnRunPrepareOptions *o,
                                    TarnRunPrepareOutcome *out);

/* ---- Model choice and totals ----------------------------------------------------------- */
typedef struct {
    const char *out_dir;      /* NULL: the configuration's [output] dir with "-select" appended */
    int32_t jobs;             /* fits at the same time; 0: one per core */
    const char *best_file;    /* NULL, or a file for the best model's tarn.toml */
    int32_t mode;             /* 0 fit and rank; 1 only write the candidates' configurations
                                 (OUT/models/NAME.toml, listed in OUT/models.txt) to fit them
                                 elsewhere; 2 rank the fits already in OUT/models/ */
    int32_t quiet;            /* no table on stream 1, only the closing lines */
    const char *program;      /* the tarn program each fit is a process of (NULL: the calling
                                 process's own executable, which must be it) */
} TarnRunSelectOptions;
/* Fits every candidate model of the configuration's [select] grid (main fit only, each in
 * its own process of the tarn program), ranks them by AIC and BIC and writes
 * OUT/selection.csv and OUT/select-report.html, as `tarn select` does.  o NULL: every field
 * 0.  Returns an exit code (0; 2 configuration; 5 nothing could be ranked or written; 130). */
TARN_RUN_API int32_t tarnRunSelect(const TarnRunConfig *c, const TarnRunSelectOptions *o,
                                   TarnRunTextFn on_text, void *data);

/* The totals of several populations' finished runs in out_dir, as `tarn combine` does: the
 * main fits' yearly counts added, the bootstrap runs added run by run (the runs must be as
 * many and their seeds different) and their limits by the library's percentile rule, in the
 * files of a run (so tarnRunReport draws them), with each population's share in
 * Combine_shares.csv.  Returns an exit code (0; 3 a folder cannot be read; 6 the runs do
 * not fit together; 4 a file cannot be written). */
TARN_RUN_API int32_t tarnRunCombine(const char *const *dirs, int32_t n, const char *out_dir,
                                    TarnRunTextFn on_text, void *data);

#ifdef __cplusplus
}
#endif

#endif /* TARN_RUN_H */
