/*
 * The R package's bridge to Tarn.  Everything between "here is a configuration" and "here
 * are the results" is the run layer's (libtarn_run, tarn_run.h): its key table, its reading
 * and checking of a configuration, its data check, its staging of a run and its outcome.
 * This file opens libtarn and the layer at run time with dlopen (so the package installs
 * without them), turns R values into the TOML text the layer reads, and serves the layer's
 * callbacks with an R function.
 *
 * R code called back from inside a run may leave by a long jump (an error, an interrupt, a
 * condition handler of the caller).  Such a jump must not cross the layer's frames: every
 * call into R runs under R_UnwindProtect, whose clean-up jumps back into the callback.  The
 * callback then asks the layer to cancel, the run winds down and keeps what it has, and only
 * after tarnRunExecute has returned is the saved jump continued.  The same path turns a
 * pending user interrupt (Ctrl-C, Esc) into a cancellation.  Outside a run nothing is raised
 * while a layer call is on the stack either: problems are collected and raised afterwards.
 */
#include <dlfcn.h>
#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "tarn_run.h"

static void *g_lib = NULL;       /* libtarn */
static char g_lib_path[4096];
static void *g_layer = NULL;     /* libtarn_run */
static char g_layer_path[4096];

/* The layer's functions, resolved once when it is opened. */
struct Layer {
    int32_t (*key_count)(void);
    int32_t (*key_at)(int32_t, TarnRunKey *);
    TarnRunConfig *(*config_new)(void);
    void (*config_free)(TarnRunConfig *);
    int32_t (*load_file)(TarnRunConfig *, const char *);
    int32_t (*load_text)(TarnRunConfig *, const char *, const char *, const char *);
    int32_t (*set)(TarnRunConfig *, const char *, const char *, const char *);
    int32_t (*set_folders)(TarnRunConfig *, const char *, const char *);
    int32_t (*validate)(TarnRunConfig *);
    int32_t (*error_count)(const TarnRunConfig *);
    const char *(*error_at)(const TarnRunConfig *, int32_t);
    const char *(*value)(const TarnRunConfig *, const char *, const char *);
    const char *(*text)(const TarnRunConfig *);
    int32_t (*check_data)(const TarnRunConfig *, int32_t, TarnRunTextFn, void *, TarnRunCheck *);
    void (*options_init)(TarnRunOptions *);
    int32_t (*execute)(const TarnRunConfig *, const TarnRunOptions *, TarnRunOutcome *);
    int32_t (*pool)(const char *const *, int32_t, const char *, TarnRunTextFn, void *);
};
static struct Layer L;

static SEXP LoadError(const char *what) {
    SEXP r = PROTECT(Rf_mkString(what));
    Rf_setAttrib(r, R_ClassSymbol, Rf_mkString("tarn_load_error"));
    UNPROTECT(1);
    return r;
}

/* tarn_load(path): opens libtarn; returns its version, or an error text with class
 * "tarn_load_error" (the R side collects them into one message). */
SEXP tarn_load(SEXP path) {
    const char *p = CHAR(STRING_ELT(path, 0));
    if (g_lib && strcmp(p, g_lib_path) == 0) {
        const char *(*version)(void) = (const char *(*)(void))dlsym(g_lib, "GetLibraryVersion");
        return Rf_mkString(version ? version() : "");
    }
    void *h = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        return LoadError(e ? e : "cannot be loaded");
    }
    const char *(*version)(void) = (const char *(*)(void))dlsym(h, "GetLibraryVersion");
    if (!version || !dlsym(h, "InitializeModelRun")) {
        dlclose(h);
        return LoadError("is not libtarn (GetLibraryVersion or InitializeModelRun missing)");
    }
    /* A library opened earlier stays open: the layer opened beside it may hold on to it,
     * and closing it buys nothing. */
    g_lib = h;
    snprintf(g_lib_path, sizeof g_lib_path, "%s", p);
    return Rf_mkString(version());
}

/* tarn_load_run(path): opens the run layer after libtarn (the layer's dependency on libtarn
 * then resolves to the library already open, so both speak of the same run).  Returns the
 * path, or an error text with class "tarn_load_error". */
SEXP tarn_load_run(SEXP path) {
    const char *p = CHAR(STRING_ELT(path, 0));
    if (g_layer && strcmp(p, g_layer_path) == 0) return Rf_mkString(g_layer_path);
    void *h = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        return LoadError(e ? e : "cannot be loaded");
    }
