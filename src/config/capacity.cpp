// The records have fixed capacities (50 year slots, 21 time intervals, 23 knots,
// 18 spline weights, 153 diagnosis-rate parameters, 100 fit iterations kept, 1000 bootstrap
// runs kept), and the London method's draws are held in two work vectors; the setters store
// whatever the host passes.  Before a run this check compares
// the settings with those capacities and reports each problem in one message naming the
// setting, its value and its limit.
//
// A setting is clamped only where the nearest allowed value still gives the run the host
// asked for in every respect that matters; otherwise the run is stopped, since a model on a
// silently changed structure would produce results that look valid and are not:
//
//   setting                       allowed                      checked when        action
//   max_year - min_year           1..49                        a method runs       stop
//                                 (London: a data type is on)
//   n_times                       1..21                        always              stop
//   n_knots                       >= 0, K + 2(d+1) <= 23,      always              stop
//                                 K + d <= 18 (d spline order)
//   spline_order                  1..4                         always              stop
//   delta_p[s][j] (cells in use)  0..153                       always              stop
//   model_type                    0..8                         always              report only
//                                                              (it labels the listing, which then shows no label)
//   n_iter_max                    <= 100                       always              clamp to 100
//                                 (a fit that needs more outer iterations has not converged anyway)
//   n_bootstrap                   <= 1000                      do_bs = 1           clamp to 1000
//                                 (the series stops at the number of runs the confidence tables hold)
//   lm_n_bootstrap                1..10,000,000                London method runs  stop
//                                 (two vectors of that many sums: 160 MB at the limit; the
//                                 program and the packages refuse more)
//   n_runs                        >= 2                         do_lhs = 1 and      stop
//                                                              incidence runs
//                                 (alphaP and q_5 are always sampled, and the value spacing
//                                 divides by n_runs - 1)
//
// The other counts the host gives are bounded by these: threads by the runs of the series
// (at most 1000 bootstrap or 250 re-estimation runs, each run in flight with a copy of the
// records, about 0.4 MB); the first runs of the bootstrap and of the re-estimation
// (bs_start_run, lhs_runs) only select runs of their series and allocate nothing beyond it.#include "config/capacity.h"

#include "base/log.h"
#include "config/fit_context.h"

namespace tarn {

bool Settings_CheckCapacities(FitContext &ctx) {
    ModelSettings &s = *ctx.settings;
    const ModelParams &p = *ctx.params;
    bool ok = true;

    // The London method reads yearly data only for a data type that is switched on.
    const bool london = s.do_london == 1 && (s.do_london_type1 != 0 || s.do_london_type2 != 0);
    if (s.do_incidence == 1 || london) {
        const long long span = static_cast<long long>(s.max_year) - s.min_year;
        if (span < 1 || span > kMaxYears - 1) {
            Log_Print("### WARNING ###: max year - min year = %lld (max year %d, min year %d) is "
                      "outside 1..%d; the run is stopped\n",
                      span, s.max_year, s.min_year, kMaxYears - 1);
            ok = false;
        }
    }

    const bool times_ok = s.n_times >= 1 && s.n_times <= kMaxIntervals;
    if (!times_ok) {
        Log_Print("### WARNING ###: n_times = %d is outside 1..%d; the run is stopped\n",
                  s.n_times, kMaxIntervals);
        ok = false;
    }

    const int d = s.spline_order;
    const bool order_ok = d >= 1 && d <= 4;
    if (!order_ok) {
        Log_Print("### WARNING ###: spline_order = %d is outside 1..4; the run is stopped\n", d);
        ok = false;
    }
    if (s.n_knots < 0) {
        Log_Print("### WARNING ###: n_knots = %d is negative; the run is stopped\n", s.n_knots);
        ok = false;
    } else if (order_ok) {
        const long long knots = static_cast<long long>(s.n_knots) + 2LL * (d + 1);
        const long long splines = static_cast<long long>(s.n_knots) + d;
        if (knots > kMaxKnots) {
            Log_Print("### WARNING ###: n_knots = %d needs %lld knots of order %d, more than the "
                      "limit of %d; the run is stopped\n", s.n_knots, knots, d + 1, kMaxKnots);
            ok = false;
        }
        if (splines > kMaxSplines) {
            Log_Print("### WARNING ###: n_knots = %d gives %lld spline weights, more than the "
                      "limit of %d; the run is stopped\n", s.n_knots, splines, kMaxSplines);
            ok = false;
        }
    }

    // The cells the diagnosis-rate set-up reads: stages 1..n_stages, intervals 1..n_times.
    const int n_stages = p.n_stages < 0 ? 0 : (p.n_stages > kMaxStages ? kMaxStages : p.n_stages);
    const int n_cols = times_ok ? s.n_times : kMaxIntervals;
    for (int st = 1; st <= n_stages; ++st)
        for (int j = 1; j <= n_cols; ++j) {
            const int b = p.delta_p[st][j];
            if (b < 0 || b > kMaxBeta) {
                Log_Print("### WARNING ###: delta_p[%d][%d] = %d is outside 0..%d; the run is "
                          "stopped\n", st, j, b, kMaxBeta);
                ok = false;
            }
        }

    if (s.model_type < 0 || s.model_type > 8)
        Log_Print("### WARNING ###: model_type = %d is outside 0..8; the listing shows no group "
                  "label\n", s.model_type);

    if (s.n_iter_max > kMaxIterHistory) {
        Log_Print("### WARNING ###: n_iter_max = %d is above the limit of %d; %d is used\n",
                  s.n_iter_max, kMaxIterHistory, kMaxIterHistory);
        s.n_iter_max = kMaxIterHistory;
    }

    if (s.do_bs == 1 && s.n_bootstrap > kMaxBootstrap) {
        Log_Print("### WARNING ###: n_bootstrap = %d is above the limit of %d; %d is used\n",
                  s.n_bootstrap, kMaxBootstrap, kMaxBootstrap);
        s.n_bootstrap = kMaxBootstrap;
    }

    if (london && s.lm_n_bootstrap < 1) {
        Log_Print("### WARNING ###: lm_n_bootstrap = %d is below the limit of 1; the run is "
                  "stopped\n", s.lm_n_bootstrap);
        ok = false;
    } else if (london && s.lm_n_bootstrap > kMaxLondonDraws) {
        Log_Print("### WARNING ###: lm_n_bootstrap = %d is above the limit of %d; the run is "
                  "stopped\n", s.lm_n_bootstrap, kMaxLondonDraws);
        ok = false;
    }

    if (s.do_lhs == 1 && s.do_incidence == 1 && p.n_runs < 2) {
        Log_Print("### WARNING ###: n_runs = %d is below the limit of 2 for sampled parameters; "
                  "the run is stopped\n", p.n_runs);
        ok = false;
    }

    return ok;
}

}  // namespace tarn
