/*
 * tarn.h - the public interface of the Tarn HIV surveillance modelling library.
 *
 * Tarn estimates HIV incidence, the undiagnosed population and times to diagnosis from
 * yearly surveillance counts.  A host loads libtarn (a shared object on Linux, a DLL on
 * Windows) and talks to it only through the 67 functions below (the 60 of the original
 * interface and, added since and marked "beyond the original interface", five settings, the
 * outcome of a run and the merge of a bootstrap series): plain C linkage, cdecl, unmangled
 * names.
 *
 * Use:  InitializeModelRun();  tarnSet...(...);  ProcessModelRun();  FinalizeModelRun();
 *
 * Every message of the library is echoed on standard output and forwarded to the progress
 * callback.  All functions are safe to call in any order: a call that needs the run state
 * before InitializeModelRun (or after FinalizeModelRun) logs a warning and does nothing.
 * The library is single-threaded: call it from one thread, one run at a time.
 */
#ifndef TARN_H
#define TARN_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TARN_BUILDING_LIBRARY)
#    define TARN_API __declspec(dllexport)
#  else
#    define TARN_API __declspec(dllimport)
#  endif
#  define TARN_CALL __cdecl
#else
#  define TARN_API __attribute__((visibility("default")))
#  define TARN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every message: the progress number (0 during a run, the bootstrap run number
 * during a bootstrap) and the message text, valid only during the call. */
typedef void (TARN_CALL *ProgressProvider)(int32_t progress, const char *message);
/* Asked once per message: return 1 to request cancellation, 0 to carry on; any other
 * value suppresses the message without cancelling. */
typedef int32_t (TARN_CALL *CancellationPending)(void);

/* ---- Lifecycle ------------------------------------------------------------------------ */
/* Allocates the run state and applies the defaults.  Logs "Initializing memory...".
 * Calling it again without FinalizeModelRun first releases the old state. */
TARN_API void TARN_CALL InitializeModelRun(void);
/* Runs the configured methods (London method, incidence method) with the current settings;
 * may be called several times. */
TARN_API void TARN_CALL ProcessModelRun(void);
/* Releases the run state and logs the closing lines. */
TARN_API void TARN_CALL FinalizeModelRun(void);

/* ---- Callbacks (any time, also before InitializeModelRun; none logs) ------------------ */
TARN_API void TARN_CALL registerProgressProvider(ProgressProvider provider);
TARN_API void TARN_CALL unRegisterProgressProvider(void);
TARN_API void TARN_CALL registerCancellationPending(CancellationPending query);
TARN_API void TARN_CALL unRegisterCancellationPending(void);

/* ---- Settings: each stores its value and logs "Setting ...". Effective at the next
 *      ProcessModelRun.  Texts are copied (truncated to their field sizes). ------------- */