#define TARN_RESOLVE(field, name)                                             \
    do {                                                                      \
        *(void **)&next.field = dlsym(h, name);                               \
        if (!next.field) {                                                    \
            dlclose(h);                                                       \
            return LoadError("is not the run layer (" name " is missing)");   \
        }                                                                     \
    } while (0)
    struct Layer next;
    TARN_RESOLVE(key_count, "tarnRunKeyCount");
    TARN_RESOLVE(key_at, "tarnRunKeyAt");
    TARN_RESOLVE(config_new, "tarnRunConfigNew");
    TARN_RESOLVE(config_free, "tarnRunConfigFree");
    TARN_RESOLVE(load_file, "tarnRunConfigLoadFile");
    TARN_RESOLVE(load_text, "tarnRunConfigLoadText");
    TARN_RESOLVE(set, "tarnRunConfigSet");
    TARN_RESOLVE(set_folders, "tarnRunConfigSetFolders");
    TARN_RESOLVE(validate, "tarnRunConfigValidate");
    TARN_RESOLVE(error_count, "tarnRunConfigErrorCount");
    TARN_RESOLVE(error_at, "tarnRunConfigError");
    TARN_RESOLVE(value, "tarnRunConfigValue");
    TARN_RESOLVE(text, "tarnRunConfigText");
    TARN_RESOLVE(check_data, "tarnRunCheckData");
    TARN_RESOLVE(options_init, "tarnRunOptionsInit");
    TARN_RESOLVE(execute, "tarnRunExecute");
    TARN_RESOLVE(pool, "tarnRunPool");
#undef TARN_RESOLVE
    /* Configurations made with a layer opened earlier keep pointing into it: it stays open. */
    L = next;
    g_layer = h;
    snprintf(g_layer_path, sizeof g_layer_path, "%s", p);
    return Rf_mkString(g_layer_path);
}

static void NeedLayer(void) {
    if (!g_layer) Rf_error("the run layer libtarn_run is not loaded (see tarn_library())");
}

/* A text of the layer as an R string; NULL becomes "". */
static SEXP Str(const char *s) { return Rf_mkCharCE(s ? s : "", CE_UTF8); }

/* A fixed-size text field of a struct the layer filled: read no further than the field. */
static SEXP Field(const char *s, size_t size) {
    size_t n = strnlen(s, size);
    return Rf_mkCharLenCE(s, (int)n, CE_UTF8);
}

/* A named list from parallel arrays of names and values (values PROTECTed by the caller). */
static SEXP Named(SEXP list, const char *const *names, int n) {
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(list, R_NamesSymbol, nm);
    UNPROTECT(1);
    return list;
}

/* ---- the key table ------------------------------------------------------------------- */

/* tarn_key_table(): the layer's keys as a data frame, one row per key in the layer's order. */
SEXP tarn_key_table(void) {
    NeedLayer();
    int32_t n = L.key_count();
    if (n < 0) n = 0;
    static const char *const kCols[] = {"section", "name", "type", "range", "reason", "default", "help"};
    enum { kNCols = sizeof kCols / sizeof kCols[0] };
    SEXP df = PROTECT(Rf_allocVector(VECSXP, kNCols));
    for (int c = 0; c < kNCols; ++c) SET_VECTOR_ELT(df, c, Rf_allocVector(STRSXP, n));
    for (int32_t i = 0; i < n; ++i) {
        TarnRunKey k;
        memset(&k, 0, sizeof k);
        if (!L.key_at(i, &k)) continue;
        const char *v[kNCols] = {k.section, k.name, k.type, k.range, k.reason, k.default_text, k.help};
        for (int c = 0; c < kNCols; ++c) SET_STRING_ELT(VECTOR_ELT(df, c), i, Str(v[c]));
    }
    Named(df, kCols, kNCols);
    SEXP rows = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(rows)[0] = NA_INTEGER;   /* compact row names 1..n */
    INTEGER(rows)[1] = -n;
    Rf_setAttrib(df, R_RowNamesSymbol, rows);
    Rf_setAttrib(df, R_ClassSymbol, Rf_mkString("data.frame"));
    UNPROTECT(2);
    return df;
}

/* ---- R values as TOML text ----------------------------------------------------------- */

/* The text grows in R_alloc blocks: they are released when the .Call returns, also when it
 * leaves by an error, so nothing here can leak. */
typedef struct {
    char *s;
    size_t len, cap;
    char problem[512];   /* the first value that cannot be written, "" when none */
} Toml;

