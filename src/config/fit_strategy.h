// The strategies of the main fit (tarnSetFitStrategy) and the rules they share.
//
// The robust and the gradient strategies fit the same model: the diagnosis rates are kept
// possible (a proposal below zero rests at zero, priced by its distance beyond the boundary),
// the last years' spline weights are never pruned, and the bootstrap scheme is chosen from
// the data.  They differ only in how they search.
#pragma once

#include "config/fit_context.h"
#include "config/records.h"

namespace tarn {

inline constexpr int kFitStandard = 0;  // the original procedure: simplex main fit, Powell refits
inline constexpr int kFitRobust = 1;    // several starts, warm restarts, a knot dropped only on failure
inline constexpr int kFitGradient = 2;  // Levenberg-Marquardt on the deviance residuals

// Does the strategy of s keep the rules of possible counts (see above)?
inline bool Settings_PossibleCountsOnly(const ModelSettings &s) {
    return s.fit_strategy == kFitRobust || s.fit_strategy == kFitGradient;
}

// The same for one fit, which may suspend the rules for a phase of its own.
inline bool Fit_PossibleCountsOnly(const FitContext &ctx) {
    return Settings_PossibleCountsOnly(*ctx.settings) && !ctx.rates_as_proposed;
}

}  // namespace tarn
