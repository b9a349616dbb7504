// Small numeric helpers and constants shared by every subsystem.
#pragma once

namespace tarn {

// The price of a parameter region the model cannot represent (negative incidence or
// expected counts, negative M-spline weights, implausibly large diagnosis rates, a year the
// integrator could not complete): added to the objective instead of rejecting the point, so
// that the derivative-free minimisers walk away from it.
inline constexpr double kPenalty = 1e10;

// v limited to [lo, hi] (for lo <= hi).
inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace tarn