static void Put(Toml *t, const char *s, size_t n) {
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 256;
        while (cap < t->len + n + 1) cap *= 2;
        char *grown = R_alloc(cap, 1);
        if (t->len) memcpy(grown, t->s, t->len);
        t->s = grown;
        t->cap = cap;
    }
    memcpy(t->s + t->len, s, n);
    t->len += n;
    t->s[t->len] = '\0';
}

static void PutText(Toml *t, const char *s) { Put(t, s, strlen(s)); }

static void Problem(Toml *t, const char *what) {
    if (!t->problem[0]) snprintf(t->problem, sizeof t->problem, "%s", what);
}

/* A TOML basic string: quotes and backslashes escaped, control characters as \uXXXX;
 * UTF-8 passes through unchanged. */
static void PutString(Toml *t, const char *s) {
    Put(t, "\"", 1);
    for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
        char esc[8];
        if (*p == '"' || *p == '\\') {
            esc[0] = '\\';
            esc[1] = (char)*p;
            Put(t, esc, 2);
        } else if (*p < 0x20 || *p == 0x7f) {
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            Put(t, esc, 6);
        } else {
            Put(t, (const char *)p, 1);
        }
    }
    Put(t, "\"", 1);
}

/* A double as the shortest text that reads back as the same double.  Where the key wants a
 * decimal number a whole value stays a TOML float ("1e10" in a file is 10000000000.0, not
 * the integer 10000000000); elsewhere (years, counts, parameter numbers) a whole value is
 * a TOML integer as a file would write it. */
static void PutDouble(Toml *t, double v, int want_integer) {
    char b[64];
    if (isnan(v)) {
        Problem(t, "is NA or NaN");
        return;
    }
    if (isinf(v)) {
        PutText(t, v > 0 ? "inf" : "-inf");
        return;
    }
    if (want_integer && v == floor(v) && fabs(v) < 9.2e18) {
        snprintf(b, sizeof b, "%.0f", v);
        PutText(t, b);
        return;
    }
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(b, sizeof b, "%.*g", digits, v);
        if (strtod(b, NULL) == v) break;
    }
    /* %g writes "1e+20" and "0.5", both TOML floats; a whole number without an exponent
     * needs its ".0" to be one. */
    if (!strpbrk(b, ".e")) snprintf(b + strlen(b), sizeof b - strlen(b), ".0");
    PutText(t, b);
}

/* How a value is wanted, from the key's type in the layer's table. */
typedef struct {
    int integers;   /* whole doubles are written as integers */
    int array;      /* a single value is still a list */
} Want;

static Want WantOf(const char *type) {
    Want w = {strcmp(type, "number") != 0, 0};
    if (strstr(type, "list") || strcmp(type, "matrix") == 0 || strcmp(type, "window") == 0 ||
        strcmp(type, "breakpoints") == 0)
        w.array = 1;
    return w;
}

static void PutValue(Toml *t, SEXP v, Want w, int depth);

/* Element i of an atomic vector. */
static void PutElement(Toml *t, SEXP v, R_xlen_t i, Want w) {
    switch (TYPEOF(v)) {
        case LGLSXP:
            if (LOGICAL(v)[i] == NA_LOGICAL) Problem(t, "is NA");
            else PutText(t, LOGICAL(v)[i] ? "true" : "false");
            break;
        case INTSXP: {
            if (INTEGER(v)[i] == NA_INTEGER) {
                Problem(t, "is NA");
                break;
            }
            char b[16];
            snprintf(b, sizeof b, "%d", INTEGER(v)[i]);
            PutText(t, b);
            break;
        }
        case REALSXP: PutDouble(t, REAL(v)[i], w.integers); break;
        case STRSXP:
            if (STRING_ELT(v, i) == NA_STRING) Problem(t, "is NA");
            else PutString(t, Rf_translateCharUTF8(STRING_ELT(v, i)));
            break;
        default: Problem(t, "cannot be written as TOML (a number, text, TRUE/FALSE, vector, matrix or list is needed)");
    }
}

