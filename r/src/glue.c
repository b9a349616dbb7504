/*
 * The R package's bridge to libtarn: the library is opened at run time with dlopen (so the
 * package installs without it), the configuration arrives as a list of setter calls, and
 * the library's two callbacks are served by an R function.
 *
 * R code called back from inside the library may leave by a long jump (an error, an
 * interrupt, a condition handler of the caller).  Such a jump must not cross the library's
 * frames: every call into R runs under R_UnwindProtect, whose clean-up jumps back into the
 * callback.  The callback then asks the library to cancel, the run winds down, the library
 * state is released, and only then is the saved jump continued.  The same path turns a
 * pending user interrupt (Ctrl-C, Esc) into a cancellation.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

typedef void (*ProgressProvider)(int32_t, const char *);
typedef int32_t (*CancellationPending)(void);

static void *g_lib = NULL;
static char g_lib_path[4096];

/* The state of the run in progress (the library runs one at a time). */
static struct {
    SEXP handler;        /* R function(progress, message) -> TRUE to cancel */
    SEXP token;          /* continuation of a jump caught in a callback */
    int jumped;          /* a jump is waiting in token */
    int cancel;          /* the next cancellation query answers 1 */
    int term_fd, log_fd; /* the console's standard output, the log file */
    int log_failed;      /* a write to the log failed (a full disk): it is incomplete */
    int active;          /* a run is in progress */
} g_run;

static void *Symbol(const char *name) { return g_lib ? dlsym(g_lib, name) : NULL; }

/* tarn_load(path): opens the library; returns its version, or an error text with class
 * "tarn_load_error" (the R side collects them into one message). */
SEXP tarn_load(SEXP path) {
    const char *p = CHAR(STRING_ELT(path, 0));
    if (g_lib && strcmp(p, g_lib_path) == 0) {
        const char *(*version)(void) = (const char *(*)(void))Symbol("GetLibraryVersion");
        return Rf_mkString(version ? version() : "");
    }
    void *h = dlopen(p, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        SEXP r = PROTECT(Rf_mkString(e ? e : "cannot be loaded"));
        Rf_setAttrib(r, R_ClassSymbol, Rf_mkString("tarn_load_error"));
        UNPROTECT(1);
        return r;
    }
    const char *(*version)(void) = (const char *(*)(void))dlsym(h, "GetLibraryVersion");
    if (!version || !dlsym(h, "InitializeModelRun")) {
        dlclose(h);
        SEXP r = PROTECT(Rf_mkString("is not libtarn (GetLibraryVersion or InitializeModelRun missing)"));
        Rf_setAttrib(r, R_ClassSymbol, Rf_mkString("tarn_load_error"));
        UNPROTECT(1);
        return r;
    }
    /* A library opened earlier stays open: it may still hold registered callbacks of no
     * run (they are removed after every run), and closing it buys nothing. */
    g_lib = h;
    snprintf(g_lib_path, sizeof g_lib_path, "%s", p);
    return Rf_mkString(version());
}

/* ---- calls into R that cannot jump over the library -------------------------------- */

struct HandlerCall {
    int32_t progress;
    const char *message;
};

