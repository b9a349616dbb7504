// The 48 exported setters of the original interface and those of the settings added since.  Each stores its value as given (the meaning of every setting is
// in the settings record) and then logs one message with the arguments as received.  The
// values are checked against the records' capacities only when a run starts
// (Settings_CheckCapacities), with two exceptions where storing itself would write outside
// an array: the index setters of the time grid, the spline weights and the diagnosis-rate
// table.  Given an index outside the array they store nothing and log a warning INSTEAD of
// the usual "Setting ..." message: that message would tell the host a value had been stored
// that was not, and a host that reads its log line by line still gets exactly one line per
// call.
//
// Every setter needs the run state; before InitializeModelRun or after FinalizeModelRun it
// logs a warning and does nothing.  No exception leaves a setter.  Texts are copied and cut
// to their field sizes; they are only ever printed as %s arguments, never used as formats.
#include <cstddef>
#include <cstring>

#include "base/log.h"
#include "config/run_state.h"
#include "tarn.h"

using namespace tarn;

namespace {

// Runs the guards the setters share, then calls store at once with the settings and parameter
// records. Since store has finished when Set returns, the setters' lambdas can capture their
// arguments by reference; a store kept for later would be left with dangling references. name is
// the exported function's own name, handed to both guards.
template <class Store>
void Set(const char *name, Store &&store) {
    try {
        // A setting changed from a callback would change the run under way.
        if (Log_RefuseDuringRun(name)) return;
        // Has to come before Settings() and Params() are called, since a setter needs the run
        // state to exist.
        if (!State_Require(name)) return;
        store(Settings(), Params());
    } catch (...) {
        // Nothing may cross the C boundary.
    }
}

// Copies text into a fixed field, cutting it to fit; a null pointer stores the empty text.
template <std::size_t N>
void CopyText(char (&field)[N], const char *text) {
    // strncpy needs a real string, so the null pointer is replaced before the copy.
    if (!text) text = "";
    // Copies at most N - 1 characters and fills the rest of that span with zeros, so nothing of a
    // longer earlier text remains. When the text fills the span, strncpy writes no terminator and
    // the next line supplies it: a field of 4 given "abcdef" ends up holding "abc".
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// Makes a null pointer printable, as passing one to %s is undefined. The setters log this text and
// not the field, so the message shows what was received, before CopyText cut it; Log_Print applies
// its own length limit.
const char *Shown(const char *text) { return text ? text : ""; }

// A descriptor fixed at one value: not sampled, main value, both range ends and value v.
void FixDescriptor(ParamSpec &d, double v) {
    // With lhs at 0 and both range ends equal to v, nothing of an earlier sampling range survives
    // in the descriptor.
    d.lhs = 0;
    d.val_main = v;
    d.range_min = v;
    d.range_max = v;
    // The value in force changes here as well, unlike in tarnSetModelTc, which leaves it for the
    // next run to set.
    d.value = v;
}

}  // namespace

extern "C" {

TARN_API void TARN_CALL tarnSetModelType(int32_t v) {
    Set("tarnSetModelType", [&](ModelSettings &s, ModelParams &) {
        // The value is stored before the message is logged, and the other setters keep this order.
        // Log_Print calls back into the host, so a callback that runs during the message finds the
        // new value already in the record.
        s.model_type = v;
        Log_Print("Setting model type: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelVersion(const char *text) {
    Set("tarnSetModelVersion", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.model_version, text);
        Log_Print("Setting model version: %s\n", Shown(text));
    });
}

TARN_API void TARN_CALL tarnSetModelInputDataPath(const char *text) {
    Set("tarnSetModelInputDataPath", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.input_data_path, text);
        Log_Print("Setting model input data path: %s\n", Shown(text));
    });
}

TARN_API void TARN_CALL tarnSetModelOutputResultsPath(const char *text) {
    Set("tarnSetModelOutputResultsPath", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.output_results_path, text);
        Log_Print("Setting model output results path: %s\n", Shown(text));
    });
}

TARN_API void TARN_CALL tarnSetModelCountry(const char *text) {
    Set("tarnSetModelCountry", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.country, text);
        Log_Print("Setting model country: %s\n", Shown(text));
    });
}