/* A bare TOML key when it is one, else a quoted one. */
static void PutKey(Toml *t, const char *k) {
    int bare = *k != '\0';
    for (const char *p = k; *p; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-'))
            bare = 0;
    if (bare) PutText(t, k);
    else PutString(t, k);
}

static void PutValue(Toml *t, SEXP v, Want w, int depth) {
    if (depth > 16) {
        Problem(t, "is nested too deeply");
        return;
    }
    Want inner = {w.integers, 0};
    SEXP dim = Rf_getAttrib(v, R_DimSymbol);
    if (Rf_isMatrix(v) && TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2) {
        /* One TOML array per row: a matrix of rates is written as it is printed. */
        R_xlen_t rows = INTEGER(dim)[0], cols = INTEGER(dim)[1];
        Put(t, "[", 1);
        for (R_xlen_t r = 0; r < rows; ++r) {
            PutText(t, r ? ", [" : "[");
            for (R_xlen_t c = 0; c < cols; ++c) {
                if (c) Put(t, ", ", 2);
                PutElement(t, v, r + c * rows, inner);
            }
            Put(t, "]", 1);
        }
        Put(t, "]", 1);
        return;
    }
    if (TYPEOF(v) == VECSXP) {
        SEXP names = Rf_getAttrib(v, R_NamesSymbol);
        R_xlen_t n = XLENGTH(v);
        if (!Rf_isNull(names) && n > 0) {
            /* A named list is a table: {year = 1995, range = [1993, 1997]}. */
            Put(t, "{", 1);
            for (R_xlen_t i = 0; i < n; ++i) {
                const char *k = Rf_translateCharUTF8(STRING_ELT(names, i));
                if (!*k) {
                    Problem(t, "has an entry without a name in a named list");
                    return;
                }
                if (i) Put(t, ", ", 2);
                PutKey(t, k);
                Put(t, " = ", 3);
                SEXP e = VECTOR_ELT(v, i);
                /* Inside a table the entry's own shape decides: a pair of years is a list. */
                PutValue(t, e, (Want){w.integers, 0}, depth + 1);
            }
            Put(t, "}", 1);
            return;
        }
        Put(t, "[", 1);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (i) Put(t, ", ", 2);
            PutValue(t, VECTOR_ELT(v, i), inner, depth + 1);
        }
        Put(t, "]", 1);
        return;
    }
    if (TYPEOF(v) != LGLSXP && TYPEOF(v) != INTSXP && TYPEOF(v) != REALSXP && TYPEOF(v) != STRSXP) {
        Problem(t, "cannot be written as TOML (a number, text, TRUE/FALSE, vector, matrix or list is needed)");
        return;
    }
    if (Rf_isFactor(v)) {
        Problem(t, "is a factor: give its levels as texts (as.character)");
        return;
    }
    R_xlen_t n = XLENGTH(v);
    if (n == 1 && !w.array) {
        PutElement(t, v, 0, w);
        return;
    }
    Put(t, "[", 1);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (i) Put(t, ", ", 2);
        PutElement(t, v, i, inner);
    }
    Put(t, "]", 1);
}

/* Writes v as the TOML text of one key of the given type; on failure returns NULL with the
 * reason in t->problem. */
static const char *WriteToml(Toml *t, SEXP v, const char *type) {
    memset(t, 0, sizeof *t);
    PutValue(t, v, WantOf(type), 0);
    if (t->problem[0]) return NULL;
    return t->s ? t->s : "";
}

/* tarn_toml_value(value, type): the TOML text the layer is given for an R value of a key of
 * that type (the package's tests check it reads back exactly). */
SEXP tarn_toml_value(SEXP value, SEXP type) {
    Toml t;
    const char *text = WriteToml(&t, value, CHAR(STRING_ELT(type, 0)));
    if (!text) Rf_error("the value %s", t.problem);
    return Rf_ScalarString(Rf_mkCharCE(text, CE_UTF8));
}

/* ---- a configuration ----------------------------------------------------------------- */

static void FreeConfig(SEXP ptr) {
    TarnRunConfig *c = (TarnRunConfig *)R_ExternalPtrAddr(ptr);
    if (c && g_layer) L.config_free(c);
    R_ClearExternalPtr(ptr);
}

static TarnRunConfig *ConfigOf(SEXP ptr) {
    NeedLayer();
    if (TYPEOF(ptr) != EXTPTRSXP || !R_ExternalPtrAddr(ptr))
        Rf_error("the configuration handle is gone (a saved configuration): read it again with tarn_config()");
    return (TarnRunConfig *)R_ExternalPtrAddr(ptr);
}

/* The layer's errors so far, as a character vector. */
static SEXP Errors(const TarnRunConfig *c) {
    int32_t n = L.error_count(c);
    if (n < 0) n = 0;
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (int32_t i = 0; i < n; ++i) SET_STRING_ELT(out, i, Str(L.error_at(c, i)));
    UNPROTECT(1);
    return out;
}