static SEXP EvalHandler(void *data) {
    struct HandlerCall *hc = data;
    SEXP msg = PROTECT(Rf_mkCharCE(hc->message ? hc->message : "", CE_UTF8));
    SEXP call = PROTECT(Rf_lang3(g_run.handler, Rf_ScalarInteger(hc->progress), Rf_ScalarString(msg)));
    SEXP r = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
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

static void WriteLog(const char *t) {
    size_t len = strlen(t);
    while (len > 0) {
        ssize_t w = write(g_run.log_fd, t, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            g_run.log_failed = 1;
            break;
        }
        t += w;
        len -= (size_t)w;
    }
}

/* The C library's standard output, through which the library echoes every message into
 * the log.  The package writes nothing to it (R's console is elsewhere) and only reads its
 * error flag: it is looked up by name in the process. */
static FILE *CStdout(void) {
    static FILE **out = NULL;
    if (!out) {
        void *self = dlopen(NULL, RTLD_NOW);
        if (self) out = (FILE **)dlsym(self, "stdout");
    }
    return out ? *out : NULL;
}

/* Flushes the C library's streams; `into_log` tells whether standard output points at the
 * log now, and so whether an error of it (in this flush or an earlier write) is the log's.
 * What R writes while a callback runs goes to the console: its errors are not the log's. */
static void FlushStdout(int into_log) {
    fflush(NULL);
    FILE *out = CStdout();
    if (!out) return;
    if (into_log && ferror(out)) g_run.log_failed = 1;
    clearerr(out);
}

static void OnMessage(int32_t progress, const char *message) {
    static const char kNotice[] = "Run cancellation pending";
    if (message && strncmp(message, kNotice, sizeof kNotice - 1) == 0) {
        /* The library forwards this notice without echoing it: keep it in the log too. */
        fflush(NULL);
        WriteLog(message);
    }
    if (g_run.jumped) return;
    /* R's console output (and the library's echo so far) in the right places. */
    FlushStdout(1);
    if (g_run.term_fd >= 0) dup2(g_run.term_fd, 1);
    struct HandlerCall hc = {progress, message};
    SEXP r = Protected(EvalHandler, &hc);
    if (!g_run.jumped && TYPEOF(r) == LGLSXP && XLENGTH(r) == 1 && LOGICAL(r)[0] == TRUE)
        g_run.cancel = 1;
    FlushStdout(g_run.term_fd < 0);
    if (g_run.term_fd >= 0) dup2(g_run.log_fd, 1);
}

static int32_t OnCancelQuery(void) {
    if (!g_run.cancel && !g_run.jumped) Protected(CheckInterrupt, NULL);
    return g_run.cancel ? 1 : 0;
}

/* ---- the run -------------------------------------------------------------------------- */

/* One setter call, resolved and converted before the library is touched. */
struct Call {
    void *fn;
    const char *sig;     /* "i", "d", "s", "iiddd", "ii", "iii" */
    int ints[3];
    double reals[3];
    const char *text;
};

static void Apply(const struct Call *c) {
    const char *s = c->sig;
    if (strcmp(s, "i") == 0) ((void (*)(int32_t))c->fn)(c->ints[0]);
    else if (strcmp(s, "d") == 0) ((void (*)(double))c->fn)(c->reals[0]);
    else if (strcmp(s, "s") == 0) ((void (*)(const char *))c->fn)(c->text);
    else if (strcmp(s, "ii") == 0) ((void (*)(int32_t, int32_t))c->fn)(c->ints[0], c->ints[1]);
    else if (strcmp(s, "iii") == 0)
        ((void (*)(int32_t, int32_t, int32_t))c->fn)(c->ints[0], c->ints[1], c->ints[2]);
    else if (strcmp(s, "iiddd") == 0)
        ((void (*)(int32_t, int32_t, double, double, double))c->fn)(c->ints[0], c->ints[1],
                                                                   c->reals[0], c->reals[1], c->reals[2]);
}

/* calls: list of list(name, signature, args) built by the R side. */
static struct Call *Prepare(SEXP calls, R_xlen_t n) {
    struct Call *out = (struct Call *)R_alloc(n > 0 ? n : 1, sizeof(struct Call));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP c = VECTOR_ELT(calls, i);
        const char *name = CHAR(STRING_ELT(VECTOR_ELT(c, 0), 0));
        const char *sig = CHAR(STRING_ELT(VECTOR_ELT(c, 1), 0));
        SEXP args = VECTOR_ELT(c, 2);
        struct Call *k = &out[i];
        memset(k, 0, sizeof *k);
        k->fn = Symbol(name);
        if (!k->fn) Rf_error("%s (version loaded from %s) has no function %s: the configuration needs a newer library",
                             "libtarn", g_lib_path, name);
        k->sig = sig;
        size_t len = strlen(sig);
        if (len > 5 || XLENGTH(args) != (R_xlen_t)len) Rf_error("setter %s: %d arguments for signature %s", name,
                                                               (int)XLENGTH(args), sig);
        int ni = 0, nd = 0;
        for (size_t j = 0; j < len; ++j) {
            SEXP a = VECTOR_ELT(args, j);
            if (sig[j] == 'i') {
                if (ni >= 3) Rf_error("setter %s: bad signature", name);
                k->ints[ni++] = Rf_asInteger(a);
            } else if (sig[j] == 'd') {
                if (nd >= 3) Rf_error("setter %s: bad signature", name);
                k->reals[nd++] = Rf_asReal(a);
            } else if (sig[j] == 's') {
                if (TYPEOF(a) != STRSXP || XLENGTH(a) != 1) Rf_error("setter %s: a text is needed", name);
                k->text = Rf_translateCharUTF8(STRING_ELT(a, 0));
            } else {
                Rf_error("setter %s: bad signature %s", name, sig);
            }
        }
    }
    return out;
}

/* tarn_run(calls, handler, log_path): applies the calls, runs, winds down.  Returns TRUE
 * when the run was asked to cancel; continues a jump caught in a callback afterwards. */