TARN_API void TARN_CALL tarnSetModelType(int32_t model_type);          /* population group 0..8 */
TARN_API void TARN_CALL tarnSetModelVersion(const char *version);      /* label, 5 chars */
TARN_API void TARN_CALL tarnSetModelInputDataPath(const char *path);   /* input directory, 254 chars */
TARN_API void TARN_CALL tarnSetModelOutputResultsPath(const char *path); /* output directory, 254 chars */
TARN_API void TARN_CALL tarnSetModelCountry(const char *country);      /* country code, 4 chars */
TARN_API void TARN_CALL tarnSetAutoThetaFix(int32_t on);               /* search fixed leading weights */
TARN_API void TARN_CALL tarnSetMinYear(int32_t year);                  /* first model year */
TARN_API void TARN_CALL tarnSetMaxYear(int32_t year);                  /* end of the model period */
TARN_API void TARN_CALL tarnSetFitPosMinYear(double year);             /* HIV diagnoses fit window */
TARN_API void TARN_CALL tarnSetFitPosMaxYear(double year);
TARN_API void TARN_CALL tarnSetFitAIDSPosMinYear(double year);         /* HIV/AIDS fit window */
TARN_API void TARN_CALL tarnSetFitAIDSPosMaxYear(double year);
TARN_API void TARN_CALL tarnSetFitAIDSMinYear(double year);            /* AIDS fit window */
TARN_API void TARN_CALL tarnSetFitAIDSMaxYear(double year);
TARN_API void TARN_CALL tarnSetFitPosCD4MinYear(double year);          /* diagnoses by CD4 fit window */
TARN_API void TARN_CALL tarnSetFitPosCD4MaxYear(double year);
TARN_API void TARN_CALL tarnSetFitLMMinYear(double year);              /* London method year window */
TARN_API void TARN_CALL tarnSetFitLMMaxYear(double year);
TARN_API void TARN_CALL tarnSetModelNoKnots(int32_t n);                /* internal spline knots */
TARN_API void TARN_CALL tarnSetModelNoTime(int32_t n);                 /* diagnosis-rate intervals */
TARN_API void TARN_CALL tarnSetModelCD4Rate(int32_t preset);           /* progression preset 1..4 */
TARN_API void TARN_CALL tarnSetStartIncZero(int32_t on);               /* first spline weight fixed at 0 */
TARN_API void TARN_CALL tarnSetModelFitDist(int32_t dist);             /* 1 Poisson, 2 negative binomial */
TARN_API void TARN_CALL tarnSetDelta4Fac(double factor);               /* extra rate of the last CD4 stage */
TARN_API void TARN_CALL tarnSetMaxIncCorr(int32_t on);                 /* last spline weight fixed (type 2) */
TARN_API void TARN_CALL tarnSetSplineType(int32_t type);
TARN_API void TARN_CALL tarnSetLMType(int32_t type);                   /* London data type 1 or 2 */
TARN_API void TARN_CALL tarnSetLMRateW(double w);                      /* London rate weight */
TARN_API void TARN_CALL tarnSetLMNoBootstrap(int32_t n);               /* London bootstrap draws, 1..10,000,000 */
TARN_API void TARN_CALL tarnSetModelDoLHS(int32_t on);                 /* per-run re-estimation loop */
TARN_API void TARN_CALL tarnSetModelDoBS(int32_t on);                  /* bootstrap runs */
TARN_API void TARN_CALL tarnSetModelDoLondonMethod(int32_t on);
TARN_API void TARN_CALL tarnSetModelDoLondonType1Method(int32_t on);
TARN_API void TARN_CALL tarnSetModelDoLondonType2Method(int32_t on);
TARN_API void TARN_CALL tarnSetModelDoIncidenceMethod(int32_t on);
TARN_API void TARN_CALL tarnSetModelNoBootstrap(int32_t n);            /* bootstrap run count */
TARN_API void TARN_CALL tarnSetModelNoRunLHS(int32_t run);             /* first re-estimation run */
TARN_API void TARN_CALL tarnSetModelNoRunBS(int32_t run);              /* first bootstrap run */
TARN_API void TARN_CALL tarnSetRDisp(double r);                        /* negative binomial dispersion */
/* Time-grid point i (1..22): sampling flag, main value and range. */
TARN_API void TARN_CALL tarnSetModelTc(int32_t i, int32_t lhs, double valmain, double lo, double hi);
/* Spline weight i (1..18): non-zero resets its estimate descriptor. */
TARN_API void TARN_CALL tarnSetModelTheta(int32_t i, int32_t v);
/* Diagnosis-rate cell (stage s 1..6, interval j 1..21) uses parameter b (0 = none). */
TARN_API void TARN_CALL tarnSetModelDelta(int32_t s, int32_t j, int32_t b);
TARN_API void TARN_CALL tarnSetCILowerBoundPerc(double fraction);      /* e.g. 0.025 */
TARN_API void TARN_CALL tarnSetCIUpperBoundPerc(double fraction);      /* e.g. 0.975 */
TARN_API void TARN_CALL tarnSetNIterMax(int32_t n);                    /* outer fit iterations, at most 100 */
TARN_API void TARN_CALL tarnSetStartRandom(int32_t on);                /* random start values */
TARN_API void TARN_CALL tarnSetListSeparator(const char *sep);         /* stored only */
TARN_API void TARN_CALL tarnSetDecimalSeparator(const char *sep);      /* stored only */

/* ---- Settings beyond the original interface ------------------------------------------- */
/* Model solver: 0 the default adaptive solver (the library's default), 1 the fast solver
 * (fixed quarter-year steps where stable; expected counts within 2e-4 relative of a
 * high-accuracy solution), 2 the implicit solver (Gauss-Legendre steps, three a year, solved
 * along the compartments' one-way flow; within 2e-5 on the examples).  Any other value means
 * the default solver.  Beyond the 60. */
TARN_API void TARN_CALL tarnSetSolver(int32_t solver);
/* Main-fit strategy: 0 the standard procedure (default); 1 robust: several starts from the best
 * grid points with the best converged fit kept, warm restarts after pruning and knot changes,
 * convergence rules matched to the objective's noise, and a knot dropped only when a fit
 * genuinely fails; 2 gradient: the robust strategy's starts, rules and knot rule, each fit by
 * Levenberg-Marquardt on the deviance residuals with the counts' derivatives integrated
 * with the model (bootstrap and re-estimation refits too), in hundreds of model solutions
 * instead of tens of thousands.  Other values are logged and ignored. */
TARN_API void TARN_CALL tarnSetFitStrategy(int32_t strategy);

/* ---- Settings beyond the original interface ------------------------------------------ */
/* Threads that fit bootstrap runs and re-estimation runs at the same time, and the starts of
 * a main fit under strategies 1 and 2: 1 (the default) fits one after the other, 0 uses every
 * core the process may use, n > 1 uses n (at most one per run or start; a negative n counts
 * as 1).  The samples are still drawn one after the other
 * from the one seed and stream, and files, messages and progress numbers are those of a
 * single-threaded run: every callback is called on the thread that called ProcessModelRun,
 * in the same order with the same texts.  While worker threads fit, that thread asks the
 * cancellation query about ten times a second as well as once per message.  Stored only. */