/* tarn_config_new(): an empty configuration, freed with the R object. */
SEXP tarn_config_new(void) {
    NeedLayer();
    TarnRunConfig *c = L.config_new();
    if (!c) Rf_error("the run layer could not make a configuration (out of memory)");
    SEXP ptr = PROTECT(R_MakeExternalPtr(c, Rf_install("tarn_run_config"), R_NilValue));
    R_RegisterCFinalizerEx(ptr, FreeConfig, TRUE);
    UNPROTECT(1);
    return ptr;
}

/* tarn_config_load_file(ptr, path): TRUE when usable; the problems are in tarn_config_errors. */
SEXP tarn_config_load_file(SEXP ptr, SEXP path) {
    TarnRunConfig *c = ConfigOf(ptr);
    return Rf_ScalarLogical(L.load_file(c, R_ExpandFileName(Rf_translateCharUTF8(STRING_ELT(path, 0)))) ? TRUE : FALSE);
}

/* tarn_config_load_text(ptr, text, source, base_dir): as a file named source in base_dir. */
SEXP tarn_config_load_text(SEXP ptr, SEXP text, SEXP source, SEXP base_dir) {
    TarnRunConfig *c = ConfigOf(ptr);
    const char *t = Rf_translateCharUTF8(STRING_ELT(text, 0));
    const char *src = Rf_translateCharUTF8(STRING_ELT(source, 0));
    const char *dir = R_ExpandFileName(Rf_translateCharUTF8(STRING_ELT(base_dir, 0)));
    return Rf_ScalarLogical(L.load_text(c, t, src, dir) ? TRUE : FALSE);
}

/* tarn_config_set(ptr, section, key, type, value): writes the value as TOML and hands it to
 * the layer.  NULL when taken, else the reason (the layer's, or why it cannot be written). */
SEXP tarn_config_set(SEXP ptr, SEXP section, SEXP key, SEXP type, SEXP value) {
    TarnRunConfig *c = ConfigOf(ptr);
    const char *s = Rf_translateCharUTF8(STRING_ELT(section, 0));
    const char *k = Rf_translateCharUTF8(STRING_ELT(key, 0));
    Toml t;
    const char *text = WriteToml(&t, value, CHAR(STRING_ELT(type, 0)));
    if (!text) {
        size_t n = strlen(s) + strlen(k) + strlen(t.problem) + 16;
        char *why = R_alloc(n, 1);
        snprintf(why, n, "[%s] %s: the value %s", s, k, t.problem);
        return Rf_ScalarString(Rf_mkCharCE(why, CE_UTF8));
    }
    int32_t before = L.error_count(c);
    if (L.set(c, s, k, text)) return R_NilValue;
    int32_t after = L.error_count(c);
    if (after > before) return Rf_ScalarString(Str(L.error_at(c, after - 1)));
    return Rf_ScalarString(Rf_mkCharCE("refused by the run layer", CE_UTF8));
}

/* tarn_config_set_folders(ptr, input, output): NULL keeps a folder. */
SEXP tarn_config_set_folders(SEXP ptr, SEXP input, SEXP output) {
    TarnRunConfig *c = ConfigOf(ptr);
    const char *in = Rf_isNull(input) ? NULL : R_ExpandFileName(Rf_translateCharUTF8(STRING_ELT(input, 0)));
    /* R_ExpandFileName returns a static buffer: the output folder's copy is taken first. */
    char *in_copy = NULL;
    if (in) {
        in_copy = R_alloc(strlen(in) + 1, 1);
        strcpy(in_copy, in);
    }
    const char *out = Rf_isNull(output) ? NULL : R_ExpandFileName(Rf_translateCharUTF8(STRING_ELT(output, 0)));
    return Rf_ScalarLogical(L.set_folders(c, in_copy, out) ? TRUE : FALSE);
}

/* tarn_config_validate(ptr): checks the whole configuration, keys against each other;
 * TRUE when usable, else the problems are in tarn_config_errors. */
SEXP tarn_config_validate(SEXP ptr) {
    return Rf_ScalarLogical(L.validate(ConfigOf(ptr)) ? TRUE : FALSE);
}

/* tarn_config_alive(ptr): FALSE for a handle of a saved session (its address is gone). */
SEXP tarn_config_alive(SEXP ptr) {
    return Rf_ScalarLogical(TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrAddr(ptr) ? TRUE : FALSE);
}

SEXP tarn_config_errors(SEXP ptr) { return Errors(ConfigOf(ptr)); }