TARN_API void TARN_CALL tarnSetAutoThetaFix(int32_t v) {
    Set("tarnSetAutoThetaFix", [&](ModelSettings &s, ModelParams &) {
        s.auto_theta_fix = v;
        Log_Print("Setting model AutoThetaFix: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetMinYear(int32_t v) {
    // The lower and upper year are stored independently and not compared here, so the host may set
    // them in either order.
    Set("tarnSetMinYear", [&](ModelSettings &s, ModelParams &) {
        s.min_year = v;
        Log_Print("Setting model min year: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetMaxYear(int32_t v) {
    Set("tarnSetMaxYear", [&](ModelSettings &s, ModelParams &) {
        s.max_year = v;
        Log_Print("Setting model max year: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitPosMinYear(double v) {
    // This bound and those of the other fit windows below are doubles, unlike the whole model
    // years above. They are logged with six decimals, so 1980 appears as 1980.000000.
    Set("tarnSetFitPosMinYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_pos_min_year = v;
        Log_Print("Setting fit pos min year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitPosMaxYear(double v) {
    Set("tarnSetFitPosMaxYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_pos_max_year = v;
        Log_Print("Setting fit pos max year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitAIDSPosMinYear(double v) {
    // Writes the fit_hivaids pair, not the fit_aids pair: that one belongs to
    // tarnSetFitAIDSMinYear and tarnSetFitAIDSMaxYear. The exported names differ only by "Pos", so
    // check the field when changing either pair.
    Set("tarnSetFitAIDSPosMinYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_hivaids_min_year = v;
        Log_Print("Setting aids pos min year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitAIDSPosMaxYear(double v) {
    Set("tarnSetFitAIDSPosMaxYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_hivaids_max_year = v;
        Log_Print("Setting aids pos max year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitAIDSMinYear(double v) {
    // The window without "Pos" in its name has fields of its own; setting it leaves the
    // fit_hivaids window as it was.
    Set("tarnSetFitAIDSMinYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_aids_min_year = v;
        Log_Print("Setting aids min year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitAIDSMaxYear(double v) {
    Set("tarnSetFitAIDSMaxYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_aids_max_year = v;
        Log_Print("Setting aids max year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitPosCD4MinYear(double v) {
    Set("tarnSetFitPosCD4MinYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_cd4_min_year = v;
        Log_Print("Setting fit pos cd4 min year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitPosCD4MaxYear(double v) {
    Set("tarnSetFitPosCD4MaxYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_cd4_max_year = v;
        Log_Print("Setting fit pos cd4 max year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitLMMinYear(double v) {
    Set("tarnSetFitLMMinYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_lm_min_year = v;
        Log_Print("Setting fit lm min year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitLMMaxYear(double v) {
    Set("tarnSetFitLMMaxYear", [&](ModelSettings &s, ModelParams &) {
        s.fit_lm_max_year = v;
        Log_Print("Setting fit lm max year: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelNoKnots(int32_t v) {
    // tarnSetModelTheta does not look at this number, so knots and weights can be set in either
    // order.
    Set("tarnSetModelNoKnots", [&](ModelSettings &s, ModelParams &) {
        s.n_knots = v;
        Log_Print("Setting knots number: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelNoTime(int32_t v) {
    // The index check in tarnSetModelTc uses the fixed limit kMaxTc and not this number, so grid
    // points may be given before or after it.
    Set("tarnSetModelNoTime", [&](ModelSettings &s, ModelParams &) {
        s.n_times = v;
        Log_Print("Setting times: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelCD4Rate(int32_t v) {
    Set("tarnSetModelCD4Rate", [&](ModelSettings &s, ModelParams &) {
        s.cd4_rate = v;
        Log_Print("Setting cd4 rate: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetStartIncZero(int32_t v) {
    Set("tarnSetStartIncZero", [&](ModelSettings &s, ModelParams &) {
        s.start_inc_zero = v;
        Log_Print("Setting start inc zero: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelFitDist(int32_t d) {
    // Keeps two values: fit_dist is the number as given, fit_dist_active the one derived from it.
    // Given 2, both become 2; given 7, fit_dist is 7 and fit_dist_active is 1. Code that changes
    // one must keep the other in step.
    Set("tarnSetModelFitDist", [&](ModelSettings &s, ModelParams &) {
        s.fit_dist = d;
        // Only the negative binomial has dispersions to estimate; anything else fits as Poisson.
        s.fit_dist_active = (d == 2) ? 2 : 1;
        // Reports the number received, not the derived fit_dist_active.
        Log_Print("Setting fit dist: %d\n", d);
    });
}

TARN_API void TARN_CALL tarnSetDelta4Fac(double v) {
    // Goes to the parameter record, where the factor is a full descriptor. A call with 0.5 sets
    // the main value, both range ends and the value in force to 0.5 and switches sampling off,
    // replacing whatever the descriptor held.
    Set("tarnSetDelta4Fac", [&](ModelSettings &, ModelParams &p) {
        FixDescriptor(p.d4_fac, v);
        Log_Print("Setting delta4_fac: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetMaxIncCorr(int32_t v) {
    Set("tarnSetMaxIncCorr", [&](ModelSettings &s, ModelParams &) {
        s.max_inc_corr = v;
        Log_Print("Setting MaxIncCorr: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetSplineType(int32_t v) {
    Set("tarnSetSplineType", [&](ModelSettings &s, ModelParams &) {
        s.spline_type = v;
        Log_Print("Setting spline type: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetLMType(int32_t v) {
    Set("tarnSetLMType", [&](ModelSettings &s, ModelParams &) {
        s.lm_type = v;
        Log_Print("Setting LM type: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetLMRateW(double v) {
    Set("tarnSetLMRateW", [&](ModelSettings &, ModelParams &p) {
        // FixDescriptor changes its argument in place, so lm_rate_w(p) has to yield a reference to
        // the descriptor and not a copy.
        FixDescriptor(lm_rate_w(p), v);
        Log_Print("Setting LM rate w: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetLMNoBootstrap(int32_t v) {
    // Separate from n_bootstrap, which tarnSetModelNoBootstrap sets; neither call changes the
    // other count.
    Set("tarnSetLMNoBootstrap", [&](ModelSettings &s, ModelParams &) {
        s.lm_n_bootstrap = v;
        Log_Print("Setting LM bootstrap count: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoLHS(int32_t v) {
    // Stores the switch alone. The number of runs is lhs_runs, set by tarnSetModelNoRunLHS, and
    // neither setter adjusts the other's field.
    Set("tarnSetModelDoLHS", [&](ModelSettings &s, ModelParams &) {
        s.do_lhs = v;
        Log_Print("Setting do lhs: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoBS(int32_t v) {
    // The switch, the count (n_bootstrap) and the start run (bs_start_run) are three fields with a
    // setter each, so turning this on leaves the other two as they were.
    Set("tarnSetModelDoBS", [&](ModelSettings &s, ModelParams &) {
        s.do_bs = v;
        Log_Print("Setting do bs: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoLondonMethod(int32_t v) {
    // This switch and the type 1, type 2 and incidence switches below are independent fields:
    // setting one neither clears nor implies another, so a host that wants a single method has to
    // set the others itself.
    Set("tarnSetModelDoLondonMethod", [&](ModelSettings &s, ModelParams &) {
        s.do_london = v;
        Log_Print("Setting do London method: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoLondonType1Method(int32_t v) {
    Set("tarnSetModelDoLondonType1Method", [&](ModelSettings &s, ModelParams &) {
        s.do_london_type1 = v;
        Log_Print("Setting do London type 1 method: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoLondonType2Method(int32_t v) {
    Set("tarnSetModelDoLondonType2Method", [&](ModelSettings &s, ModelParams &) {
        s.do_london_type2 = v;
        Log_Print("Setting do London type 2 method: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelDoIncidenceMethod(int32_t v) {
    Set("tarnSetModelDoIncidenceMethod", [&](ModelSettings &s, ModelParams &) {
        s.do_incidence = v;
        Log_Print("Setting do Incidence method: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelNoBootstrap(int32_t v) {
    Set("tarnSetModelNoBootstrap", [&](ModelSettings &s, ModelParams &) {
        s.n_bootstrap = v;
        Log_Print("Setting bootstrap count: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelNoRunLHS(int32_t v) {
    Set("tarnSetModelNoRunLHS", [&](ModelSettings &s, ModelParams &) {
        s.lhs_runs = v;
        Log_Print("Setting lhs runs: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelNoRunBS(int32_t v) {
    // Stores the run to start from, not a number of runs, although tarnSetModelNoRunLHS, named the
    // same way, stores a count. The bootstrap count comes from tarnSetModelNoBootstrap.
    Set("tarnSetModelNoRunBS", [&](ModelSettings &s, ModelParams &) {
        s.bs_start_run = v;
        Log_Print("Setting bs start run: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetRDisp(double v) {
    // r_disp is a plain number in the parameter record, without the sampling switch and range of a
    // descriptor, so FixDescriptor has no part here.
    Set("tarnSetRDisp", [&](ModelSettings &, ModelParams &p) {
        p.r_disp = v;
        Log_Print("Setting r_disp runs: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetModelTc(int32_t i, int32_t lhs, double valmain, double lo, double hi) {
    Set("tarnSetModelTc", [&](ModelSettings &, ModelParams &p) {
        // Both ends are accepted, slot 0 included, so tc needs kMaxTc + 1 elements. A change to
        // the array's size has to keep this test and the message in step.
        if (i < 0 || i > kMaxTc) {
            Log_Print("### WARNING ###: tarnSetModelTc: index %d is outside 0..%d; nothing "
                      "stored\n", i, kMaxTc);
            // Leaves only the lambda; Set then returns normally, and the warning is the one line
            // logged for the call.
            return;
        }
        // The value in force is set from the main value at the next run.
        ParamSpec &t = p.tc[i];
        // The two range ends are stored in the order given, without comparing them with each other
        // or with the main value.
        t.lhs = lhs;
        t.val_main = valmain;
        t.range_min = lo;
        t.range_max = hi;
        Log_Print("Setting tc[%d]: lhs = %d, valmain = %f, range = %f to %f\n", i, lhs, valmain,
                  lo, hi);
    });
}

TARN_API void TARN_CALL tarnSetModelTheta(int32_t i, int32_t v) {
    Set("tarnSetModelTheta", [&](ModelSettings &, ModelParams &p) {
        // Index 0 and index kMaxSplines are both valid, so theta_p needs kMaxSplines + 1 elements.
        // The limit is the array's capacity and not the number of knots set, so a weight beyond
        // the present n_knots is stored too.
        if (i < 0 || i > kMaxSplines) {
            Log_Print("### WARNING ###: tarnSetModelTheta: index %d is outside 0..%d; nothing "
                      "stored\n", i, kMaxSplines);
            return;
        }
        p.theta_p[i] = v;
        Log_Print("Setting theta_p[%d] = %d\n", i, v);
    });
}

TARN_API void TARN_CALL tarnSetModelDelta(int32_t st, int32_t j, int32_t b) {
    Set("tarnSetModelDelta", [&](ModelSettings &, ModelParams &p) {
        // Both indices are tested before the cell is touched, and one bad index is enough to
        // refuse the call: a valid st does not excuse j = kMaxIntervals + 1. Both limits are
        // inclusive, so delta_p needs kMaxStages + 1 rows of kMaxIntervals + 1 cells.
        if (st < 0 || st > kMaxStages || j < 0 || j > kMaxIntervals) {
            Log_Print("### WARNING ###: tarnSetModelDelta: cell [%d][%d] is outside "
                      "[0..%d][0..%d]; nothing stored\n", st, j, kMaxStages, kMaxIntervals);
            return;
        }
        p.delta_p[st][j] = b;
        Log_Print("Setting delta_p[%d][%d] = %d\n", st, j, b);
    });
}

TARN_API void TARN_CALL tarnSetCILowerBoundPerc(double v) {
    // The two percentiles are set by separate calls and not compared here, so between the calls
    // the pair may be out of order.
    Set("tarnSetCILowerBoundPerc", [&](ModelSettings &s, ModelParams &) {
        s.ci_lower_perc = v;
        Log_Print("Setting CI lower bound percentile: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetSolver(int32_t v) {
    Set("tarnSetSolver", [&](ModelSettings &s, ModelParams &) {
        s.solver = v;
        Log_Print("Setting model solver: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetCIUpperBoundPerc(double v) {
    Set("tarnSetCIUpperBoundPerc", [&](ModelSettings &s, ModelParams &) {
        s.ci_upper_perc = v;
        Log_Print("Setting CI upper bound percentile: %f\n", v);
    });
}

TARN_API void TARN_CALL tarnSetNIterMax(int32_t v) {
    Set("tarnSetNIterMax", [&](ModelSettings &s, ModelParams &) {
        s.n_iter_max = v;
        Log_Print("Setting n_iter_max: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetStartRandom(int32_t v) {
    Set("tarnSetStartRandom", [&](ModelSettings &s, ModelParams &) {
        s.start_random = v;
        Log_Print("Setting start_radom: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetFitStrategy(int32_t v) {
    Set("tarnSetFitStrategy", [&](ModelSettings &s, ModelParams &) {
        // Checked at once, unlike most settings here: an unknown number is refused and the
        // strategy in force is kept. With 1 in force, a call with 3 logs that the setting stays 1.
        // A new strategy has to be added to this test and to the warning's list.
        if (v != 0 && v != 1 && v != 2) {
            Log_Print("### WARNING ###: fit strategy %d is not 0 (standard), 1 (robust) or 2 "
                      "(gradient); "
                      "the setting stays %d\n",
                      v, s.fit_strategy);
            return;
        }
        s.fit_strategy = v;
        Log_Print("Setting fit strategy: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetListSeparator(const char *text) {
    // The separator is kept as text, so it may have more than one character, up to the field's
    // size; a null pointer stores the empty text.
    Set("tarnSetListSeparator", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.list_separator, text);
        Log_Print("Setting list separator: %s\n", Shown(text));
    });
}

TARN_API void TARN_CALL tarnSetDecimalSeparator(const char *text) {
    Set("tarnSetDecimalSeparator", [&](ModelSettings &s, ModelParams &) {
        CopyText(s.decimal_separator, text);
        Log_Print("Setting decimal separator: %s\n", Shown(text));
    });
}

// ---- Setters beyond the original interface ----

TARN_API void TARN_CALL tarnSetThreads(int32_t n) {
    // The number is stored as received, zero and negative values included; nothing is adjusted to
    // the machine here.
    Set("tarnSetThreads", [&](ModelSettings &s, ModelParams &) {
        s.threads = n;
        Log_Print("Setting threads: %d\n", n);
    });
}

TARN_API void TARN_CALL tarnSetBootstrapScheme(int32_t v) {
    Set("tarnSetBootstrapScheme", [&](ModelSettings &s, ModelParams &) {
        // Refuses before storing, as tarnSetFitStrategy does, so bs_scheme keeps its earlier
        // value. With 2 in force, a call with -1 or 3 logs that the setting stays 2. The range
        // test relies on the schemes being numbered without gaps.
        if (v < 0 || v > 2) {
            Log_Print("### WARNING ###: bootstrap scheme %d is not 0 (chosen from the data), 1 "
                      "(independent stage counts) or 2 (a yearly multiplier shared by the "
                      "stages); the setting stays %d\n",
                      v, s.bs_scheme);
            return;
        }
        s.bs_scheme = v;
        Log_Print("Setting bootstrap scheme: %d\n", v);
    });
}

TARN_API void TARN_CALL tarnSetRandomSeed(int32_t seed) {
    // The full int32_t range is accepted, so 0 and negative seeds are stored and logged like the
    // rest.
    Set("tarnSetRandomSeed", [&](ModelSettings &s, ModelParams &) {
        s.random_seed = seed;
        Log_Print("Setting random seed: %d\n", seed);
    });
}

}  // extern "C"