SEXP tarn_run(SEXP calls, SEXP handler, SEXP log_path) {
    if (!g_lib) Rf_error("libtarn is not loaded");
    /* Called back from inside a run: the library holds one run per process. */
    if (g_run.active) Rf_error("tarn_run was called during a run (from its on_progress): the library holds one run per process");
    void (*init)(void) = (void (*)(void))Symbol("InitializeModelRun");
    void (*process)(void) = (void (*)(void))Symbol("ProcessModelRun");
    void (*finalize)(void) = (void (*)(void))Symbol("FinalizeModelRun");
    void (*reg_progress)(ProgressProvider) = (void (*)(ProgressProvider))Symbol("registerProgressProvider");
    void (*reg_cancel)(CancellationPending) = (void (*)(CancellationPending))Symbol("registerCancellationPending");
    void (*unreg_progress)(void) = (void (*)(void))Symbol("unRegisterProgressProvider");
    void (*unreg_cancel)(void) = (void (*)(void))Symbol("unRegisterCancellationPending");
    if (!init || !process || !finalize || !reg_progress || !reg_cancel || !unreg_progress || !unreg_cancel)
        Rf_error("%s lacks the run functions of libtarn", g_lib_path);

    R_xlen_t n = XLENGTH(calls);
    struct Call *prepared = Prepare(calls, n);   /* may raise: nothing has started yet */

    /* The log is a new file: whatever has its name is removed first and the open follows no
     * link, so a symbolic link named like it (or a hard link to a file elsewhere) cannot
     * make the run overwrite a file outside the output folder. */
    const char *log = CHAR(STRING_ELT(log_path, 0));
    if (unlink(log) != 0 && errno != ENOENT)
        Rf_error("cannot replace the log file %s: %s", log, strerror(errno));
    int log_fd = open(log, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (log_fd < 0) Rf_error("cannot create the log file %s: %s", log, strerror(errno));

    SEXP token = PROTECT(R_MakeUnwindCont());
    g_run.handler = handler;
    g_run.token = token;
    g_run.jumped = 0;
    g_run.cancel = 0;
    g_run.log_fd = log_fd;
    g_run.log_failed = 0;
    FlushStdout(0);
    g_run.term_fd = dup(1);
    if (g_run.term_fd >= 0) dup2(log_fd, 1);

    g_run.active = 1;
    reg_progress(OnMessage);
    reg_cancel(OnCancelQuery);
    init();
    for (R_xlen_t i = 0; i < n; ++i) Apply(&prepared[i]);
    process();
    finalize();
    unreg_progress();
    unreg_cancel();
    g_run.active = 0;

    FlushStdout(1);
    if (g_run.term_fd >= 0) {
        dup2(g_run.term_fd, 1);
        close(g_run.term_fd);
    }
    close(log_fd);
    g_run.term_fd = g_run.log_fd = -1;
    g_run.handler = R_NilValue;
    int cancelled = g_run.cancel;
    if (g_run.jumped) {
        g_run.jumped = 0;
        R_ContinueUnwind(token);   /* does not return */
    }
    SEXP out = PROTECT(Rf_allocVector(LGLSXP, 2));
    LOGICAL(out)[0] = cancelled ? TRUE : FALSE;
    LOGICAL(out)[1] = g_run.log_failed ? TRUE : FALSE;
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("cancelled"));
    SET_STRING_ELT(names, 1, Rf_mkChar("log_failed"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(3);
    return out;
}

/* tarn_file_kinds(paths): for each path what it is, without following a link: "missing",
 * "link", "other" (not a regular file), "linked" (a regular file with other hard links) or
 * "file". */
SEXP tarn_file_kinds(SEXP paths) {
    R_xlen_t n = XLENGTH(paths);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        struct stat st;
        const char *kind = "file";
        if (lstat(R_ExpandFileName(CHAR(STRING_ELT(paths, i))), &st) != 0) kind = "missing";
        else if (S_ISLNK(st.st_mode)) kind = "link";
        else if (!S_ISREG(st.st_mode)) kind = "other";
        else if (st.st_nlink > 1) kind = "linked";
        SET_STRING_ELT(out, i, Rf_mkChar(kind));
    }
    UNPROTECT(1);
    return out;
}

SEXP tarn_read_toml(SEXP path);

static const R_CallMethodDef kCalls[] = {
    {"tarn_load", (DL_FUNC)&tarn_load, 1},
    {"tarn_run", (DL_FUNC)&tarn_run, 3},
    {"tarn_read_toml", (DL_FUNC)&tarn_read_toml, 1},
    {"tarn_file_kinds", (DL_FUNC)&tarn_file_kinds, 1},
    {NULL, NULL, 0},
};

void R_init_tarn(DllInfo *dll) {
    g_run.term_fd = g_run.log_fd = -1;
    g_run.handler = R_NilValue;
    R_registerRoutines(dll, NULL, kCalls, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