/* tarn_config_value(ptr, section, key): the value in force as TOML text; NULL for an unknown key. */
SEXP tarn_config_value(SEXP ptr, SEXP section, SEXP key) {
    TarnRunConfig *c = ConfigOf(ptr);
    const char *v = L.value(c, Rf_translateCharUTF8(STRING_ELT(section, 0)), Rf_translateCharUTF8(STRING_ELT(key, 0)));
    return v ? Rf_ScalarString(Str(v)) : R_NilValue;
}

SEXP tarn_config_text(SEXP ptr) { return Rf_ScalarString(Str(L.text(ConfigOf(ptr)))); }

/* ---- calls into R that cannot jump over the layer ------------------------------------ */

/* The state of the run or check in progress (the layer runs one at a time). */
static struct {
    SEXP handler;   /* R function(kind, a, b, text) -> TRUE to cancel */
    SEXP token;     /* continuation of a jump caught in a callback */
    int jumped;     /* a jump is waiting in token */
    int cancel;     /* the next cancellation query answers 1 */
    int term_fd;    /* the console's standard output when the call began */
    int active;
} g_run;

struct HandlerCall {
    const char *kind;
    int32_t a, b;
    const char *text;
};

static SEXP EvalHandler(void *data) {
    struct HandlerCall *hc = data;
    SEXP kind = PROTECT(Rf_mkString(hc->kind));
    SEXP a = PROTECT(Rf_ScalarInteger(hc->a));
    SEXP b = PROTECT(Rf_ScalarInteger(hc->b));
    SEXP text = PROTECT(Rf_ScalarString(Str(hc->text)));
    SEXP call = PROTECT(Rf_lang5(g_run.handler, kind, a, b, text));
    SEXP r = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(5);
    return r;
}

static SEXP CheckInterrupt(void *data) {
    (void)data;
    R_CheckUserInterrupt();
    return R_NilValue;
}

static void JumpBack(void *data, Rboolean jump) {
    if (jump) longjmp(*(jmp_buf *)data, 1);
}

/* Runs fn under protection; returns R_NilValue and records the jump when R left by one. */
static SEXP Protected(SEXP (*fn)(void *), void *data) {
    jmp_buf back;
    if (setjmp(back)) {
        g_run.jumped = 1;
        g_run.cancel = 1;
        return R_NilValue;
    }
    return R_UnwindProtect(fn, data, JumpBack, &back, g_run.token);
}

/* Calls the handler with the console as standard output: the layer may have pointed the
 * process's standard output at the run's log, and what R prints belongs on the console. */
static SEXP CallHandler(const char *kind, int32_t a, int32_t b, const char *text) {
    if (g_run.jumped) return R_NilValue;
    int saved = -1;
    if (g_run.term_fd >= 0) {
        fflush(NULL);
        saved = dup(1);
        if (saved >= 0) dup2(g_run.term_fd, 1);
    }
    struct HandlerCall hc = {kind, a, b, text};
    SEXP r = Protected(EvalHandler, &hc);
    if (saved >= 0) {
        fflush(NULL);
        dup2(saved, 1);
        close(saved);
    }
    return r;
}

static void OnText(void *data, int32_t stream, const char *text) {
    (void)data;
    CallHandler("text", stream, 0, text);
}

static void OnMessage(void *data, int32_t run, int32_t total, const char *text) {
    (void)data;
    SEXP r = CallHandler("message", run, total, text);
    if (!g_run.jumped && TYPEOF(r) == LGLSXP && XLENGTH(r) == 1 && LOGICAL(r)[0] == TRUE) g_run.cancel = 1;
}

static int32_t OnCancelQuery(void *data) {
    (void)data;
    if (!g_run.cancel && !g_run.jumped) Protected(CheckInterrupt, NULL);
    return g_run.cancel ? 1 : 0;
}

static void Begin(SEXP handler, SEXP token) {
    g_run.handler = handler;
    g_run.token = token;
    g_run.jumped = 0;
    g_run.cancel = 0;
    fflush(NULL);
    g_run.term_fd = dup(1);
    g_run.active = 1;
}

/* Ends a call into the layer; continues a jump caught in a callback (does not return then). */
static void End(SEXP token) {
    g_run.active = 0;
    fflush(NULL);
    if (g_run.term_fd >= 0) close(g_run.term_fd);
    g_run.term_fd = -1;
    g_run.handler = R_NilValue;
    if (g_run.jumped) {
        g_run.jumped = 0;
        R_ContinueUnwind(token);
    }
}