TARN_API void TARN_CALL tarnSetThreads(int32_t n);
/* Seed of the seeded random draws (Poisson bootstrap samples, London-method draws, random
 * start values).  0 (the default) takes a seed from the time of day at each use; any other
 * value makes those draws repeatable: every ProcessModelRun restarts its generators from it,
 * so with the same seed and settings two runs write the same files, whatever ran before in
 * the process.  The seed used is logged at the start of the bootstrap ("bootstrap random
 * seed %d").  Stored only; may be called whenever the other setters may. */
TARN_API void TARN_CALL tarnSetRandomSeed(int32_t seed);
/* How a negative binomial bootstrap draws the diagnoses of a year: 0 (the default) chosen
 * from the data by the robust strategy (the standard procedure keeps 1); 1 each stage count
 * with a gamma multiplier of its own (the original scheme); 2 one gamma multiplier per year
 * shared by the year's stage counts, its dispersion estimated for that structure after the
 * main fit (a testing campaign or a reporting backlog raises or lowers every stage of a
 * year together).  Other values are logged and ignored.  Stored only. */
TARN_API void TARN_CALL tarnSetBootstrapScheme(int32_t scheme);
/* The summaries of a bootstrap series computed in pieces (shards): dir holds the whole series
 * as one run over it leaves it, "Result_BS.csv" with the rows of runs 1..n in run order and
 * "Resume_BS.txt" with the main fit and the finished records of runs 1..n (the pieces' lines
 * one after the other); writes dir's "Result_CI.csv" and "Result_main_ConfIntervals.csv" byte
 * for byte as that run would have, with the percentile fractions ci_lower and ci_upper
 * (0 <= f < 1, as tarnSetCILowerBoundPerc and tarnSetCIUpperBoundPerc take them).  Returns 0
 * when both are written, else -1 with a warning that says why.  Uses and changes nothing of
 * the run state: may be called at any time, also before InitializeModelRun.  Beyond the 60. */
TARN_API int32_t TARN_CALL tarnMergeSeries(const char *dir, double ci_lower, double ci_upper);

/* ---- The outcome of the last run (beyond the original interface) ----------------------- */
/* What the last ProcessModelRun ended with, as data: a host reads it instead of matching
 * message texts.  Filled by tarnGetRunStatus; all zero before the first run. */
typedef struct {
    int32_t finished;           /* 1 once a ProcessModelRun has returned since InitializeModelRun */
    int32_t stopped;            /* the library stopped the run before or during the fit ... */
    int32_t stop_reason;        /* ... because of: 0 -, 1 the settings, 2 the data, 3 memory */
    int32_t main_fit;           /* 0 not run (incidence method off, stopped, resumed series),
                                   1 converged, 2 did not converge, 3 nothing to fit */
    int32_t knots;              /* internal knots of the incidence curve at the end of the run */
    int32_t failed_fits;        /* main-fit attempts that did not converge (knot decrements) */
    int32_t bootstrap_planned;  /* runs of the series (0: no bootstrap) */
    int32_t bootstrap_done;     /* runs fitted and written, a resumed series' earlier ones included */
    int32_t bootstrap_first;    /* the first run this call fitted (1 unless resumed) */
    int32_t warnings;           /* "### WARNING ###" messages of the run */
    int32_t write_failed;       /* a results file could not be written in full */
    int32_t cancelled;          /* the host cancelled the run */
    int32_t london;             /* 0 off, 1 done, 2 failed */
    double deviance;            /* of the main fit (0 when there was none) */
} TarnRunStatus;

/* Copies the outcome of the last ProcessModelRun into *status (nothing when NULL); all zero
 * before the first run or outside InitializeModelRun/FinalizeModelRun.  Logs nothing. */
TARN_API void TARN_CALL tarnGetRunStatus(TarnRunStatus *status);

/* ---- Getters and test functions ------------------------------------------------------- */
/* The library version, "1.3.0" (owned by the library). */
TARN_API const char *TARN_CALL GetLibraryVersion(void);
/* First year of any fit window, as computed by the last ProcessModelRun (0 before). */
TARN_API double TARN_CALL GetFitMinYear(void);
/* Writes p[i*cols + j] = i for a rows x cols block (host array-passing test). */
TARN_API void TARN_CALL GetArray(double *p, int32_t cols, int32_t rows);
/* Stores 2 in both. */
TARN_API void TARN_CALL GetArraySize(int32_t *a, int32_t *b);
/* Writes the file "Result_test.csv" (the lines "run,year" and "run;year") into the test
 * directory and returns the result of closing it (0 on success).  See TestJoin in the
 * implementation notes for the directory: the environment variable TARN_TEST_DIR, else a
 * private folder under the system temporary directory - never the working directory. */
TARN_API int32_t TARN_CALL TestJoin(void);

#ifdef __cplusplus
}
#endif

#endif /* TARN_H */