static void NotDuringRun(void) {
    /* Called back from inside a run: the library holds one run per process. */
    if (g_run.active)
        Rf_error("tarn_run was called during a run (from its on_progress): the library holds one run per process");
}

/* tarn_idle(): raises the error above when a run is in progress (checked before anything). */
SEXP tarn_idle(void) {
    NotDuringRun();
    return R_NilValue;
}

/* tarn_check_data(ptr, strict, handler): the data check; its lines go to handler("text", stream, 0, line). */
SEXP tarn_check_data(SEXP ptr, SEXP strict, SEXP handler) {
    TarnRunConfig *c = ConfigOf(ptr);
    NotDuringRun();
    int st = Rf_asLogical(strict) == TRUE;
    SEXP token = PROTECT(R_MakeUnwindCont());
    TarnRunCheck check;
    memset(&check, 0, sizeof check);
    Begin(handler, token);
    L.check_data(c, st, OnText, NULL, &check);
    End(token);
    static const char *const kNames[] = {"errors", "warnings", "exit_code"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(check.errors));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(check.warnings));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(check.exit_code));
    Named(out, kNames, 3);
    UNPROTECT(2);
    return out;
}

static SEXP StatusList(const TarnRunStatus *s) {
    static const char *const kNames[] = {"finished", "stopped", "stop_reason", "main_fit", "knots",
                                         "failed_fits", "bootstrap_planned", "bootstrap_done",
                                         "bootstrap_first", "warnings", "write_failed", "cancelled",
                                         "london", "deviance"};
    const int32_t ints[] = {s->finished, s->stopped, s->stop_reason, s->main_fit, s->knots,
                            s->failed_fits, s->bootstrap_planned, s->bootstrap_done,
                            s->bootstrap_first, s->warnings, s->write_failed, s->cancelled,
                            s->london};
    enum { kInts = sizeof ints / sizeof ints[0] };
    SEXP out = PROTECT(Rf_allocVector(VECSXP, kInts + 1));
    for (int i = 0; i < kInts; ++i) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(ints[i]));
    SET_VECTOR_ELT(out, kInts, Rf_ScalarReal(s->deviance));
    Named(out, kNames, kInts + 1);
    UNPROTECT(1);
    return out;
}

/* The options list of the R side: a field that is absent keeps the layer's default. */
static SEXP Option(SEXP options, const char *name) {
    SEXP names = Rf_getAttrib(options, R_NamesSymbol);
    for (R_xlen_t i = 0; i < XLENGTH(options) && !Rf_isNull(names); ++i)
        if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(options, i);
    return R_NilValue;
}

static void IntOption(SEXP options, const char *name, int32_t *field) {
    SEXP v = Option(options, name);
    if (!Rf_isNull(v)) *field = (int32_t)Rf_asInteger(v);
}

/* A text option, copied into R's memory for the length of the call. */
static const char *TextOption(SEXP options, const char *name) {
    SEXP v = Option(options, name);
    if (Rf_isNull(v)) return NULL;
    if (TYPEOF(v) != STRSXP || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING)
        Rf_error("option %s: a single text is needed", name);
    const char *s = R_ExpandFileName(Rf_translateCharUTF8(STRING_ELT(v, 0)));
    char *copy = R_alloc(strlen(s) + 1, 1);
    strcpy(copy, s);
    return copy;
}

/* tarn_execute(ptr, options, handler): checks, stages, runs, commits, reports.  Returns the
 * outcome; continues a jump caught in a callback afterwards. */
SEXP tarn_execute(SEXP ptr, SEXP options, SEXP handler) {
    TarnRunConfig *c = ConfigOf(ptr);
    NotDuringRun();
    TarnRunOptions o;
    L.options_init(&o);
    /* Everything that may raise an R error is done before the run starts. */
    IntOption(options, "strict", &o.strict);
    IntOption(options, "accept_warnings", &o.accept_warnings);
    IntOption(options, "verbosity", &o.verbosity);
    IntOption(options, "threads", &o.threads);
    IntOption(options, "main_only", &o.main_only);
    IntOption(options, "no_report", &o.no_report);
    o.resume = TextOption(options, "resume");
    o.runs = TextOption(options, "runs");
    o.shard_dir = TextOption(options, "shard_dir");
    o.on_text = OnText;
    o.on_message = OnMessage;
    o.cancelled = OnCancelQuery;
    o.data = NULL;

    SEXP token = PROTECT(R_MakeUnwindCont());
    TarnRunOutcome *out = (TarnRunOutcome *)R_alloc(1, sizeof *out);
    memset(out, 0, sizeof *out);
    Begin(handler, token);
    L.execute(c, &o, out);
    int cancelled = g_run.cancel;
    End(token);

    static const char *const kNames[] = {"exit_code", "status", "committed", "output_dir", "kept_dir",
                                         "failure", "cancel_asked"};
    SEXP r = PROTECT(Rf_allocVector(VECSXP, 7));
    SET_VECTOR_ELT(r, 0, Rf_ScalarInteger(out->exit_code));
    SET_VECTOR_ELT(r, 1, StatusList(&out->status));
    SET_VECTOR_ELT(r, 2, Rf_ScalarLogical(out->committed ? TRUE : FALSE));
    SET_VECTOR_ELT(r, 3, Rf_ScalarString(Field(out->output_dir, sizeof out->output_dir)));
    SET_VECTOR_ELT(r, 4, Rf_ScalarString(Field(out->kept_dir, sizeof out->kept_dir)));
    SET_VECTOR_ELT(r, 5, Rf_ScalarString(Field(out->failure, sizeof out->failure)));
    SET_VECTOR_ELT(r, 6, Rf_ScalarLogical(cancelled ? TRUE : FALSE));
    Named(r, kNames, 7);
    UNPROTECT(2);
    return r;
}

/* tarn_pool(dirs, out_dir, handler): pools the results folders dirs into out_dir as `tarn pool`
 * does; its lines go to handler("text", stream, 0, line).  Returns the exit code. */
SEXP tarn_pool(SEXP dirs, SEXP out_dir, SEXP handler) {
    NeedLayer();
    NotDuringRun();
    if (TYPEOF(dirs) != STRSXP || TYPEOF(out_dir) != STRSXP || XLENGTH(out_dir) != 1 ||
        STRING_ELT(out_dir, 0) == NA_STRING)
        Rf_error("tarn_pool: the folders must be character strings");
    R_xlen_t n = XLENGTH(dirs);
    if (n > 100000) Rf_error("tarn_pool: too many folders");
    const char **d = (const char **)R_alloc((size_t)(n > 0 ? n : 1), sizeof *d);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (STRING_ELT(dirs, i) == NA_STRING) Rf_error("tarn_pool: a folder is NA");
        d[i] = Rf_translateChar(STRING_ELT(dirs, i));
    }
    const char *out = Rf_translateChar(STRING_ELT(out_dir, 0));
    SEXP token = PROTECT(R_MakeUnwindCont());
    Begin(handler, token);
    int32_t code = L.pool(d, (int32_t)n, out, OnText, NULL);
    End(token);
    UNPROTECT(1);
    return Rf_ScalarInteger(code);
}

static const R_CallMethodDef kCalls[] = {
    {"tarn_load", (DL_FUNC)&tarn_load, 1},
    {"tarn_load_run", (DL_FUNC)&tarn_load_run, 1},
    {"tarn_key_table", (DL_FUNC)&tarn_key_table, 0},
    {"tarn_toml_value", (DL_FUNC)&tarn_toml_value, 2},
    {"tarn_config_new", (DL_FUNC)&tarn_config_new, 0},
    {"tarn_config_load_file", (DL_FUNC)&tarn_config_load_file, 2},
    {"tarn_config_load_text", (DL_FUNC)&tarn_config_load_text, 4},
    {"tarn_config_set", (DL_FUNC)&tarn_config_set, 5},
    {"tarn_config_set_folders", (DL_FUNC)&tarn_config_set_folders, 3},
    {"tarn_config_validate", (DL_FUNC)&tarn_config_validate, 1},
    {"tarn_config_alive", (DL_FUNC)&tarn_config_alive, 1},
    {"tarn_config_errors", (DL_FUNC)&tarn_config_errors, 1},
    {"tarn_config_value", (DL_FUNC)&tarn_config_value, 3},
    {"tarn_config_text", (DL_FUNC)&tarn_config_text, 1},
    {"tarn_check_data", (DL_FUNC)&tarn_check_data, 3},
    {"tarn_execute", (DL_FUNC)&tarn_execute, 3},
    {"tarn_idle", (DL_FUNC)&tarn_idle, 0},
    {"tarn_pool", (DL_FUNC)&tarn_pool, 3},
    {NULL, NULL, 0},
};

void R_init_tarn(DllInfo *dll) {
    g_run.term_fd = -1;
    g_run.handler = R_NilValue;
    R_registerRoutines(dll, NULL, kCalls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
